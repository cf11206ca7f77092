/*
 * Builds the widgets of a finished transcript's card and keeps them in step with the model. The
 * constructor lays out all blocks top to bottom once, and user actions go to the model rather than
 * changing widgets directly. The model answers with its changed signal, upon which refresh reads
 * the whole state again and sets texts, visibility and enabled states. Optional parts sit in
 * wrapper blocks that carry their own top margin, so a hidden part leaves no gap. The subtitle row
 * exists only for a transcript with timed segments.
 */
#include "ResultCard.h"

#include "PageParts.h"
#include "ProgressViews.h"
#include "SymbolIcons.h"
#include "TranscribeTexts.h"
#include "core/Localizer.h"
#include "ui/Paint.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace voxtell::pages {

namespace {

// The block with `top` points of room above it; hiding it hides the room too.
QWidget* spaced(QWidget* content, int top) {
    // Neither widget needs an explicit parent: the layout makes the content a child of the block,
    // and the block gets its parent when the caller adds it to a layout.
    auto* block = new QWidget;
    auto* layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, top, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(content);
    return block;
}

// The summary's box: the accent at 7 % on a rounded rectangle.
class SummaryBox : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(ui::withAlpha(ui::color(ui::themeOf(this).accent), 0.07));
        p.drawRoundedRect(QRectF(rect()), 12, 12);
    }
};

}  // namespace

// The source is moved into the model, so everything below reads it through model_->source(). The
// services are copied, which is why services.module can still be used for the download hint. The
// model is a child of the card and is deleted with it.
ResultCard::ResultCard(CardSource source, CardServices services, QWidget* parent)
    : ui::Card(18, parent), model_(new ResultCardModel(std::move(source), services, this)) {
    auto* column = new QWidget;
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    const ThemeColor accent = ui::themeOf(this).accent;

    // The heading.
    {
        auto* header = new QWidget;
        QHBoxLayout* layout = rowIn(header, 10);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(3);
        title_ = pages::textLabel(model_->source().title, 14, UI::text(), QFont::DemiBold);
        title_->setWordWrap(true);
        // Room for two lines and a little slack; a longer title is cut off instead of pushing the
        // card's content down.
        title_->setMaximumHeight(QFontMetrics(title_->font()).lineSpacing() * 2 + 2);
        // Set once and left out of refresh, because the caption and the word count come from the
        // source, which stays the same for the card's life.
        caption_ = pages::textLabel(model_->captionLine(), 11, UI::textFaint());
        texts->addWidget(title_);
        texts->addWidget(caption_);
        layout->addLayout(texts, 1);
        // Starts without a label; refresh gives it one that depends on whether a copy was just
        // made.
        copy_ = new ui::GhostButton(QString(), UI::text());
        save_ = new ui::GhostButton(L(QStringLiteral("Сохранить .txt")), UI::text());
        layout->addWidget(copy_, 0, Qt::AlignTop);
        layout->addWidget(save_, 0, Qt::AlignTop);
        connect(copy_, &QPushButton::clicked, model_, &ResultCardModel::copyShown);
        connect(save_, &QPushButton::clicked, model_, &ResultCardModel::saveShown);
        stack->addWidget(header);
    }

    // The AI actions.
    {
        auto* actions = new QWidget;
        QHBoxLayout* layout = rowIn(actions, 10);
        summarise_ = new ui::AccentButton(L(QStringLiteral("Сделать выжимку")));
        summarise_->setIcon(SymbolIcons::icon(QStringLiteral("sparkles")));
        connect(summarise_, &QPushButton::clicked, model_, &ResultCardModel::makeSummary);
        translate_ = menuButton(L(QStringLiteral("Перевести")), QStringLiteral("globe"));
        // A tool button does not take ownership of its menu, so the menu gets the button as its
        // parent to be deleted along with it.
        auto* menu = new QMenu(translate_);
        for (TranslateTarget target : TranslateTargets::all()) {
            // Each entry captures its own target by value, since the loop variable is gone by the
            // time an entry is chosen.
            menu->addAction(TranslateTargets::title(target), model_, [this, target] { model_->translate(target); });
        }
        translate_->setMenu(menu);
        spinner_ = new Spinner(14);
        busyText_ = pages::textLabel(QString(), 12, UI::textDim());
        layout->addWidget(summarise_, 0, Qt::AlignVCenter);
        layout->addWidget(translate_, 0, Qt::AlignVCenter);
        layout->addStretch(1);
        layout->addWidget(spinner_, 0, Qt::AlignVCenter);
        layout->addWidget(busyText_, 0, Qt::AlignVCenter);
        stack->addWidget(spaced(actions, 14));
    }

    // The hint follows the module's status by itself; the card only decides through the wrapper
    // whether it is visible at all.
    hintBlock_ = spaced(new AIDownloadHint(services.module), 10);
    stack->addWidget(hintBlock_);

    error_ = pages::textLabel(QString(), 12, UI::danger());
    error_->setWordWrap(true);
    errorBlock_ = spaced(error_, 8);
    stack->addWidget(errorBlock_);

    // The summary.
    {
        auto* box = new SummaryBox;
        auto* layout = new QVBoxLayout(box);
        layout->setContentsMargins(14, 14, 14, 14);
        layout->setSpacing(8);
        auto* head = new QWidget;
        QHBoxLayout* headLayout = rowIn(head, 6);
        headLayout->addWidget(symbolLabel(QStringLiteral("sparkles"), 12, accent));
        headLayout->addWidget(pages::textLabel(L(QStringLiteral("Выжимка")), 12, accent, QFont::DemiBold));
        headLayout->addStretch(1);
        headLayout->addWidget(new ui::IconButton(SymbolIcons::icon(QStringLiteral("doc.on.doc")), UI::textDim(),
                                                 L(QStringLiteral("Скопировать выжимку")),
                                                 [this] { model_->copySummary(); }));
        layout->addWidget(head);
        summary_ = new QLabel;
        summary_->setFont(ui::systemFont(13.5));
        summary_->setTextFormat(Qt::RichText);
        summary_->setWordWrap(true);
        // With this off, a clicked link does not open by itself but arrives as linkActivated, and
        // the model's openLink decides which addresses go to the browser. Turning it on would
        // bypass that choice.
        summary_->setOpenExternalLinks(false);
        summary_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
        connect(summary_, &QLabel::linkActivated, model_, &ResultCardModel::openLink);
        setTextColor(summary_, UI::text());
        layout->addWidget(summary_);
        summaryBlock_ = spaced(box, 12);
        stack->addWidget(summaryBlock_);
    }

    // Subtitles, when the transcript is timed.
    if (!model_->source().segments.empty()) {
        auto* subtitles = new QWidget;
        QHBoxLayout* layout = rowIn(subtitles, 10);
        layout->addWidget(symbolLabel(QStringLiteral("captions.bubble"), 14, accent));
        layout->addWidget(pages::textLabel(L(QStringLiteral("Субтитры")), 13, UI::text(), QFont::DemiBold));
        style_ = new QComboBox;
        styleComboBox(style_);
        // The enum value travels as item data, so both the handler and refresh work by value and
        // do not depend on the order of the entries.
        for (SubtitleStyle s : SubtitleStyles::allCases()) style_->addItem(SubtitleStyles::title(s), int(s));
        fitComboBox(style_, 170);
        // The activated signal comes from a user's choice and not from setCurrentIndex, so refresh
        // can select an entry without calling back into the model. With currentIndexChanged, a
        // refresh could set the model again and cause another one.
        connect(style_, &QComboBox::activated, model_,
                [this](int index) { model_->setSubtitleStyle(SubtitleStyle(style_->itemData(index).toInt())); });
        language_ = new QComboBox;
        styleComboBox(language_);
        // This data has to equal the model's initial subtitle language, or refresh would find no
        // entry to select at the start.
        language_->addItem(L(QStringLiteral("Язык оригинала")), QStringLiteral("orig"));
        for (TranslateTarget t : TranslateTargets::all())
            language_->addItem(TranslateTargets::title(t), TranslateTargets::code(t));
        fitComboBox(language_, 150);
        connect(language_, &QComboBox::activated, model_,
                [this](int index) { model_->setSubtitleLanguage(language_->itemData(index).toString()); });
        saveSubtitles_ = new ui::GhostButton(L(QStringLiteral("Сохранить .srt")), UI::text());
        connect(saveSubtitles_, &QPushButton::clicked, model_, &ResultCardModel::saveSubtitles);
        layout->addWidget(style_);
        layout->addWidget(language_);
        layout->addStretch(1);
        layout->addWidget(saveSubtitles_);
        subtitleBlock_ = spaced(subtitles, 14);
        stack->addWidget(subtitleBlock_);
    }

    // The text itself, cut after 14 lines; copy and save take all of it.
    transcript_ = pages::textLabel(QString(), 14, UI::text());
    transcript_->setWordWrap(true);
    transcript_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    transcript_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The label holds the whole text and only its height is limited.
    transcript_->setMaximumHeight(QFontMetrics(transcript_->font()).lineSpacing() * 14 + 2);
    stack->addWidget(spaced(transcript_, 12));

    original_ = new QPushButton(L(QStringLiteral("Показать оригинал")));
    original_->setFlat(true);
    original_->setFont(ui::systemFont(12));
    original_->setCursor(Qt::PointingHandCursor);
    // The style sheet takes the colour as text; the HexArgb form writes #AARRGGBB and so keeps the
    // accent's alpha.
    original_->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; text-align: left; color: %1; }")
                                 .arg(ui::color(accent).name(QColor::HexArgb)));
    connect(original_, &QPushButton::clicked, model_, &ResultCardModel::showOriginal);
    originalBlock_ = spaced(original_, 4);
    stack->addWidget(originalBlock_);

    addContent(column);
    connect(model_, &ResultCardModel::changed, this, &ResultCard::refresh);
    // Comes after every widget exists, since it touches nearly all of them. It also gives the
    // first look: blocks for an absent error, summary or translation are hidden.
    refresh();
}

// Sets everything from the model without asking what changed, so it can run any number of times
// with the same outcome. A new piece of model state needs its line here and a changed signal after
// each change.
void ResultCard::refresh() {
    const ResultCardModel& m = *model_;
    copy_->setText(m.copied() ? L(QStringLiteral("Скопировано")) : L(QStringLiteral("Скопировать")));
    const bool busy = m.busy().has_value();
    // The model's begin checks that a task can be served but not whether another is running.
    // Disabling the buttons that start AI work is what keeps it to one job at a time; copying and
    // saving the text stay available.
    summarise_->setEnabled(!busy);
    translate_->setEnabled(!busy);
    spinner_->setVisible(busy);
    busyText_->setVisible(busy);
    busyText_->setText(m.busy().value_or(QString()));
    hintBlock_->setVisible(m.showsDownloadHint());
    errorBlock_->setVisible(m.error().has_value());
    error_->setText(m.error().value_or(QString()));
    summaryBlock_->setVisible(m.summary().has_value());
    // The label is set to rich text, so the summary's Markdown has to become HTML first. An absent
    // summary gives an empty text in a hidden block.
    summary_->setText(inlineMarkdownHtml(m.summary().value_or(QString())));
    if (subtitleBlock_) {
        saveSubtitles_->setEnabled(!busy);
        // Looks entries up by data; a value without an entry gives -1, which leaves the box with
        // no selection.
        style_->setCurrentIndex(style_->findData(int(m.subtitleStyle())));
        language_->setCurrentIndex(language_->findData(m.subtitleLanguage()));
    }
    transcript_->setText(m.shownText());
    originalBlock_->setVisible(m.translation().has_value());
}

}  // namespace voxtell::pages
