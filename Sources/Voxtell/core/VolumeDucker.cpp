#include "core/VolumeDucker.h"

#include "core/DiagnosticsLog.h"
#include "core/Storage.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace voxtell {

VolumeDucker::VolumeDucker(SystemVolume& volume, QString stateFile)
    : volume_(volume), stateFile_(std::move(stateFile)) {}

QString VolumeDucker::defaultStateFile() { return Storage::dataFolder() + QStringLiteral("/volume-ducked.json"); }

void VolumeDucker::writeState(const Saved& saved) {
    const QJsonObject o{{QStringLiteral("device"), saved.device},
                        {QStringLiteral("volume"), saved.volume},
                        {QStringLiteral("ducked"), saved.ducked}};
    Storage::writeAtomically(stateFile_, QJsonDocument(o).toJson());
}

void VolumeDucker::duck(int percent) {
    if (saved_) return;
    const std::optional<OutputVolume> current = volume_.read();
    if (!current) return;
    if (percent >= current->percent) return;
    const Saved saved{current->device, current->percent, percent};
    // The file first: a crash right after the change must still find what to put back.
    writeState(saved);
    saved_ = saved;
    volume_.set(saved.device, percent);
}

void VolumeDucker::restore() {
    if (!saved_) return;
    const Saved saved = *saved_;
    saved_.reset();
    // When the output cannot be set (at logout the sound server may already be gone), the
    // file stays, so that the next start can put the volume back.
    if (volume_.set(saved.device, saved.volume)) QFile::remove(stateFile_);
}

void VolumeDucker::restoreLeftover() {
    QFile file(stateFile_);
    if (!file.open(QIODevice::ReadOnly)) return;
    const QJsonObject o = QJsonDocument::fromJson(file.readAll()).object();
    file.close();
    const QString device = o.value(QStringLiteral("device")).toString();
    const int volume = o.value(QStringLiteral("volume")).toInt(-1);
    const int ducked = o.value(QStringLiteral("ducked")).toInt(-1);
    if (!device.isEmpty() && volume >= 0 && ducked >= 0 && volume_.read(device) == ducked) {
        // As in `restore`: when the level cannot be set, the file stays for the next start.
        if (!volume_.set(device, volume)) {
            Paster::log(QStringLiteral("audio: output volume could not be put back to %1").arg(volume));
            return;
        }
        Paster::log(QStringLiteral("audio: output volume put back to %1 after an unclean exit").arg(volume));
    }
    QFile::remove(stateFile_);
}

}  // namespace voxtell
