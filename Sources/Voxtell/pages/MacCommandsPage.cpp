/*
 * Builds the voice commands page: a card on what the desktop allows, the on/off switch with its
 * shortcut, and example phrases drawn as wrapping chips. Desktop state comes in through
 * CommandAccessSource: its accessChanged signal runs showAccess, which stores the new card and
 * redraws from it, and pressed later acts on that stored card. The on/off setting goes through
 * Bindings: the switch writes the key, and the changed signal for that key brings showEnabled to
 * update the switch and the examples. FlowText measures and paints from one function, chipRects,
 * so its height and its drawing agree.
 */
#include "MacCommandsPage.h"

#include "HotkeysPage.h"
#include "PageParts.h"
#include "core/Pref.h"
#include "core/Localizer.h"
#include "settings/Bindings.h"
#include "settings/HotkeysModel.h"
#include "ui/Controls.h"
#include "ui/Paint.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

namespace voxtell::pages {
namespace {

const QString kEnabledKey = QStringLiteral("macCommandsOn");
// Shared by chipRects and both size hints, so a chip measures the same in each of them.
constexpr int kChipPadX = 9, kChipPadY = 4, kChipGap = 6;

QFont chipFont() { return ui::systemFont(12); }

// One example group: its symbol and title, then its phrases.
QWidget* exampleGroup(const CommandGroup& group) {
    auto* card = new ui::Card(16);
    // The chips take the card's width and as many lines as that width needs.
    card->layout()->setAlignment(Qt::Alignment());
    auto* content = new QWidget;
    auto* column = columnIn(content, 8);
    auto* label = new QWidget;
    auto* row = rowIn(label, 6);
    row->addWidget(new SymbolView(QString::fromLatin1(group.symbol), 13, UI::text()));
    row->addWidget(textLabel(L(QString::fromUtf8(group.title)), 13, UI::text(), QFont::DemiBold));
    row->addStretch(1);
    column->addWidget(label);
    column->addWidget(new FlowText(MacCommandsModel::shownPhrases(group)));
    card->addContent(content);
    return card;
}

}  // namespace

// ---- Chips ----

FlowText::FlowText(QStringList items, QWidget* parent) : QWidget(parent), rows_(MacCommandsModel::rows(items)) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Makes layouts ask heightForWidth, since the height depends on how many lines the chips wrap
    // into.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// Places the chips left to right, starting a new line for each row and wherever the next chip
// would cross the width. With chips 100, 80 and 90 wide and a width of 200, the second starts at
// 106 and ends at 186; the third would end at 282, so it moves to the next line.
QList<QRectF> FlowText::chipRects(int width) const {
    const QFontMetricsF m(chipFont());
    const double height = m.height() + 2 * kChipPadY;
    QList<QRectF> out;
    double y = 0;
    for (const QStringList& row : rows_) {
        double x = 0;
        for (const QString& chip : row) {
            const double w = m.horizontalAdvance(chip) + 2 * kChipPadX;
            // The x > 0 test keeps a chip wider than the widget at the start of its line; without
            // it, such a chip would leave an empty line above itself.
            if (x > 0 && x + w > width) {
                x = 0;
                y += height + kChipGap;
            }
            out << QRectF(x, y, w, height);
            x += w + kChipGap;
        }
        y += height + kChipGap;
    }
    return out;
}

int FlowText::heightForWidth(int width) const {
    const QList<QRectF> chips = chipRects(width);
    // y never decreases in chipRects, so the last chip is also the lowest, and its bottom leaves
    // out the gap added after the last row.
    return chips.isEmpty() ? 0 : int(std::ceil(chips.back().bottom()));
}

QSize FlowText::sizeHint() const {
    // As wide as the widest row asks, so that rows stay whole where there is room.
    int widest = 0;
    const QFontMetricsF m(chipFont());
    for (const QStringList& row : rows_) {
        double width = 0;
        for (const QString& chip : row) width += m.horizontalAdvance(chip) + 2 * kChipPadX + kChipGap;
        // Each chip was counted with a gap after it, so one is taken off: chips of 100, 80 and 90
        // give 288 - 6 = 282. chipRects wraps only past the width, so the row just fits.
        widest = std::max(widest, int(std::ceil(width - kChipGap)));
    }
    return {widest, heightForWidth(widest)};
}

// The widest single chip sets the floor, as a chip is never broken; rows may wrap down to one chip
// a line.
QSize FlowText::minimumSizeHint() const {
    double widest = 0;
    const QFontMetricsF m(chipFont());
    for (const QStringList& row : rows_)
        for (const QString& chip : row) widest = std::max(widest, m.horizontalAdvance(chip) + 2 * kChipPadX);
    return {int(std::ceil(widest)), 0};
}

void FlowText::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setFont(chipFont());
    const QList<QRectF> chips = chipRects(width());
    qsizetype i = 0;
    for (const QStringList& row : rows_)
        for (const QString& chip : row) {
            // chipRects visits the same rows in the same order, so a running index pairs each chip
            // with its rectangle.
            const QRectF r = chips.at(i++);
            p.setPen(Qt::NoPen);
            p.setBrush(ui::color(UI::field()));
            p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
            p.setPen(ui::color(UI::textDim()));
            p.drawText(r, Qt::AlignCenter, chip);
        }
}

// ---- The page ----

MacCommandsPage::MacCommandsPage(settings::Bindings& bindings, const HotkeysServices& hotkeys,
                                 CommandAccessSource& access, QWidget* parent)
    : Page(true, parent),
      bindings_(bindings),
      access_(access),
      hotkeys_(new settings::HotkeysModel(bindings, hotkeysModelServices(hotkeys), this)) {
    addContent(new ui::PageTitle(L(QStringLiteral("Команды компьютеру")),
                                 L(QStringLiteral("Управляйте компьютером голосом: нажмите сочетание и скажите, что "
                                                  "сделать. Обычная диктовка при этом не меняется."))));

    // What the desktop allows: the keys decide the card's look, the switch its button.
    auto* card = new ui::Card(16);
    auto* content = new QWidget;
    auto* column = columnIn(content, 10);
    auto* top = new QWidget;
    auto* row = rowIn(top, 12);
    accessSymbol_ = new SymbolView(QString(), 22, std::nullopt);
    accessSymbol_->setFixedSize(26, 26);
    row->addWidget(accessSymbol_, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    accessTitle_ = textLabel(QString(), 13.5, UI::text(), QFont::DemiBold);
    accessTitle_->setWordWrap(true);
    accessDetail_ = textLabel(QString(), 12, UI::textDim());
    accessDetail_->setWordWrap(true);
    readingLine_ = textLabel(QString(), 12, UI::textDim());
    readingLine_->setWordWrap(true);
    texts->addWidget(accessTitle_);
    texts->addWidget(accessDetail_);
    texts->addWidget(readingLine_);
    row->addLayout(texts, 1);
    // Two buttons stand ready for the two looks; showAccess gives both the same text and shows
    // one. Both lead to pressed, which goes by the card and not by the button.
    ghost_ = new ui::GhostButton(QString(), UI::text());
    accent_ = new ui::AccentButton(QString());
    row->addWidget(ghost_, 0, Qt::AlignVCenter);
    row->addWidget(accent_, 0, Qt::AlignVCenter);
    column->addWidget(top);
    outcome_ = textLabel(QString(), 12, UI::textDim());
    outcome_->setWordWrap(true);
    // Stays hidden until a press has something to report; showAccess does not touch it, so the
    // line outlives a change of access.
    outcome_->hide();
    column->addWidget(outcome_);
    card->addContent(content);
    accessCard_ = card;
    addContent(card);
    connect(ghost_, &QAbstractButton::clicked, this, &MacCommandsPage::pressed);
    connect(accent_, &QAbstractButton::clicked, this, &MacCommandsPage::pressed);

    auto* settingsCard = new ui::Card(0);
    enabled_ = new ui::ThemedToggle;
    settingsCard->addContent(new ui::SettingRow(L(QStringLiteral("Голосовые команды")), {}, false, enabled_));
    shortcut_ = new ShortcutCell(*hotkeys_, QString::fromLatin1(Hotkeys::macCommand), hotkeys.firstLayoutKey);
    settingsCard->addContent(new ui::SettingRow(L(QStringLiteral("Сочетание для команды")),
                                                L(QStringLiteral("Нажмите, скажите команду, нажмите ещё раз")), true,
                                                shortcut_));
    addContent(settingsCard);
    connect(enabled_, &QAbstractButton::toggled, this, [this](bool on) { bindings_.set(kEnabledKey, on); });
    connect(hotkeys_, &settings::HotkeysModel::changed, shortcut_, &ShortcutCell::refresh);
    shortcut_->refresh();

    for (const CommandGroup& group : MacCommandsModel::groups()) {
        QWidget* widget = exampleGroup(group);
        // Kept so that showEnabled can hide the examples while commands are off.
        groups_ << widget;
        addContent(widget);
    }

    connect(&bindings_, &settings::Bindings::changed, this, [this](const QString& key) {
        if (key == kEnabledKey) showEnabled();
    });
    connect(&access_, &CommandAccessSource::accessChanged, this, &MacCommandsPage::showAccess);
    // The handle is held as a member so that the desktop is asked for as long as the page exists.
    // The signal is connected first, and showAccess then reads the current state, so no change
    // falls in between.
    watching_ = access_.watch();
    showAccess();
    showEnabled();
}

// Uses the same test as showAccess, so this is the button on view.
QAbstractButton* MacCommandsPage::accessButton() const { return card_.primary ? accent_ : ghost_; }

void MacCommandsPage::showAccess() {
    // Stored, not just shown: pressed and accessButton must work from the card the user sees.
    card_ = MacCommandsModel::card(access_.access());
    // The system orange while keys cannot be pressed.
    static const ThemeColor orange = ThemeColor::dyn(0xFF9F0A, 0xFF9500);
    accessSymbol_->setSymbol(card_.symbol, card_.ready ? UI::success() : orange);
    accessTitle_->setText(card_.title);
    accessDetail_->setText(card_.detail);
    accessDetail_->setVisible(!card_.detail.isEmpty());
    readingLine_->setText(card_.readingLine);
    readingLine_->setVisible(!card_.readingLine.isEmpty());
    ghost_->setText(card_.button);
    accent_->setText(card_.button);
    ghost_->setVisible(!card_.primary);
    accent_->setVisible(card_.primary);
    ghost_->updateGeometry();
    accent_->updateGeometry();
}

void MacCommandsPage::showEnabled() {
    // The switch shows the stored value; absent counts as on.
    const bool on = bindings_.boolValue(kEnabledKey, true);
    {
        // Keeps setChecked from emitting toggled, which would write the value back to the settings
        // and could store the default as if the user had chosen it.
        const QSignalBlocker quiet(enabled_);
        enabled_->setChecked(on);
    }
    for (QWidget* group : std::as_const(groups_)) group->setVisible(on);
}

// A successful opening of the settings passes an empty line, which also hides the message of an
// earlier press.
void MacCommandsPage::pressed() {
    const auto show = [this](const QString& line) {
        outcome_->setText(line);
        outcome_->setVisible(!line.isEmpty());
    };
    if (card_.action == CommandAccessCard::Action::openSettings) {
        show(access_.openSettings() ? QString()
                                    : MacCommandsModel::outcomeLine(ReadingOutcome::nothingOpened,
                                                                    access_.access().readingOn == true));
        return;
    }
    // The answer may come after the page is gone. show holds a bare this, so it may be called only
    // once self is found to be alive.
    QPointer<MacCommandsPage> self(this);
    access_.turnOnReading([self, show](ReadingOutcome outcome) {
        // false fits here: this action is offered only on a card whose switch was known to be off.
        if (self) show(MacCommandsModel::outcomeLine(outcome, false));
    });
}

}  // namespace voxtell::pages
