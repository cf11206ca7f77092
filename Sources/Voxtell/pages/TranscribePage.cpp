/*
 * Lets the user turn links or local files into text, with one of two sections shown at a time.
 * Widget signals go to the section's model, and the model's change signals bring back a refresh
 * that writes the model's state into the widgets. The job queues drive the lists: a change in the
 * set of jobs adds or drops rows, which are kept in a hash by job id, and a change in one job
 * repaints its row. The queues are held by reference through the context, so they must outlive the
 * page, while sections and rows may come and go.
 */
#include "TranscribePage.h"

#include "JobRow.h"
#include "PageParts.h"
#include "ResultCard.h"
#include "SymbolIcons.h"
#include "core/Localizer.h"
#include "core/Pref.h"
#include "core/Preferences.h"
#include "transcription/MediaFiles.h"
#include "ui/Controls.h"
#include "ui/Paint.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QSet>
#include <QTimer>
#include <QVBoxLayout>

namespace voxtell::pages {

namespace {

// A renamed key would read as unset, which showsFiles takes as 0, the link half.
const QString kMode = QStringLiteral("transcribeMode");
// The most rows fillRows makes in one pass: 250 new jobs take three passes of 100, 100 and 50.
constexpr int kRowBatch = 100;

// The thirteen speech languages, bound to the shared preference `language`.
QComboBox* speechLanguagePicker(int width, const QString& current, std::function<void(const QString&)> choose) {
    auto* box = new QComboBox;
    styleComboBox(box);
    box->setFont(ui::systemFont(12));
    // The title is what the user sees; the raw code goes in as item data, and every later lookup
    // and callback works with that code.
    for (RecognitionLanguage lang : Enum<RecognitionLanguage>::allCases())
        box->addItem(RecognitionLanguages::title(lang), Enum<RecognitionLanguage>::raw(lang));
    // Fixed, as the row around it is laid out for; a longer name shows whole in the list.
    box->setFixedWidth(width);
    // A code that is not in the list gives index -1, which leaves the box with nothing selected.
    box->setCurrentIndex(box->findData(current));
    // The activated signal comes from the user's choice alone, not from setCurrentIndex, so
    // showing the model's language does not call back into the model.
    QObject::connect(box, &QComboBox::activated, box,
                     [box, choose](int index) { choose(box->itemData(index).toString()); });
    return box;
}

// A checkbox's text that keeps to one line while the row has room for it and wraps where it has
// not, so a row of options fits the page in every language; a click on it ticks the box, as
// on a checkbox's own text.
class CheckBoxText : public QLabel {
public:
    // The text is plain, so characters such as "<" in a translation are shown and not read as
    // markup.
    CheckBoxText(const QString& text, QCheckBox* box) : QLabel(text), box_(box) {
        setFont(ui::systemFont(12));
        setTextFormat(Qt::PlainText);
        setWordWrap(true);
        setCursor(Qt::PointingHandCursor);
        setTextColor(this, UI::textDim());
    }
    // A wrapping label would by itself ask for a narrower, multi-line shape. This hint asks for
    // the whole text on one line: an advance of 240 pixels gives a width of 242, with the height
    // that fits it. The layout may still give less, and then the text wraps.
    QSize sizeHint() const override {
        const int oneLine = fontMetrics().horizontalAdvance(text()) + 2;
        return {oneLine, heightForWidth(oneLine)};
    }

protected:
    // Counts as a click only when the left button is let go inside the label, so dragging off it
    // cancels. Going through click() makes the box emit toggled as if it had been clicked itself,
    // and a disabled box stays as it is.
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) box_->click();
    }

private:
    // Not owned. The box must live as long as this label; here both sit in the same row and go
    // together.
    QCheckBox* box_;
};

QCheckBox* checkbox(const QString& text) {
    auto* box = new ui::CheckBox(text);
    box->setFont(ui::systemFont(12));
    setTextColor(box, UI::textDim());
    box->setCursor(Qt::PointingHandCursor);
    return box;
}

// Shows a value without letting the box emit its index signals, so a refresh cannot be taken for a
// choice. A value that is not in the list clears the selection.
void choose(QComboBox* box, const QString& value) {
    const QSignalBlocker quiet(box);
    box->setCurrentIndex(box->findData(value));
}

// The drop zone: takes local files and folders dragged onto it.
class DropZone : public QWidget {
public:
    // Gets the URLs just as the drag carried them; turning them into local paths is left to the
    // receiver. May be empty, in which case a drop does nothing.
    std::function<void(const QList<QUrl>&)> dropped;

    DropZone() {
        setAcceptDrops(true);
        setMinimumHeight(180);
    }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override {
        // Without acceptance here Qt sends no move or drop events for this drag, so a drag without
        // URLs never lights the zone up.
        if (!event->mimeData()->hasUrls()) return;
        event->acceptProposedAction();
        setHover(true);
    }
    void dragMoveEvent(QDragMoveEvent* event) override {
        if (event->mimeData()->hasUrls()) event->acceptProposedAction();
    }
    void dragLeaveEvent(QDragLeaveEvent*) override { setHover(false); }
    void dropEvent(QDropEvent* event) override {
        // Qt sends no leave event after a drop, so the highlight has to be put out here.
        setHover(false);
        event->acceptProposedAction();
        if (dropped) dropped(event->mimeData()->urls());
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor accent = ui::color(ui::themeOf(this).accent);
        // Inset by half of the 1.5 pen width, so the outline falls wholly inside the widget and is
        // not clipped at its edges.
        const QRectF r = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
        p.setPen(Qt::NoPen);
        p.setBrush(hover_ ? ui::withAlpha(accent, 0.08) : ui::color(UI::surface()));
        p.drawRoundedRect(r, 16, 16);
        QPen dash(hover_ ? accent : ui::color(UI::stroke()), 1.5);
        // Dash lengths are counted in pen widths: 6 / 1.5 = 4 widths make a dash of 6 pixels, and
        // the gap comes to 5 pixels in the same way.
        dash.setDashPattern({6 / 1.5, 5 / 1.5});
        p.setPen(dash);
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(r, 16, 16);
    }

private:
    // Stores the state and asks for a repaint, since paintEvent picks the fill and outline from
    // hover_.
    void setHover(bool on) {
        hover_ = on;
        update();
    }
    bool hover_ = false;
};

// Takes away the rows of jobs that left their queue.
void dropRowsNotIn(QHash<QUuid, QPointer<JobRow>>& rows, const QSet<QUuid>& present, QVBoxLayout* layout) {
    // The iterator moves on by hand only for rows that stay; for the others erase() already
    // returns the next entry, and a further step would skip one.
    for (auto it = rows.begin(); it != rows.end();) {
        if (present.contains(it.key())) {
            ++it;
            continue;
        }
        // The pointer is null when the row widget has already been destroyed; its entry is erased
        // all the same.
        if (JobRow* gone = it.value()) {
            layout->removeWidget(gone);
            // Leaving the layout does not hide a widget: it would stay painted at its old place
            // until the deferred deletion.
            gone->hide();
            // Deferred because the removal may have begun in this very row's onRemove callback,
            // which must return before the row is destroyed.
            gone->deleteLater();
        }
        it = rows.erase(it);
    }
}

// The card's title: the source's name without its last extension.
QString fileTitle(const QString& path) { return MediaFiles::withoutExtension(QFileInfo(path).fileName()); }

}  // namespace

// ---- Links ----

LinkSection::LinkSection(const TranscribeContext& context, QWidget* parent)
    : QWidget(parent),
      context_(context),
      model_(new LinkSectionModel(context.links, context.prefs, context.status, context.clipboard, this)) {
    QVBoxLayout* layout = columnIn(this, 14);

    auto* bar = new Panel(14);
    bar->setFixedHeight(52);
    {
        auto* barLayout = new QHBoxLayout(bar);
        barLayout->setContentsMargins(14, 0, 8, 0);
        barLayout->setSpacing(10);
        barLayout->addWidget(symbolLabel(QStringLiteral("link"), 15, ui::themeOf(this).accent));
        field_ = new QLineEdit;
        field_->setFrame(false);
        field_->setFont(ui::systemFont(13));
        field_->setPlaceholderText(
            L(QStringLiteral("Вставьте одну или несколько ссылок: YouTube, VK, Rutube, Vimeo…")));
        field_->setStyleSheet(
            QStringLiteral("QLineEdit { background: transparent; color: %1; }").arg(ui::color(UI::text()).name()));
        paste_ = new ui::GhostButton(L(QStringLiteral("Вставить")), UI::text());
        // Starts without text; the first refresh() sets the title the model gives.
        start_ = new ui::AccentButton(QString());
        barLayout->addWidget(field_, 1);
        barLayout->addWidget(paste_);
        barLayout->addWidget(start_);
        // textEdited reports typing only, not setText, so refresh() can write the model's text
        // into the field without a loop.
        connect(field_, &QLineEdit::textEdited, model_, &LinkSectionModel::setUrl);
        // Return starts even while the button is disabled.
        connect(field_, &QLineEdit::returnPressed, model_, &LinkSectionModel::start);
        connect(paste_, &QPushButton::clicked, model_, &LinkSectionModel::paste);
        connect(start_, &QPushButton::clicked, model_, &LinkSectionModel::start);
    }
    layout->addWidget(bar);
    refusal_ = pages::textLabel(QString(), 12, UI::danger());
    refusal_->setWordWrap(true);
    layout->addWidget(refusal_);

    auto* options = new QWidget;
    {
        QHBoxLayout* optionsLayout = rowIn(options, 16);
        auto* languageRow = new QHBoxLayout;
        languageRow->setSpacing(8);
        languageRow->addWidget(pages::textLabel(L(QStringLiteral("Язык")), 12, UI::textDim()));
        language_ =
            speechLanguagePicker(170, model_->language(), [this](const QString& code) { model_->setLanguage(code); });
        languageRow->addWidget(language_);
        optionsLayout->addLayout(languageRow);
        const QString subtitles = L(QStringLiteral("Брать субтитры автора, если есть"));
        const QString subtitlesHelp = L(QStringLiteral(
            "Мгновенно и точно. Автоматические субтитры YouTube не используются — Voxtell распознаёт точнее"));
        // The box carries no text of its own, as the words are in the label beside it. The
        // accessible name gives them back to screen readers, and the tooltip is set on both parts.
        authorSubs_ = checkbox(QString());
        authorSubs_->setAccessibleName(subtitles);
        authorSubs_->setToolTip(subtitlesHelp);
        auto* subtitlesText = new CheckBoxText(subtitles, authorSubs_);
        subtitlesText->setToolTip(subtitlesHelp);
        // toggled also fires when the code ticks the box, which is why refresh() blocks the box's
        // signals first.
        connect(authorSubs_, &QCheckBox::toggled, model_, &LinkSectionModel::setPreferAuthorSubs);
        auto* subtitlesRow = new QHBoxLayout;
        subtitlesRow->setSpacing(4);
        subtitlesRow->addWidget(authorSubs_, 0, Qt::AlignVCenter);
        subtitlesRow->addWidget(subtitlesText, 0, Qt::AlignVCenter);
        optionsLayout->addLayout(subtitlesRow);
        optionsLayout->addStretch(1);
        clear_ = new ui::GhostButton(L(QStringLiteral("Убрать готовые")), UI::text());
        connect(clear_, &QPushButton::clicked, model_, &LinkSectionModel::clearFinished);
        optionsLayout->addWidget(clear_);
    }
    layout->addWidget(options);

    wait_ = pages::textLabel(L(QStringLiteral("Дождитесь загрузки модели распознавания")), 12, UI::textFaint());
    layout->addWidget(wait_);

    list_ = new QWidget;
    listLayout_ = columnIn(list_, 8);
    layout->addWidget(list_);

    layout->addWidget(new ui::Footnote(
        L(QStringLiteral("Можно добавить сразу несколько ссылок и ещё — пока идёт расшифровка: скачиваются они "
                         "одновременно, распознаются по очереди. Закрытые, платные и требующие входа видео скачать "
                         "нельзя."))));

    // The queue decides which rows exist, the model decides what the controls show. The signals
    // report only later changes, so both slots are also called once by hand after all the widgets
    // they touch have been made.
    connect(&context_.links, &LinkQueue::jobsChanged, this, &LinkSection::rebuildRows);
    connect(model_, &LinkSectionModel::changed, this, &LinkSection::refresh);
    rebuildRows();
    refresh();
}

// Walks the queue because the hash has no order of its own. Jobs without a row are left out.
QList<JobRow*> LinkSection::rows() const {
    QList<JobRow*> out;
    for (const LinkQueue::Job& job : context_.links.jobs())
        if (JobRow* r = rows_.value(job.id)) out << r;
    return out;
}

void LinkSection::refresh() {
    const LinkSectionModel& m = *model_;
    // Set only when it differs: setText moves the cursor to the end and clears the undo history,
    // which would disturb someone typing in the middle of a link.
    if (field_->text() != m.url()) field_->setText(m.url());
    refusal_->setText(m.refusal().value_or(QString()));
    refusal_->setVisible(m.refusal().has_value());
    start_->setText(m.addTitle());
    start_->setEnabled(m.canStart());
    choose(language_, m.language());
    {
        // Without the blocker setChecked would emit toggled and send the value straight back to
        // the model.
        const QSignalBlocker quiet(authorSubs_);
        authorSubs_->setChecked(m.preferAuthorSubs());
    }
    clear_->setVisible(m.showsClearFinished());
    wait_->setVisible(!m.ready());
    // Whether a card is open depends on how many jobs there are.
    for (const LinkQueue::Job& job : context_.links.jobs()) refreshRow(job);
}

// Drops stale rows first, then adds the missing ones in the queue's order. Rows that stay keep
// their widget, so an open card is not rebuilt when another job comes or goes.
void LinkSection::rebuildRows() {
    // Jobs are only ever appended or taken away: new rows go at the end.
    QSet<QUuid> present;
    for (const LinkQueue::Job& job : context_.links.jobs()) present.insert(job.id);
    dropRowsNotIn(rows_, present, listLayout_);
    for (const LinkQueue::Job& job : context_.links.jobs()) {
        if (rows_.contains(job.id)) continue;
        auto* r = new JobRow;
        // The callbacks outlive this loop, so they hold a copy of the id and not a reference to
        // the job.
        const QUuid id = job.id;
        r->onToggle = [this, id] { model_->toggle(id); };
        r->onRemove = [this, id] { model_->remove(id); };
        // The row is the connection's context, so the connection ends with the row. The job is
        // looked up again by id on each change, and nothing happens if it has left the queue.
        connect(job.worker, &LinkTranscriber::changed, r, [this, id] {
            for (const LinkQueue::Job& j : context_.links.jobs())
                if (j.id == id) refreshRow(j);
        });
        listLayout_->addWidget(r);
        rows_.insert(id, r);
    }
    // A hidden list takes no spacing in the column, so an empty queue leaves no gap above the
    // footnote.
    list_->setVisible(!rows_.isEmpty());
    for (const LinkQueue::Job& job : context_.links.jobs()) refreshRow(job);
}

// Writes the whole state of one job into its row and can be repeated freely. A job that has no row
// is passed over.
void LinkSection::refreshRow(const LinkQueue::Job& job) {
    JobRow* r = rows_.value(job.id);
    if (!r) return;
    const LinkTranscriber& link = *job.worker;
    // Titles and links are shown as they stand.
    r->setName(link.title().value_or(job.url));
    r->setStatus(linkRowStatus(link.stage(), link.usedSubtitles(), link.progress()));
    const bool open = model_->expanded(job.id);
    // The button to open depends on there being a result, while the open state comes from the
    // model.
    r->setOpenButton(link.result().has_value(), open);
    r->setRemoveLook(link.stage().busy());
    // The card is made only once the job is both expanded and has a result. A card already there
    // is kept, so further refreshes do not reset what the user did in it.
    if (open && link.result()) {
        if (!r->card()) {
            // A title that is missing or only spaces gives way to the general one, so the card
            // always has a heading.
            const QString title = link.title().value_or(QString()).trimmed();
            r->setCard(new ResultCard(CardSource{title.isEmpty() ? L(QStringLiteral("Результат")) : title,
                                                 link.usedSubtitles() ? L(QStringLiteral("Из субтитров автора"))
                                                                      : L(QStringLiteral("Распознано Voxtell")),
                                                 *link.result(), link.segments()},
                                      context_.cardServices()));
        }
    } else {
        r->setCard(nullptr);
    }
}

// ---- Files ----

FileSection::FileSection(const TranscribeContext& context, QWidget* parent)
    : QWidget(parent),
      context_(context),
      model_(new FileSectionModel(context.files, context.prefs, context.status, context.desk, this)) {
    QVBoxLayout* layout = columnIn(this, 14);

    auto* zone = new DropZone;
    // The header knows the zone only as a QWidget, as its class is local to this file; the
    // callback is therefore set through the typed pointer.
    drop_ = zone;
    {
        auto* zoneLayout = new QVBoxLayout(zone);
        zoneLayout->setContentsMargins(20, 24, 20, 24);
        zoneLayout->setSpacing(14);
        zoneLayout->setAlignment(Qt::AlignCenter);
        zoneLayout->addWidget(symbolLabel(QStringLiteral("waveform.badge.plus"), 38, ui::themeOf(this).accent), 0,
                              Qt::AlignHCenter);
        zoneLayout->addWidget(
            pages::textLabel(L(QStringLiteral("Перетащите сюда файлы или целую папку")), 14, UI::textDim()), 0,
            Qt::AlignHCenter);
        pick_ = new ui::AccentButton(L(QStringLiteral("Выбрать файлы или папку…")));
        // A dialog picks files or one folder, never both: the button offers each.
        auto* menu = new QMenu(pick_);
        menu->addAction(L(QStringLiteral("Файлы…")), model_, &FileSectionModel::chooseFiles);
        menu->addAction(L(QStringLiteral("Папку…")), model_, &FileSectionModel::chooseFolder);
        // Opens the menu 4 pixels below the button's lower left corner. The point must be in
        // screen coordinates, and popup() returns at once instead of waiting for a choice.
        connect(pick_, &QPushButton::clicked, this,
                [this, menu] { menu->popup(pick_->mapToGlobal(QPoint(0, pick_->height() + 4))); });
        zoneLayout->addWidget(pick_, 0, Qt::AlignHCenter);
        notice_ = pages::textLabel(QString(), 12, ui::themeOf(this).accent);
        notice_->setAlignment(Qt::AlignCenter);
        zoneLayout->addWidget(notice_);
        // Dropped items take the same kind of path into the queue whether files or folders: URLs
        // become local paths, and the model enqueues them.
        zone->dropped = [this](const QList<QUrl>& urls) { model_->enqueue(FileSectionModel::localPaths(urls)); };
    }
    layout->addWidget(zone);

    auto* options = new QWidget;
    {
        QHBoxLayout* optionsLayout = rowIn(options, 12);
        optionsLayout->addWidget(pages::textLabel(L(QStringLiteral("Язык")), 12, UI::textDim()));
        language_ =
            speechLanguagePicker(180, model_->language(), [this](const QString& code) { model_->setLanguage(code); });
        optionsLayout->addWidget(language_);
        optionsLayout->addStretch(1);
        saveNext_ = checkbox(L(QStringLiteral("Сохранять .txt и .srt рядом с файлом")));
        connect(saveNext_, &QCheckBox::toggled, model_, &FileSectionModel::setSaveNext);
        optionsLayout->addWidget(saveNext_);
    }
    layout->addWidget(options);

    bar_ = new QWidget;
    {
        QHBoxLayout* barLayout = rowIn(bar_, 10);
        progress_ = pages::textLabel(QString(), 12.5, UI::textDim(), QFont::DemiBold);
        barLayout->addWidget(progress_);
        barLayout->addStretch(1);
        cancelAll_ = new ui::GhostButton(L(QStringLiteral("Отменить всё")), UI::danger());
        clear_ = new ui::GhostButton(L(QStringLiteral("Убрать готовые")), UI::text());
        // These two act on the queue itself and not through the model; the queue's own signals
        // then bring the rows up to date.
        connect(cancelAll_, &QPushButton::clicked, this, [this] { context_.files.cancelAll(); });
        connect(clear_, &QPushButton::clicked, this, [this] { context_.files.clearFinished(); });
        barLayout->addWidget(cancelAll_);
        barLayout->addWidget(clear_);
    }
    layout->addWidget(bar_);

    list_ = new QWidget;
    listLayout_ = columnIn(list_, 8);
    layout->addWidget(list_);

    layout->addWidget(new ui::Footnote(
        L(QStringLiteral("Можно бросить сразу много файлов или папку — Voxtell найдёт в ней все видео и аудио, "
                         "включая вложенные папки, и распознает их по очереди. Видео: MP4, MOV, M4V, MKV, WebM, "
                         "AVI и другие · Аудио: WAV, MP3, M4A, FLAC, OGG, Opus, AIFF, AAC"))));

    // A change to one job or its note repaints that row alone, so progress on one file does not
    // touch a long list. Only a change in the set of jobs goes through rebuildRows.
    connect(&context_.files, &FileQueue::jobsChanged, this, &FileSection::rebuildRows);
    connect(&context_.files, &FileQueue::jobChanged, this, &FileSection::refreshRow);
    connect(model_, &FileSectionModel::changed, this, &FileSection::refresh);
    connect(model_, &FileSectionModel::noteChanged, this, &FileSection::refreshRow);
    rebuildRows();
    refresh();
}

// In the queue's order. While batches are still being made this is shorter than the queue, as jobs
// without a row are skipped.
QList<JobRow*> FileSection::rows() const {
    QList<JobRow*> out;
    for (const auto& job : context_.files.jobs())
        if (JobRow* r = rows_.value(job->id)) out << r;
    return out;
}

// Updates the controls around the list but not the rows, which have their own signals. The bar and
// the list show only while the queue holds jobs.
void FileSection::refresh() {
    const FileSectionModel& m = *model_;
    pick_->setEnabled(m.ready());
    notice_->setVisible(m.notice().has_value());
    notice_->setText(m.notice().value_or(QString()));
    choose(language_, m.language());
    {
        // Showing the stored choice must not count as a tick by the user, which toggled would
        // report.
        const QSignalBlocker quiet(saveNext_);
        saveNext_->setChecked(m.saveNext());
    }
    const bool any = !context_.files.jobs().isEmpty();
    bar_->setVisible(any);
    list_->setVisible(any);
    progress_->setText(m.progressLine());
    cancelAll_->setVisible(m.showsCancelAll());
    clear_->setVisible(m.showsClearFinished());
}

void FileSection::rebuildRows() {
    // Rows of jobs that left the queue go; the others stay and keep their state. Jobs are only
    // ever appended or taken away, so new rows go at the end.
    QSet<QUuid> present;
    for (const auto& job : context_.files.jobs()) present.insert(job->id);
    dropRowsNotIn(rows_, present, listLayout_);
    fillRows();
}

void FileSection::fillRows() {
    // New rows are made a batch at a time; the rest follow once the window has drawn.
    int made = 0;
    for (const auto& job : context_.files.jobs()) {
        // Skipping jobs that have a row lets each pass go on where the last one stopped, and makes
        // repeated calls harmless.
        if (rows_.contains(job->id)) continue;
        // Tested before a row is made, so a further pass is planned only if a job is still without
        // one: exactly 100 new jobs need no second pass.
        if (made == kRowBatch) {
            // At most one pass is pending, even if the queue changes again before the timer fires.
            if (!filling_) {
                filling_ = true;
                // A zero timer runs once control is back in the event loop. With the section as
                // its context, it is dropped if the section is destroyed first.
                QTimer::singleShot(0, this, [this] {
                    // Cleared before the call, or the next pass could not plan the one after it.
                    filling_ = false;
                    fillRows();
                });
            }
            return;
        }
        ++made;
        auto* r = new JobRow;
        const QUuid id = job->id;
        r->onToggle = [this, id] {
            // The model keeps a single expanded id, so opening one job can close another. With A
            // open, a click on B notes A first, then refreshes A to take its card away and B to
            // get one.
            const std::optional<QUuid> before = model_->expandedID();
            model_->toggle(id);
            if (before) refreshRow(*before);
            refreshRow(id);
        };
        r->onRemove = [this, id] { model_->remove(id); };
        auto* reveal = new ui::IconButton(SymbolIcons::icon(QStringLiteral("folder")), UI::textDim(),
                                          L(QStringLiteral("Показать в папке")), [this, id] {
                                              for (const auto& j : context_.files.jobs())
                                                  if (j->id == id) model_->reveal(*j);
                                          });
        // refreshRow finds the button by this name, so the two strings must match.
        reveal->setObjectName(QStringLiteral("reveal"));
        r->addLeadingAction(reveal);
        listLayout_->addWidget(r);
        rows_.insert(id, r);
        // A new row gets its state here; later changes reach it through jobChanged and
        // noteChanged.
        refreshRow(id);
    }
}

void FileSection::refreshRow(const QUuid& id) {
    // The job may still be waiting for its batch. Nothing is lost by returning, as fillRows reads
    // the current state when it makes the row.
    JobRow* r = rows_.value(id);
    if (!r) return;
    const auto found = std::find_if(context_.files.jobs().cbegin(), context_.files.jobs().cend(),
                                    [&](const auto& job) { return job->id == id; });
    // The job has already left the queue; rebuildRows takes its row away.
    if (found == context_.files.jobs().cend()) return;
    const FileJob& job = **found;
    r->setName(QFileInfo(job.path).fileName());
    r->setStatus(fileRowStatus(job));
    // There is something to show in the folder only when output files were written for this job.
    if (auto* reveal = r->findChild<QWidget*>(QStringLiteral("reveal"))) reveal->setVisible(job.outputs.has_value());
    r->setNote(model_->note(id));
    const bool open = model_->expanded(id);
    r->setOpenButton(job.result.has_value(), open);
    r->setRemoveLook(job.stage.active());
    // As with links, an existing card is kept across refreshes, and a row that is collapsed or has
    // no result holds none.
    if (open && job.result) {
        if (!r->card())
            r->setCard(new ResultCard(
                CardSource{fileTitle(job.path), L(QStringLiteral("Распознано Voxtell")), *job.result, job.segments},
                context_.cardServices()));
    } else {
        r->setCard(nullptr);
    }
}

// ---- The page ----

bool TranscribePage::showsFiles(const Preferences& prefs) { return prefs.intValue(kMode, 0) != 0; }

// The parameter is moved from, so the body must read context_ and not context.
TranscribePage::TranscribePage(TranscribeContext context, QWidget* parent)
    : Page(true, parent), context_(std::move(context)) {
    addContent(new ui::PageTitle(
        L(QStringLiteral("Видео и файлы")),
        L(QStringLiteral(
            "Ссылка на видео или файл → текст, выжимка и субтитры. Всё распознаётся на этом компьютере."))));
    mode_ = new SegmentedPicker({L(QStringLiteral("Ссылка")), L(QStringLiteral("Файл"))},
                                {QStringLiteral("link"), QStringLiteral("doc")});
    mode_->setFixedWidth(260);
    // Set before picked is connected, so showing the stored choice cannot reach the handler while
    // holder_ does not exist yet.
    mode_->setCurrent(showsFiles(context_.prefs) ? 1 : 0);
    connect(mode_, &SegmentedPicker::picked, this, [this](int index) {
        // Stored first, because showSection reads the choice back from the preferences.
        context_.prefs.set(kMode, index);
        showSection();
    });
    addContent(mode_);
    // A fixed place in the page, so a new section lands where the old one was. It and its layout
    // must exist before showSection runs.
    holder_ = new QWidget;
    columnIn(holder_, 0);
    addContent(holder_);
    showSection();
}

// The section is built afresh on every switch; the other one's state goes.
void TranscribePage::showSection() {
    // The pointer is null on the first call, and deleting null does nothing. Deleting at once also
    // ends the old section's connections before the new one is built; the jobs stay in their
    // queues, and the new section makes rows for them.
    delete section_.data();
    if (showsFiles(context_.prefs)) {
        section_ = new FileSection(context_);
    } else {
        section_ = new LinkSection(context_);
    }
    // The section is created without a parent; adding it to the layout makes holder_ its parent
    // and owner.
    holder_->layout()->addWidget(section_);
}

}  // namespace voxtell::pages
