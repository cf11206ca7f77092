/*
 * Holds the state and actions behind the link and file sections of the transcription page, apart
 * from the widgets. Each section model sits over a job queue it does not own, reads the language
 * and its own option from the shared preferences, and takes model readiness from the status feed.
 * Changes in any of these are passed on as one changed() signal, after which a view reads the
 * getters again. Input goes the other way: the link field or the chosen paths are checked here and
 * then handed to the queue with the options as they stand at that moment.
 */
#include "TranscribeModels.h"

#include "StatusLineModel.h"
#include "TranscribeTexts.h"
#include "core/Localizer.h"
#include "core/Pref.h"
#include "core/Preferences.h"
#include "core/TextInsertion.h"

#include <QFileInfo>
#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace voxtell::pages {

namespace {
const QString kLanguage = QStringLiteral("language");
const QString kPreferAuthorSubs = QStringLiteral("preferAuthorSubs");
const QString kSaveNext = QStringLiteral("fileQueueSaveNext");
}  // namespace

QString languageChoice(const Preferences& prefs) { return prefs.stringValue(kLanguage, QStringLiteral("ru")); }

std::optional<QString> jobLanguage(const Preferences& prefs) {
    // The stored string is turned into the enum and back, so only a known code gets through: "ru"
    // comes out as "ru", while an unrecognised string or the automatic choice gives no language.
    const std::optional<RecognitionLanguage> lang = Enum<RecognitionLanguage>::fromRaw(languageChoice(prefs));
    if (!lang || *lang == RecognitionLanguage::automatic) return std::nullopt;
    return Enum<RecognitionLanguage>::raw(*lang);
}

bool speechReady(const StatusFeed& status) {
    return status.inputs().speech.isReady() || status.inputs().russian.isReady();
}

// ---- Links ----

LinkSectionModel::LinkSectionModel(LinkQueue& queue, Preferences& prefs, const StatusFeed& status, Clipboard& clipboard,
                                   QObject* parent)
    : QObject(parent), queue_(queue), prefs_(prefs), status_(status), clipboard_(clipboard) {
    // A change in the list goes through follow() and not straight to changed(), because a new
    // job's worker has to be connected first.
    connect(&queue_, &LinkQueue::jobsChanged, this, &LinkSectionModel::follow);
    connect(&status_, &StatusFeed::changed, this, &LinkSectionModel::changed);
    connect(&prefs_, &Preferences::changed, this, [this](const QString& key) {
        if (key == kLanguage || key == kPreferAuthorSubs) Q_EMIT changed();
    });
    // The queue may already hold jobs when this model is made, and no jobsChanged will come for
    // those.
    follow();
}

// Every job's stage decides whether the finished ones can be cleared.
void LinkSectionModel::follow() {
    // The whole list is walked at each change, so most workers may be connected already.
    // UniqueConnection keeps them from being connected twice; it works for member function
    // pointers but not for lambdas, so the slot has to stay a member.
    for (const LinkQueue::Job& job : queue_.jobs())
        connect(job.worker, &LinkTranscriber::changed, this, &LinkSectionModel::changed, Qt::UniqueConnection);
    Q_EMIT changed();
}

void LinkSectionModel::setUrl(const QString& text) {
    // Setting the same text again keeps a refusal on show; only a real change of the text
    // withdraws it.
    if (text == url_) return;
    url_ = text;
    refused_ = false;
    Q_EMIT changed();
}

QString LinkSectionModel::addTitle() const {
    // Counts what the queue recognises as links, not words or lines. One link or none gives the
    // plain title, three give "Расшифровать (3)".
    const qsizetype n = LinkQueue::links(url_).size();
    if (n < 2) return L(QStringLiteral("Расшифровать"));
    return L(QStringLiteral("Расшифровать (%@)"), QString::number(n));
}

bool LinkSectionModel::canStart() const { return ready() && !LinkQueue::links(url_).isEmpty(); }

// Text without a link is refused and kept, so that the user can mend it; an empty field
// does nothing.
void LinkSectionModel::start() {
    if (url_.trimmed().isEmpty()) return;
    if (LinkQueue::links(url_).isEmpty()) {
        refused_ = true;
        Q_EMIT changed();
        return;
    }
    // The queue gets the raw text and splits it itself. It has to be handed over before the field
    // is cleared.
    queue_.add(url_, jobLanguage(prefs_), preferAuthorSubs());
    url_.clear();
    refused_ = false;
    Q_EMIT changed();
}

std::optional<QString> LinkSectionModel::refusal() const {
    if (!refused_) return std::nullopt;
    return L(QStringLiteral("Этот сайт не поддерживается или ссылка неверная."));
}

void LinkSectionModel::paste() {
    const std::optional<QString> text = clipboard_.text();
    if (!text) return;
    // Goes through setUrl(), so a paste also withdraws the refusal. Clipboard text that is only
    // white space empties the field.
    setUrl(text->trimmed());
}

// Emits nothing itself: the view hears of the new value through the preferences' own signal, as it
// does when the language is changed elsewhere.
void LinkSectionModel::setLanguage(const QString& code) { prefs_.set(kLanguage, code); }

bool LinkSectionModel::preferAuthorSubs() const { return prefs_.boolValue(kPreferAuthorSubs, true); }

void LinkSectionModel::setPreferAuthorSubs(bool on) { prefs_.set(kPreferAuthorSubs, on); }

bool LinkSectionModel::showsClearFinished() const {
    return std::any_of(queue_.jobs().cbegin(), queue_.jobs().cend(),
                       [](const LinkQueue::Job& job) { return !job.worker->stage().busy(); });
}

bool LinkSectionModel::expanded(const QUuid& id) const { return expanded_ == id || queue_.jobs().size() == 1; }

// One id is held, so opening a card closes the one opened before: with A open, toggle(B) leaves B
// open, and a second toggle(B) closes it.
void LinkSectionModel::toggle(const QUuid& id) {
    if (expanded_ == id) {
        expanded_.reset();
    } else {
        expanded_ = id;
    }
    Q_EMIT changed();
}

// ---- Files ----

FileSectionModel::FileSectionModel(FileQueue& queue, Preferences& prefs, const StatusFeed& status, FileDesk desk,
                                   QObject* parent)
    : QObject(parent), queue_(queue), prefs_(prefs), status_(status), desk_(std::move(desk)) {
    connect(&queue_, &FileQueue::jobsChanged, this, &FileSectionModel::changed);
    // The file queue reports changes within a job itself, so there is no connecting to single jobs
    // as the links need.
    connect(&queue_, &FileQueue::jobChanged, this, &FileSectionModel::changed);
    connect(&status_, &StatusFeed::changed, this, &FileSectionModel::changed);
    connect(&prefs_, &Preferences::changed, this, [this](const QString& key) {
        if (key == kLanguage || key == kSaveNext) Q_EMIT changed();
    });
}

QStringList FileSectionModel::localPaths(const QList<QUrl>& urls) {
    QStringList paths;
    for (const QUrl& url : urls) {
        if (url.isLocalFile() && url.host().isEmpty() && !url.toLocalFile().isEmpty()) paths << url.toLocalFile();
    }
    return paths;
}

void FileSectionModel::chooseFiles() {
    if (!desk_.chooseFiles) return;
    const QStringList paths = desk_.chooseFiles();
    // A cancelled dialog returns no paths and stops here; queueing an empty list would end in the
    // notice that no video or audio was found.
    if (!paths.isEmpty()) enqueue(paths);
}

void FileSectionModel::chooseFolder() {
    if (!desk_.chooseFolder) return;
    const QStringList paths = desk_.chooseFolder();
    if (!paths.isEmpty()) enqueue(paths);
}

void FileSectionModel::enqueue(const QStringList& paths) {
    if (!ready()) {
        // Stays until a later queueing replaces it.
        setNotice(L(QStringLiteral("Сначала скачайте модель распознавания в «ИИ и модели»")));
        return;
    }
    QPointer<FileSectionModel> self(this);
    // The number of files added arrives later as a future. The continuation runs in this object's
    // thread, where it may touch the notice and emit, and the guarded pointer covers the section
    // being closed in the meantime.
    queue_.add(paths, jobLanguage(prefs_), saveNext(), std::nullopt).then(this, [self](int added) {
        if (!self) return;
        self->setNotice(added > 0 ? L(QStringLiteral("В очередь добавлено файлов: %@"), QString::number(added))
                                  : L(QStringLiteral("Видео и аудио не найдено")));
        // Clears whatever notice shows by then.
        QTimer::singleShot(self->desk_.noticeFor, self.data(), [self] { self->setNotice(std::nullopt); });
    });
}

void FileSectionModel::setNotice(std::optional<QString> notice) {
    notice_ = std::move(notice);
    Q_EMIT changed();
}

void FileSectionModel::setLanguage(const QString& code) { prefs_.set(kLanguage, code); }

bool FileSectionModel::saveNext() const { return prefs_.boolValue(kSaveNext, true); }

void FileSectionModel::setSaveNext(bool on) { prefs_.set(kSaveNext, on); }

// Failed files count in the total but are not done: the line says so, so that nothing looks
// pending when nothing is.
QString FileSectionModel::progressLine() const {
    // With five jobs, three of them done and one failed, the line reads "Готово 3 из 5, ошибок:
    // 1".
    const QString done = QString::number(queue_.finished()), all = QString::number(queue_.jobs().size());
    const int failed = queue_.failed();
    if (failed == 0) return L(QStringLiteral("Готово %@ из %@"), {done, all});
    return L(QStringLiteral("Готово %@ из %@, ошибок: %@"), {done, all, QString::number(failed)});
}

bool FileSectionModel::showsClearFinished() const {
    return std::any_of(queue_.jobs().cbegin(), queue_.jobs().cend(),
                       [](const auto& job) { return !job->stage.active(); });
}

void FileSectionModel::toggle(const QUuid& id) {
    if (expanded_ == id) {
        expanded_.reset();
    } else {
        expanded_ = id;
    }
    Q_EMIT changed();
}

void FileSectionModel::reveal(const FileJob& job) {
    // A job has no outputs until its files are written, and the desktop may offer no way to show
    // them; in both cases nothing happens and no note is left.
    if (!job.outputs || !desk_.reveal) return;
    QStringList paths;
    if (!job.outputs->srt.isEmpty()) paths << job.outputs->srt;
    if (!job.outputs->txt.isEmpty()) paths << job.outputs->txt;
    if (paths.isEmpty()) return;
    // The answer may come after the job is gone from the queue, so the callback carries copies of
    // the id and the folder and no reference to the job. The folder is that of the first path, the
    // .srt when there is one.
    desk_.reveal(paths, [self = QPointer<FileSectionModel>(this), id = job.id,
                         folder = QFileInfo(paths.first()).absolutePath()](bool shown) {
        if (!self) return;
        const QString note = shown ? QString() : folderNotShownText(folder);
        // A missing entry reads as an empty string, so a first successful try changes nothing and
        // sends no signal. The same failure repeated is also silent; only a note that appears,
        // changes or goes away is reported.
        if (self->notes_.value(id) == note) return;
        if (note.isEmpty())
            self->notes_.remove(id);
        else
            self->notes_.insert(id, note);
        Q_EMIT self->noteChanged(id);
    });
}

}  // namespace voxtell::pages
