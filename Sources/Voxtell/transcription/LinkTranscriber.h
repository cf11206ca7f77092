#pragma once

#include "recognition/RecognitionTypes.h"
#include "transcription/Downloader.h"
#include "transcription/TranscribeGate.h"

#include <QFuture>
#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace voxtell {

class Library;
class Transcriber;

// Where a link job stands.
struct LinkStage {
    enum class Kind { idle, installingTool, fetching, downloading, queued, transcribing, done, failed };
    Kind kind = Kind::idle;
    double fraction = 0;  // downloading: 0…1
    QString message;      // failed: the text shown to the user

    static LinkStage downloading(double fraction) { return {Kind::downloading, fraction, {}}; }
    static LinkStage failed(QString message) { return {Kind::failed, 0, std::move(message)}; }
    // Working: installingTool, fetching, downloading, queued or transcribing.
    bool busy() const;
    bool operator==(const LinkStage&) const = default;
};

// What a link job works with: the one transcription gate, the library that receives the text,
// the recogniser for downloaded audio, and where the downloader is found.
struct LinkServices {
    using Recognize = std::function<QFuture<Outcome<TimedTranscript>>(
        const QString& path, std::optional<QString> language, std::function<void(double)> onProgress)>;

    TranscribeGate* gate = nullptr;
    Library* library = nullptr;
    Recognize recognize;  // finishes on the main thread
    DownloaderTools tools;
    QString tempFolder;  // where work folders go; empty: the system's temporary folder

    // `recognize` through the application's recogniser (its file chain).
    static Recognize through(Transcriber& transcriber);
};

// One web video link turned into text: the uploader's subtitles when there are some (nothing
// downloaded, nothing recognised), else the audio track downloaded with yt-dlp and recognised
// behind the transcription gate. The text goes through the dictionary into `result` and a
// history entry of source `link`. Main thread.
//
// Every start is a run with a number of its own, a private work folder and its own tool
// runner; `cancel` ends the run's program (and all it started), takes it out of the gate's
// line and drops everything the run still reports. The work folder goes when the run's
// program and recognition are over, whatever the outcome.
class LinkTranscriber : public QObject {
    Q_OBJECT

public:
    explicit LinkTranscriber(LinkServices services, QObject* parent = nullptr);
    ~LinkTranscriber() override;

    const LinkStage& stage() const { return stage_; }
    const std::optional<QString>& title() const { return title_; }
    const std::optional<QString>& result() const { return result_; }
    bool usedSubtitles() const { return usedSubtitles_; }
    const std::vector<TimedSegment>& segments() const { return segments_; }
    // Recognition progress: negative while the model loads, else 0 up to 0.99.
    std::optional<double> progress() const { return progress_; }
    QUuid id() const { return id_; }

    // Begins a run for the link (trimmed; nothing for an empty one or while busy). `language`
    // is a speech-language code, none for automatic; `preferAuthorSubs` tries the uploader's
    // subtitles first. A link that is not http(s) fails at once, and nothing is run.
    void start(const QString& url, std::optional<QString> language, bool preferAuthorSubs);
    // Stops the job at any point; the stage becomes idle.
    void cancel();

    // Work folders and runs still winding down after a cancel (tests wait for none).
    int pendingRuns() const;

Q_SIGNALS:
    // Any published field changed.
    void changed();

private:
    struct Run;

    void askVersion(Run* run);
    void fetchSubtitles(Run* run);
    void subtitlesDone(Run* run, bool ok);
    void downloadAudio(Run* run);
    void audioDone(Run* run, const QString& errorOutput, bool ok);
    void recognise(Run* run);
    void recognised(Run* run, Outcome<TimedTranscript> outcome);
    void finish(Run* run, const QString& text, double duration);
    void fail(Run* run, const QString& message);
    bool current(const Run* run) const;
    void retire(std::unique_ptr<Run> run);
    void sweep();
    void setStage(LinkStage stage);

    LinkServices services_;
    QUuid id_ = QUuid::createUuid();
    LinkStage stage_;
    std::optional<QString> title_;
    std::optional<QString> result_;
    bool usedSubtitles_ = false;
    std::vector<TimedSegment> segments_;
    std::optional<double> progress_;

    quint64 runs_ = 0;
    std::unique_ptr<Run> run_;
    // Ended runs whose program or recognition has not returned yet.
    std::vector<std::unique_ptr<Run>> retired_;
};

}  // namespace voxtell
