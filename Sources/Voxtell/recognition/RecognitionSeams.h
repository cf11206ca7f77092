#pragma once

// The services recognition takes from the audio subsystem and from the Russian model. Each is
// a small interface bound once, in RecognitionSeams.cpp (`RecognitionSeams::standard`), so the
// application's real implementations are wired in one place and tests pass fakes.

#include "recognition/AudioFileLoader.h"
#include "recognition/RecognitionTypes.h"

#include <QFuture>
#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace voxtell {

class Preferences;

// Media files: turning a path into something the recogniser can read, and reading it.
class AudioFiles {
public:
    virtual ~AudioFiles() = default;
    // A path of a file that `loadSamples` can read (a converted copy for other media).
    // Called on the main thread; may finish later.
    virtual QFuture<Outcome<QString>> playablePath(const QString& path) = 0;
    // 16 kHz samples of the whole file with all channels summed. Any thread.
    virtual Outcome<std::vector<float>> loadSamples(const QString& path) = 0;
    // The caller is done with a path from `playablePath`, read or not: a converted copy goes.
    virtual void release(const QString& path) = 0;
    // Length in seconds as the file's header says it; none when it cannot be opened.
    virtual std::optional<double> duration(const QString& path) = 0;
};

// Removes phantom phrases from recognised text.
class PhantomFilter {
public:
    virtual ~PhantomFilter() = default;
    // The text of the results with untrustworthy segments dropped and phantom phrases removed.
    virtual QString text(const std::vector<WhisperResult>& results) = 0;
    // Phantom phrases removed from one text.
    virtual QString clean(const QString& text) = 0;
};

// The window loudness used to find pauses for voice-activity chunking.
class SpeechGate {
public:
    virtual ~SpeechGate() = default;
    // Root mean square of each consecutive window of `windowSamples` samples (the last,
    // shorter window included).
    virtual std::vector<float> windowRMS(std::span<const float> samples, int windowSamples) = 0;
};

// The local Russian model, as far as routing, dictation and the menu need it. Main thread.
class RussianModel : public QObject {
    Q_OBJECT
public:
    struct Result {
        QString text;
        std::vector<TimedWord> words;
    };
    virtual ~RussianModel() = default;
    virtual bool enabled() const = 0;  // the user switched it on
    // Downloads and loads the model unless it is already downloading, loading or ready.
    virtual void prepare() = 0;
    virtual ModelStatus status() const = 0;
    virtual bool hasRecognizer() const = 0;
    // Recognises samples off the main thread; the future finishes on any thread.
    virtual QFuture<Outcome<Result>> transcribe(std::vector<float> samples) = 0;
    virtual QString tidy(const QString& text) const = 0;
    virtual std::vector<TimedSegment> segments(const std::vector<TimedWord>& words) const = 0;

Q_SIGNALS:
    void statusChanged();
};

struct RecognitionSeams {
    std::shared_ptr<AudioFiles> audioFiles;
    std::shared_ptr<PhantomFilter> phantomFilter;
    std::shared_ptr<SpeechGate> speechGate;
    std::shared_ptr<RussianModel> russianModel;

    // The application's bindings. The Russian model is one object per call: the program makes
    // one set and hands it to everything that recognises or shows the model.
    static RecognitionSeams standard(Preferences& prefs);
};

// Media files through the audio subsystem: anything but a 16 kHz WAV is converted by ffmpeg
// into a private temporary copy, which is kept until its samples have been read or the
// request gives it up.
class MediaAudioFiles : public AudioFiles {
public:
    QFuture<Outcome<QString>> playablePath(const QString& path) override;
    Outcome<std::vector<float>> loadSamples(const QString& path) override;
    void release(const QString& path) override;
    std::optional<double> duration(const QString& path) override;

private:
    // Converted copies not yet read. Shared with conversions still running, which may finish
    // after this object is gone.
    struct Held {
        std::mutex lock;
        std::map<QString, std::shared_ptr<PlayableAudio>> copies;
    };
    std::shared_ptr<Held> held_ = std::make_shared<Held>();
};

// The hallucination filter of the audio subsystem.
class HallucinationPhantomFilter : public PhantomFilter {
public:
    QString text(const std::vector<WhisperResult>& results) override;
    QString clean(const QString& text) override;
};

// Plain root mean square per window; the last, shorter window counts too. (The speech gates
// of the audio subsystem judge fixed 20 ms windows at 16 kHz, which chunking cannot use.)
class PlainSpeechGate : public SpeechGate {
public:
    std::vector<float> windowRMS(std::span<const float> samples, int windowSamples) override;
};

}  // namespace voxtell
