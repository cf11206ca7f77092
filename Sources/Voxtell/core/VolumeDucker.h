#pragma once

#include <QString>

#include <optional>

namespace voxtell {

struct OutputVolume {
    QString device;  // the output the volume belongs to
    int percent = 0;
};

// The system's output volume.
class SystemVolume {
public:
    virtual ~SystemVolume() = default;
    // The volume of the current default output; none when it cannot be read.
    virtual std::optional<OutputVolume> read() = 0;
    virtual std::optional<int> read(const QString& device) = 0;
    virtual bool set(const QString& device, int percent) = 0;
};

// Turns the output down while a dictation records and puts it back afterwards. The volume
// found before ducking is also kept in a small file, so that a start after a crash can put
// it back (`restoreLeftover`). Main thread.
class VolumeDucker {
public:
    VolumeDucker(SystemVolume& volume, QString stateFile);

    // "volume-ducked.json" in the data folder: it outlives a crash, a logout and a reboot,
    // as the sound server's own memory of the lowered volume does.
    static QString defaultStateFile();

    // Lowers to `percent` when that is below the current volume; a second call while ducked
    // changes nothing.
    void duck(int percent);
    void restore();
    bool isDucked() const { return saved_.has_value(); }

    // After a crash while ducked: puts the volume back when the output is still at the
    // ducked level (a level the user chose since stays), then forgets the file.
    void restoreLeftover();

private:
    struct Saved {
        QString device;
        int volume = 0;
        int ducked = 0;
    };
    void writeState(const Saved& saved);

    SystemVolume& volume_;
    QString stateFile_;
    std::optional<Saved> saved_;
};

}  // namespace voxtell
