/*
 * Builds the command lines for two yt-dlp runs, one for subtitles and one for audio, and
 * interprets what comes back: marked output lines, files in the work folder and their extensions.
 * Nothing here starts a process; the functions keep no state between calls, and the two argument
 * builders share one set of opening options. The file name template and language patterns of the
 * subtitle run are also what the file picker relies on, so they have to change together.
 */
#include "transcription/Downloader.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QLocale>
#include <QSet>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace voxtell::Downloader {

namespace {

// Options every run starts with: no user or system configuration (a download archive there
// made a second run "succeed" without a file), and only the first video of a page.
QStringList commonArguments(const std::optional<QString>& qjs) {
    return jsArgs(qjs) + QStringList{QStringLiteral("--ignore-config"), QStringLiteral("--no-playlist"),
                                     QStringLiteral("--playlist-items"), QStringLiteral("1")};
}

// Parses with the C locale, so the decimal sign is a dot whatever the user's locale. The
// finiteness test is needed because "inf" and "nan" parse successfully; they become 0, like text
// that is no number.
double number(QStringView text) {
    bool ok = false;
    const double value = QLocale::c().toDouble(text.trimmed(), &ok);
    return ok && std::isfinite(value) ? value : 0;
}

}  // namespace

QStringList jsArgs(const std::optional<QString>& qjs) {
    if (!qjs) return {};
    // An absolute path keeps its meaning if the downloader runs in another working folder.
    return {QStringLiteral("--js-runtimes"), QStringLiteral("quickjs:") + QFileInfo(*qjs).absoluteFilePath()};
}

QString subtitleLanguages(const std::optional<QString>& language) {
    if (!language || language->isEmpty()) return QStringLiteral("ru.*,en.*,uk.*");
    // For "en" this gives "en.*,en", which covers both "en-US" and plain "en". The string serves
    // yt-dlp as an option and pickSubtitleFile as a list of regular expressions, so it must stay
    // valid for both.
    return *language + QStringLiteral(".*,") + *language;
}

QStringList subtitleArguments(const std::optional<QString>& qjs, const std::optional<QString>& language,
                              const QString& link) {
    // In yt-dlp "--print" implies a simulated run, so "--no-simulate" is what lets the subtitles
    // be written. The output template has no language in it: yt-dlp inserts the code before the
    // extension, giving "subs.en.vtt". The "--" ends the options, so the link cannot be read as
    // one.
    return commonArguments(qjs) + QStringList{QStringLiteral("--skip-download"),
                                              QStringLiteral("--write-subs"),
                                              QStringLiteral("--no-write-auto-subs"),
                                              QStringLiteral("--sub-langs"),
                                              subtitleLanguages(language),
                                              QStringLiteral("--sub-format"),
                                              QStringLiteral("vtt"),
                                              QStringLiteral("--print"),
                                              QStringLiteral("TITLE %(title)s"),
                                              QStringLiteral("--no-simulate"),
                                              QStringLiteral("-o"),
                                              QStringLiteral("subs.%(ext)s"),
                                              QStringLiteral("--"),
                                              link};
}

QStringList audioArguments(const std::optional<QString>& qjs, const QString& link) {
    // "--print" also silences yt-dlp, hence the explicit "--progress"; "--newline" puts each
    // update on a line of its own instead of rewriting one. The words before the values tell the
    // printed lines apart. FILE is printed after the final move, when the path is the one the file
    // keeps.
    return commonArguments(qjs) + QStringList{QStringLiteral("-f"),
                                              QString::fromLatin1(kAudioFormat),
                                              QStringLiteral("--no-simulate"),
                                              QStringLiteral("--newline"),
                                              QStringLiteral("--progress"),
                                              QStringLiteral("--progress-template"),
                                              QStringLiteral("download:PROGRESS %(progress._percent_str)s"),
                                              QStringLiteral("--print"),
                                              QStringLiteral("before_dl:TITLE %(title)s"),
                                              QStringLiteral("--print"),
                                              QStringLiteral("before_dl:DURATION %(duration)s"),
                                              QStringLiteral("--print"),
                                              QStringLiteral("after_move:FILE %(filepath)s"),
                                              QStringLiteral("-o"),
                                              QStringLiteral("%(id)s.%(ext)s"),
                                              QStringLiteral("--"),
                                              link};
}

double progressFraction(QStringView rest) {
    QString text = rest.toString();
    text.remove(QLatin1Char('%'));
    // " 42.5" gives 0.425; a value above 100 is held at 1 and a negative one at 0.
    return std::clamp(number(text) / 100.0, 0.0, 1.0);
}

double durationSeconds(QStringView rest) { return std::max(0.0, number(rest)); }

std::optional<QString> pickSubtitleFile(const QString& folder, const std::optional<QString>& language) {
    const QDir dir(folder);
    // Sorting by name makes the choice repeatable when several files fit one pattern.
    QStringList names = dir.entryList({QStringLiteral("*.vtt")}, QDir::Files | QDir::Hidden, QDir::Name);
    names.erase(std::remove_if(names.begin(), names.end(),
                               [&](const QString& name) {
                                   const QFileInfo info(dir.filePath(name));
                                   // isFile() follows links, so a link to a regular file would
                                   // pass without the separate link test.
                                   return info.isSymLink() || !info.isFile();
                               }),
                names.end());
    // "subs.<lang>.vtt": the language is what lies between the first and the last dot.
    auto codeOf = [](const QString& name) {
        // "subs.en-US.vtt" gives "en-US"; in "subs.vtt" both searches find the same dot, and the
        // code is empty.
        const qsizetype first = name.indexOf(QLatin1Char('.'));
        const qsizetype last = name.lastIndexOf(QLatin1Char('.'));
        return first < last ? name.mid(first + 1, last - first - 1) : QString();
    };
    // Patterns form the outer loop so that language order outranks name order: with automatic,
    // "subs.ru.vtt" wins over "subs.en.vtt" although it sorts later.
    for (const QString& pattern : subtitleLanguages(language).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QRegularExpression re(QRegularExpression::anchoredPattern(pattern));
        if (!re.isValid()) continue;
        for (const QString& name : names) {
            if (re.match(codeOf(name)).hasMatch()) return dir.filePath(name);
        }
    }
    // When no language matches, the first subtitle file by name is still used; none is returned
    // only if the folder has no suitable file.
    if (names.isEmpty()) return std::nullopt;
    return dir.filePath(names.first());
}

bool liesInside(const QString& path, const QString& folder) {
    const QFileInfo info(path);
    if (!info.isFile()) return false;
    const QString file = info.canonicalFilePath();
    const QString root = QFileInfo(folder).canonicalFilePath();
    // The added slash keeps "/tmp/work2/a" from counting as inside "/tmp/work". An unresolvable
    // folder gives an empty root, which without its test would match every absolute path.
    return !file.isEmpty() && !root.isEmpty() && file.startsWith(root + QLatin1Char('/'));
}

std::optional<QString> httpLink(QStringView piece) {
    QString text = piece.trimmed().toString();
    if (text.isEmpty() || text.startsWith(QLatin1Char('-'))) return std::nullopt;
    // A scheme is letters, digits, "+", "-" and "." before a colon; "host:8080" is a port.
    static const QRegularExpression scheme(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*):(?!\\d+(?:[/?#]|$))"));
    const QRegularExpressionMatch m = scheme.match(text);
    if (!m.hasMatch()) {
        text.prepend(QStringLiteral("https://"));
    } else {
        const QString name = m.captured(1).toLower();
        if (name != QLatin1StringView("http") && name != QLatin1StringView("https")) return std::nullopt;
    }
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
    const QString s = url.scheme().toLower();
    if (s != QLatin1StringView("http") && s != QLatin1StringView("https")) return std::nullopt;
    // The result is percent-encoded, so it can differ from the text that was pasted.
    return url.toString(QUrl::FullyEncoded);
}

bool isReadableAudio(const QString& path) {
    // The media loader hands every one of these to ffmpeg.
    static const QSet<QString> extensions = {
        QStringLiteral("m4a"),  QStringLiteral("mp4"),  QStringLiteral("mp3"),  QStringLiteral("wav"),
        QStringLiteral("aac"),  QStringLiteral("mov"),  QStringLiteral("m4v"),  QStringLiteral("caf"),
        QStringLiteral("aiff"), QStringLiteral("aif"),  QStringLiteral("flac"), QStringLiteral("webm"),
        QStringLiteral("weba"), QStringLiteral("opus"), QStringLiteral("ogg"),  QStringLiteral("oga"),
        QStringLiteral("mka"),  QStringLiteral("mkv"),  QStringLiteral("m4b"),  QStringLiteral("3gp"),
        QStringLiteral("wma"),  QStringLiteral("avi"),  QStringLiteral("flv"),  QStringLiteral("ts"),
        QStringLiteral("mpeg"), QStringLiteral("mpg"),  QStringLiteral("mp2"),  QStringLiteral("amr"),
    };
    // Judged by name alone, without opening the file: "talk.final.MP4" counts as "mp4", and a name
    // without an extension is refused.
    return extensions.contains(QFileInfo(path).suffix().toLower());
}

}  // namespace voxtell::Downloader
