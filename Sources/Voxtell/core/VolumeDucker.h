#pragma once

#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QString>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>

namespace voxtell {

struct OutputVolume {
    QString device;  // the output the volume belongs to
    int percent = 0;
};

// The system's output volume. Every call returns at once; the answer comes through the
// future, from whichever thread the implementation answers on.
class SystemVolume {
public:
    virtual ~SystemVolume() = default;
    // The volume of the current default output; none when it cannot be read.
    virtual QFuture<std::optional<OutputVolume>> read() = 0;
    virtual QFuture<std::optional<int>> read(const QString& device) = 0;
    virtual QFuture<bool> set(const QString& device, int percent) = 0;
};

// Turns the output down while a dictation records and puts it back afterwards. The volume
// found before ducking is also kept in a small file, so that a start after a crash can put
// it back (`restoreLeftover`); without that record the volume is not lowered.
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
        int volume = 0;
        int ducked = 0;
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
