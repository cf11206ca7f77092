/*
 * Lays out the modes page and paints its rows by hand. A click on a row goes to the model, which
 * stores the mode; the model's `changed` signal then leads to `refresh`, which sets the selection
 * marks and the AI notice from the model's current answers. Per-application rules have a separate
 * model that the rule rows and the add button share. Both models are children of the page and live
 * as long as it does. A row's height calculation and its painting repeat the same fonts and
 * spacing, so the two must be changed together.
 */
#include "ModesPage.h"

#include "PageParts.h"
#include "ProgressViews.h"
#include "SymbolIcons.h"
#include "core/Localizer.h"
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

// Horizontal layout of a row, left to right: padding, selection mark, gap, symbol column, gap,
// text, padding. Both the measuring and the painting code use these values.
constexpr int kPadX = 14, kPadY = 11, kMark = 16, kSymbolWidth = 20, kGap = 12;

// The left edge of the title and summary: 14 + 16 + 12 + 20 + 12 = 74.
int textLeft() { return kPadX + kMark + kGap + kSymbolWidth + kGap; }

}  // namespace

// ---- Mode row ----

ModeRow::ModeRow(DictationMode mode, QWidget* parent)
    : ChoiceRow(DictationModes::title(mode), 0.45, parent), mode_(mode) {}

// Adds up what `paintEvent` draws: top padding, one title line, a gap of 3, the wrapped summary
// and bottom padding. At width 400 the summary wraps in 400 - 74 - 14 = 312. At width 100 only 12
// would remain, so the floor of 40 keeps the measured text from becoming a very tall column.
int ModeRow::heightForWidth(int width) const {
    const QFontMetrics title(ui::systemFont(13.5, QFont::DemiBold));
    const double textWidth = std::max(40, width - textLeft() - kPadX);
    // Rounded up, because cutting a fractional text height down could clip the last line of the
    // summary.
    return kPadY + title.height() + 3 +
           int(std::ceil(ui::textHeight(DictationModes::summary(mode_), ui::systemFont(12), textWidth))) + kPadY;
}

void ModeRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QColor accent = ui::color(ui::themeOf(this).accent);
    // The selection mark 2 pt below the top padding.
    paintChoice(p, QPointF(kPadX, kPadY + 2));
    // Rendered for the widget's device pixel ratio so it stays sharp on scaled screens. The
    // 15-wide symbol is centred in its 20-wide column, which puts it at 14 + 16 + 12 + 2.5 = 44.5.
    // A null pixmap leaves the column blank and the text where it was.
    const QPixmap symbol = SymbolIcons::pixmap(ModesModel::symbol(mode_), 15, accent, devicePixelRatioF());
    if (!symbol.isNull())
        p.drawPixmap(QPointF(kPadX + kMark + kGap + (kSymbolWidth - 15) / 2.0, kPadY + 2 + 0.5), symbol);

    const double left = textLeft();
    const double width = rect().width() - left - kPadX;
    const QFont titleFont = ui::systemFont(13.5, QFont::DemiBold);
    const QFontMetrics titleMetrics(titleFont);
    p.setFont(titleFont);
    p.setPen(ui::color(UI::text()));
    p.drawText(QRectF(left, kPadY, width, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
               DictationModes::title(mode_));
    p.setFont(ui::systemFont(12));
    p.setPen(ui::color(UI::textDim()));
    // The rectangle is as tall as the whole row and so reaches below it. That is harmless, since
    // the text starts at its top and `heightForWidth` has reserved room for the wrapped lines.
    p.drawText(QRectF(left, kPadY + titleMetrics.height() + 3, width, rect().height()), Qt::TextWordWrap,
               DictationModes::summary(mode_));
}

// ---- The page ----

ModesPage::ModesPage(Preferences& prefs, AppsServices& services, QWidget* parent)
    : Page(true, parent),
      model_(new ModesModel(prefs, services.module, services.cycleKeys, this)),
      rules_(new settings::AppRulesModel(services.library, services.catalog, false, this)) {
    addContent(new ui::PageTitle(
        L(QStringLiteral("Режимы")),
        L(QStringLiteral(
            "Говорите как есть — вставится готовый текст нужного вида. Переписывает локальный ИИ, без интернета."))));

    // The AI notice, while the local model is not ready: its symbol and its text on one line, and
    // under it, across the card, the download hint, whose invitation, progress or failure would
    // be a narrow column of many lines beside the text.
    auto* notice = new ui::Card(14);
    auto* noticeBody = new QWidget;
    QVBoxLayout* noticeColumn = columnIn(noticeBody, 10);
    auto* noticeLine = new QWidget;
    QHBoxLayout* noticeRow = rowIn(noticeLine, 8);
    noticeRow->addWidget(symbolLabel(QStringLiteral("sparkles"), 14, ui::themeOf(this).accent, 18), 0,
                         Qt::AlignVCenter);
    QLabel* noticeText = textLabel(
        L(QStringLiteral("Режимы работают с ИИ-модулем. Обычная диктовка работает и без него.")), 12.5, UI::textDim());
    noticeText->setWordWrap(true);
    noticeRow->addWidget(noticeText, 1, Qt::AlignVCenter);
    noticeColumn->addWidget(noticeLine);
    noticeColumn->addWidget(new AIDownloadHint(services.module));
    notice->addContent(noticeBody);
    notice_ = notice;
    addContent(notice_);

    auto* modes = new QWidget;
    auto* modesColumn = columnIn(modes, 8);
    for (const DictationMode mode : DictationModes::allCases()) {
        auto* row = new ModeRow(mode);
        // The handler only stores the mode. The marks are set by `refresh`, so they show what the
        // preferences hold, whether the change came from a click or from elsewhere.
        connect(row, &QAbstractButton::clicked, model_, [this, mode] { model_->select(mode); });
        modesColumn->addWidget(row);
        rows_ << row;
    }
    addContent(modes);
    hint_ = new ui::Footnote(model_->cycleHint());
    hint_->setVisible(!model_->cycleHint().isEmpty());
    addContent(hint_);

    addContent(new ui::SectionLabel(L(QStringLiteral("Режим для приложения"))));
    addContent(new ui::Footnote(L(QStringLiteral(
        "Например, в ChatGPT и Claude — всегда «Промт», в Почте — «Письмо». В остальных приложениях — режим, "
        "выбранный выше."))));
    // The first callback builds a row for a rule, the second hands a rule to an existing row. The
    // unchecked `static_cast` holds only while the first callback creates nothing but
    // `AppModeRow`. It captures a copy of the model pointer rather than the page.
    ruleRows_ = new RuleRows(
        *rules_, [model = rules_](const AppRule& rule) -> QWidget* { return new AppModeRow(*model, rule); },
        [](QWidget* row, const AppRule& rule) { static_cast<AppModeRow*>(row)->setRule(rule); });
    addContent(ruleRows_);
    add_ = new AddAppButton(*rules_, services.choose);
    auto* addHolder = new QWidget;
    auto* addRow = rowIn(addHolder, 0);
    addRow->setContentsMargins(0, 4, 0, 0);
    addRow->addWidget(add_);
    // The stretch takes the spare width, which keeps the button at its own size on the left.
    addRow->addStretch(1);
    addContent(addHolder);

    addContent(new ui::SectionLabel(L(QStringLiteral("Команды в начале фразы"))));
    auto* examples = new ui::Card(16);
    auto* exampleBody = new QWidget;
    auto* exampleColumn = columnIn(exampleBody, 8);
    for (const ModesModel::Example& e : ModesModel::examples()) {
        auto* line = new QHBoxLayout;
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
        QLabel* phrase = textLabel(e.phrase, 12.5, UI::text());
        // Plain text stops the label from detecting markup in the phrase and rendering it as rich
        // text.
        phrase->setTextFormat(Qt::PlainText);
        line->addWidget(phrase, 0, Qt::AlignBaseline);
        line->addWidget(symbolLabel(QStringLiteral("arrow.right"), 10, UI::textFaint(), 12), 0, Qt::AlignVCenter);
        line->addWidget(textLabel(e.result, 12, UI::textDim()), 0, Qt::AlignBaseline);
        line->addStretch(1);
        exampleColumn->addLayout(line);
    }
    examples->addContent(exampleBody);
    addContent(examples);

    // The first `refresh` is called by hand, as the signal reports only later changes. It has to
    // come after the notice and all the rows exist, because it touches both.
    connect(model_, &ModesModel::changed, this, &ModesPage::refresh);
    refresh();
}

void ModesPage::refresh() {
    notice_->setVisible(model_->showsAINotice());
    const int selected = model_->selectedRow();
    // Relies on `rows_` having been filled in `allCases()` order, the order `selectedRow` counts
    // in. With -1 no index matches, so every row is cleared.
    for (int i = 0; i < rows_.size(); ++i) rows_[i]->setSelected(i == selected);
}

}  // namespace voxtell::pages
