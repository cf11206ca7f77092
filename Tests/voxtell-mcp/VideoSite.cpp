/*
 * Builds a small web site out of media generated on the spot and holds the helpers that measure
 * media files. The constructor clears the proxy variables, has ffmpeg encode two clips, reads them
 * into memory and registers them with the server beside the pages that name them by relative
 * address. Whether both encodes succeeded is kept in ready_, which a test checks before it relies
 * on the pages. probeVideo and jpegWidth work without the site and tell what a clip or a frame
 * really contains.
 */
#include "VideoSite.h"

#include "support/TestSupport.h"

#include <QProcess>

namespace voxtell::mcp::test {

namespace {

QByteArray htmlPage(const QByteArray& title, const QByteArray& video) {
    return "<!DOCTYPE html><html><head><title>" + title + "</title></head><body>" + video + "</body></html>";
}

}  // namespace

bool runTool(const QString& program, const QStringList& arguments, QByteArray* output) {
    QProcess p;
    p.start(program, arguments);
    // A program that cannot be started makes the wait return false, so it counts as failed just
    // like a timeout. The exit status is tested before the exit code because the code means
    // nothing after a crash.
    const bool ok = p.waitForFinished(voxtell::test::scaled(180'000)) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (output) *output = p.readAllStandardOutput();
    return ok;
}

QString probeVideo(const QString& path) {
    QByteArray out;
    runTool(QStringLiteral("ffprobe"),
            {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=codec_name,width:format=duration", "-of",
             "default=nw=1:nk=1", path},
            &out);
    // The values arrive one to a line; a run that prints nothing gives an empty string.
    return QString::fromUtf8(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts).join(QLatin1Char(' '));
}

int jpegWidth(const QByteArray& jpeg) {
    if (!jpeg.startsWith("\xff\xd8")) return 0;
    // Walks the segments after the two-byte start marker. The bound keeps the last byte read, i +
    // 8, inside the data.
    for (qsizetype i = 2; i + 9 < jpeg.size();) {
        if (uchar(jpeg[i]) != 0xff) return 0;
        const uchar marker = uchar(jpeg[i + 1]);
        const int length = uchar(jpeg[i + 2]) << 8 | uchar(jpeg[i + 3]);
        // The width follows the marker, the length, one precision byte and a two-byte height:
        // bytes 02 80 give 640.
        if (marker == 0xc0 || marker == 0xc1 || marker == 0xc2) return uchar(jpeg[i + 7]) << 8 | uchar(jpeg[i + 8]);
        // The stored length counts its own two bytes but not the two of the marker, hence the
        // extra 2.
        i += 2 + length;
    }
    return 0;
}

void noProxies() {
    for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
        qunsetenv(name);
}

VideoSite::VideoSite() {
    noProxies();
    const QString dir = voxtell::test::freshFolder(QStringLiteral("video-site"));
    const QString mp4 = dir + "/talk.mp4", webm = dir + "/vp9.webm";
    // The second encode runs only if the first succeeds. At 25 frames a second, -g 25 gives a key
    // frame at least once a second.
    ready_ = runTool("ffmpeg", {"-nostdin", "-loglevel", "error",     "-y",
                                "-f",       "lavfi",     "-i",        "testsrc2=size=640x360:rate=25:duration=20",
                                "-f",       "lavfi",     "-i",        "sine=frequency=440:duration=20",
                                "-c:v",     "libx264",   "-preset",   "ultrafast",
                                "-g",       "25",        "-pix_fmt",  "yuv420p",
                                "-c:a",     "aac",       "-shortest", mp4}) &&
             runTool("ffmpeg", {"-nostdin",  "-loglevel",  "error",     "-y",
                                "-f",        "lavfi",      "-i",        "testsrc2=size=320x180:rate=25:duration=8",
                                "-f",        "lavfi",      "-i",        "sine=frequency=440:duration=8",
                                "-c:v",      "libvpx-vp9", "-deadline", "realtime",
                                "-cpu-used", "8",          "-b:v",      "300k",
                                "-c:a",      "libopus",    "-shortest", webm});
    const QByteArray media = voxtell::test::readFile(mp4);
    server_.put("/talk.mp4", {media, "video/mp4"});
    server_.put("/vp9.webm", {voxtell::test::readFile(webm), "video/webm"});
    server_.put("/slow.mp4", {media, "video/mp4", 2000});
    server_.put("/talk.en.vtt", {"WEBVTT\n\n00:00:01.000 --> 00:00:03.000\nHello &amp; welcome.\n\n"
                                 "00:00:04.000 --> 00:00:06.000\nThis is a <b>test</b> picture.\n\n"
                                 "00:00:12.000 --> 00:00:14.000\nThe end.\n",
                                 "text/vtt"});
    server_.put("/talk.html", {htmlPage("Test card",
                                        "<video controls src=\"talk.mp4\"><track kind=\"subtitles\" srclang=\"en\" "
                                        "src=\"talk.en.vtt\" label=\"English\"></video>"),
                               "text/html; charset=utf-8"});
    server_.put("/vp9.html",
                {htmlPage("Nine", "<video controls src=\"vp9.webm\"></video>"), "text/html; charset=utf-8"});
    server_.put("/slow.html",
                {htmlPage("Slow", "<video controls src=\"slow.mp4\"></video>"), "text/html; charset=utf-8"});
}

}  // namespace voxtell::mcp::test
