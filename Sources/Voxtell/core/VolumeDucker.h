#pragma once

#include <QFuture>
#include <QList>
#include <QObject>
#include <QPromise>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <memory>
#include <optional>

namespace voxtell {

// An output's volume: one level per channel, in the sound server's own unit (`kNormal` is
// 100 %), so that the balance between the channels is kept exactly. Header-only: the sound
// module builds it too.
struct ChannelLevels {
    static constexpr quint32 kNormal = 0x10000;
    QList<quint32> levels;

    // The loudest channel, in whole percent.
    int percent() const {
        const quint32 loudest = levels.isEmpty() ? 0 : *std::max_element(levels.cbegin(), levels.cend());
        return int(std::lround(double(loudest) * 100.0 / kNormal));
    }
    // Every channel by one factor, so that the loudest is at `percent`: the balance stays.
    ChannelLevels scaledTo(int percent) const {
        const double target = double(percent) * kNormal / 100.0;
        const quint32 loudest = levels.isEmpty() ? 0 : *std::max_element(levels.cbegin(), levels.cend());
        ChannelLevels scaled;
        for (const quint32 level : levels)
            scaled.levels.append(quint32(std::lround(loudest == 0 ? target : double(level) * target / loudest)));
        return scaled;
    }
    // The same level on every one of `channels` channels.
    static ChannelLevels uniform(int percent, int channels) {
        ChannelLevels all;
        for (int i = 0; i < channels; ++i) all.levels.append(quint32(std::lround(double(percent) * kNormal / 100.0)));
        return all;
    }
    bool operator==(const ChannelLevels&) const = default;
};

struct OutputVolume {
    QString device;  // the output the volume belongs to
    ChannelLevels volume;
};

// The system's output volume. Every call returns at once; the answer comes through the
// future, from whichever thread the implementation answers on.
class SystemVolume {
public:
    virtual ~SystemVolume() = default;
    // The volume of the current default output; none when it cannot be read.
    virtual QFuture<std::optional<OutputVolume>> read() = 0;
    virtual QFuture<std::optional<ChannelLevels>> read(const QString& device) = 0;
    // Sets each channel to its level; a list that does not match the output's channels sets
    // every channel to its loudest level.
    virtual QFuture<bool> set(const QString& device, const ChannelLevels& volume) = 0;
};

// Turns the output down while a dictation records and puts it back afterwards: every channel
// by one factor, and back to exactly the levels found, so that a balance between the channels
// survives. The volume found before ducking is also kept in a small file, so that a start
// after a crash can put it back (`restoreLeftover`); without that record the volume is not
// lowered.
//
// Main thread. The calls return at once; the changes they ask for are carried out one after
// another, in the order asked, as the output answers.
class VolumeDucker : public QObject {
    Q_OBJECT
public:
    VolumeDucker(SystemVolume& volume, QString stateFile, QObject* parent = nullptr);

    // "volume-ducked.json" in the data folder: it outlives a crash, a logout and a reboot,
    // as the sound server's own memory of the lowered volume does.
    static QString defaultStateFile();

    // Lowers to `percent` when that is below the current volume; a second call while ducked
    // changes nothing. A duck still waiting for its turn is dropped by a `restore`.
    void duck(int percent);
    void restore();
    // Ducked: the volume was lowered and not yet put back.
    bool isDucked() const { return saved_.has_value(); }

    // After a crash while ducked: puts the volume back when the output is still at the
    // ducked level (a level the user chose since stays), then forgets the file.
    void restoreLeftover();

    // At quit: `restore`, then runs the event loop until the output has answered every change
    // asked for (at most `limit`), since nothing would carry them out after the program ends.
    void restoreBeforeExit(std::chrono::milliseconds limit);

    // Finished once every change asked for so far has been carried out.
    QFuture<void> settled() const;

private:
    struct Saved {
        QString device;
        ChannelLevels volume;
        ChannelLevels ducked;
    };
    struct Step {
        enum class Kind { duck, restore, restoreLeftover } kind;
        int percent = 0;
    };
    void enqueue(Step step);
    void next();
    QFuture<void> run(const Step& step);
    QFuture<void> runDuck(int percent);
    QFuture<void> runRestore();
    QFuture<void> runRestoreLeftover();
    bool writeState(const Saved& saved);

    SystemVolume& volume_;
    QString stateFile_;
    std::optional<Saved> saved_;
    std::deque<Step> steps_;                        // waiting for their turn
    bool busy_ = false;                             // a step is under way
    mutable std::shared_ptr<QPromise<void>> idle_;  // finished when no step is left
};

}  // namespace voxtell
