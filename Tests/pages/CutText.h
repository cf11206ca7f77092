#pragma once

// What a laid-out page shows cut: a label whose text needs more room than it was given, a push
// button narrower than its text, a view that runs out of its parent or past the page's right edge.
#include <QAbstractScrollArea>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QWidget>

namespace voxtell::test {

inline QString whatWidgetIs(const QWidget* w) {
    QString text;
    if (const auto* label = qobject_cast<const QLabel*>(w))
        text = label->text();
    else if (const auto* button = qobject_cast<const QAbstractButton*>(w))
        text = button->text();
    return QStringLiteral("%1 \"%2\" (%3 × %4)")
        .arg(QString::fromLatin1(w->metaObject()->className()), text.left(80))
        .arg(w->width())
        .arg(w->height());
}

// Every cut found on the visible views of `page`, one line each; none when everything shows whole.
inline QStringList cutTexts(const QWidget* page) {
    QStringList found;
    for (const QWidget* w : page->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(page) || w->size().isEmpty()) continue;
        const QWidget* parent = w->parentWidget();
        // A scroll area's content may be taller than its view; nothing may stand out sideways.
        const bool scrolled = parent && qobject_cast<const QAbstractScrollArea*>(parent->parentWidget()) &&
                              parent == static_cast<const QAbstractScrollArea*>(parent->parentWidget())->viewport();
        if (parent && !w->isWindow() && (w->x() < 0 || w->geometry().right() >= parent->width()))
            found << QStringLiteral("out of its parent's %1 pixels at %2: %3")
                         .arg(parent->width())
                         .arg(w->x())
                         .arg(whatWidgetIs(w));
        const int right = w->mapTo(page, QPoint(w->width(), 0)).x();
        if (right > page->width() && !scrolled)
            found << QStringLiteral("past the page's right edge by %1: %2")
                         .arg(right - page->width())
                         .arg(whatWidgetIs(w));
        if (const auto* label = qobject_cast<const QLabel*>(w); label && !label->text().isEmpty()) {
            const QRect room = label->contentsRect();
            if (label->wordWrap() ? label->heightForWidth(label->width()) > label->height()
                                  : label->minimumSizeHint().width() > label->width() ||
                                        label->minimumSizeHint().height() > label->height())
                found << QStringLiteral("text cut: %1 needs %2 × %3: %4")
                             .arg(room.width())
                             .arg(label->wordWrap() ? room.width() : label->minimumSizeHint().width())
                             .arg(label->wordWrap() ? label->heightForWidth(label->width())
                                                    : label->minimumSizeHint().height())
                             .arg(whatWidgetIs(w));
        } else if (const auto* button = qobject_cast<const QPushButton*>(w);
                   button && !button->text().isEmpty() && button->sizeHint().width() > button->width()) {
            found << QStringLiteral("button narrower than its text (%1 wanted): %2")
                         .arg(button->sizeHint().width())
                         .arg(whatWidgetIs(w));
        }
    }
    return found;
}

// Whether a visible label of `root` shows exactly `text`.
inline bool showsWholeText(const QWidget* root, const QString& text) {
    for (const QLabel* label : root->findChildren<QLabel*>())
        if (label->isVisibleTo(root) && label->text() == text) return true;
    return false;
}

}  // namespace voxtell::test
