/*
 * Builds the page on which snippets are edited, with the library's list as the one source of
 * truth. An edit in a row goes through setTrigger, setText or deleteSnippet, which make a new list
 * and hand it to store(); the library's snippetsChanged leads to refresh(), which makes the rows
 * follow the stored list. A row being typed in is therefore shown its own text again, and show()
 * must leave alone what already matches or the cursor would jump.
 */
#include "SnippetsPage.h"

#include "DictionaryPage.h"
#include "HistoryPage.h"
#include "PageParts.h"
#include "SymbolIcons.h"
#include "core/Library.h"
#include "core/Localizer.h"
#include "ui/Controls.h"
#include "ui/FocusRing.h"
#include "ui/Paint.h"

#include <QAbstractTextDocumentLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QPainter>
#include <QStackedWidget>
#include <QTimer>
#include <QTextBlock>
#include <QVBoxLayout>

namespace voxtell::pages {

using namespace Qt::StringLiterals;

namespace {

constexpr int kTriggerWidth = 220;

// The text field's rounded fill, 8 around the field.
class FieldBox : public QWidget {
public:
    explicit FieldBox(QWidget* field) {
        QVBoxLayout* layout = columnIn(this, 0);
        layout->setContentsMargins(8, 8, 8, 8);
        layout->addWidget(field);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(ui::color(UI::field()));
        p.drawRoundedRect(QRectF(rect()), 8, 8);
    }
};

}  // namespace

GrowingTextField::GrowingTextField(QWidget* parent) : QPlainTextEdit(parent) {
    setFrameShape(QFrame::NoFrame);
    setFont(ui::systemFont(13));
    QPalette palette = this->palette();
    // Transparent, here and on the viewport below, so that the rounded fill FieldBox paints behind
    // the field shows through.
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, ui::color(UI::text()));
    palette.setColor(QPalette::PlaceholderText, ui::color(UI::textFaint()));
    setPalette(palette);
    viewport()->setAutoFillBackground(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Tab moves on to the next control instead of putting a tab character into the snippet.
    setTabChangesFocus(true);
    // Qt's default margin would take up height that fit() does not count.
    document()->setDocumentMargin(0);
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this, [this] { fit(); });
    fit();
}

// The plain text layout measures its document in lines.
void GrowingTextField::fit() {
    const int lines = int(document()->documentLayout()->documentSize().height());
    // An empty text still gets one line; nine lines give the height of six, and the vertical
    // scroll bar serves the rest.
    shownLines_ = std::clamp(lines, 1, kMostLines);
    const QMargins m = contentsMargins();
    setFixedHeight(shownLines_ * fontMetrics().lineSpacing() + m.top() + m.bottom() + 4);
}

// A new width wraps the text anew, so the lines are counted after the base class has laid it out.
// fit() sets the height and can so cause another resize, which ends once the height stays the
// same.
void GrowingTextField::resizeEvent(QResizeEvent* event) {
    QPlainTextEdit::resizeEvent(event);
    fit();
}

SnippetRow::SnippetRow(const Snippet& snippet, QWidget* parent) : QWidget(parent) {
    QHBoxLayout* layout = rowIn(this, 10);
    trigger_ = new RoundedLineEdit(UI::field(), std::nullopt, 8, 8);
    trigger_->setText(snippet.trigger);
    trigger_->setPlaceholderText(L(u"мой адрес"_s));
    trigger_->setFixedWidth(kTriggerWidth);
    text_ = new GrowingTextField;
    text_->setPlaceholderText(L(u"Текст, который вставится"_s));
    // Runs before the page connects textChanged, so filling a new row stores nothing.
    text_->setPlainText(snippet.text);
    auto* box = new FieldBox(text_);
    // The height of a one-line text box: the line and the 4 that fit() adds, then FieldBox's
    // margins of 8 above and below as the 16. The two fields match in height until the text grows.
    trigger_->setFixedHeight(text_->fontMetrics().lineSpacing() + 4 + 16);
    layout->addWidget(trigger_, 0, Qt::AlignTop);
    layout->addWidget(box, 1, Qt::AlignTop);
    delete_ = rowDeleteButton(trigger_);
    layout->addWidget(delete_, 0, Qt::AlignTop);
}

void SnippetRow::show(const Snippet& snippet) {
    if (trigger_->text() != snippet.trigger) trigger_->setText(snippet.trigger);
    if (text_->toPlainText() != snippet.text) {
        // textChanged fires for setPlainText too and would send the shown text straight back to
        // the library. The trigger needs no blocker, as the page listens to textEdited, which
        // setText does not emit. The document's layout signals on its own, so the field still fits
        // its height to the new text.
        const QSignalBlocker quiet(text_);
        text_->setPlainText(snippet.text);
    }
}

SnippetsPage::SnippetsPage(Library& library, QWidget* parent) : Page(false, parent), library_(library), rows_(nullptr) {
    auto* top = new QWidget;
    QHBoxLayout* topLayout = rowIn(top, 8);
    topLayout->addWidget(
        new ui::PageTitle(
            L(u"Шаблоны"_s),
            L(u"Скажите короткую фразу — вставится заготовленный текст: адрес, реквизиты, ссылка, подпись."_s)),
        1, Qt::AlignBottom);
    add_ = new ui::AccentButton(L(u"Добавить"_s));
    add_->setIcon(SymbolIcons::icon(u"plus"_s));
    auto* addHolder = new QWidget;
    QVBoxLayout* addLayout = columnIn(addHolder, 0);
    addLayout->setContentsMargins(0, 0, 0, 10);
    addLayout->addWidget(add_);
    topLayout->addWidget(addHolder, 0, Qt::AlignBottom);
    addContent(top);

    stack_ = new QStackedWidget;
    empty_ = new Empty(u"text.badge.plus"_s,
                       L(u"Шаблонов пока нет.\nНапример, «мой адрес» → полный адрес или «ссылка на канал» → t.me/…"_s));
    // Index 0 of the stack, with the list added below as index 1; refresh() switches by these
    // numbers.
    stack_->addWidget(empty_);
    auto* list = new QWidget;
    QVBoxLayout* listLayout = columnIn(list, 8);
    captions_ = new QWidget;
    QHBoxLayout* captionLayout = rowIn(captions_, 10);
    // Over the fields' text, which stands the ring's room in from the list's edge.
    captionLayout->setContentsMargins(14 + ui::FocusRing::kWidth, 0, 14 + ui::FocusRing::kWidth, 0);
    QLabel* say = textLabel(L(u"Что сказать"_s), 11, UI::textFaint(), QFont::DemiBold);
    // The caption starts 14 in from the trigger field's left edge, so at 206 wide it ends at 220,
    // where the field ends.
    say->setFixedWidth(kTriggerWidth - 14);
    captionLayout->addWidget(say);
    captionLayout->addWidget(textLabel(L(u"Что вставить"_s), 11, UI::textFaint(), QFont::DemiBold), 1);
    captionLayout->addSpacing(28);
    listLayout->addWidget(captions_);
    auto* column = new QWidget;
    QVBoxLayout* columnLayout = columnIn(column, 8);
    // Room for a focused field's ring inside the scroll area, which would cut it off.
    const int ring = ui::FocusRing::kWidth;
    columnLayout->setContentsMargins(ring, ring, ring, ring);
    columnLayout->addStretch(1);
    // The layout exists only now, hence the null start in the initializer list; the refresh() at
    // the end of the constructor needs the real one.
    rows_ = KeyedRows<SnippetRow>(columnLayout);
    // The fields paint their own rounded fill; the scroll area's style sheet would otherwise
    // give them the palette's base. One sheet for all the rows, read once.
    column->setStyleSheet(fieldSheet());
    QScrollArea* scroll = quietScrollArea(column);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    listLayout->addWidget(scroll, 1);
    stack_->addWidget(list);
    addContent(stack_, 1);
    auto* footnote = new ui::Footnote(
        L(u"Можно сказать просто фразу или «вставь …». Узнаётся по звучанию, точное совпадение не нужно."_s));
    footnote->setWordWrap(true);
    addContent(footnote);

    connect(add_, &QPushButton::clicked, this, &SnippetsPage::addSnippet);
    connect(&library_, &Library::snippetsChanged, this, &SnippetsPage::refresh);
    // The signal only tells of later changes, so the snippets already in the library are shown
    // here.
    refresh();
}

// Each edit is in snippets.json before the page shows it.
void SnippetsPage::store(QList<Snippet> list) {
    library_.setSnippets(std::move(list));
    library_.flush();
}

void SnippetsPage::addSnippet() {
    QList<Snippet> list = library_.snippets();
    // Only the list grows, by an empty snippet at its end; the row for it is made in refresh().
    list << Snippet{};
    store(std::move(list));
}

void SnippetsPage::setTrigger(const QUuid& id, const QString& text) {
    store(changed(library_.snippets(), id, [&](Snippet& s) { s.trigger = text; }));
}

void SnippetsPage::setText(const QUuid& id, const QString& text) {
    store(changed(library_.snippets(), id, [&](Snippet& s) { s.text = text; }));
}

void SnippetsPage::deleteSnippet(const QUuid& id) { store(without(library_.snippets(), id)); }

void SnippetsPage::refresh() {
    const QList<Snippet>& snippets = library_.snippets();
    // The last callback leads back here, so a later turn reads the library's present list and not
    // the one this turn began with.
    rows_.followInTurns(
        this, snippets,
        [this](const Snippet& snippet) {
            auto* row = new SnippetRow(snippet);
            // The handlers outlive this call, so they keep the id by value and not the snippet
            // reference. An edit then finds its snippet even when its place in the list has
            // changed.
            const QUuid id = snippet.id;
            connect(row->trigger(), &QLineEdit::textEdited, this, [this, id](const QString& t) { setTrigger(id, t); });
            GrowingTextField* text = row->text();
            connect(text, &QPlainTextEdit::textChanged, this, [this, id, text] { setText(id, text->toPlainText()); });
            connect(row->deleteButton(), &QAbstractButton::clicked, this, [this, id] { deleteSnippet(id); });
            return row;
        },
        [](SnippetRow* row, const Snippet& snippet) { row->show(snippet); }, kRowsPerTurn, [this] { refresh(); });
    stack_->setCurrentIndex(snippets.isEmpty() ? 0 : 1);
}

}  // namespace voxtell::pages
