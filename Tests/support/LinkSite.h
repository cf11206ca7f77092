#pragma once

// A local web site of video pages and media for the video-link tests, and a stand-in in front
// of Debian's yt-dlp that notes every run before handing it on.
#include "core/Library.h"
#include "core/Preferences.h"
#include "recognition/Transcriber.h"
#include "recognition/WhisperModels.h"
#include "recognition/Fakes.h"
#include "support/RecordingHttpServer.h"
#include "support/TestSupport.h"
#include "transcription/LinkTranscriber.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <memory>

namespace voxtell::test {

inline bool runTool(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(voxtell::test::scaled(120'000)) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Spoken English as WAV, then as AAC in M4A and Opus in WebM.
struct LinkMedia {
    LinkMedia() {
        const QString dir = freshFolder("media");
        const QString wav = dir + "/talk.wav";
        ok = runTool("espeak-ng", {"-v", "en", "-w", wav, "Hello, this is a test of the link transcription."}) &&
             runTool("ffmpeg", {"-nostdin", "-loglevel", "error", "-y", "-i", wav, "-c:a", "aac", dir + "/talk.m4a"}) &&
             runTool("ffmpeg",
                     {"-nostdin", "-loglevel", "error", "-y", "-i", wav, "-c:a", "libopus", dir + "/talk.webm"});
        m4a = readFile(dir + "/talk.m4a");
        webm = readFile(dir + "/talk.webm");
    }
    bool ok = false;
    QByteArray m4a, webm;
};

struct LinkSite {
    RecordingHttpServer server;
    QString tool = freshFolder("tool");
    QString ytDlp = tool + "/yt-dlp";

    explicit LinkSite(const LinkMedia& media) {
        // The local server is reached directly, whatever proxy the machine names.
        for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
            qunsetenv(name);
        using R = RecordingHttpServer::Response;
        server.files.insert("/page.html", R{200,
                                            "<!DOCTYPE html><html><head><title>Лекция о звуке</title></head><body>"
                                            "<video controls src=\"talk.m4a\"><track kind=\"subtitles\" srclang=\"ru\" "
                                            "src=\"talk.ru.vtt\" label=\"Русский\"></video></body></html>",
                                            "text/html; charset=utf-8"});
        server.files.insert("/talk.ru.vtt", R{200,
                                              "WEBVTT\r\n\r\n00:00.000 --> 00:02.000\r\nПривет, мир.\r\n\r\n"
                                              "00:02.000 --> 00:04.000\r\nЭто проверка.\r\n",
                                              "text/vtt; charset=utf-8"});
        // The same talk with English subtitles, which a job asks for with the language "en".
        server.files.insert("/lecture.html",
                            R{200,
                              "<!DOCTYPE html><html><head><title>Lecture</title></head><body>"
                              "<video controls src=\"talk.m4a\"><track kind=\"subtitles\" srclang=\"en\" "
                              "src=\"talk.en.vtt\" label=\"English\"></video></body></html>",
                              "text/html; charset=utf-8"});
        server.files.insert("/talk.en.vtt", R{200,
                                              "WEBVTT\r\n\r\n00:00.000 --> 00:02.000\r\nHello, world.\r\n\r\n"
                                              "00:02.000 --> 00:04.000\r\nThis is a test.\r\n",
                                              "text/vtt; charset=utf-8"});
        server.files.insert("/two.html",
                            R{200,
                              "<!DOCTYPE html><html><head><title>Два</title></head><body>"
                              "<video controls src=\"talk.m4a\"></video><video controls src=\"talk.webm\"></video>"
                              "</body></html>",
                              "text/html; charset=utf-8"});
        server.files.insert("/talk.m4a", R{200, media.m4a, "audio/mp4"});
        server.files.insert("/talk.webm", R{200, media.webm, "audio/webm"});
        server.files.insert("/gone.m4a", R{404, "<html>gone</html>", "text/html"});
        server.files.insert("/locked.m4a", R{403, "<html>no</html>", "text/html"});
        server.files.insert("/slow.m4a", R{200, QByteArray(20'000'000, '\0'), "audio/mp4", 2000, 100});

        writeFile(ytDlp, "#!/bin/sh\n[ \"$1\" = --version ] && exec /usr/bin/yt-dlp --version\n"
                         "printf '%s\\n' \"$@\" >> '" +
                             tool.toUtf8() + "/calls'\necho == >> '" + tool.toUtf8() +
                             "/calls'\nexec /usr/bin/yt-dlp \"$@\"\n");
        QFile::setPermissions(ytDlp, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        // A user's own configuration, which must not change what a link run does: with a
        // download archive, a second run of one link would "succeed" without a file.
        writeFile(home() + "/.config/yt-dlp/config", "--download-archive " + tool.toUtf8() + "/archive.txt\n");
    }

    // A link job's services with this site's downloader and the recogniser.
    LinkServices services(TranscribeGate& gate, Library& library, Transcriber& transcriber, const QString& temp) const {
        LinkServices s;
        s.gate = &gate;
        s.library = &library;
        s.recognize = LinkServices::through(transcriber);
        s.tools.ytDlp = {{ytDlp, false}};
        s.tempFolder = temp;
        return s;
    }

    QString url(const char* path) const { return server.baseUrl() + QString::fromLatin1(path); }
    // The arguments of every run so far, one entry per run (the question for its version left out).
    QStringList calls() const { return QString::fromUtf8(readFile(tool + "/calls")).split("==\n", Qt::SkipEmptyParts); }
};

// The recogniser on the generated Whisper model, where it looks for the chosen one.
inline std::unique_ptr<Transcriber> generatedModelTranscriber(Preferences& prefs, const QString& modelFile) {
    const QString id = QStringLiteral("openai_whisper-base");
    TranscriberOptions o;
    o.downloadBase = freshFolder("models");
    const QString folder = WhisperModels::folder(o.downloadBase, id);
    if (!QDir().mkpath(folder) || !QFile::copy(modelFile, folder + "/ggml.bin")) return nullptr;
    writeFile(folder + "/config.json", R"({"file":"ggml.bin"})");
    // The random-weight model speaks noise that the real phantom filter rightly drops.
    o.seams.phantomFilter = std::make_shared<FakePhantomFilter>();
    prefs.set(QStringLiteral("model"), id);
    return std::make_unique<Transcriber>(prefs, std::move(o));
}

// What the distribution's yt-dlp says of its version.
inline QString distributionYtDlpVersion() {
    QProcess ask;
    ask.start(QStringLiteral("/usr/bin/yt-dlp"), {QStringLiteral("--version")});
    ask.waitForFinished(scaled(30'000));
    return QString::fromUtf8(ask.readAllStandardOutput()).trimmed();
}

// True once no process runs whose command line matches the pattern (pgrep -f).
inline bool noProcessLike(const QString& pattern) {
    QProcess pgrep;
    pgrep.start("pgrep", {"-f", "--", pattern});
    pgrep.waitForFinished();
    return pgrep.exitCode() == 1;
}

}  // namespace voxtell::test
