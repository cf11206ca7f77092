/*
 * Answers the YouTube tools by running yt-dlp and ffmpeg. A call passes from tools() into call(),
 * which looks up the helper programs, picks a method by tool name and turns a thrown ToolError
 * into an error answer. Metadata and preview stream addresses are kept in two caches under
 * cacheLock_. A clip is cut on a detached thread that shares a Job record with wait(): jobsLock_
 * guards the record and jobsChanged_ announces its end. Temporary folders and half-made clip files
 * belong to objects whose destructors remove them, so a failure or a stop cleans up by unwinding.
 */
#include "VideoTools.h"

#include "VideoText.h"
#include "ToolSchema.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace voxtell::mcp {

using namespace std::chrono_literals;

namespace {

constexpr std::size_t kCacheEntries = 128;
// yt-dlp may name other protocols for a stream; ffmpeg opens only web addresses.
const QString kWebProtocols = QStringLiteral("http,https,tcp,tls,crypto");
// 33,554,432 bytes. The size is compared before the subtitle file is read, so a larger file is
// never loaded into memory.
constexpr qint64 kMaxSubtitleBytes = 32 * 1024 * 1024;
// Filled by two chained arg() calls: the first replaces both %1 with the job id, the second
// replaces %2 with the seconds passed. The id holds only hexadecimal digits, so it cannot bring in
// a marker of its own.
const QString kStillDownloading =
    QStringLiteral("Ещё скачивается (задача %1, прошло %2 с). Вызови youtube_wait с job «%1».");

// The names here must match the ones call() compares, because tools() binds each handler to the
// name it reads from the schema. The limits quoted in the texts, such as 8 results or 12 frames,
// are only descriptions for the agent; the values are enforced where the arguments are read, so a
// change there needs a change here. The last list of each schema names the required arguments.
QJsonArray schemas() {
    // The items are declared as strings so that a moment can be written as "1:23" as well as in
    // plain seconds.
    QJsonObject frameAt = toolProperty("array", "Моменты: секунды или мм:сс (до 12)");
    frameAt.insert(QStringLiteral("items"), QJsonObject{{QStringLiteral("type"), QStringLiteral("string")}});
    QJsonObject quality = toolProperty("string", "1080 — H.264, быстро (по умолчанию); 4k — HEVC, дольше");
    quality.insert(QStringLiteral("enum"), QJsonArray{QStringLiteral("1080"), QStringLiteral("4k")});
    return {
        toolSchema("youtube_search",
               "Поиск видео на YouTube. Возвращает id, название, канал (с отметкой о верификации), длительность и "
               "просмотры. Для перебивок в новостях выбирай официальные каналы компаний: презентации, трейлеры, "
               "промо-ролики.",
               {{QStringLiteral("query"),
                 toolProperty("string",
                          "Поисковый запрос, лучше на английском: «Apple event iPhone 18 Pro», «OpenAI GPT-6 demo»")},
                {QStringLiteral("limit"), toolProperty("integer", "Сколько результатов (по умолчанию 8, максимум 20)")},
                {QStringLiteral("max_minutes"), toolProperty("number", "Не длиннее стольких минут")},
                {QStringLiteral("verified_only"), toolProperty("boolean", "Только верифицированные каналы")}},
               {QStringLiteral("query")}),
        toolSchema(
            "youtube_video",
            "Сведения о ролике и его текст с таймкодами (из субтитров YouTube): название, канал, дата, длительность, "
            "главы, максимальное качество. По тексту ищи момент, где говорят о нужном, затем смотри кадры через "
            "youtube_frames.",
            {{QStringLiteral("url"), toolProperty("string", "Ссылка или id ролика")},
             {QStringLiteral("from"), toolProperty("string", "Начало отрезка текста (секунды или мм:сс / чч:мм:сс)")},
             {QStringLiteral("to"), toolProperty("string", "Конец отрезка текста")},
             {QStringLiteral("lang"), toolProperty("string", "Язык субтитров (en, ru…). По умолчанию — язык ролика")}},
            {QStringLiteral("url")}),
        toolSchema(
            "youtube_frames",
            "Кадры из ролика в указанные моменты — чтобы увидеть, что на экране, и выбрать красивый кусок для "
            "перебивки. Либо список моментов `at`, либо отрезок from–to и число кадров.",
            {{QStringLiteral("url"), toolProperty("string")},
             {QStringLiteral("at"), frameAt},
             {QStringLiteral("from"), toolProperty("string")},
             {QStringLiteral("to"), toolProperty("string")},
             {QStringLiteral("count"),
              toolProperty(
                  "integer",
                  "Сколько кадров на отрезке from–to (по умолчанию 6, максимум 12). Без from/to — по всему ролику")}},
            {QStringLiteral("url")}),
        toolSchema("youtube_download_clip",
               "Скачать только нужный фрагмент ролика в MP4 (H.264 1080p или HEVC 4K), готовый для импорта в DaVinci "
               "Resolve. Возвращает путь к файлу и строку для подписи источника. Если скачивание дольше ~45 секунд, "
               "вернёт номер задачи — дождись её через youtube_wait.",
               {{QStringLiteral("url"), toolProperty("string")},
                {QStringLiteral("start"), toolProperty("string", "Начало (секунды или мм:сс / чч:мм:сс)")},
                {QStringLiteral("end"), toolProperty("string", "Конец. Для перебивки обычно 3–10 секунд")},
                {QStringLiteral("folder"),
                 toolProperty("string",
                              "Папка для файла (например, папка проекта) в домашней папке или на подключённом диске. "
                              "По умолчанию Voxtell/YouTube в папке «Видео» (~/Videos)")},
                {QStringLiteral("quality"), quality},
                {QStringLiteral("name"), toolProperty("string", "Короткое имя файла, например «iphone18-camera»")}},
               {QStringLiteral("url"), QStringLiteral("start"), QStringLiteral("end")}),
        toolSchema("youtube_wait",
               "Дождаться скачивания, начатого youtube_download_clip (ждёт до ~45 секунд). Без job — показывает все "
               "задачи.",
               {{QStringLiteral("job"), toolProperty("string")}}, {}),
    };
}

QString systemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// A path as the system takes it. A NUL would end it early, on a name nobody asked for.
QByteArray nativePath(const QString& path) {
    if (path.contains(QChar(0))) throw ToolError{QStringLiteral("Недопустимое имя файла.")};
    return QFile::encodeName(path);
}

// A folder of one call or job in the temporary folder, removed with all it holds at the end.
class WorkFolder {
public:
    // mkdir makes one level only, so the temporary folder itself must exist already. It also fails
    // on a name that is taken instead of reusing it, and mode 0700 keeps other users out. If it
    // throws, the object was never built and the destructor does not run, so nothing is removed.
    WorkFolder(const QString& tempFolder, const char* kind)
        : path_(tempFolder + QStringLiteral("/voxtell-") + QLatin1String(kind) + QLatin1Char('-') +
                QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()) {
        if (::mkdir(nativePath(path_).constData(), 0700) != 0)
            throw ToolError{QStringLiteral("Не удалось создать временную папку %1: %2").arg(path_, systemError(errno))};
    }
    // Runs on every way out of the owner's scope, exceptions included. Whatever is needed from the
    // folder must be read or moved out before that.
    ~WorkFolder() { QDir(path_).removeRecursively(); }
    // A copy would remove the folder while the first object still uses it.
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    const QString& path() const { return path_; }

private:
    QString path_;
};

// A file of the clip's that this job made itself, created where no file was: removed at the end
// unless kept, and only while its name still holds the file made here, never what took its place.
class OwnFile {
public:
    OwnFile() = default;
    OwnFile(const OwnFile&) = delete;
    OwnFile& operator=(const OwnFile&) = delete;
    ~OwnFile() {
        // An empty native_ means nothing was created, so there is nothing to remove. The identity
        // test comes last, right before the unlink.
        if (!kept_ && !native_.isEmpty() && isOurs()) ::unlink(native_.constData());
    }

    // False when a file of that name is there already; throws on any other failure.
    bool create(const QString& path) {
        native_ = nativePath(path);
        // O_CREAT with O_EXCL makes the test for the name and its creation one step, so of two
        // downloads racing for a name only one gets it; a symbolic link under that name counts as
        // taken too. O_CLOEXEC keeps the descriptor out of helper programs that other threads may
        // start at this moment.
        const int fd = ::open(native_.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) {
            // Saved first, because the calls that follow may change errno.
            const int error = errno;
            native_.clear();
            if (error == EEXIST) return false;
            throw ToolError{QStringLiteral("Не удалось создать файл %1: %2").arg(path, systemError(error))};
        }
        // Device and inode together identify the file whatever happens to its name later; isOurs()
        // compares against them. The descriptor is closed at once, since later writers open the
        // file by name.
        struct stat st {};
        ::fstat(fd, &st);
        ::close(fd);
        path_ = path;
        device_ = st.st_dev;
        inode_ = st.st_ino;
        return true;
    }
    // The name holds the file made here (or the one this job put there since, `adopt`).
    bool isOurs() const {
        // lstat does not follow links, so a symbolic link put under this name fails the regular
        // file test even when it points at the right file.
        struct stat st {};
        return ::lstat(native_.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == device_ &&
               st.st_ino == inode_;
    }
    // This job itself put another file in its place.
    void adopt() {
        struct stat st {};
        if (::lstat(native_.constData(), &st) == 0) device_ = st.st_dev, inode_ = st.st_ino;
    }
    // Only switches off the removal in the destructor; the file itself is not touched.
    void keep() { kept_ = true; }
    const QString& path() const { return path_; }
    const QByteArray& native() const { return native_; }

private:
    QString path_;
    // The path in the system's encoding; empty until create() succeeds, and cleared again when it
    // fails.
    QByteArray native_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    bool kept_ = false;
};

// The first free name of "stem.mp4", "stem 2.mp4", … in `folder` and the hidden part file beside
// it, ".<name>.part", both taken by creating them empty, so that two downloads never pick one
// name and no file of the user's is ever written over.
void reserveClipName(const QString& folder, const QString& stem, OwnFile& output, OwnFile& part) {
    // With stem "Talk" and "Talk.mp4" already in the folder, n = 1 fails on create and n = 2 takes
    // "Talk 2.mp4" together with ".Talk 2.mp4.part". The numbers stop at 9,999, after which the
    // folder is reported as having no free name.
    for (int n = 1; n < 10'000; ++n) {
        const QString name = stem + (n > 1 ? QStringLiteral(" %1").arg(n) : QString()) + QStringLiteral(".mp4");
        if (!output.create(folder + QLatin1Char('/') + name)) continue;
        // Both names must be free for the same n. If the part file exists, the empty output just
        // made is removed again so that no stray file stays behind, and `output` is filled anew by
        // the next round.
        if (part.create(folder + QStringLiteral("/.") + name + QStringLiteral(".part"))) return;
        ::unlink(output.native().constData());  // made here a moment ago; the next name is tried
    }
    throw ToolError{QStringLiteral("В папке %1 нет свободного имени для фрагмента.").arg(folder)};
}

// Puts the downloaded file in the part file's place: moved when both are on one file system,
// else copied into it.
void fillPart(const QString& downloaded, OwnFile& part) {
    // A rename costs nothing however large the clip is, but works only within one file system. Any
    // failure, such as a temporary folder on another disk, falls through to the copy.
    if (::rename(nativePath(downloaded).constData(), part.native().constData()) == 0) {
        part.adopt();
        return;
    }
    QFile from(downloaded), to(part.path());
    // Truncating opens the existing part file in place, so its inode stays the same and the copy
    // needs no adopt().
    bool copied = from.open(QIODevice::ReadOnly) && to.open(QIODevice::WriteOnly | QIODevice::Truncate);
    while (copied && !from.atEnd()) {
        const QByteArray block = from.read(1 << 20);
        // Blocks are at most 1 MiB. An empty block before the end of the file means a read error,
        // and a short write usually a full disk; either ends the loop as a failure.
        copied = !block.isEmpty() && to.write(block) == block.size();
    }
    // The flush hands the last buffered bytes to the system, so a write error shows here, before
    // the part file is taken for a whole clip.
    if (!copied || !to.flush()) throw ToolError{QStringLiteral("Не удалось записать файл %1.").arg(part.path())};
}

// Trims each candidate, so a line of blanks counts as empty: "a\n  \nb\n" gives "a" for the first
// line and "b" for the last. Gives an empty string when no line has text, which the callers then
// reject or print as nothing.
QString nonEmptyLine(const QString& text, bool last) {
    const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = lines[last ? lines.size() - 1 - i : i].trimmed();
        if (!line.isEmpty()) return line;
    }
    return {};
}

// Used to pick stream addresses out of yt-dlp's output. A warning, a file path or an empty line
// fails the test and so never becomes an ffmpeg input.
bool isWebAddress(const QString& line) {
    return line.startsWith(QStringLiteral("http://")) || line.startsWith(QStringLiteral("https://"));
}

QString twoDecimals(double value) { return QString::asprintf("%.2f", value); }

}  // namespace

// Shared by the jobs_ map and the download thread through a shared_ptr, so it outlives whichever
// lets go first. The id, order and start time are set before the thread starts and only read after
// that.
struct VideoTools::Job {
    QString id;
    // Counts up from 1. Ids are random, so this is what lets wait() list jobs in the order they
    // were started.
    quint64 order = 0;
    std::chrono::steady_clock::time_point started;
    // Under jobsLock_:
    bool done = false;
    bool failed = false;
    // The finished answer, or the reason when `failed` is set; empty while the job runs.
    QString result;
};

// What downloadClip has already checked, copied into the thread: the times are clamped with start
// below end, and the folder is allowed and exists. performDownload relies on this and does not
// check again.
struct VideoTools::Clip {
    QString address;
    double start = 0;
    double end = 0;
    QString folder;
    QString quality;
    // Nothing when the caller gave no name; the file is then named after channel and title.
    std::optional<QString> name;
};

// Drops entries by age of first storing, not by last use. A key enters `order` only when it is
// new, so storing a value again keeps its old place and each key stands there once, which keeps
// the two containers in step. With 128 entries, a 129th key pushes out the one at the front. The
// caller must hold cacheLock_.
template <typename T>
void VideoTools::Cache<T>::put(const QString& key, T value) {
    if (!entries.contains(key)) order.push_back(key);
    entries.insert_or_assign(key, std::move(value));
    while (entries.size() > kCacheEntries) {
        entries.erase(order.front());
        order.pop_front();
    }
}

VideoOptions VideoOptions::standard(const QString& dataFolder) {
    VideoOptions options;
    options.tempFolder = QDir::tempPath();
    QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    if (videos.isEmpty()) videos = QDir::homePath() + QStringLiteral("/Videos");
    options.defaultClipFolder = videos + QStringLiteral("/Voxtell/YouTube");
    // Functions instead of values: they are called anew for each request, so a program installed
    // while the server runs is found without a restart.
    options.helpers = [dataFolder] { return findHelperPrograms(dataFolder); };
    options.places = [] { return AllowedPlaces::current(); };  // disks and shares come and go
    return options;
}

VideoTools::VideoTools(VideoOptions options) : options_(std::move(options)) {}

// The download threads are detached and use this object, so it must not go away before the last
// one has counted itself out. There is no time limit here; a caller that wants one calls stopJobs
// first.
VideoTools::~VideoTools() {
    jobsStop_.request_stop();
    std::unique_lock hold(jobsLock_);
    jobsChanged_.wait(hold, [this] { return runningJobs_ == 0; });
}

std::vector<BackgroundTool> VideoTools::tools() {
    std::vector<BackgroundTool> tools;
    for (const QJsonValue& schema : schemas()) {
        const QString name = schema[QStringLiteral("name")].toString();
        // The handlers hold `this`, so the object must outlive the returned tools. The name is
        // captured by value because the loop variable is gone by the time a handler runs.
        tools.push_back({schema.toObject(), [this, name](const QJsonObject& arguments, std::stop_token stop) {
                             return call(name, arguments, stop);
                         }});
    }
    return tools;
}

ToolResult VideoTools::call(const QString& name, const QJsonObject& arguments, std::stop_token stop) {
    // The methods below report trouble by throwing ToolError, and this is where it becomes an
    // answer flagged as an error. Trouble inside a download thread does not arrive here; it is
    // stored in the job instead.
    try {
        // Every video tool, youtube_wait too, needs yt-dlp; frames and clips need ffmpeg.
        const HelperPrograms helpers = options_.helpers();
        if (!helpers.ytDlp) throw ToolError{missingProgram(QStringLiteral("yt-dlp"), QStringLiteral("yt-dlp"))};
        const bool needsFfmpeg = name == u"youtube_frames" || name == u"youtube_download_clip";
        if (needsFfmpeg && !helpers.ffmpeg)
            throw ToolError{missingProgram(QStringLiteral("ffmpeg"), QStringLiteral("ffmpeg"))};

        if (name == u"youtube_search") return ToolResult::text(search(arguments, helpers, stop));
        if (name == u"youtube_video") return ToolResult::text(videoInfo(arguments, helpers, stop));
        if (name == u"youtube_frames") return frames(arguments, helpers, stop);
        if (name == u"youtube_download_clip") return downloadClip(arguments, helpers, stop);
        if (name == u"youtube_wait") {
            const QJsonValue job = arguments.value(QStringLiteral("job"));
            return wait(job.isString() ? std::optional(job.toString()) : std::nullopt, stop);
        }
        return ToolResult::text(QStringLiteral("Неизвестный инструмент."), true);
    } catch (const ToolError& e) {
        return ToolResult::text(e.description, true);
    }
}

// Reads helpers.ytDlp without a test, so the caller must have made sure it is set; call() and
// performDownload() both do.
QString VideoTools::ytdl(const HelperPrograms& helpers, const QStringList& options, const QString& address,
                         std::chrono::seconds timeout, std::stop_token stop) {
    return runProgram(*helpers.ytDlp, ytDlpArguments(helpers, options, address), timeout, stop);
}

// Turns the refusal that videoAddress() returns as text into a ToolError, so callers can use the
// result without testing it.
QString VideoTools::address(const QJsonObject& arguments) const {
    const VideoAddress video = videoAddress(arguments, options_.watchBase);
    if (!video.error.isEmpty()) throw ToolError{video.error};
    return video.address;
}

QString VideoTools::search(const QJsonObject& arguments, const HelperPrograms& helpers, std::stop_token stop) {
    QString error;
    const std::optional<SearchRequest> request = searchRequest(arguments, &error);
    if (!request) throw ToolError{error};
    // yt-dlp reads "ytsearch8:some words" as a request for eight results. The query always follows
    // that prefix, so one that begins with a dash is not taken for an option. The flat listing
    // avoids opening every video found.
    const QString output = ytdl(helpers, {QStringLiteral("--flat-playlist"), QStringLiteral("-J")},
                                QStringLiteral("ytsearch%1:").arg(request->asked()) + request->query, 60s, stop);
    return searchAnswer(*request, output.toUtf8());
}

QJsonObject VideoTools::info(const QString& address, const HelperPrograms& helpers, std::stop_token stop) {
    {
        // The lock covers only the lookup and the store, not the yt-dlp run between them, which
        // may take a minute. Two calls for one new address may therefore both fetch it, and the
        // later store replaces the earlier.
        const std::lock_guard hold(cacheLock_);
        if (const auto hit = infoCache_.entries.find(address); hit != infoCache_.entries.end()) return hit->second;
    }
    const QString output = ytdl(helpers, {QStringLiteral("-J"), QStringLiteral("--skip-download")}, address, 60s, stop);
    const QJsonDocument document = QJsonDocument::fromJson(output.toUtf8());
    if (!document.isObject()) throw ToolError{QStringLiteral("Не удалось прочитать сведения о ролике.")};
    // Only the reduced metadata is cached and returned, so a tool that needs another field must
    // first have it added to keepFieldsRead.
    QJsonObject kept = keepFieldsRead(document.object());
    const std::lock_guard hold(cacheLock_);
    infoCache_.put(address, kept);
    return kept;
}

QString VideoTools::videoInfo(const QJsonObject& arguments, const HelperPrograms& helpers, std::stop_token stop) {
    const QString video = address(arguments);
    const QJsonObject metadata = info(video, helpers, stop);
    QString text = videoHeader(metadata, video);
    const std::optional<SubtitleChoice> choice = chooseSubtitles(metadata, arguments.value(QStringLiteral("lang")));
    // A video without subtitles is still a good answer: the header is returned with advice to use
    // chapters and frames.
    if (!choice)
        return text +
               QStringLiteral("\n## Текст\nСубтитров у ролика нет — ориентируйся по главам и кадрам (youtube_frames).");

    // A fresh folder, so any .vtt file found in it afterwards came from this run.
    const WorkFolder work(options_.tempFolder, "subs");
    ytdl(helpers,
         {QStringLiteral("--skip-download"),
          choice->automatic ? QStringLiteral("--write-auto-subs") : QStringLiteral("--write-subs"),
          QStringLiteral("--sub-langs"), choice->key, QStringLiteral("--sub-format"), QStringLiteral("vtt"),
          QStringLiteral("-o"), work.path() + QStringLiteral("/s.%(ext)s")},
         video, 60s, stop);
    const QStringList files = QDir(work.path()).entryList({QStringLiteral("*.vtt")}, QDir::Files, QDir::Name);
    QFile file(files.isEmpty() ? QString() : work.path() + QLatin1Char('/') + files.first());
    // The emptiness test must come first, since without a file the QFile has no name. Whichever
    // test fails, the header already built is still returned.
    if (files.isEmpty() || file.size() > kMaxSubtitleBytes || !file.open(QIODevice::ReadOnly))
        return text + QStringLiteral("\n## Текст\nНе удалось получить субтитры.");
    const std::vector<Cue> cues = parseVtt(QString::fromUtf8(file.readAll()), choice->automatic);
    return text + subtitleSection(cues, *choice, arguments.value(QStringLiteral("from")),
                                  arguments.value(QStringLiteral("to")));
}

// Gives the address of a small video stream that the frame grabs can seek in without downloading
// the video. H.264 up to 720 lines is preferred, then any codec of that height, then the best
// combined file.
QString VideoTools::previewStream(const QString& address, const HelperPrograms& helpers, std::stop_token stop) {
    {
        const std::lock_guard hold(cacheLock_);
        // Stream addresses stop working after a while, so an entry counts only while it is younger
        // than streamLifetime. An expired one stays in the map until the new address is stored
        // over it.
        if (const auto hit = streamCache_.entries.find(address);
            hit != streamCache_.entries.end() && options_.now() - hit->second.second < options_.streamLifetime)
            return hit->second.first;
    }
    const QString output = ytdl(helpers,
                                {QStringLiteral("-g"), QStringLiteral("-f"),
                                 QStringLiteral("bv*[height<=720][vcodec^=avc1]/bv*[height<=720]/b")},
                                address, 60s, stop);
    const QString stream = nonEmptyLine(output, false);
    if (!isWebAddress(stream)) throw ToolError{QStringLiteral("Не удалось получить видеопоток.")};
    const std::lock_guard hold(cacheLock_);
    streamCache_.put(address, {stream, options_.now()});
    return stream;
}

ToolResult VideoTools::frames(const QJsonObject& arguments, const HelperPrograms& helpers, std::stop_token stop) {
    const QString video = address(arguments);
    // The lambda runs only when neither usable moments nor an end were given, so a call with its
    // own times skips the metadata request. A duration that is missing or not a number gives
    // nothing, and frameTimes falls back to 60 seconds.
    const std::vector<double> times = frameTimes(arguments, [&]() -> std::optional<double> {
        const QJsonValue duration = info(video, helpers, stop).value(QStringLiteral("duration"));
        return duration.isDouble() ? std::optional(duration.toDouble()) : std::nullopt;
    });
    const QString stream = previewStream(video, helpers, stop);
    const WorkFolder work(options_.tempFolder, "frames");

    // The grabs run side by side, each its own ffmpeg seeking in the remote stream.
    {
        // This block ends by joining the threads, so every grab is over before the files are read.
        // The threads hold times, stream and work by reference, which is sound only because those
        // are declared outside it.
        std::vector<std::jthread> grabs;
        for (std::size_t i = 0; i < times.size(); ++i) {
            // The index is copied, since the loop changes it while earlier threads still run. It
            // picks both the moment and the file name, "0.jpg" for the first.
            grabs.emplace_back([&, i] {
                try {
                    // With -ss before -i ffmpeg seeks in the remote input instead of decoding
                    // everything up to the moment. The scale 640:-2 sets the width and picks an
                    // even height that keeps the proportions: a 1280x720 picture becomes 640x360.
                    runProgram(*helpers.ffmpeg,
                               {QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                                QStringLiteral("-protocol_whitelist"), kWebProtocols, QStringLiteral("-ss"),
                                twoDecimals(times[i]), QStringLiteral("-i"), stream, QStringLiteral("-frames:v"),
                                QStringLiteral("1"), QStringLiteral("-vf"), QStringLiteral("scale=640:-2"),
                                QStringLiteral("-q:v"), QStringLiteral("5"), QStringLiteral("-y"),
                                work.path() + QStringLiteral("/%1.jpg").arg(i)},
                               40s, stop);
                } catch (const ToolError&) {
                    // The frame is reported as missing below.
                }
            });
        }
    }
    // Grabs ended by a stop leave no pictures, and without this test the caller would get a list
    // of missing frames instead of being told of the stop.
    if (stop.stop_requested()) throw ToolError{QStringLiteral("Остановлено.")};

    ToolResult result;
    for (std::size_t i = 0; i < times.size(); ++i) {
        QFile file(work.path() + QStringLiteral("/%1.jpg").arg(i));
        const QString label = QLatin1Char('[') + stamp(times[i]) + QLatin1Char(']');
        QByteArray jpeg;
        if (file.open(QIODevice::ReadOnly)) jpeg = file.readAll();
        // Covers both a file that was never made and one left empty. The moment keeps its place in
        // the answer, so the other frames still come through.
        if (jpeg.isEmpty()) {
            result.content.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("text")},
                                              {QStringLiteral("text"), label + QStringLiteral(" кадр не получен")}});
            continue;
        }
        result.content.append(
            QJsonObject{{QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), label}});
        result.content.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("image")},
                                          {QStringLiteral("data"), QString::fromLatin1(jpeg.toBase64())},
                                          {QStringLiteral("mimeType"), QStringLiteral("image/jpeg")}});
    }
    return result;
}

// The time allowed for a 4K encode: ten minutes plus sixty seconds for each second of the clip. A
// 10-second clip gets 600 + 600 = 1,200 seconds, and the longest one accepted, 600 seconds, gets
// 36,600. Clamping first keeps the product within the integer's range.
std::chrono::seconds VideoTools::encodeLimit4k(double seconds) {
    // libx265 makes 4K at a few frames a second on an ordinary processor, so a long clip takes
    // many times its own length.
    return std::chrono::seconds(600 + qint64(std::ceil(clampTime(seconds) * 60)));
}

ToolResult VideoTools::downloadClip(const QJsonObject& arguments, const HelperPrograms&, std::stop_token stop) {
    Clip clip;
    clip.address = address(arguments);
    const std::optional<double> start = seconds(arguments.value(QStringLiteral("start")));
    const std::optional<double> end = seconds(arguments.value(QStringLiteral("end")));
    // Compared after clamping, so that two different times beyond the limit, which both become
    // 10,000,000, are refused as an empty clip. Equal times are refused as well.
    if (!start || !end || clampTime(*start) >= clampTime(*end))
        throw ToolError{QStringLiteral("Укажи start и end (end больше start).")};
    clip.start = clampTime(*start);
    clip.end = clampTime(*end);
    if (clip.end - clip.start > 600)
        throw ToolError{QStringLiteral("Фрагмент длиннее 10 минут — для перебивки это слишком много.")};

    const QJsonValue folder = arguments.value(QStringLiteral("folder"));
    const QString asked =
        folder.isString() ? expandTilde(folder.toString(), QDir::homePath()) : options_.defaultClipFolder;
    // The folder the check gives back is the one used from here on, not the text that was asked
    // for, and it is created only after it has been allowed.
    const std::optional<QString> allowed = options_.places().folderToWrite(asked);
    if (!allowed) throw ToolError{QStringLiteral("Эта папка не подходит для файла. ") + AllowedPlaces::rule()};
    clip.folder = *allowed;
    if (!QDir().mkpath(clip.folder)) throw ToolError{QStringLiteral("Не удалось создать папку %1.").arg(clip.folder)};
    const QJsonValue quality = arguments.value(QStringLiteral("quality"));
    clip.quality = quality.isString() ? quality.toString() : QStringLiteral("1080");
    if (const QJsonValue name = arguments.value(QStringLiteral("name")); name.isString()) clip.name = name.toString();

    auto job = std::make_shared<Job>();
    {
        const std::lock_guard hold(jobsLock_);
        // Eight hexadecimal digits are short enough for the agent to repeat; the loop draws again
        // in the unlikely case that the id is taken.
        do {
            job->id = QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toLower();
        } while (jobs_.contains(job->id));
        job->order = ++jobsStarted_;
        job->started = std::chrono::steady_clock::now();
        jobs_.emplace(job->id, job);
        // Counted before the thread starts, so the destructor and stopJobs cannot see zero while a
        // job is about to begin.
        ++runningJobs_;
    }
    // The job gets the token of jobsStop_, not the caller's. Cancelling the call that started it
    // only ends the waiting; the download goes on and can be asked for later through youtube_wait.
    std::thread([this, job, clip, stopJob = jobsStop_.get_token()] {
        QString result;
        bool failed = false;
        try {
            // Looked up anew: the job may outlive a change of the system's programs.
            result = performDownload(clip, options_.helpers(), stopJob);
        } catch (const ToolError& e) {
            result = e.description;
            failed = true;
        } catch (const std::exception& e) {
            result = QStringLiteral("Внутренняя ошибка: %1").arg(QString::fromLocal8Bit(e.what()));
            failed = true;
        }
        // Result, flags and counter change under one lock, so wait() never sees a finished job
        // without its text. Notifying while still holding the lock keeps the destructor from
        // passing its wait and destroying jobsChanged_ during the call.
        const std::lock_guard hold(jobsLock_);
        job->result = result;
        job->failed = failed;
        job->done = true;
        --runningJobs_;
        jobsChanged_.notify_all();
    }).detach();
    // A short download is thus answered in the same call; a longer one returns the job id once the
    // waiting time is over.
    return wait(job->id, stop);
}

// Lists the jobs when no id is given, else waits for that one up to clipWait. Finished jobs stay
// in jobs_, so their result can be asked for again.
ToolResult VideoTools::wait(const std::optional<QString>& id, std::stop_token stop) {
    std::unique_lock hold(jobsLock_);
    if (!id) {
        if (jobs_.empty()) return ToolResult::text(QStringLiteral("Скачиваний нет."));
        std::vector<std::shared_ptr<Job>> all;
        for (const auto& [key, job] : jobs_) all.push_back(job);
        std::ranges::sort(all, {}, &Job::order);
        QStringList lines;
        for (const auto& job : all) {
            const QString first = nonEmptyLine(job->result, false);
            lines.append(QStringLiteral("- ") + job->id + QStringLiteral(": ") +
                         (!job->done    ? QStringLiteral("скачивается")
                          : job->failed ? QStringLiteral("ошибка — ") + first
                                        : QStringLiteral("готово — ") + first));
        }
        return ToolResult::text(lines.join(QLatin1Char('\n')));
    }
    const auto found = jobs_.find(*id);
    if (found == jobs_.end()) return ToolResult::text(QStringLiteral("Задача %1 не найдена.").arg(*id));
    // Holds its own reference, because the lock is released during the wait below.
    const std::shared_ptr<Job> job = found->second;
    // Ends on the first of three: the job is done, the time is up or the call is stopped. The
    // predicate also makes it return at once for a finished job and ignore the end of other jobs,
    // which share the same condition variable.
    jobsChanged_.wait_until(hold, stop, std::chrono::steady_clock::now() + options_.clipWait,
                            [&] { return job->done; });
    // A failed download is a failed call, not a successful one that happens to say "error".
    if (job->done && job->failed) return ToolResult::text(QStringLiteral("Ошибка: ") + job->result, true);
    if (job->done) return ToolResult::text(job->result);
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - job->started);
    return ToolResult::text(kStillDownloading.arg(job->id).arg(elapsed.count()));
}

// Gives the ffmpeg arguments for the video codec. With the hardware encoder the list begins with
// -vaapi_device and the device path, and performDownload counts on exactly these two standing
// first so that it can move them before the inputs.
QStringList VideoTools::encoder(const QString& ffmpeg, bool hevc, const QString& bitrate, std::stop_token stop) {
    const QString vaapi = hevc ? QStringLiteral("hevc_vaapi") : QStringLiteral("h264_vaapi");
    const QString device = QStringLiteral("/dev/dri/renderD128");
    bool works = false;
    {
        std::unique_lock hold(vaapiLock_);
        if (const auto known = vaapiWorks_.find(vaapi); known != vaapiWorks_.end()) {
            works = known->second;
        } else {
            // The trial encode may take up to 15 seconds, so the lock is let go meanwhile. Two
            // jobs may then test the same encoder at once; each stores what it found.
            hold.unlock();
            // The hardware encoder only when a one-frame encode on it works here.
            if (QFileInfo::exists(device)) {
                try {
                    runProgram(ffmpeg,
                               {QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                                QStringLiteral("-vaapi_device"), device, QStringLiteral("-f"), QStringLiteral("lavfi"),
                                QStringLiteral("-i"), QStringLiteral("color=c=black:s=256x144:d=0.1"),
                                QStringLiteral("-vf"), QStringLiteral("format=nv12,hwupload"), QStringLiteral("-c:v"),
                                vaapi, QStringLiteral("-frames:v"), QStringLiteral("1"), QStringLiteral("-f"),
                                QStringLiteral("null"), QStringLiteral("-")},
                               15s, stop);
                    // Reached only when runProgram did not throw; a missing device or a failed
                    // trial leaves it false and the software encoder is used.
                    works = true;
                } catch (const ToolError&) {}
            }
            hold.lock();
            vaapiWorks_.insert_or_assign(vaapi, works);
        }
    }
    QStringList arguments;
    if (works) {
        arguments << QStringLiteral("-vaapi_device") << device << QStringLiteral("-vf")
                  << QStringLiteral("format=nv12,hwupload") << QStringLiteral("-c:v") << vaapi;
    } else if (hevc) {
        arguments << QStringLiteral("-c:v") << QStringLiteral("libx265") << QStringLiteral("-preset")
                  << QStringLiteral("fast") << QStringLiteral("-x265-params") << QStringLiteral("log-level=error");
    } else {
        // The 4:2:0 pixel format is set because libx264 would otherwise keep the source's own, and
        // many players cannot show H.264 in others.
        arguments << QStringLiteral("-c:v") << QStringLiteral("libx264") << QStringLiteral("-preset")
                  << QStringLiteral("veryfast") << QStringLiteral("-pix_fmt") << QStringLiteral("yuv420p");
    }
    arguments << QStringLiteral("-b:v") << bitrate;
    // ffmpeg tags HEVC in MP4 as hev1 by default, which Apple's players do not open; hvc1 is
    // accepted more widely.
    if (hevc) arguments << QStringLiteral("-tag:v") << QStringLiteral("hvc1");
    return arguments;
}

QString VideoTools::performDownload(const Clip& clip, const HelperPrograms& helpers, std::stop_token stop) {
    // Tested again because the job looks the programs up itself, after the test in call().
    if (!helpers.ffmpeg) throw ToolError{QStringLiteral("Нет ffmpeg.")};
    if (!helpers.ytDlp) throw ToolError{missingProgram(QStringLiteral("yt-dlp"), QStringLiteral("yt-dlp"))};
    const QString& ffmpeg = *helpers.ffmpeg;
    QJsonObject metadata;
    try {
        metadata = info(clip.address, helpers, stop);
    } catch (const ToolError&) {
        // A stop must end the job here; any other failure leaves the metadata empty, and the names
        // below become "YouTube" and "video".
        if (stop.stop_requested()) throw;
        // Without metadata the clip is still cut; only its name and credit are plainer.
    }
    const QString channel = metadata.value(QStringLiteral("channel")).toString(QStringLiteral("YouTube"));
    const QString title = metadata.value(QStringLiteral("title")).toString(QStringLiteral("video"));
    const QString stem =
        clipStem(safeName(clip.name ? *clip.name : channel + QStringLiteral(" - ") + title), clip.start, clip.end);

    // Written under a hidden name beside it and renamed when whole, so that a clip that is there
    // is a finished one.
    OwnFile reserved, partFile;
    reserveClipName(clip.folder, stem, reserved, partFile);
    const QString& output = reserved.path();
    const QString& part = partFile.path();
    // The output options shared by both encodes. The format is named because ffmpeg cannot tell it
    // from the ".part" ending, and -y is needed because the reserved file already exists.
    // faststart moves the index to the front of the file.
    const QStringList audio{QStringLiteral("-c:a"),      QStringLiteral("aac"),
                            QStringLiteral("-b:a"),      QStringLiteral("192k"),
                            QStringLiteral("-movflags"), QStringLiteral("+faststart"),
                            QStringLiteral("-f"),        QStringLiteral("mp4"),
                            QStringLiteral("-y"),        part};

    // Any quality that begins with 4, such as "4K" or "4k", takes this branch, and everything else
    // the 1080 one. Here ffmpeg reads the remote streams itself and encodes straight into the part
    // file.
    if (clip.quality.toLower().startsWith(QLatin1Char('4'))) {
        const QString streams =
            ytdl(helpers,
                 {QStringLiteral("-g"), QStringLiteral("-f"),
                  QStringLiteral("bv*[height<=2160][vcodec=vp9][ext=webm]+ba/bv*[height<=2160][vcodec^=av01]+ba")},
                 clip.address, 60s, stop);
        QStringList addresses;
        for (const QString& line : streams.split(QLatin1Char('\n')))
            if (isWebAddress(line.trimmed())) addresses.append(line.trimmed());
        // The format asks for separate video and audio, for which yt-dlp prints two addresses,
        // video first. The -map options below rely on that order: picture from input 0, sound from
        // input 1.
        if (addresses.size() != 2)
            throw ToolError{QStringLiteral("Не удалось получить 4K-поток — попробуй quality 1080.")};
        const QString from = QString::asprintf("%.3f", clip.start);
        const QStringList encode = encoder(ffmpeg, true, QStringLiteral("45M"), stop);
        QStringList arguments{QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error")};
        // A hardware device is named before the inputs, the rest of the encoder after them.
        if (encode.first() == u"-vaapi_device") arguments << encode.mid(0, 2);
        // The whitelist and -ss apply to the input that follows them, so both are given twice;
        // seeking only one input would put sound and picture out of step. -t comes after the
        // inputs and therefore limits the output: from 65.5 to 70 it is 4.500.
        arguments << QStringLiteral("-protocol_whitelist") << kWebProtocols << QStringLiteral("-ss") << from
                  << QStringLiteral("-i") << addresses[0] << QStringLiteral("-protocol_whitelist") << kWebProtocols
                  << QStringLiteral("-ss") << from << QStringLiteral("-i") << addresses[1] << QStringLiteral("-t")
                  << QString::asprintf("%.3f", clip.end - clip.start) << QStringLiteral("-map") << QStringLiteral("0:v")
                  << QStringLiteral("-map") << QStringLiteral("1:a")
                  << (encode.first() == u"-vaapi_device" ? encode.mid(2) : encode) << audio;
        runProgram(ffmpeg, arguments, encodeLimit4k(clip.end - clip.start), stop);
    } else {
        const WorkFolder work(options_.tempFolder, "clip");
        // The star marks a time range for yt-dlp, as in "*65.50-70.00"; without it the text would
        // be matched against chapter titles. Forced keyframes make the cuts fall on the asked
        // times instead of the nearest existing keyframe. The path is printed after the final
        // move, so it names the merged file.
        const QString printed =
            ytdl(helpers,
                 {QStringLiteral("-f"),
                  QStringLiteral("bv*[vcodec^=avc1][height<=1080]+ba[ext=m4a]/bv*[height<=1080][vcodec!^=vp09]+ba/b"),
                  QStringLiteral("--download-sections"),
                  QLatin1Char('*') + twoDecimals(clip.start) + QLatin1Char('-') + twoDecimals(clip.end),
                  QStringLiteral("--force-keyframes-at-cuts"), QStringLiteral("--merge-output-format"),
                  QStringLiteral("mp4"), QStringLiteral("-o"), work.path() + QStringLiteral("/clip.%(ext)s"),
                  QStringLiteral("--print"), QStringLiteral("after_move:filepath")},
                 clip.address, 600s, stop);
        // The last line is taken because anything else printed comes before it. The path must lie
        // inside this job's folder and be a regular file before it is moved or read.
        const QString downloaded = QDir::cleanPath(nonEmptyLine(printed, true));
        if (!downloaded.startsWith(work.path() + QLatin1Char('/')) || !QFileInfo(downloaded).isFile())
            throw ToolError{QStringLiteral("Файл не появился после скачивания.")};
        const QString probed = [&] {
            try {
                return probeSummary(runProgram(
                    ffmpeg, {QStringLiteral("-hide_banner"), QStringLiteral("-i"), downloaded}, 20s, stop, true));
            } catch (const ToolError&) {
                return QString();
            }
        }();
        // The first word of the summary: "h264 1920x1080" gives "h264". H.264 and HEVC are kept as
        // they are, without loss of quality. Another codec, or an empty summary after a failed
        // probe, leads to the re-encode.
        const QString codec = probed.section(QLatin1Char(' '), 0, 0);
        if (codec == u"h264" || codec == u"hevc") {
            fillPart(downloaded, partFile);
        } else {
            const QStringList encode = encoder(ffmpeg, false, QStringLiteral("16M"), stop);
            const bool device = encode.first() == u"-vaapi_device";
            runProgram(ffmpeg,
                       QStringList{QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error")} +
                           (device ? encode.mid(0, 2) : QStringList()) + QStringList{QStringLiteral("-i"), downloaded} +
                           (device ? encode.mid(2) : encode) + audio,
                       600s, stop);
        }
    }
    // The last point at which a stop prevents the clip from appearing under its final name.
    if (stop.stop_requested()) throw ToolError{QStringLiteral("Остановлено.")};
    // Only over the empty file made for it: a file someone put in either place meanwhile stays.
    if (!reserved.isOurs() || !partFile.isOurs())
        throw ToolError{QStringLiteral("Файл %1 заменён во время скачивания; фрагмент не записан.").arg(output)};
    // Both names are in one folder, so the rename replaces the empty placeholder in a single step
    // and a reader never sees a partly written clip.
    if (::rename(partFile.native().constData(), reserved.native().constData()) != 0)
        throw ToolError{QStringLiteral("Не удалось записать файл %1: %2").arg(output, systemError(errno))};
    // The part name is gone now and the final name holds the finished clip, so neither destructor
    // has anything left to remove.
    partFile.keep();
    reserved.keep();

    // The clip is already in place, so a failed probe only leaves codec and size out of the
    // answer.
    const QString described = [&] {
        try {
            return probeSummary(
                runProgram(ffmpeg, {QStringLiteral("-hide_banner"), QStringLiteral("-i"), output}, 20s, stop, true));
        } catch (const ToolError&) {
            return QString();
        }
    }();
    return QStringLiteral("Готово: ") + output + QStringLiteral("\nФрагмент ") + stamp(clip.start) +
           QStringLiteral("–") + stamp(clip.end) + QStringLiteral(" (") +
           QString::asprintf("%.1f", clip.end - clip.start) + QStringLiteral(" с)") +
           (described.isEmpty() ? QString() : QStringLiteral(" · ") + described) +
           QStringLiteral("\nИсточник для подписи: ") + channel + QStringLiteral(", YouTube — «") + title +
           QStringLiteral("»");
}

// Asks the downloads to stop and waits at most `grace` for them. False means some are still
// running; the destructor would then go on waiting for them. The stop request is final, so a
// download started afterwards gets a token that is already stopped.
bool VideoTools::stopJobs(std::chrono::milliseconds grace) {
    jobsStop_.request_stop();
    std::unique_lock hold(jobsLock_);
    return jobsChanged_.wait_for(hold, grace, [this] { return runningJobs_ == 0; });
}

}  // namespace voxtell::mcp
