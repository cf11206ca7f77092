#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace voxtell {

// A sound in signed 16-bit little-endian PCM.
struct SoundClip {
    int sampleRate = 0;
    int channels = 0;
    QByteArray pcm16;

    double duration_s() const;
    // Reads a RIFF/WAVE file of 16-bit PCM, channels interleaved as stored; none for anything
    // else or for a file cut short.
    static std::optional<SoundClip> fromWav(const QByteArray& bytes);
};

// Whether one play still sounds: from its start until its stream has drained (or failed to
// play). Any thread.
class PlayWatch {
public:
    bool playing() const { return playing_.load(); }
    void ended() { playing_.store(false); }

private:
    std::atomic<bool> playing_{true};
};

// Plays clips on the sound server; each call is its own stream, so plays overlap.
class SoundOutput {
public:
    virtual ~SoundOutput() = default;
    virtual void start(std::shared_ptr<const SoundClip> clip, double volume) = 0;
    // Plays as `start` does and ends `watch` once the stream has drained. An output that
    // cannot tell ends it at once.
    virtual void startWatched(std::shared_ptr<const SoundClip> clip, double volume, std::shared_ptr<PlayWatch> watch) {
        start(std::move(clip), volume);
        if (watch) watch->ended();
    }
};

// The cues by name ("Tink", "Pop", "Basso", "Glass"). Callers decide whether to play
// (`soundsOn`) and how loud (`soundVolume`).
class Sounds : public QObject {
    Q_OBJECT
public:
    using Library = std::function<std::shared_ptr<const SoundClip>(const QString& name)>;

    Sounds(SoundOutput& output, Library library, QObject* parent = nullptr);

    // Unknown names play nothing. Main thread.
    void playCue(const QString& name, double volume);
    // Plays started and not yet 0.3 s past their end.
    int playingCount() const { return int(playing_.size()); }

Q_SIGNALS:
    // A cue starts playing for `seconds` (a meeting recording blanks it from what it records).
    void cueStarted(double seconds);

private:
    SoundOutput& output_;
    Library library_;
    QList<std::shared_ptr<const SoundClip>> playing_;
    quint64 next_ = 0;
    QList<quint64> ids_;
};

}  // namespace voxtell
