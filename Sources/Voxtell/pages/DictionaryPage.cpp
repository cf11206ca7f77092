/*
 * Shows the replacement rules as editable rows, with a switch for the smart dictionary above them.
 * An edit in a row goes by the rule's id to the library and is flushed to disk at once, and the
 * library's replacementsChanged signal then leads to refresh, which matches the rows to the rules.
 * A newly added rule is held as a draft in the page and joins the library when one of its fields
 * gets text. The switch lives apart from this, in the bindings.
 */
#include "DictionaryPage.h"

#include "HistoryPage.h"
#include "PageParts.h"
#include "SymbolIcons.h"
#include "core/Library.h"
#include "core/Localizer.h"
#include "settings/Bindings.h"
#include "ui/Controls.h"
#include "ui/FocusRing.h"
#include "ui/Paint.h"

#include <QHBoxLayout>
#include <QTimer>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace voxtell::pages {

using namespace Qt::StringLiterals;

namespace {

// The key is used for reading, writing and recognising a change of the switch. Both reads fall
// back to true, so the switch is on until the user turns it off.
const QString kSmart = u"smartDictionary"_s;

// A borderless one-line field 38 high on a rounded surface with a hairline border.
QLineEdit* ruleField(const QString& placeholder, const QString& text) {
    auto* field = new RoundedLineEdit(UI::surface(), UI::stroke(), 10, 12);
    field->setText(text);
    field->setPlaceholderText(placeholder);
    field->setFixedHeight(38);
    return field;
}

// The smart dictionary's card: a rounded surface without a border.
class SmartCard : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(ui::color(UI::surface()));
        p.drawRoundedRect(QRectF(rect()), 12, 12);
    }
};

// A symbol in the accent of the palette the page is shown in.
class AccentSymbol : public QWidget {
public:
    AccentSymbol(QString symbol, int size, int width) : symbol_(std::move(symbol)), size_(size) {
        // The widget is 4 higher than the glyph, and paintEvent centres the glyph in it: size 14
        // in width 20 gives a widget of 20 by 18 with the glyph at 3, 2.
        setFixedSize(width, size + 4);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // Looked up at each paint, so the glyph follows the theme's accent and the pixel density
        // of the screen it is on.
        const QPixmap glyph =
            SymbolIcons::pixmap(symbol_, size_, ui::color(ui::themeOf(this).accent), devicePixelRatioF());
        p.drawPixmap(QPointF((width() - size_) / 2.0, (height() - size_) / 2.0), glyph);
    }

private:
    QString symbol_;
    int size_;
};

}  // namespace

RoundedLineEdit::RoundedLineEdit(ThemeColor fill, std::optional<ThemeColor> border, double radius, int padding,
                                 QWidget* parent)
    : QLineEdit(parent), fill_(fill), border_(border), radius_(radius) {
    // The frame and the background of the standard field are switched off so that the rounded
    // shape painted beneath the text stays visible. The padding is a text margin and therefore
    // moves the cursor and the placeholder along with the text.
    setFrame(false);
    setFont(ui::systemFont(13));
    setTextMargins(padding, 0, padding, 0);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, ui::color(UI::text()));
    palette.setColor(QPalette::PlaceholderText, ui::color(UI::textFaint()));
    setPalette(palette);
}

// Paints in two passes, the shape first and then the standard text, cursor and selection over it.
// The inner block ends the first painter before the base class opens its own, as Qt allows one
// active painter on a widget at a time.
void RoundedLineEdit::paintEvent(QPaintEvent* event) {
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(border_ ? QPen(ui::color(*border_), 1) : QPen(Qt::NoPen));
        p.setBrush(ui::color(fill_));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius_, radius_);
    }
    QLineEdit::paintEvent(event);
}

QString fieldSheet() {
    // The colour is written with its alpha part, so a partly transparent text colour survives the
    // trip through the style sheet.
    return u"QLineEdit, QPlainTextEdit { background: transparent; border: none; color: %1; }"_s.arg(
        ui::color(UI::text()).name(QColor::HexArgb));
}

// Takes a copy of the danger colour and lowers its opacity to four fifths in both themes, so an
// alpha of 1 becomes 0.8.
ThemeColor deleteTint() {
    ThemeColor c = UI::danger();
    c.dark.alpha *= 0.8;
    c.light.alpha *= 0.8;
    return c;
}

QAbstractButton* rowDeleteButton(QLineEdit* field) {
    auto* button = new ui::IconButton(SymbolIcons::icon(u"minus.circle"_s), deleteTint(), L(u"Удалить"_s), {});
    // Names the button after the words in its row, so that screen readers can tell the rows'
    // buttons apart; a field that is empty or holds just spaces gives the plain name. It is called
    // once directly for the text already there, and textChanged, unlike textEdited, also covers
    // text set by the program.
    const auto name = [button, field] {
        const QString words = field->text().trimmed();
        button->setAccessibleName(words.isEmpty() ? L(u"Удалить"_s) : L(u"Удалить: %@"_s, words));
    };
    name();
    QObject::connect(field, &QLineEdit::textChanged, button, name);
    return button;
}

RuleRow::RuleRow(const Replacement& rule, QWidget* parent) : QWidget(parent) {
    QHBoxLayout* layout = rowIn(this, 10);
    // Each field named by the list's heading over it, for screen readers: its placeholder is an
    // example, not a name.
    from_ = ruleField(L(u"например, вокс телл"_s), rule.from);
    from_->setAccessibleName(L(u"Что заменить"_s));
    layout->addWidget(from_, 1);
    layout->addWidget(new AccentSymbol(u"arrow.right"_s, 14, 20));
    to_ = ruleField(u"Voxtell"_s, rule.to);
    to_->setAccessibleName(L(u"На что"_s));
    layout->addWidget(to_, 1);
    // Needs from_ to exist already, since the button takes its name from that field.
    delete_ = rowDeleteButton(from_);
    layout->addWidget(delete_);
}

// Writes a field only when its text differs. The rule being typed comes back here after each
// keystroke, and setting the same text again would send the cursor to the end and drop the undo
// history.
void RuleRow::show(const Replacement& rule) {
    if (from_->text() != rule.from) from_->setText(rule.from);
    if (to_->text() != rule.to) to_->setText(rule.to);
}

DictionaryPage::DictionaryPage(Library& library, settings::Bindings& bindings, QWidget* parent)
    : Page(false, parent), library_(library), bindings_(bindings), rows_(nullptr) {
    // Title and the add button, aligned at the bottom.
    auto* top = new QWidget;
    QHBoxLayout* topLayout = rowIn(top, 8);
    topLayout->addWidget(
        new ui::PageTitle(L(u"Словарь"_s), L(u"Замены применяются к распознанному тексту перед вставкой."_s)), 1,
        Qt::AlignBottom);
    add_ = new ui::AccentButton(L(u"Добавить"_s));
    add_->setIcon(SymbolIcons::icon(u"plus"_s));
    auto* addHolder = new QWidget;
    QVBoxLayout* addLayout = columnIn(addHolder, 0);
    addLayout->setContentsMargins(0, 0, 0, 10);
    addLayout->addWidget(add_);
    topLayout->addWidget(addHolder, 0, Qt::AlignBottom);
    addContent(top);

    // The smart dictionary.
    auto* card = new SmartCard;
    QHBoxLayout* cardLayout = rowIn(card, 12);
    cardLayout->setContentsMargins(14, 14, 14, 14);
    cardLayout->addWidget(new AccentSymbol(u"wand.and.stars"_s, 16, 22), 0, Qt::AlignTop);
    auto* texts = new QWidget;
    QVBoxLayout* textsLayout = columnIn(texts, 3);
    const QString smartTitle = L(u"Умный словарь"_s);
    textsLayout->addWidget(textLabel(smartTitle, 13, UI::text(), QFont::DemiBold));
    QLabel* about = textLabel(
        L(u"Узнаёт слово по звучанию: «нанобанано», «Нано banan» и «нано банана» станут «Nano Banana». Достаточно одного правила на термин. Слова справа ещё и подсказываются Whisper заранее."_s),
        12, UI::textDim());
    about->setWordWrap(true);
    textsLayout->addWidget(about);
    cardLayout->addWidget(texts, 1);
    smart_ = new ui::ThemedToggle;
    smart_->setAccessibleName(smartTitle);  // named by its card's title, for screen readers
    // Set before toggled is connected, so that showing the stored value does not write it back.
    // Later changes from outside use a blocker for the same reason.
    smart_->setChecked(bindings_.boolValue(kSmart, true));
    cardLayout->addWidget(smart_, 0, Qt::AlignTop);
    addContent(card);
    connect(smart_, &QAbstractButton::toggled, this, [this](bool on) { bindings_.set(kSmart, on); });
    connect(&bindings_, &settings::Bindings::changed, this, [this](const QString& key) {
        if (key != kSmart) return;
        const QSignalBlocker quiet(smart_);
        smart_->setChecked(bindings_.boolValue(kSmart, true));
    });

    // The rules, or the placeholder.
    stack_ = new QStackedWidget;
    empty_ = new Empty(u"character.book.closed"_s,
                       L(u"Правил пока нет.\nНапример, «вокс телл» → «Voxtell» или «джи пи ти» → «GPT»."_s));
    // The order matters: refresh selects page 0 for the placeholder and page 1 for the list.
    stack_->addWidget(empty_);
    auto* list = new QWidget;
    QVBoxLayout* listLayout = columnIn(list, 8);
    header_ = new QWidget;
    QHBoxLayout* headerLayout = rowIn(header_, 10);
    // Over the fields' text, which stands the ring's room in from the list's edge.
    headerLayout->setContentsMargins(14 + ui::FocusRing::kWidth, 0, 14 + ui::FocusRing::kWidth, 0);
    headerLayout->addWidget(textLabel(L(u"Что заменить"_s), 11, UI::textFaint(), QFont::DemiBold), 1);
    // As wide as the arrow between a row's two fields, so the second heading stands over the
    // second field.
    headerLayout->addSpacing(20);
    headerLayout->addWidget(textLabel(L(u"На что"_s), 11, UI::textFaint(), QFont::DemiBold), 1);
    headerLayout->addSpacing(28);
    listLayout->addWidget(header_);
    auto* column = new QWidget;
    QVBoxLayout* columnLayout = columnIn(column, 8);
    // Room for a focused field's ring inside the scroll area, which would cut it off.
    const int ring = ui::FocusRing::kWidth;
    columnLayout->setContentsMargins(ring, ring, ring, ring);
    columnLayout->addStretch(1);
    // rows_ starts without a layout, because the column is made only here; it must be in place
    // before the first refresh below.
    rows_ = KeyedRows<RuleRow>(columnLayout);
    // The fields paint their own rounded fill; the scroll area's style sheet would otherwise
    // give them the palette's base. One sheet for all the rows, read once.
    column->setStyleSheet(fieldSheet());
    listLayout->addWidget(quietScrollArea(column), 1);
    stack_->addWidget(list);
    addContent(stack_, 1);

    connect(add_, &QPushButton::clicked, this, &DictionaryPage::addRule);
    connect(&library_, &Library::replacementsChanged, this, &DictionaryPage::refresh);
    refresh();
}

// Each edit is in dictionary.json before the page shows it: a program killed right after a
// keystroke has lost nothing it showed.
void DictionaryPage::store(QList<Replacement> list) {
    library_.setReplacements(std::move(list));
    library_.flush();
}

void DictionaryPage::addRule() {
    // There is one draft at most: pressing the button again while it is still blank returns to the
    // same row.
    if (!draft_) draft_ = Replacement{};
    // The draft's row may already exist or may be built during or after refresh. The flag lets
    // whichever place meets the row first set the focus, and focusDraft clears it so that this
    // happens once.
    focusDraft_ = true;
    refresh();
    if (RuleRow* row = rows_.row(draft_->id)) focusDraft(row);
}

void DictionaryPage::focusDraft(RuleRow* row) {
    if (!focusDraft_) return;
    focusDraft_ = false;
    // Once the row is laid out and shown.
    QTimer::singleShot(0, row->from(), [field = row->from()] { field->setFocus(Qt::OtherFocusReason); });
}

// Applies an edit if the id is the draft's, and returns false for a stored rule so the caller
// handles it. A draft with both fields empty stays in the page. Typing "v" in the first field
// appends a rule with that text to the library; the next keystroke, "vo", finds no draft and
// changes the stored rule instead.
bool DictionaryPage::storeDraft(const QUuid& id, const std::function<void(Replacement&)>& change) {
    if (!draft_ || draft_->id != id) return false;
    Replacement rule = *draft_;
    change(rule);
    if (rule.from.isEmpty() && rule.to.isEmpty()) {
        draft_ = rule;
        return true;
    }
    // Cleared before the store: the library's signal leads to refresh, which would otherwise list
    // the draft a second time next to the stored rule with the same id.
    draft_.reset();
    QList<Replacement> list = library_.replacements();
    list << rule;
    store(std::move(list));
    return true;
}

void DictionaryPage::setFrom(const QUuid& id, const QString& text) {
    const auto set = [&](Replacement& r) { r.from = text; };
    if (storeDraft(id, set)) return;
    store(changed(library_.replacements(), id, set));
}

void DictionaryPage::setTo(const QUuid& id, const QString& text) {
    const auto set = [&](Replacement& r) { r.to = text; };
    if (storeDraft(id, set)) return;
    store(changed(library_.replacements(), id, set));
}

void DictionaryPage::deleteRule(const QUuid& id) {
    // A draft is not in the library, so removing it causes no replacementsChanged and the page has
    // to be refreshed by hand.
    if (draft_ && draft_->id == id) {
        draft_.reset();
        refresh();
        return;
    }
    store(without(library_.replacements(), id));
}

void DictionaryPage::refresh() {
    QList<Replacement> rules = library_.replacements();
    // The draft comes last, which is also where storeDraft appends it, so its row keeps its place
    // when it becomes a stored rule.
    if (draft_) rules << *draft_;
    rows_.followInTurns(
        this, rules,
        [this](const Replacement& rule) {
            auto* row = new RuleRow(rule);
            if (draft_ && rule.id == draft_->id) focusDraft(row);
            // The handlers carry the rule's id and not its position, which shifts when a rule
            // above is deleted.
            const QUuid id = rule.id;
            // textEdited reports typing but not setText, so the texts that show() writes during a
            // refresh are not stored again.
            connect(row->from(), &QLineEdit::textEdited, this, [this, id](const QString& t) { setFrom(id, t); });
            connect(row->to(), &QLineEdit::textEdited, this, [this, id](const QString& t) { setTo(id, t); });
            connect(row->deleteButton(), &QAbstractButton::clicked, this, [this, id] { deleteRule(id); });
            return row;
        },
        [](RuleRow* row, const Replacement& rule) { row->show(rule); }, kRowsPerTurn, [this] { refresh(); });
    // The draft counts as a rule here, so adding the first one replaces the placeholder with the
    // list before anything is stored.
    stack_->setCurrentIndex(rules.isEmpty() ? 0 : 1);
}

}  // namespace voxtell::pages
