#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace voxtell::mcp {

// The pure parts of the video tools: reading their arguments, and turning what yt-dlp says into
// the texts the agent reads. Nothing here runs a program or touches a file.

// The latest time any tool works with (about 115 days): times are clamped into 0…this before
// they are formatted or handed to ffmpeg.
inline constexpr double kMaxSeconds = 1e7;
double clampTime(double seconds);

// Seconds as a clock: "4:05" below an hour, "1:02:03" from it on; cut to whole seconds.
QString stamp(double seconds);

// A time argument: a JSON number, or a text of seconds, of minutes and seconds, or of hours,
// minutes and seconds joined by colons (a comma is a decimal point). Only plain decimals are
// read: no inf, nan, hexadecimal or spaces inside. Nothing for anything else.
std::optional<double> seconds(const QJsonValue& value);

// The video the `url` argument names: an 11-character id becomes the site's watch page under
// `watchBase`; a link must be http or https (a bare host gets https://). Anything else, and
// above all anything that could pass for an option, is refused with the reason.
struct VideoAddress {
    QString address;
    QString error;  // set when refused
};
VideoAddress videoAddress(const QJsonObject& arguments, const QString& watchBase);

// The first `count` characters (code points: a surrogate pair is never split).
QString leftCharacters(const QString& text, qsizetype count);
qsizetype characterCount(const QString& text);

// One subtitle cue: its start in seconds and its text.
struct Cue {
    double start = 0;
    QString text;
};
// WebVTT cues; `automatic` keeps only the last text line of each (the site's automatic captions
// repeat the previous line above the new one), and a cue equal to the one before is dropped.
std::vector<Cue> parseVtt(const QString& text, bool automatic);
// Cues grouped into lines of about ten seconds: "[0:10] text text".
QStringList cueLines(const std::vector<Cue>& cues);

// The fields of yt-dlp's metadata that the tools read, and nothing else: a video's metadata
// with all its formats is a few megabytes, this is a few kilobytes.
QJsonObject keepFieldsRead(const QJsonObject& metadata);

// Which subtitles `youtube_video` fetches: the uploader's in the first candidate language that
// has them, else the automatic ones.
struct SubtitleChoice {
    QString key;
    bool automatic = false;
};
std::optional<SubtitleChoice> chooseSubtitles(const QJsonObject& metadata, const QJsonValue& lang);

// The header, chapters and description of `youtube_video`, each ending with a line feed.
QString videoHeader(const QJsonObject& metadata, const QString& address);
// The text section: cues filtered by `from` and `to`, cut at 60,000 characters.
QString subtitleSection(const std::vector<Cue>& cues, const SubtitleChoice& choice, const QJsonValue& from,
                        const QJsonValue& to);

// `youtube_search`: what to ask yt-dlp for and how to list what it found.
struct SearchRequest {
    QString query;
    int limit = 8;
    std::optional<double> maxMinutes;
    bool verifiedOnly = false;
    int asked() const;  // results to ask for: more when some will be filtered out
};
// Nothing, with `error` set, when the query is missing or empty.
std::optional<SearchRequest> searchRequest(const QJsonObject& arguments, QString* error);
QString searchAnswer(const SearchRequest& request, const QByteArray& ytDlpOutput);
QString viewCount(const QJsonValue& views);

// `youtube_frames`: the moments to grab, at most twelve. `duration` is asked for only when the
// span has no end of its own; it gives nothing when the metadata has no duration.
template <typename F>
std::vector<double> frameTimes(const QJsonObject& arguments, F&& duration);
std::vector<double> frameMoments(const QJsonObject& arguments);  // from `at`; empty when none usable
std::vector<double> spanMoments(double start, double end, int count);
int frameCount(const QJsonValue& count);

// File names of clips: characters no file system likes and control characters become blanks,
// runs of white space one blank, a lone surrogate U+FFFD; at most 60 characters.
QString safeName(const QString& text);
// "A - B [1-23-1-30]"
QString clipStem(const QString& base, double start, double end);
// "h264 1920x1080" from ffmpeg's description of a file; empty when it names no video.
QString probeSummary(const QString& ffmpegErrorOutput);

template <typename F>
std::vector<double> frameTimes(const QJsonObject& arguments, F&& duration) {
    std::vector<double> times = frameMoments(arguments);
    if (!times.empty()) return times;
    double start = seconds(arguments.value(QStringLiteral("from"))).value_or(0);
    const std::optional<double> to = seconds(arguments.value(QStringLiteral("to")));
    double end = 0;
    if (to) {
        end = *to;
    } else {
        end = duration().value_or(60);
        if (start <= 1) start = 1;
    }
    return spanMoments(start, end, frameCount(arguments.value(QStringLiteral("count"))));
}

}  // namespace voxtell::mcp
