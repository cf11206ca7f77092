/*
 * Draws one job of a list: a card with a status icon, the name above the status text, and the
 * buttons, with an optional note and one further card below. The owner pushes all content in
 * through the setters, and the buttons only call onToggle and onRemove, so the row decides nothing
 * about the job itself. Symbol, spinner and ring share one box, and setStatus leaves exactly one
 * of them visible.
 */
#include "JobRow.h"

#include "PageParts.h"
#include "ProgressViews.h"
#include "SymbolIcons.h"
#include "core/Localizer.h"
#include "ui/Controls.h"
#include "ui/Paint.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace voxtell::pages {

JobRow::JobRow(QWidget* parent) : QWidget(parent) {
    column_ = columnIn(this, 10);

    jobCard_ = new Panel(12);
    auto* layout = new QHBoxLayout(jobCard_);
    layout->setContentsMargins(14, 10, 14, 10);
    layout->setSpacing(10);

    iconBox_ = new QWidget;
    // The fixed width keeps the name from shifting when the 14 px spinner gives way to the 16 px
    // ring or a symbol.
    iconBox_->setFixedWidth(18);
    auto* iconLayout = new QHBoxLayout(iconBox_);
    iconLayout->setContentsMargins(0, 0, 0, 0);
    symbol_ = new QLabel;
    symbol_->setAlignment(Qt::AlignCenter);
    spinner_ = new Spinner(14);
    ring_ = new ProgressMeter(ProgressMeter::Shape::ring, 16);
    iconLayout->addWidget(symbol_, 0, Qt::AlignCenter);
    iconLayout->addWidget(spinner_, 0, Qt::AlignCenter);
    iconLayout->addWidget(ring_, 0, Qt::AlignCenter);
    layout->addWidget(iconBox_, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    name_ = pages::textLabel(QString(), 13, UI::text(), QFont::DemiBold);
    name_->setMinimumWidth(40);
    // Ignored drops the text's own width from the layout, so a long name cannot push the buttons
    // out; the tooltip set in setName still gives it whole.
    name_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    status_ = pages::textLabel(QString(), 11.5, UI::textDim());
    status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    texts->addWidget(name_);
    texts->addWidget(status_);
    layout->addLayout(texts, 1);

    actions_ = new QHBoxLayout;
    actions_->setSpacing(6);
    open_ = new ui::GhostButton(QString(), UI::text());
    // The callback is looked up at the click, so it may be set after construction or left empty.
    connect(open_, &QPushButton::clicked, this, [this] {
        if (onToggle) onToggle();
    });
    remove_ = new ui::IconButton(SymbolIcons::icon(QStringLiteral("xmark.circle")), UI::textFaint(), QString(), [this] {
        if (onRemove) onRemove();
    });
    actions_->addWidget(open_);
    actions_->addWidget(remove_);
    layout->addLayout(actions_);
    column_->addWidget(jobCard_);
    setRemoveLook(true);
    setOpenButton(false, false);
}

void JobRow::setName(const QString& name) {
    name_->setToolTip(name);
    name_->setText(name);
}

void JobRow::setStatus(const RowStatus& status) {
    shown_ = status;
    status_->setText(status.text);
    setTextColor(status_, status.danger ? UI::danger() : UI::textDim());
    // A failure's message takes up to two lines; every other status one.
    status_->setWordWrap(status.danger);
    // The limit must be lifted again when a failed row moves on. With a line spacing of 14 px a
    // failure gets 14 * 2 + 2 = 30 px.
    status_->setMaximumHeight(status.danger ? status_->fontMetrics().lineSpacing() * 2 + 2 : QWIDGETSIZE_MAX);
    symbol_->setVisible(status.icon != RowIcon::spinner && status.icon != RowIcon::progress);
    spinner_->setVisible(status.icon == RowIcon::spinner);
    ring_->setVisible(status.icon == RowIcon::progress);
    ring_->setValue(status.value);
    struct Look {
        const char* symbol;
        const ThemeColor& color;
    };
    const auto look = [&]() -> Look {
        switch (status.icon) {
        case RowIcon::clock: return {"clock", UI::textDim()};
        case RowIcon::done: return {"checkmark.circle.fill", UI::success()};
        case RowIcon::failed: return {"exclamationmark.triangle", UI::danger()};
        case RowIcon::cancelled: return {"minus.circle", UI::textFaint()};
        // These two have their own widgets; the fallback look below is then never drawn, because
        // the symbol is hidden.
        case RowIcon::spinner:
        case RowIcon::progress: break;
        }
        return {"clock", UI::textDim()};
    }();
    // isVisibleTo ignores whether the row itself is on screen yet; isVisible would be false before
    // the first show and leave the symbol without a picture.
    if (symbol_->isVisibleTo(this))
        symbol_->setPixmap(
            SymbolIcons::pixmap(QString::fromLatin1(look.symbol), 15, ui::color(look.color), devicePixelRatioF()));
}

void JobRow::setOpenButton(bool shown, bool expanded) {
    open_->setVisible(shown);
    open_->setText(expanded ? L(QStringLiteral("Свернуть")) : L(QStringLiteral("Открыть")));
}

void JobRow::setRemoveLook(bool active) {
    // The tooltip is still empty on the constructor's call, which lets the first look through even
    // if active_ already matches. Both looks lead to the same onRemove.
    if (active == active_ && !remove_->toolTip().isEmpty()) return;
    active_ = active;
    remove_->setIcon(SymbolIcons::icon(active ? QStringLiteral("xmark.circle") : QStringLiteral("trash")));
    remove_->setToolTip(active ? L(QStringLiteral("Отменить")) : L(QStringLiteral("Убрать из списка")));
    remove_->update();
}

void JobRow::setCard(QWidget* card) {
    // Passing the current card again must stop here, or the next line would schedule it for
    // deletion while it is still in use.
    if (card == card_) return;
    // The row disposes of the card it replaces, and null just removes it. Deletion waits for the
    // event loop, so a signal from inside the old card may lead here.
    if (card_) card_->deleteLater();
    card_ = card;
    if (card_) column_->addWidget(card_);
}

// The latest action goes leftmost: adding A and then B gives B, A, open, remove.
void JobRow::addLeadingAction(QWidget* action) { actions_->insertWidget(0, action); }

void JobRow::setNote(const QString& note) {
    if (!note_) {
        if (note.isEmpty()) return;
        note_ = noteLine();
        note_->setContentsMargins(14, 0, 14, 0);
        // Placed straight after the job card, so the note stays above a card that setCard added
        // earlier. The label is made on the first non-empty note and afterwards only hidden when
        // the text is empty.
        column_->insertWidget(column_->indexOf(jobCard_) + 1, note_);
    }
    note_->setText(note);
    note_->setVisible(!note.isEmpty());
}

}  // namespace voxtell::pages
