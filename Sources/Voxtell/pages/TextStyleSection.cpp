/*
 * Builds the text style part of the dictation settings: switches for hesitation sounds and filler
 * words, an editable word list, and style rules per application. User actions go straight to the
 * two settings models, and the models' change signals lead back to refresh(), which sets the
 * switches, the list and what is visible from the stored values. Because the same widgets both
 * send and receive, refresh() and showStored() block widget signals while they write. The word
 * list also leaves its text alone while it has the focus, so an update cannot disturb typing.
 */
#include "TextStyleSection.h"

#include "PageParts.h"
#include "core/Localizer.h"
#include "ui/Controls.h"
#include "ui/Paint.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace voxtell::pages {

// ---- The word list ----

WordListField::WordListField(settings::TextStyleModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    editor_ = new QPlainTextEdit;
    editor_->setFrameShape(QFrame::NoFrame);
    editor_->setPlaceholderText(L(QStringLiteral("через запятую")));
    editor_->setFont(ui::systemFont(13));
    editor_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    editor_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab moves on to the next control instead of putting a tab character into the list.
    editor_->setTabChangesFocus(true);
    editor_->viewport()->setAutoFillBackground(false);
    editor_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; color: %1; }")
                               .arg(ui::color(UI::text()).name(QColor::HexArgb)));
    // Focus and resize events go to the editor and not to this widget, so they are watched through
    // a filter.
    editor_->installEventFilter(this);
    layout->addWidget(editor_);
    showStored();
    connect(editor_, &QPlainTextEdit::textChanged, this, [this] {
        fitHeight();
        // A list typed on one line: the line breaks of a paste count as separators.
        QString words = editor_->toPlainText();
        // Only the model's copy changes: a pasted "ну,", line break, "типа" is stored as "ну,
        // типа", while the editor keeps its two lines until showStored() next runs without the
        // focus.
        words.replace(QLatin1Char('\n'), QLatin1Char(' '));
        if (words != model_.parasiteWords()) model_.editParasiteWords(words);
    });
}

// Each keystroke changes the model, which can bring refresh() back here in the middle of typing.
// Writing the text then would reset the cursor and the undo history, so a focused editor is
// skipped.
void WordListField::showStored() {
    const QString stored = model_.parasiteWords();
    if (editor_->toPlainText() != stored && !editor_->hasFocus()) {
        // The blocked textChanged would otherwise send the stored text to the model as an edit. It
        // would also have fitted the height, which is why fitHeight() is called by hand below.
        const QSignalBlocker quiet(editor_);
        editor_->setPlainText(stored);
    }
    fitHeight();
}

// One line to three: what the text needs, wrapped at the field's width.
void WordListField::fitHeight() {
    const QFontMetrics m(editor_->font());
    int lines = 0;
    // A block is one paragraph and may wrap to several lines. One that is not laid out yet reports
    // no lines and counts as one.
    for (QTextBlock b = editor_->document()->begin(); b.isValid(); b = b.next())
        lines += std::max(1, b.layout() ? b.layout()->lineCount() : 1);
    // Text beyond three lines scrolls: a paragraph wrapped to two lines plus two short ones makes
    // four, and the field stays at three.
    lines = std::clamp(lines, 1, 3);
    // The document margin applies above and below, with 2 pixels to spare. With a margin of 4 and
    // a line spacing of 16, two lines give 2 * 16 + 10 = 42.
    const int margins = int(editor_->document()->documentMargin() * 2) + 2;
    editor_->setFixedHeight(lines * m.lineSpacing() + margins);
}

bool WordListField::eventFilter(QObject* watched, QEvent* event) {
    // Typing only updates the words; leaving the field is what tells the model that the edit is
    // over.
    if (watched == editor_ && event->type() == QEvent::FocusOut) model_.endWordsEdit();
    if (watched == editor_ && event->type() == QEvent::Resize) fitHeight();
    // The event is passed on in both cases, since the editor still has to handle its own focus and
    // size changes.
    return QWidget::eventFilter(watched, event);
}

// The editor has no frame and a transparent background, so this rounded fill is the field the user
// sees.
void WordListField::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 8, 8);
    p.fillPath(path, ui::color(UI::field()));
}

// ---- The section ----

TextStyleSection::TextStyleSection(settings::Bindings& bindings, AppsServices& services, QWidget* parent)
    : QWidget(parent),
      model_(new settings::TextStyleModel(bindings, this)),
      rules_(new settings::AppRulesModel(services.library, services.catalog, true, this)) {
    auto* column = columnIn(this, 14);

    column->addWidget(new ui::SectionLabel(L(QStringLiteral("Лишние слова"))));
    auto* card = new ui::Card(0);
    sounds_ = new ui::ThemedToggle;
    card->addContent(new ui::SettingRow(L(QStringLiteral("Убирать звуки-заминки")),
                                        L(QStringLiteral("«э-э», «эм», «ммм», «uh», «um»")), false, sounds_));
    parasites_ = new ui::ThemedToggle;
    parasitesRow_ = new ui::SettingRow(L(QStringLiteral("Убирать слова-паразиты")),
                                       L(QStringLiteral("Слова из списка ниже удаляются, где бы они ни встретились")),
                                       true, parasites_);
    card->addContent(parasitesRow_);
    wordList_ = new QWidget;
    auto* words = columnIn(wordList_, 6);
    words->setContentsMargins(18, 12, 18, 12);
    field_ = new WordListField(*model_);
    words->addWidget(field_);
    QLabel* caution =
        textLabel(L(QStringLiteral("Осторожно со словами вроде «ну» и «типа»: иногда они нужны по смыслу.")), 11,
                  UI::textFaint());
    caution->setWordWrap(true);
    words->addWidget(caution);
    card->addContent(wordList_);
    column->addWidget(card);

    auto* rulesHeader = new QWidget;
    auto* headerRow = rowIn(rulesHeader, 8);
    const QString rulesTitle = L(QStringLiteral("Стиль по приложениям"));
    headerRow->addWidget(new ui::SectionLabel(rulesTitle), 0, Qt::AlignVCenter);
    headerRow->addStretch(1);
    rulesOn_ = new ui::ThemedToggle;
    rulesOn_->setAccessibleName(rulesTitle);  // named as the header shows it, not in its capitals
    headerRow->addWidget(rulesOn_, 0, Qt::AlignVCenter);
    column->addWidget(rulesHeader);
    column->addWidget(new ui::Footnote(
        L(QStringLiteral("Например, в мессенджерах — с маленькой буквы и без точки в конце, как пишут в чатах."))));

    // The first function makes a row for a rule, the second gives an existing row a new rule. The
    // unchecked cast in the second holds only as long as the first makes nothing but AppRuleRow.
    ruleRows_ = new RuleRows(
        *rules_, [model = rules_](const AppRule& rule) -> QWidget* { return new AppRuleRow(*model, rule); },
        [](QWidget* row, const AppRule& rule) { static_cast<AppRuleRow*>(row)->setRule(rule); });
    column->addWidget(ruleRows_);
    add_ = new AddAppButton(*rules_, services.choose);
    addHolder_ = new QWidget;
    auto* addRow = rowIn(addHolder_, 0);
    addRow->setContentsMargins(0, 4, 0, 0);
    addRow->addWidget(add_);
    addRow->addStretch(1);
    column->addWidget(addHolder_);

    connect(sounds_, &QAbstractButton::toggled, model_, &settings::TextStyleModel::setRemoveSounds);
    connect(parasites_, &QAbstractButton::toggled, model_, &settings::TextStyleModel::setRemoveParasites);
    connect(rulesOn_, &QAbstractButton::toggled, model_, &settings::TextStyleModel::setAppRulesOn);
    connect(model_, &settings::TextStyleModel::changed, this, &TextStyleSection::refresh);
    connect(rules_, &settings::AppRulesModel::rulesChanged, this, &TextStyleSection::refresh);
    // Fills the switches and sets the visibility from the stored settings; until this call the
    // widgets show only their defaults.
    refresh();
}

void TextStyleSection::refresh() {
    const settings::TextStyleModel& m = *model_;
    for (auto [toggle, on] : {std::pair{sounds_, m.removeSounds()}, std::pair{parasites_, m.removeParasites()},
                              std::pair{rulesOn_, m.appRulesOn()}}) {
        // Without the blocker, setting a switch from the model would emit toggled and call the
        // model's setter again from within its own change signal.
        const QSignalBlocker quiet(toggle);
        toggle->setChecked(on);
    }
    // With the word list hidden, the filler-word row is the one that ends the card, so it has to
    // be told.
    parasitesRow_->setLast(!m.showsWordList());
    wordList_->setVisible(m.showsWordList());
    field_->showStored();
    // The rows need the switch on and at least one rule. The add button below needs only the
    // switch, otherwise the first rule could not be added.
    ruleRows_->setVisible(m.appRulesOn() && ruleRows_->count() > 0);
    addHolder_->setVisible(m.appRulesOn());
}

}  // namespace voxtell::pages
