/*
 * Hands media files to the Voxtell application and reports how far it has got; the two sides talk
 * only through files in the data folder. transcribe_folder checks the path, collects the media,
 * drops what is already transcribed, waits until the application shows a fresh heartbeat and then
 * puts request files into its inbox. transcribe_status reads file-queue.json, which holds both
 * that heartbeat and the jobs, and waits for a change before it answers. The batch number made for
 * a request ties the two tools together. Waiting goes through pause(), so a stopped call ends
 * early.
 */
#include "FolderHandOff.h"

#include "Stores.h"
#include "ToolSchema.h"

#include <QCollator>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLocale>
#include <QUuid>

#include <simdjson.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace voxtell::mcp {

namespace {

using Clock = std::chrono::steady_clock;

const QString kTranscribeFolder = QStringLiteral("transcribe_folder");
const QString kTranscribeStatus = QStringLiteral("transcribe_status");
const QString kNotStarted = QStringLiteral("Voxtell не запустился. Откройте приложение и повторите.");
const QString kStopped = QStringLiteral("Вызов отменён.");

// The defaults promised here are applied in transcribeFolder: without the arguments, overwrite is
// off and recursive is on. Wording and code have to change together.
QJsonObject folderSchema() {
    return {
        {QStringLiteral("name"), kTranscribeFolder},
        {QStringLiteral("description"),
         QStringLiteral(
             "Расшифровать все видео и аудио в папке (и во вложенных) локально на этом компьютере. Рядом с "
             "каждым файлом появятся «имя.srt» — титры с таймкодами и «имя.txt» — текст без таймкодов. Уже "
             "расшифрованные (есть и .srt, и .txt) пропускаются. Работает в фоне в очереди Voxtell; следи за ходом "
             "через transcribe_status.")},
        {QStringLiteral("inputSchema"),
         QJsonObject{
             {QStringLiteral("type"), QStringLiteral("object")},
             {QStringLiteral("required"), QJsonArray{QStringLiteral("path")}},
             {QStringLiteral("properties"),
              QJsonObject{
                  {QStringLiteral("path"), toolProperty("string", QStringLiteral("Папка или отдельный файл"))},
                  {QStringLiteral("language"),
                   toolProperty("string", QStringLiteral("Язык речи: ru, en, … По умолчанию — язык из настроек Voxtell"))},
                  {QStringLiteral("overwrite"),
                   toolProperty("boolean", QStringLiteral("Расшифровать заново, даже если .srt и .txt уже есть"))},
                  {QStringLiteral("recursive"),
                   toolProperty("boolean", QStringLiteral("Искать во вложенных папках (по умолчанию да)"))},
              }},
         }},
    };
}

// The 40 seconds are only wording for the agent; the real wait is timings.statusWait.
QJsonObject statusSchema() {
    return {
        {QStringLiteral("name"), kTranscribeStatus},
        {QStringLiteral("description"),
         QStringLiteral(
             "Ход расшифровки: сколько готово, какой файл сейчас и на сколько процентов, ошибки, пути к готовым "
             ".txt и .srt. Ждёт изменений до ~40 секунд, поэтому его можно вызывать подряд до завершения.")},
        {QStringLiteral("inputSchema"),
         QJsonObject{
             {QStringLiteral("type"), QStringLiteral("object")},
             {QStringLiteral("properties"),
              QJsonObject{{QStringLiteral("batch"),
                           toolProperty("string", QStringLiteral("Номер партии из transcribe_folder (по умолчанию — все "
                                                             "задания ассистента)"))}}},
         }},
    };
}

// Sleeps for `duration` unless the call is stopped first; false when it was.
bool pause(std::stop_token stop, std::chrono::milliseconds duration) {
    // The mutex and the condition are local and nobody notifies them. They exist only because
    // wait_for can watch a stop token, which a plain sleep cannot.
    std::mutex lock;
    std::condition_variable_any woken;
    std::unique_lock hold(lock);
    // The predicate is always false, so a spurious wake-up does not shorten the pause; only the
    // time running out or a stop request ends it.
    woken.wait_for(hold, stop, duration, [] { return false; });
    // Asks the token itself, since wait_for returns the predicate's value and that says nothing
    // here.
    return !stop.stop_requested();
}

// Wall-clock time, because it is compared with a stamp read from a file. The deadlines in this
// file use the steady clock instead, which a clock change does not move.
double secondsNow() { return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0; }

// Judged from the stamp alone, not from a process: an application that has just ended still counts
// as running until its stamp is kHeartbeatSeconds old.
bool alive(const QString& dataFolder) {
    const std::optional<QueueStatus> status = readQueueStatus(dataFolder);
    // A time in the future counts as fresh: the clock may have been set back.
    return status && secondsNow() - status->updated < kHeartbeatSeconds;
}

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Makes the folder and every missing folder above it, each 0700 whatever the umask.
std::optional<QString> makeFolder(const QString& path) {
    // Climbs until something exists and puts each missing folder in front, so that parents are
    // made first. With only /a present, /a/b/c gives /a/b and then /a/b/c.
    QStringList missing;
    QString at = QDir::cleanPath(path);
    while (!at.isEmpty() && at != QLatin1String("/") && !QFileInfo::exists(at)) {
        missing.prepend(at);
        at = QFileInfo(at).path();
    }
    for (const QString& folder : missing) {
        const QByteArray name = QFile::encodeName(folder);
        // EEXIST is no failure: another process may have made the folder since the check above.
        if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
            return QStringLiteral("Не удалось создать папку %1: %2.").arg(folder, errnoText(errno));
        ::chmod(name.constData(), 0700);
    }
    // Catches something other than a folder at this path. It exists, so the loops above pass over
    // it without an error.
    if (!QFileInfo(path).isDir()) return QStringLiteral("Не удалось создать папку %1: это не папка.").arg(path);
    return std::nullopt;
}

// Writes the whole file under a new name, private to the user; the platform's reason on failure.
std::optional<QString> writeNew(const QString& path, const QByteArray& bytes) {
    const QByteArray name = QFile::encodeName(path);
    // O_EXCL refuses a name that is already there, so no existing file is overwritten, and
    // O_CLOEXEC keeps the descriptor out of any program started meanwhile.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return QStringLiteral("Не удалось записать %1: %2.").arg(path, errnoText(errno));
    ::fchmod(fd, 0600);
    qsizetype written = 0;
    int error = 0;
    // write() may take only part of the bytes, so the loop goes on from where it stopped. A call
    // broken off by a signal is simply repeated.
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A return of 0 sets no errno, so EIO stands in to keep the error from reading as
            // success.
            error = n < 0 ? errno : EIO;
            break;
        }
        written += n;
    }
    // close() can be the first to report a failed write, so its result counts, but it does not
    // replace an earlier error.
    if (::close(fd) != 0 && !error && errno != EINTR) error = errno;
    // Past this point the write has failed, and the partial file is removed before the reason is
    // returned.
    if (!error) return std::nullopt;
    ::unlink(name.constData());
    return QStringLiteral("Не удалось записать %1: %2.").arg(path, errnoText(error));
}

// A file is finished when both transcripts lie beside it.
bool isFinished(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    // The dot has to come after the first character of the file name. In /a.b/clip it belongs to a
    // folder, and in /a/.mp4 it starts the name; both keep the whole path as the base.
    const QString base = dot > slash + 1 ? path.left(dot) : path;
    return QFile::exists(base + QStringLiteral(".srt")) && QFile::exists(base + QStringLiteral(".txt"));
}

// The first eight hex digits of a random UUID: short enough for an agent to repeat, and free of
// characters that would matter in a file name.
QString newBatch() { return QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toLower(); }

// Any other state, an unknown one included, counts as settled, so a status call does not wait for
// it.
bool isPending(const QString& state) {
    return state == QLatin1String("queued") || state == QLatin1String("preparing") ||
           state == QLatin1String("transcribing");
}

// 0 to 1: a store written by anything may hold any number.
double clampedProgress(double progress) { return std::isfinite(progress) ? std::clamp(progress, 0.0, 1.0) : 0.0; }

// Holds nothing but the options, and its methods are const. Whatever one call leaves for the next
// lies in the files on disk.
class FolderTools {
public:
    explicit FolderTools(FolderToolOptions options) : options_(std::move(options)) {}

    ToolResult transcribeFolder(const QJsonObject& arguments, std::stop_token stop) const;
    ToolResult status(const QJsonObject& arguments, std::stop_token stop) const;

private:
    // Empty when the application runs (or came up), else why not.
    std::optional<QString> ensureAppRunning(std::stop_token stop) const;
    QList<QueueJob> snapshot(const std::optional<QString>& batch) const;

    FolderToolOptions options_;
};

// Everything that can be answered without the application comes first: a bad path, a folder
// without media or one already transcribed returns before any attempt to start it.
ToolResult FolderTools::transcribeFolder(const QJsonObject& arguments, std::stop_token stop) const {
    const QJsonValue pathValue = arguments.value(QStringLiteral("path"));
    if (!pathValue.isString() || pathValue.toString().isEmpty())
        return ToolResult::text(QStringLiteral("Не указан path."), true);
    QString path = pathValue.toString();
    // No shell has expanded the path, so "~" is handled here. For "~/Videos", mid(1) keeps the
    // slash and gives the home folder plus "/Videos". A form like "~name" is not expanded.
    if (path == QLatin1String("~")) {
        path = QDir::homePath();
    } else if (path.startsWith(QLatin1String("~/"))) {
        path = QDir::homePath() + path.mid(1);
    }
    path = QFileInfo(path).absoluteFilePath();
    // System calls would cut the path at a NUL character and look at another file, so such a path
    // is refused before it is looked up.
    if (path.contains(QChar(0)) || !QFileInfo::exists(path))
        return ToolResult::text(QStringLiteral("Нет такой папки или файла: ") + path, true);
    // Links and ".." resolved first: only the home folder and the user's disks and shares.
    const AllowedPlaces places = options_.places();
    // From here on files are reached through `resolved`; `path` stays as the caller's wording for
    // the messages.
    const std::optional<QString> resolved = places.resolve(path);
    if (!resolved)
        return ToolResult::text(QStringLiteral("Нельзя расшифровать %1. ").arg(path) + AllowedPlaces::rule(), true);

    // Only a JSON true counts; the text "true" leaves it off.
    const bool overwrite = arguments.value(QStringLiteral("overwrite")).toBool(false);
    const QJsonValue recursiveValue = arguments.value(QStringLiteral("recursive"));
    // Only a JSON false turns this off, so a missing or mistyped value keeps the default of
    // searching subfolders.
    const bool recursive = !(recursiveValue.isBool() && !recursiveValue.toBool());

    QStringList collected;
    int outside = 0;
    // A single file that is not media leaves the list empty and gets the same answer as a folder
    // without any.
    if (QFileInfo(*resolved).isDir()) {
        collected = collectMedia(*resolved, recursive, places, &outside);
    } else if (isMediaName(QFileInfo(*resolved).fileName())) {
        collected = {*resolved};
    }
    const QString skippedOutside =
        outside > 0
            ? QStringLiteral(" Пропущено ссылок за пределы домашней папки и подключённых дисков: %1.").arg(outside)
            : QString();
    if (collected.isEmpty())
        return ToolResult::text(QStringLiteral("В ") + path + QStringLiteral(" нет видео и аудио.") + skippedOutside);

    QStringList todo;
    int finished = 0;
    for (const QString& file : collected) {
        const bool done = isFinished(file);
        // Counted even when overwrite is set, although the number is then not shown.
        if (done) ++finished;
        if (overwrite || !done) todo.append(file);
    }
    // Reached only without overwrite: the list of files is not empty here, and overwrite would
    // have taken all of them.
    if (todo.isEmpty())
        return ToolResult::text(QStringLiteral("Все %1 файлов уже расшифрованы (рядом лежат .srt и .txt). Чтобы "
                                               "расшифровать заново, передай overwrite: true.")
                                    .arg(collected.size()));

    // The text is either that the application did not start or that the call was stopped; both end
    // the call as an error with nothing written.
    if (const std::optional<QString> failure = ensureAppRunning(stop)) return ToolResult::text(*failure, true);

    const QString batch = newBatch();
    const QJsonValue languageValue = arguments.value(QStringLiteral("language"));
    const std::optional<QString> language =
        languageValue.isString() ? std::optional<QString>(languageValue.toString()) : std::nullopt;
    const std::vector<RequestFile> files = requestFiles(batch, todo, language);

    // Every part is written whole under a name the application never reads before any is
    // renamed into place: a failure leaves nothing queued.
    const QString inbox = options_.dataFolder + QStringLiteral("/inbox");
    if (const std::optional<QString> failure = makeFolder(inbox)) return ToolResult::text(*failure, true);
    const auto temporary = [&](const RequestFile& file) {
        // Dropping the five characters of ".json" turns "ab12cd34.json" into ".ab12cd34.tmp". It
        // lies in the inbox itself, so the rename stays within one folder and the finished file
        // appears there in one step.
        return inbox + QStringLiteral("/.") + file.name.chopped(5) + QStringLiteral(".tmp");
    };
    for (size_t i = 0; i < files.size(); ++i) {
        if (const std::optional<QString> failure = writeNew(temporary(files[i]), files[i].bytes)) {
            // Removes only the parts before this one, since writeNew clears up after its own
            // failure.
            for (size_t j = 0; j < i; ++j) QFile::remove(temporary(files[j]));
            return ToolResult::text(*failure, true);
        }
    }
    for (size_t i = 0; i < files.size(); ++i) {
        const QString target = inbox + QLatin1Char('/') + files[i].name;
        if (::rename(QFile::encodeName(temporary(files[i])).constData(), QFile::encodeName(target).constData()) != 0) {
            // Saved at once, because the removals below may change errno. They start at i: earlier
            // parts no longer exist under their temporary names.
            const int error = errno;
            for (size_t j = i; j < files.size(); ++j) QFile::remove(temporary(files[j]));
            return ToolResult::text(QStringLiteral("Не удалось записать %1: %2.").arg(target, errnoText(error)), true);
        }
    }

    // The application takes requests when it polls its inbox; one it has not taken yet stays
    // there for its next look, so the answer is the same either way.
    const Clock::time_point handOverEnd = Clock::now() + options_.timings.handOver;
    for (;;) {
        // A request counts as taken when its file has left the inbox, and all parts have to be
        // gone.
        const bool taken = std::none_of(files.begin(), files.end(), [&](const RequestFile& file) {
            return QFileInfo::exists(inbox + QLatin1Char('/') + file.name);
        });
        if (taken || Clock::now() >= handOverEnd) break;
        // A stop here ends only the waiting. The requests are already in place and stay there for
        // the application.
        if (!pause(stop, options_.timings.handOverCheck)) return ToolResult::text(kStopped, true);
    }

    QString text = QStringLiteral("Поставлено в очередь Voxtell: %1 из %2 файлов. Партия: %3.")
                       .arg(todo.size())
                       .arg(collected.size())
                       .arg(batch);
    // With overwrite the finished files were queued as well, so nothing was skipped.
    if (!overwrite && finished > 0) text += QStringLiteral(" Пропущено уже расшифрованных: %1.").arg(finished);
    text += skippedOutside;
    text += QStringLiteral(
                "\nРядом с каждым файлом появятся .srt и .txt. Следи за ходом через transcribe_status "
                "(batch «%1»).")
                .arg(batch);
    return ToolResult::text(text);
}

std::optional<QString> FolderTools::ensureAppRunning(std::stop_token stop) const {
    if (alive(options_.dataFolder)) return std::nullopt;
    // A start that fails is no answer yet: the user may be opening the application meanwhile.
    if (options_.startApp) options_.startApp();
    const Clock::time_point end = Clock::now() + options_.timings.appStart;
    for (;;) {
        if (alive(options_.dataFolder)) return std::nullopt;
        // The heartbeat is tested before the deadline, so one that arrives during the last pause
        // still counts.
        if (Clock::now() >= end) return kNotStarted;
        if (!pause(stop, options_.timings.appCheck)) return kStopped;
    }
}

QList<QueueJob> FolderTools::snapshot(const std::optional<QString>& batch) const {
    QList<QueueJob> selected;
    const std::optional<QueueStatus> status = readQueueStatus(options_.dataFolder);
    // A status file that cannot be read gives the same empty list as one without matching jobs, so
    // status() answers both alike.
    if (!status) return selected;
    for (const QueueJob& job : status->jobs) {
        // Without a batch: every job that came through the inbox (the window's carry none).
        if (batch ? job.batch == *batch : !job.batch.isEmpty()) selected.append(job);
    }
    return selected;
}

// Condenses what the long poll watches: the state of each job and its progress in whole tenths.
// 0.42 and 0.49 both give 4, and 0.50 gives 5, so a caller is woken at every ten percent and not
// at every small step.
QString signature(const QList<QueueJob>& jobs) {
    QString text;
    for (const QueueJob& job : jobs)
        text += job.state + QString::number(int(clampedProgress(job.progress.value_or(0)) * 10));
    return text;
}

bool busy(const QList<QueueJob>& jobs) {
    return std::any_of(jobs.begin(), jobs.end(), [](const QueueJob& job) { return isPending(job.state); });
}

// Answers at once when nothing selected is pending. Otherwise it rereads the queue until something
// changes, and reports the jobs as they then stand.
ToolResult FolderTools::status(const QJsonObject& arguments, std::stop_token stop) const {
    const QJsonValue batchValue = arguments.value(QStringLiteral("batch"));
    const std::optional<QString> batch =
        batchValue.isString() ? std::optional<QString>(batchValue.toString()) : std::nullopt;
    QList<QueueJob> jobs = snapshot(batch);
    if (jobs.isEmpty()) {
        if (batch)
            return ToolResult::text(QStringLiteral("Партия %1 не найдена (или Voxtell перезапускался — запусти "
                                                   "transcribe_folder снова, готовые файлы пропустятся).")
                                        .arg(*batch));
        return ToolResult::text(QStringLiteral("Заданий на расшифровку нет."));
    }
    // The long poll: back as soon as anything selected moves, or nothing is pending any more.
    const QString first = signature(jobs);
    // Running out of time is not an error: the ordinary report goes out, and the agent can call
    // again.
    const Clock::time_point end = Clock::now() + options_.timings.statusWait;
    while (busy(jobs)) {
        if (signature(jobs) != first || Clock::now() >= end) break;
        if (!pause(stop, options_.timings.statusCheck)) return ToolResult::text(kStopped, true);
        jobs = snapshot(batch);
    }
    return ToolResult::text(progressReport(jobs));
}

// Numeric runs by value and case ignored need a real collation: in the "C" locale the
// collator compares code points, so that one falls back to English rules.
QCollator fileManagerCollator() {
    QLocale locale = QLocale::system();
    if (locale.language() == QLocale::C) locale = QLocale(QLocale::English, QLocale::UnitedStates);
    QCollator collator(locale);
    // Puts "part2" before "part10", where a plain text comparison would do the reverse.
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

}  // namespace

// Judged by the extension alone, without opening the file, and in any case: "CLIP.MP4" counts.
bool isMediaName(QStringView fileName) {
    static const QStringList extensions{QStringLiteral("mp4"),  QStringLiteral("mov"),  QStringLiteral("m4v"),
                                        QStringLiteral("mkv"),  QStringLiteral("webm"), QStringLiteral("avi"),
                                        QStringLiteral("mts"),  QStringLiteral("m2ts"), QStringLiteral("mxf"),
                                        QStringLiteral("3gp"),  QStringLiteral("wav"),  QStringLiteral("mp3"),
                                        QStringLiteral("m4a"),  QStringLiteral("aac"),  QStringLiteral("flac"),
                                        QStringLiteral("aiff"), QStringLiteral("aif"),  QStringLiteral("caf"),
                                        QStringLiteral("ogg"),  QStringLiteral("opus"), QStringLiteral("wma")};
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) return false;
    return extensions.contains(fileName.sliced(dot + 1).toString().toLower());
}

QStringList collectMedia(const QString& folder, bool recursive, const AllowedPlaces& places, int* outside) {
    QStringList found;
    int linkedOut = 0;
    // Without QDir::Hidden hidden entries are skipped, and without FollowSymlinks a linked
    // folder is not entered.
    QDirIterator it(folder, QDir::Files | QDir::NoDotAndDotDot,
                    recursive ? QDirIterator::Subdirectories : QDirIterator::NoIteratorFlags);
    while (it.hasNext()) {
        // next() moves to the entry that fileInfo() then describes, so it has to come first.
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        if (!isMediaName(info.fileName())) continue;
        // Only links need the test: `folder` is expected to be resolved and allowed already, and
        // linked folders are not entered, so a plain file found here lies below it.
        if (info.isSymLink() && !places.contains(info.canonicalFilePath())) {
            ++linkedOut;
            continue;
        }
        found.append(path);
    }
    const QCollator collator = fileManagerCollator();
    // Compares whole paths, so the files of one folder are ordered within it. This is also the
    // order in which they go into the requests.
    std::stable_sort(found.begin(), found.end(),
                     [&](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
    if (outside) *outside = linkedOut;
    return found;
}

// Spreads the paths over as many requests as it takes to keep each within `limit` bytes of JSON.
// There is at least one request, even for an empty list.
std::vector<RequestFile> requestFiles(const QString& batch, const QStringList& paths,
                                      const std::optional<QString>& language, qsizetype limit) {
    QJsonObject shell{{QStringLiteral("batch"), batch}, {QStringLiteral("paths"), QJsonArray()}};
    if (language) shell.insert(QStringLiteral("language"), *language);
    // The size of a request whose list is still empty; its brackets are thus already counted.
    const qsizetype overhead = QJsonDocument(shell).toJson(QJsonDocument::Compact).size();

    // Parts by size: each path costs its JSON text, and a comma after the first.
    std::vector<QJsonArray> parts(1);
    qsizetype size = overhead;
    for (const QString& path : paths) {
        // Measured on real JSON, so that escapes and UTF-8 bytes count. The 2 is the pair of
        // brackets: ["/a.mp4"] has 10 bytes, so that path costs 8.
        const qsizetype cost = QJsonDocument(QJsonArray{path}).toJson(QJsonDocument::Compact).size() - 2;
        // With an overhead of 50, a limit of 70 and paths of 8, the size goes to 58, then 67; a
        // third path would make 76, so it opens a new part. The test for an empty part lets a path
        // that is too long by itself travel alone instead of being lost.
        if (!parts.back().isEmpty() && size + 1 + cost > limit) {
            parts.emplace_back();
            size = overhead;
        }
        size += (parts.back().isEmpty() ? 0 : 1) + cost;
        parts.back().append(path);
    }

    std::vector<RequestFile> files;
    // Pads the part numbers to equal width: 12 parts run from 01 to 12, so sorting by name keeps
    // their order.
    const int width = int(QString::number(parts.size()).size());
    for (size_t i = 0; i < parts.size(); ++i) {
        // Each part repeats the batch and the language, so it can be read without the others.
        QJsonObject request = shell;
        request.insert(QStringLiteral("paths"), parts[i]);
        const QString name = parts.size() == 1
                                 ? batch + QStringLiteral(".json")
                                 : QStringLiteral("%1-%2.json").arg(batch).arg(i + 1, width, 10, QLatin1Char('0'));
        files.push_back({name, QJsonDocument(request).toJson(QJsonDocument::Compact)});
    }
    return files;
}

// Gives no status when the file is missing, unreadable or not a JSON object. Inside a good object,
// each field that is absent or of the wrong type is passed over on its own.
std::optional<QueueStatus> readQueueStatus(const QString& dataFolder) {
    const auto bytes = readStoreBytes(dataFolder + QStringLiteral("/file-queue.json"));
    if (!bytes || !*bytes) return std::nullopt;
    // The parser owns the parsed document, and the views below point into it, so it has to live
    // until every text has become a QString.
    simdjson::dom::parser parser;
    simdjson::dom::object object;
    if (parser.parse(**bytes).get_object().get(object) != simdjson::SUCCESS) return std::nullopt;
    QueueStatus status;
    double updated = 0;
    if (object["updated"].get_double().get(updated) == simdjson::SUCCESS && std::isfinite(updated))
        status.updated = updated;
    simdjson::dom::array jobs;
    // Without a job list the status still goes back, because alive() needs only the stamp.
    if (object["jobs"].get_array().get(jobs) != simdjson::SUCCESS) return status;
    const auto textOf = [](simdjson::dom::object job, std::string_view key) {
        std::string_view value;
        // A missing field becomes an empty text. For "batch" that has a meaning: snapshot() takes
        // such a job as not coming from the inbox.
        if (job[key].get_string().get(value) != simdjson::SUCCESS) return QString();
        return text(value);
    };
    for (const simdjson::dom::element element : jobs) {
        simdjson::dom::object job;
        if (element.get_object().get(job) != simdjson::SUCCESS) continue;
        // Filled by position, so the order has to follow the fields of QueueJob.
        QueueJob entry{textOf(job, "path"), textOf(job, "batch"), textOf(job, "state"), textOf(job, "error"),
                       textOf(job, "txt"),  textOf(job, "srt"),   std::nullopt};
        double progress = 0;
        // Left empty when absent rather than set to 0, because progressReport words the two
        // differently.
        if (job["progress"].get_double().get(progress) == simdjson::SUCCESS) entry.progress = progress;
        status.jobs.append(entry);
    }
    return status;
}

// Starts with a line such as "Готово 3 из 10, ошибок: 1, в очереди: 5." The running job is in none
// of the three counts, only in the total. The lists hold pointers into `jobs`, which is not
// changed meanwhile.
QString progressReport(const QList<QueueJob>& jobs) {
    QList<const QueueJob*> done, failed;
    int waiting = 0;
    const QueueJob* current = nullptr;
    for (const QueueJob& job : jobs) {
        if (job.state == QLatin1String("done")) done.append(&job);
        if (job.state == QLatin1String("failed")) failed.append(&job);
        if (job.state == QLatin1String("queued") || job.state == QLatin1String("preparing")) ++waiting;
        // Only the first running job is named if there are several.
        if (!current && job.state == QLatin1String("transcribing")) current = &job;
    }
    QStringList lines;
    QString summary = QStringLiteral("Готово %1 из %2").arg(done.size()).arg(jobs.size());
    if (!failed.isEmpty()) summary += QStringLiteral(", ошибок: %1").arg(failed.size());
    if (waiting > 0) summary += QStringLiteral(", в очереди: %1").arg(waiting);
    lines.append(summary + QLatin1Char('.'));
    if (current) {
        // Progress is cut, not rounded: 0.427 shows as 42%. Both values go into one arg() call, so
        // a "%2" inside the path is not taken for a placeholder. No progress yet is shown as the
        // model being loaded.
        lines.append(current->progress
                         ? QStringLiteral("Сейчас: %1 — %2%")
                               .arg(current->path, QString::number(int(clampedProgress(*current->progress) * 100)))
                         : QStringLiteral("Сейчас: %1 — загружаю модель").arg(current->path));
    }
    if (!busy(jobs)) lines.append(QStringLiteral("Всё завершено."));
    if (!done.isEmpty()) {
        lines.append(QStringLiteral("\nГотовые (.txt — текст без таймкодов, .srt — титры):"));
        constexpr qsizetype kShownDone = 40;
        // Shows the last 40 in queue order: of 100, those from index 60 on, followed by a note of
        // 60 more. max() keeps the start from going negative for a shorter list. A job without a
        // text path is shown by its media path.
        for (qsizetype i = std::max<qsizetype>(0, done.size() - kShownDone); i < done.size(); ++i)
            lines.append(QStringLiteral("- ") + (done[i]->txt.isEmpty() ? done[i]->path : done[i]->txt));
        if (done.size() > kShownDone) lines.append(QStringLiteral("…и ещё %1").arg(done.size() - kShownDone));
    }
    if (!failed.isEmpty()) {
        lines.append(QStringLiteral("\nОшибки:"));
        constexpr qsizetype kShownFailed = 20;
        // Shows the first 20 failures; the summary line above still counts them all.
        for (qsizetype i = 0; i < std::min(failed.size(), kShownFailed); ++i) {
            const QString& path = failed[i]->path;
            // Only the file name is shown. Without a slash lastIndexOf gives -1, and mid(0) then
            // keeps the whole text.
            lines.append(
                QStringLiteral("- %1: %2").arg(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1), failed[i]->error));
        }
    }
    return lines.join(QLatin1Char('\n'));
}

std::vector<BackgroundTool> folderTools(FolderToolOptions options) {
    // Both handlers share one FolderTools, which lives as long as either of them does, so the
    // caller has no object to keep.
    const auto tools = std::make_shared<const FolderTools>(std::move(options));
    return {
        {folderSchema(), [tools](const QJsonObject& arguments,
                                 std::stop_token stop) { return tools->transcribeFolder(arguments, stop); }},
        {statusSchema(),
         [tools](const QJsonObject& arguments, std::stop_token stop) { return tools->status(arguments, stop); }},
    };
}

}  // namespace voxtell::mcp
