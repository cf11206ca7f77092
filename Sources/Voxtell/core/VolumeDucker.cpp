#include "core/VolumeDucker.h"

#include "core/DiagnosticsLog.h"
#include "core/Storage.h"

#include <QEventLoop>
#include <QFile>
#include <QFutureWatcher>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

namespace voxtell {

namespace {

QJsonArray levelsJson(const ChannelLevels& volume) {
    QJsonArray levels;
    for (const quint32 level : volume.levels) levels.append(qint64(level));
    return levels;
}

// The levels of the record: a list of channel levels, or (as the record was first written)
// one whole percent for the loudest channel. None when it is neither.
std::optional<ChannelLevels> levelsOfRecord(const QJsonValue& value) {
    constexpr qint64 kMostLevel = 0x7fffffff;  // the sound server's largest volume
    if (value.isDouble()) {
        const int percent = value.toInt(-1);
        if (percent < 0 || percent > 1000 || double(percent) != value.toDouble()) return std::nullopt;
        return ChannelLevels::uniform(percent, 1);
    }
    if (!value.isArray() || value.toArray().isEmpty()) return std::nullopt;
    ChannelLevels volume;
    for (const QJsonValue& level : value.toArray()) {
        const double d = level.toDouble(-1);
        if (!level.isDouble() || d < 0 || d > double(kMostLevel) || d != std::floor(d)) return std::nullopt;
        volume.levels.append(quint32(d));
    }
    return volume;
}

// The output is still where the duck left it. A record of one percent (the first form) knows
// only the loudest channel.
bool stillDucked(const ChannelLevels& now, const ChannelLevels& ducked) {
    return now == ducked || (ducked.levels.size() == 1 && now.percent() == ducked.percent());
}

}  // namespace

VolumeDucker::VolumeDucker(SystemVolume& volume, QString stateFile, QObject* parent)
    : QObject(parent), volume_(volume), stateFile_(std::move(stateFile)) {}

QString VolumeDucker::defaultStateFile() { return Storage::dataFolder() + QStringLiteral("/volume-ducked.json"); }

bool VolumeDucker::writeState(const Saved& saved) {
    const QJsonObject o{{QStringLiteral("device"), saved.device},
                        {QStringLiteral("volume"), levelsJson(saved.volume)},
                        {QStringLiteral("ducked"), levelsJson(saved.ducked)}};
    return Storage::writeAtomically(stateFile_, QJsonDocument(o).toJson());
}

void VolumeDucker::duck(int percent) { enqueue({Step::Kind::duck, percent}); }

void VolumeDucker::restore() { enqueue({Step::Kind::restore}); }

void VolumeDucker::restoreLeftover() { enqueue({Step::Kind::restoreLeftover}); }

void VolumeDucker::enqueue(Step step) {
    // A recording that stops before its duck had its turn was never ducked.
    if (step.kind == Step::Kind::restore)
        std::erase_if(steps_, [](const Step& s) { return s.kind == Step::Kind::duck; });
    steps_.push_back(step);
    next();
}

void VolumeDucker::next() {
    while (!busy_ && !steps_.empty()) {
        const Step step = steps_.front();
        steps_.pop_front();
        busy_ = true;
        QFuture<void> done = run(step);
        if (done.isFinished()) {
            busy_ = false;
            continue;
        }
        const auto carryOn = [this] {
            busy_ = false;
            next();
        };
        done.then(this, carryOn).onCanceled(this, carryOn);
    }
    if (!busy_ && steps_.empty() && idle_) {
        idle_->finish();
        idle_.reset();
    }
}

QFuture<void> VolumeDucker::settled() const {
    if (!busy_ && steps_.empty()) return QtFuture::makeReadyVoidFuture();
    if (!idle_) {
        idle_ = std::make_shared<QPromise<void>>();
        idle_->start();
    }
    return idle_->future();
}

QFuture<void> VolumeDucker::run(const Step& step) {
    switch (step.kind) {
    case Step::Kind::duck: return runDuck(step.percent);
    case Step::Kind::restore: return runRestore();
    case Step::Kind::restoreLeftover: return runRestoreLeftover();
    }
    return QtFuture::makeReadyVoidFuture();
}

QFuture<void> VolumeDucker::runDuck(int percent) {
    if (saved_) return QtFuture::makeReadyVoidFuture();
    return volume_.read()
        .then(this,
              [this, percent](const std::optional<OutputVolume>& current) -> QFuture<void> {
                  if (!current || percent >= current->volume.percent()) return QtFuture::makeReadyVoidFuture();
                  const Saved saved{current->device, current->volume, current->volume.scaledTo(percent)};
                  // The record first: a crash right after the change must still find what to put
                  // back. Without it the volume is not lowered at all.
                  if (!writeState(saved)) {
                      Paster::log(
                          QStringLiteral("audio: output volume not lowered: %1 could not be written").arg(stateFile_));
                      return QtFuture::makeReadyVoidFuture();
                  }
                  saved_ = saved;
                  return volume_.set(saved.device, saved.ducked).then([](bool) {});
              })
        .unwrap();
}

QFuture<void> VolumeDucker::runRestore() {
    if (!saved_) return QtFuture::makeReadyVoidFuture();
    const Saved saved = *saved_;
    saved_.reset();
    // When the output cannot be set (at logout the sound server may already be gone), the
    // file stays, so that the next start can put the volume back. The file is removed where
    // the answer arrives, so that this happens at quit too.
    return volume_.set(saved.device, saved.volume).then([file = stateFile_](bool done) {
        if (done) QFile::remove(file);
    });
}

QFuture<void> VolumeDucker::runRestoreLeftover() {
    // Only a regular file is read: a pipe in its place would hold up the start.
    const auto bytes = Storage::readStoreFile(stateFile_);
    if (!bytes) return QtFuture::makeReadyVoidFuture();
    const QJsonObject o = QJsonDocument::fromJson(*bytes).object();
    const QString device = o.value(QStringLiteral("device")).toString();
    const std::optional<ChannelLevels> volume = levelsOfRecord(o.value(QStringLiteral("volume")));
    const std::optional<ChannelLevels> ducked = levelsOfRecord(o.value(QStringLiteral("ducked")));
    if (device.isEmpty() || !volume || !ducked) {
        QFile::remove(stateFile_);
        return QtFuture::makeReadyVoidFuture();
    }
    return volume_.read(device)
        .then(this,
              [this, device, volume = *volume, ducked = *ducked](std::optional<ChannelLevels> now) -> QFuture<void> {
                  if (!now || !stillDucked(*now, ducked)) {
                      QFile::remove(stateFile_);
                      return QtFuture::makeReadyVoidFuture();
                  }
                  // As in `restore`: when the level cannot be set, the file stays for the next start.
                  const int percent = volume.percent();
                  return volume_.set(device, volume).then([file = stateFile_, percent](bool done) {
                      if (!done) {
                          Paster::log(QStringLiteral("audio: output volume could not be put back to %1").arg(percent));
                          return;
                      }
                      Paster::log(
                          QStringLiteral("audio: output volume put back to %1 after an unclean exit").arg(percent));
                      QFile::remove(file);
                  });
              })
        .unwrap();
}

void VolumeDucker::restoreBeforeExit(std::chrono::milliseconds limit) {
    restore();
    QFuture<void> done = settled();
    if (done.isFinished()) return;
    QEventLoop loop;
    QFutureWatcher<void> watcher;
    connect(&watcher, &QFutureWatcher<void>::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(done);
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    if (!done.isFinished()) loop.exec();
}

}  // namespace voxtell
