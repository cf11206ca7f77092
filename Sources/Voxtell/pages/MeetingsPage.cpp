/*
 * Builds the meetings section: a list with the recording controls and, in its place, the page of
 * one meeting. The section widget keeps the chosen id, asks the store whether that meeting still
 * exists and swaps the two pages accordingly, building the new one afresh. Each page owns a model:
 * clicks and edits go into it, and its change signal leads back to a refresh that fills the
 * widgets from the model's getters. A refresh must not pass for the user's own input, so signals
 * are blocked, signals sent for user input alone are used, and fields being typed in are left as
 * they are.
 */
#include "MeetingsPage.h"

#include "DictionaryPage.h"
#include "PageParts.h"
#include "ProgressViews.h"
#include "SymbolIcons.h"
#include "TranscribeTexts.h"
#include "core/Formatters.h"
#include "core/Localizer.h"
#include "ui/Controls.h"
#include "ui/Paint.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStandardPaths>
#include <QToolButton>
#include <QVBoxLayout>

namespace voxtell::pages {

using namespace Qt::StringLiterals;

namespace {

// Puts the widgets in one row without margins. A null item stands for a stretch, so {a, nullptr,
// b} sends `a` to the left edge and `b` to the right; a row that ends in null keeps its widgets
// together on the left.
QWidget* row(std::initializer_list<QWidget*> items, int spacing, bool stretchAfterFirst = false) {
    auto* w = new QWidget;
    auto* layout = new QHBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    bool first = true;
    for (QWidget* item : items) {
        if (!item) {
            layout->addStretch(1);
            continue;
        }
        layout->addWidget(item, 0, Qt::AlignVCenter);
        if (first && stretchAfterFirst) layout->addStretch(1);
        first = false;
    }
    return w;
}

QLabel* wrappedText(const QString& text, double size, const ThemeColor& colour, QFont::Weight weight = QFont::Normal) {
    QLabel* l = textLabel(text, size, colour, weight);
    l->setWordWrap(true);
    return l;
}

// A flat button of plain text in a colour, as wide as its text (its focus ring with it).
QPushButton* plainButton(const QString& text, const ThemeColor& colour, double size = 13,
                         QFont::Weight weight = QFont::Medium) {
    auto* b = new QPushButton(text);
    b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    b->setFlat(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setFont(ui::systemFont(size, weight));
    // HexArgb keeps the colour's alpha in the style sheet.
    b->setStyleSheet(u"QPushButton { border: none; padding: 2px 0; text-align: left; color: %1; }"_s.arg(
        ui::color(colour).name(QColor::HexArgb)));
    return b;
}

// The line that stands for the AI module's download hint until the page is given the hint.
QWidget* aiHintOrLine(const MeetingsContext& context) {
    // The hint comes from a factory, because the widget made goes to the page that asks for it and
    // dies with that page.
    if (context.aiHint) return context.aiHint();
    return wrappedText(
        L(u"Выжимки делает ИИ-модуль. Скачайте его заранее — тогда выжимка будет готова сразу после встречи."_s), 12,
        UI::textDim());
}

// A card whose content takes its whole width, so that wrapped text gets the height it needs.
ui::Card* card(double padding) {
    auto* c = new ui::Card(padding);
    c->layout()->setAlignment(Qt::Alignment());
    return c;
}

// A card holding the views in a column `spacing` apart; null views are left out.
ui::Card* cardOf(double padding, int spacing, std::initializer_list<QWidget*> views) {
    ui::Card* c = card(padding);
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget* v : views)
        if (v) layout->addWidget(v);
    c->addContent(column);
    return c;
}

}  // namespace

FileDialogs standardFileDialogs(QWidget* parent) {
    // The callbacks are kept by the models and may outlive the window they were made for. The
    // guarded pointer then turns null, and the dialog opens without a parent.
    QPointer<QWidget> owner(parent);
    FileDialogs d;
    d.openRecording = [owner]() -> std::optional<QString> {
        QFileDialog dialog(
            owner, {}, {},
            L(u"Аудио и видео"_s) +
                u" (*.mp3 *.m4a *.wav *.aac *.flac *.ogg *.opus *.aiff *.aif *.caf *.wma *.amr *.mp4 *.m4v *.mov *.mkv *.webm *.avi *.wmv *.flv *.3gp *.mpg *.mpeg)"_s);
        dialog.setFileMode(QFileDialog::ExistingFile);
        const QStringList chosen = runFileDialog(dialog);
        // An empty choice means the dialog was cancelled, which callers see as no value.
        if (chosen.isEmpty()) return std::nullopt;
        return chosen.first();
    };
    d.saveAs = [owner](const QString& name, const QString& ext) -> std::optional<QString> {
        // For "srt" the filter reads "*.srt".
        QFileDialog dialog(owner, {}, {}, u"*."_s + ext);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        const QStringList chosen =
            runFileDialog(dialog, QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation), name);
        if (chosen.isEmpty()) return std::nullopt;
        return chosen.first();
    };
    d.confirm = [owner](const QString& question, const QString& confirm) {
        QMessageBox box(QMessageBox::Warning, u"Voxtell"_s, question, QMessageBox::NoButton, owner);
        QPushButton* yes = box.addButton(confirm, QMessageBox::DestructiveRole);
        // Enter keeps the meeting.
        box.setDefaultButton(box.addButton(QMessageBox::Cancel));
        box.exec();
        // The button itself is compared, since it was added with a text of its own and has no
        // standard code. Escape and closing the box do not click it, so both count as a no.
        return box.clickedButton() == yes;
    };
    return d;
}

// ---- A row ----

MeetingRowView::MeetingRowView(const Meeting& meeting, std::optional<double> progress, std::function<void()> open,
                               QWidget* parent)
    : QAbstractButton(parent), open_(std::move(open)) {
    // A button's roles would make the labels inside take the button text's colour (black)
    // in place of their own.
    setBackgroundRole(QPalette::Window);
    setForegroundRole(QPalette::WindowText);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    // Tab reaches the row but a mouse click does not focus it, so the accent border drawn in
    // paintEvent follows the keyboard and does not stay behind after a click.
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(meeting.title);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (open_) open_();
    });
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(14);
    // The symbol tells meetings with a summary from those without one.
    symbol_ = meeting.summary ? u"sparkles.rectangle.stack"_s : u"person.2.wave.2"_s;
    layout->addSpacing(26);  // the symbol, painted in the theme's accent
    auto* column = new QVBoxLayout;
    column->setSpacing(5);
    QLabel* title = textLabel(meeting.title, 14, UI::text(), QFont::DemiBold);
    // Titles, previews and app names are shown as plain text, so a title such as "<b>Plan</b>"
    // appears letter for letter instead of being read as markup.
    title->setTextFormat(Qt::PlainText);
    column->addWidget(title);
    QLabel* preview = wrappedText(MeetingRows::preview(meeting), 12.5, UI::textDim());
    preview->setTextFormat(Qt::PlainText);
    // Room for two lines and 2 pixels more: with a line spacing of 17 the limit is 36 pixels, and
    // longer text is cut off there.
    preview->setMaximumHeight(preview->fontMetrics().lineSpacing() * 2 + 2);
    // An empty preview is hidden so that it leaves no gap between the title and the facts.
    preview->setVisible(!preview->text().isEmpty());
    column->addWidget(preview);
    QLabel* facts = textLabel(MeetingRows::shortDate(meeting.date) + u"  ·  "_s +
                                  Format::humanDuration(meeting.duration) + u"  ·  "_s + meeting.app,
                              11, UI::textFaint());
    facts->setTextFormat(Qt::PlainText);
    column->addWidget(facts);
    layout->addLayout(column, 1);

    // The status: its sign and text, laid out in this row itself, so the text keeps its colour.
    const MeetingRows::Status status = MeetingRows::status(meeting, progress);
    using Kind = MeetingRows::Status::Kind;
    // Stays null for a finished meeting; the whole status is then left out, its text included.
    QWidget* sign = nullptr;
    ThemeColor tint = UI::textDim();
    if (status.kind == Kind::recording || status.kind == Kind::failed) {
        tint = UI::danger();
        sign = new SymbolView(status.kind == Kind::recording ? u"record.circle"_s : u"exclamationmark.triangle"_s, 12,
                              tint);
    } else if (status.kind == Kind::progress) {
        auto* bar = new ProgressMeter(ProgressMeter::Shape::bar, 60);
        bar->setValue(status.value);
        sign = bar;
    } else if (status.kind == Kind::spinner) {
        sign = new Spinner(12);
    }
    if (sign) {
        auto* statusRow = new QHBoxLayout;
        statusRow->setSpacing(6);
        statusRow->addWidget(sign, 0, Qt::AlignVCenter);
        statusRow->addWidget(textLabel(status.text, 12, tint), 0, Qt::AlignVCenter);
        layout->addLayout(statusRow);
        layout->setAlignment(statusRow, Qt::AlignTop);
    }
}

void MeetingRowView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // Half a pixel inwards on each side puts the 1-pixel border onto whole pixels, so that
    // antialiasing does not blur it.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    p.fillPath(shape, ui::color(hover_ ? UI::surfaceHover() : UI::surface()));
    // The keyboard's place shows as the accent's border.
    const bool keyFocus = hasFocus();
    p.setPen(QPen(keyFocus ? ui::color(ui::themeOf(this).accent) : ui::color(UI::stroke()), keyFocus ? 2 : 1));
    p.drawPath(shape);
    const QPixmap symbol = SymbolIcons::pixmap(symbol_, 18, ui::color(ui::themeOf(this).accent), devicePixelRatioF());
    // The symbol is centred in the 26 pixels the constructor keeps free after the 14-pixel margin:
    // 14 + (26 − 18) / 2 puts it at x = 18. Change the margin, that spacing and this line
    // together.
    p.drawPixmap(QPointF(14 + (26 - 18) / 2.0, 14), symbol);
}

void MeetingRowView::enterEvent(QEnterEvent*) {
    hover_ = true;
    update();
}

void MeetingRowView::leaveEvent(QEvent*) {
    hover_ = false;
    update();
}

void MeetingRowView::keyPressEvent(QKeyEvent* event) {
    // Space is the button's own; Return and Enter open the meeting too, as in a list.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
        // click() takes the same way as the mouse, through the clicked signal to open_.
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

// ---- The list ----

MeetingListPage::MeetingListPage(const MeetingsContext& context, std::function<void(QUuid)> open, QWidget* parent)
    : Page(true, parent), open_(std::move(open)) {
    model_ = new MeetingListModel(context.book, context.prefs, context.dialogs, this);
    addContent(new ui::PageTitle(
        L(u"Встречи"_s),
        L(u"Созвоны в Zoom, Meet, Telegram и других — расшифровка и выжимка. Без ботов, всё на этом компьютере."_s)));

    record_ = new ui::AccentButton(model_->recordLabel());
    connect(record_, &QPushButton::clicked, this, [this] { model_->record(); });
    mode_ = new QComboBox;
    styleComboBox(mode_);
    mode_->setFont(ui::systemFont(12));
    mode_->addItems(MeetingListModel::modeTitles());
    fitComboBox(mode_, 0);
    // `activated` is sent for a choice by the user and not for setCurrentIndex, so a refresh does
    // not write the mode back.
    connect(mode_, &QComboBox::activated, this, [this](int index) { model_->setModeIndex(index); });
    import_ = new ui::GhostButton(L(u"Открыть запись…"_s), UI::text());
    connect(import_, &QPushButton::clicked, this, [this] { model_->importRecording(); });
    // The picker on a line of its own: with the two buttons it is wider than the page in
    // most languages.
    addContent(row({record_, nullptr, import_}, 14));
    addContent(row({mode_, nullptr}, 0));

    autoSummary_ = new ui::CheckBox(L(u"Делать выжимку автоматически после встречи"_s));
    autoSummary_->setFont(ui::systemFont(12));
    setTextColor(autoSummary_, UI::textDim());
    connect(autoSummary_, &QCheckBox::toggled, this, [this](bool on) { model_->setAutoSummary(on); });
    addContent(autoSummary_);

    // Without a factory the hint is null, which cardOf leaves out; the card then holds the text
    // alone.
    QWidget* aiHint = context.aiHint ? context.aiHint() : nullptr;
    aiCard_ = cardOf(
        14, 8,
        {wrappedText(
             L(u"Выжимки делает ИИ-модуль. Скачайте его заранее — тогда выжимка будет готова сразу после встречи."_s),
             12.5, UI::textDim()),
         aiHint});
    addContent(aiCard_);

    audioCard_ = cardOf(
        14, 3,
        {textLabel(L(u"Системный звук недоступен"_s), 13, UI::text(), QFont::DemiBold),
         wrappedText(
             L(u"Звуковой сервер не даёт записать то, что играет компьютер: голоса собеседников не попадут в запись. Проверьте, что выбран выход звука — Voxtell проверяет это каждые две секунды."_s),
             12, UI::textDim())});
    addContent(audioCard_);

    error_ = new ui::Footnote({});
    error_->setTextFormat(Qt::PlainText);
    error_->setWordWrap(true);
    addContent(error_);

    how_ = new QWidget;
    auto* howLayout = new QVBoxLayout(how_);
    howLayout->setContentsMargins(0, 0, 0, 0);
    howLayout->setSpacing(10);
    // These three steps stand in for the rows: refresh shows them while the store has no meetings.
    howLayout->addWidget(new ui::SectionLabel(L(u"Как это работает"_s)));
    const std::pair<const char*, const char*> steps[] = {
        {"phone.arrow.up.right", "Начните созвон или нажмите «Записать встречу»."},
        {"waveform", "После созвона Voxtell сам расшифрует запись — она появится здесь, в списке."},
        {"sparkles", "Нажмите на неё — внутри будут выжимка, задачи и экспорт."},
    };
    int n = 1;
    for (const auto& [symbol, text] : steps) {
        auto* step = card(12);
        // The accent's symbol on a round tint of it.
        auto* icon = new SymbolView(QString::fromUtf8(symbol), 14, std::nullopt);
        icon->setCircle(34, 0.15);
        // The number is put in front after the translation, so the text looked up by L stays free
        // of it; the first step reads "1. " and then its sentence.
        step->addContent(row({icon, wrappedText(QString::number(n++) + u". "_s + L(QString::fromUtf8(text)), 13.5,
                                                UI::text())},
                             14));
        howLayout->addWidget(step);
    }
    addContent(how_);

    rowsBox_ = new QWidget;
    rowsLayout_ = new QVBoxLayout(rowsBox_);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(8);
    addContent(rowsBox_);

    addContent(new ui::Footnote(L(u"Во многих странах о записи разговора нужно предупреждать собеседников."_s)));

    // Between changes of the store the tick renews just the running time on the record button;
    // refresh starts and stops it.
    tick_.setInterval(1000);
    connect(&tick_, &QTimer::timeout, this, [this] { record_->setText(model_->recordLabel()); });
    connect(model_, &MeetingListModel::changed, this, &MeetingListPage::refresh);
    // The widgets get their first state here, so this call has to come after all of them exist.
    refresh();
}

void MeetingListPage::refresh() {
    MeetingBook& book = model_->book();
    record_->setText(model_->recordLabel());
    record_->setIcon(SymbolIcons::icon(book.isRecording() ? u"stop.fill"_s : u"record.circle"_s));
    // A running tick is left alone. Starting it again on each change would put the next second off
    // whenever changes come quickly.
    if (book.isRecording() && !tick_.isActive()) tick_.start();
    if (!book.isRecording()) tick_.stop();
    // setChecked sends `toggled` just as a click does. Without the blocker, filling the box from
    // the stored value could write that value back and signal another change from inside this
    // refresh.
    const QSignalBlocker blockMode(mode_), blockSummary(autoSummary_);
    mode_->setCurrentIndex(model_->modeIndex());
    autoSummary_->setChecked(model_->autoSummary());
    aiCard_->setVisible(model_->showsAICard());
    audioCard_->setVisible(model_->showsSystemAudioCard());
    error_->setText(Lagain(book.lastError()));
    error_->setVisible(!book.lastError().isEmpty());
    how_->setVisible(book.meetings().isEmpty());
    refreshRows();
}

void MeetingListPage::refreshRows() {
    // deleteLater, because the change that leads here may come while a row is still handling an
    // event of its own.
    for (MeetingRowView* r : rows_) r->deleteLater();
    rows_.clear();
    for (const Meeting& m : model_->book().meetings()) {
        // The row keeps the id and not the meeting, since the store's list may be replaced while
        // the row stands.
        const QUuid id = m.id;
        auto* r = new MeetingRowView(m, model_->book().progress(id), [this, id] {
            if (open_) open_(id);
        });
        rowsLayout_->addWidget(r);
        rows_ << r;
    }
}

// ---- One meeting ----

MeetingDetailPage::MeetingDetailPage(const MeetingsContext& context, QUuid id, std::function<void()> back,
                                     QWidget* parent)
    : Page(true, parent), back_fn_(std::move(back)) {
    model_ = new MeetingDetailModel(context.book, id, context.clipboard, context.desktop, context.dialogs, this);
    back_ = plainButton(L(u"Все встречи"_s), ui::themeOf(this).accent);
    back_->setIcon(
        QIcon(SymbolIcons::pixmap(u"chevron.left"_s, 13, ui::color(ui::themeOf(this).accent), devicePixelRatioF())));
    connect(back_, &QPushButton::clicked, this, [this] {
        if (back_fn_) back_fn_();
    });
    addContent(back_);

    // Everything but the back button sits in this widget, so refresh can hide a meeting that is
    // gone and still leave the way back.
    body_ = new QWidget;
    auto* body = new QVBoxLayout(body_);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(Page::kSpacing);

    title_ = new QLineEdit;
    title_->setPlaceholderText(L(u"Название"_s));
    title_->setFrame(false);
    title_->setFont(ui::systemFont(26, QFont::Bold));
    title_->setStyleSheet(u"QLineEdit { background: transparent; }"_s);
    // `textEdited` is sent for typing and not for setText, so refresh can fill the field without
    // making a pending edit. The name fields below rely on the same.
    connect(title_, &QLineEdit::textEdited, model_, &MeetingDetailModel::editTitle);
    // Sent on Enter and when the field loses the focus: the pending edit is then written without
    // waiting for the timer.
    connect(title_, &QLineEdit::editingFinished, model_, &MeetingDetailModel::finishEditing);
    body->addWidget(title_);
    facts_ = textLabel({}, 12, UI::textFaint());
    facts_->setTextFormat(Qt::PlainText);
    body->addWidget(facts_);

    summarize_ = new ui::AccentButton(L(u"Сделать выжимку"_s));
    summarize_->setIcon(SymbolIcons::icon(u"sparkles"_s));
    connect(summarize_, &QPushButton::clicked, model_, &MeetingDetailModel::summarize);
    copy_ = new ui::GhostButton(L(u"Скопировать"_s), UI::text());
    connect(copy_, &QPushButton::clicked, model_, &MeetingDetailModel::copyMeeting);
    export_ = menuButton(L(u"Экспорт"_s), u"square.and.arrow.up"_s);
    auto* exports = new QMenu(export_);
    exports->addAction(L(u"Документ .md"_s), this, [this] { model_->exportAs(MeetingDetailModel::Export::markdown); });
    exports->addAction(L(u"Текст .txt"_s), this, [this] { model_->exportAs(MeetingDetailModel::Export::text); });
    exports->addAction(L(u"Субтитры .srt"_s), this,
                       [this] { model_->exportAs(MeetingDetailModel::Export::subtitles); });
    export_->setMenu(exports);
    askAI_ = menuButton(L(u"Спросить ИИ"_s), u"bubble.left.and.text.bubble.right"_s);
    auto* chats = new QMenu(askAI_);
    chats->addAction(L(u"Открыть в ChatGPT"_s), this, [this] { model_->handoffTo(ChatTarget::chatGPT()); });
    chats->addAction(L(u"Открыть в Claude"_s), this, [this] { model_->handoffTo(ChatTarget::claude()); });
    askAI_->setMenu(chats);
    busy_ = textLabel({}, 12, UI::textDim());
    busy_->setTextFormat(Qt::PlainText);
    delete_ = new ui::IconButton(SymbolIcons::icon(u"trash"_s), deleteTint(), L(u"Удалить встречу"_s), [this] {
        // A refused question leaves the page as it is. After a removal the store's signal may
        // already have put the list in place; this page still exists then, as it goes by
        // deleteLater, and going back also clears the chosen id.
        if (model_->deleteMeeting() && back_fn_) back_fn_();
    });
    body->addWidget(row({summarize_, copy_, export_, askAI_, nullptr, busy_, delete_}, 10));

    aiHint_ = aiHintOrLine(context);
    body->addWidget(aiHint_);
    notice_ = new ui::Footnote({});
    notice_->setTextFormat(Qt::PlainText);
    notice_->setWordWrap(true);
    body->addWidget(notice_);

    auto* summaryCard = card(16);
    copySummary_ = new ui::IconButton(SymbolIcons::icon(u"doc.on.doc"_s), UI::textDim(), L(u"Скопировать выжимку"_s),
                                      [this] { model_->copySummary(); });
    summarizeAgain_ = new ui::IconButton(SymbolIcons::icon(u"arrow.clockwise"_s), UI::textDim(),
                                         L(u"Сделать заново"_s), [this] { model_->summarize(); });
    const ThemeColor accent = ui::themeOf(this).accent;
    summaryCard->addContent(row({new SymbolView(u"sparkles"_s, 12, accent),
                                 textLabel(L(u"Выжимка"_s), 12, accent, QFont::DemiBold), nullptr, copySummary_,
                                 summarizeAgain_},
                                6));
    summary_ = new QLabel;
    // The summary is set as HTML made from its Markdown, unlike the other meeting texts here,
    // which are plain.
    summary_->setTextFormat(Qt::RichText);
    summary_->setWordWrap(true);
    summary_->setFont(ui::systemFont(13.5));
    setTextColor(summary_, UI::text());
    summary_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
    // The label does not open links by itself. They arrive in the handler below, which opens those
    // that opensFromSummary accepts and ignores the rest.
    summary_->setOpenExternalLinks(false);
    summary_->setContentsMargins(0, 6, 0, 0);
    DesktopActions* desktop = &context.desktop;
    connect(summary_, &QLabel::linkActivated, this, [desktop](const QString& link) {
        const QUrl url(link);
        if (opensFromSummary(url)) desktop->openUrl(url);
    });
    summaryCard->addContent(summary_);
    summaryCard_ = summaryCard;
    body->addWidget(summaryCard_);

    status_ = new ui::Footnote({});
    status_->setTextFormat(Qt::PlainText);
    status_->setWordWrap(true);
    again_ = new ui::GhostButton(L(u"Расшифровать снова"_s), UI::text());
    connect(again_, &QPushButton::clicked, model_, &MeetingDetailModel::transcribeAgain);
    progress_ = new TranscribeProgressLabel;
    body->addWidget(status_);
    body->addWidget(progress_);
    body->addWidget(again_, 0, Qt::AlignLeft);

    transcript_ = new QWidget;
    auto* t = new QVBoxLayout(transcript_);
    t->setContentsMargins(0, 0, 0, 0);
    t->setSpacing(10);
    // Makes the field for one side's name. The speaker key is captured by value because the
    // connection lives on after this call, and editName uses it to choose which name to change.
    auto nameField = [this](const QString& speaker) {
        auto* field = new QLineEdit;
        field->setFont(ui::systemFont(12));
        field->setFixedSize(120, 26);
        field->setToolTip(L(u"Переименовать говорящего"_s));
        field->setFrame(false);
        field->setStyleSheet(
            u"QLineEdit { background: %1; color: %2; border: none; border-radius: 7px; padding: 0 8px; }"_s.arg(
                ui::color(UI::surface()).name(QColor::HexArgb), ui::color(UI::text()).name(QColor::HexArgb)));
        connect(field, &QLineEdit::textEdited, model_,
                [this, speaker](const QString& text) { model_->editName(speaker, text); });
        connect(field, &QLineEdit::editingFinished, model_, &MeetingDetailModel::finishEditing);
        return field;
    };
    me_ = nameField(u"me"_s);
    them_ = nameField(u"them"_s);
    t->addWidget(row({new ui::SectionLabel(L(u"Расшифровка"_s)), nullptr, me_, them_}, 10));
    auto* lines = card(16);
    linesBox_ = new QWidget;
    linesLayout_ = new QVBoxLayout(linesBox_);
    linesLayout_->setContentsMargins(0, 0, 0, 0);
    linesLayout_->setSpacing(12);
    lines->addContent(linesBox_);
    t->addWidget(lines);
    body->addWidget(transcript_);
    addContent(body_);

    connect(model_, &MeetingDetailModel::changed, this, &MeetingDetailPage::refresh);
    refresh();
}

void MeetingDetailPage::refresh() {
    const auto m = model_->meeting();
    body_->setVisible(m.has_value());
    // The widgets keep their last content under the hidden body; nothing below may run without a
    // meeting.
    if (!m) return;
    // setText moves the cursor to the end, which would disturb someone typing in the middle of the
    // title, so a focused field is left alone. The name fields below follow the same rule.
    if (!title_->hasFocus() && title_->text() != m->title) title_->setText(m->title);
    facts_->setText(model_->facts());
    summarize_->setVisible(!m->summary);
    // A summary needs a transcript to read, and a second one cannot be started from this button
    // while the busy text is set.
    summarize_->setEnabled(model_->busy().isEmpty() && !m->lines.isEmpty());
    copy_->setText(model_->copied() ? L(u"Скопировано"_s) : L(u"Скопировать"_s));
    busy_->setText(model_->busy());
    busy_->setVisible(!model_->busy().isEmpty());
    aiHint_->setVisible(!model_->canSummarize());
    notice_->setText(model_->handoff());
    notice_->setVisible(!model_->handoff().isEmpty());
    summaryCard_->setVisible(m->summary.has_value());
    if (m->summary) summary_->setText(inlineMarkdownHtml(*m->summary));
    const auto failure = model_->failureText();
    const auto empty = model_->emptyText();
    // At most one of the two texts exists, as the first needs a failed meeting and the second a
    // finished one. In either case the button to transcribe again is offered.
    status_->setText(failure.value_or(empty.value_or(QString())));
    status_->setVisible(failure || empty);
    again_->setVisible(failure || empty);
    // Copy and the exports work for every meeting: one without lines (still recording, being
    // transcribed, or with nothing recognised) gives its Markdown heading and an empty .txt and
    // .srt. An AI chat needs something to be asked about.
    askAI_->setEnabled(model_->hasContent());
    progress_->setVisible(m->status == Meeting::Status::transcribing);
    if (m->status == Meeting::Status::transcribing)
        progress_->setProgress(model_->progress(), L(u"Расшифровываю запись…"_s));
    transcript_->setVisible(!m->lines.isEmpty());
    for (QLineEdit* f : {me_, them_}) {
        const QString name = f == me_ ? m->meName : m->themName;
        if (!f->hasFocus() && f->text() != name) f->setText(name);
    }
    refreshLines(*m);
}

void MeetingDetailPage::refreshLines(const Meeting& m) {
    // Refresh also runs for each edit, progress text and copied label. Rebuilding the lines for
    // those would lose the text selected in them, so it happens when the lines or a speaker's name
    // differ from what was last shown.
    if (m.lines == shownLines_ && m.meName == shownMe_ && m.themName == shownThem_) return;
    shownLines_ = m.lines;
    shownMe_ = m.meName;
    shownThem_ = m.themName;
    // takeAt hands the item over but leaves its widget alive, so both are deleted here; the labels
    // inside go with their widget.
    while (QLayoutItem* item = linesLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // The pointers lead to labels just deleted, so the list is emptied before it is filled again.
    lineNames_.clear();
    const ThemePalette& palette = ui::themeOf(this);
    for (const MeetingLine& line : m.lines) {
        auto* w = new QWidget;
        auto* h = new QHBoxLayout(w);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(10);
        // A start below zero is shown as zero.
        QLabel* at = textLabel(Format::clock(std::max(0.0, line.start)), 11, UI::textFaint());
        at->setFont(ui::systemFont(11, QFont::Normal, true));
        // One fixed width for the times makes the texts of all lines begin at the same place.
        at->setFixedWidth(44);
        h->addWidget(at, 0, Qt::AlignTop);
        auto* column = new QVBoxLayout;
        column->setSpacing(2);
        // The user's own lines take the accent and those of any other speaker the second accent.
        QLabel* name = textLabel(m.displayName(line), 12, line.speaker == u"me"_s ? palette.accent : palette.accent2,
                                 QFont::DemiBold);
        name->setTextFormat(Qt::PlainText);
        lineNames_ << name;
        column->addWidget(name);
        QLabel* text = wrappedText(line.text, 13.5, UI::text());
        text->setTextFormat(Qt::PlainText);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        column->addWidget(text);
        h->addLayout(column, 1);
        linesLayout_->addWidget(w);
    }
}

// ---- The section ----

MeetingsPage::MeetingsPage(MeetingsContext context, QWidget* parent) : QWidget(parent), context_(std::move(context)) {
    stack_ = new QStackedLayout(this);
    connect(&context_.book, &MeetingBook::changed, this, [this] {
        // The meeting shown was deleted: the list again; `selected` keeps its value.
        if (detail_ && !detail_->model().meeting()) show();
    });
    // Nothing is chosen yet, so this puts up the list.
    show();
}

// The meeting shown writes its last edit while it is taken down: nothing here follows it then.
MeetingsPage::~MeetingsPage() { disconnect(&context_.book, nullptr, this, nullptr); }

void MeetingsPage::open(QUuid id) {
    selected_ = id;
    show();
}

void MeetingsPage::back() {
    // The choice is cleared first, because show() decides by it which page to put up.
    selected_.reset();
    show();
}

// Brings the stack in line with selected_: the page of that meeting when the store has it, the
// list when nothing is chosen or the meeting is gone. One of list_ and detail_ is set afterwards
// and the other is null, and the early returns here depend on that.
void MeetingsPage::show() {
    const bool found = selected_ && std::any_of(context_.book.meetings().begin(), context_.book.meetings().end(),
                                                [this](const Meeting& m) { return m.id == *selected_; });
    QWidget* old = stack_->currentWidget();
    if (found) {
        // The page is already up for this meeting; building it again would lose the focus and the
        // scroll position.
        if (detail_ && detail_->model().id() == *selected_) return;
        detail_ = new MeetingDetailPage(context_, *selected_, [this] { back(); });
        list_ = nullptr;
        stack_->addWidget(detail_);
        stack_->setCurrentWidget(detail_);
    } else {
        if (list_ && !detail_) return;
        // The list is made anew each time it shows: its system audio check starts afresh.
        list_ = new MeetingListPage(context_, [this](QUuid id) { open(id); });
        detail_ = nullptr;
        stack_->addWidget(list_);
        stack_->setCurrentWidget(list_);
    }
    if (old) {
        // The call often comes from a click inside the old page, on a row or the back button, so
        // that page must outlive its own handler. When a meeting's page is finally deleted, its
        // model writes the last edit, and the list that has taken its place hears of it through
        // the store.
        stack_->removeWidget(old);
        old->deleteLater();
    }
}

}  // namespace voxtell::pages
