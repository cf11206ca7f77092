#pragma once

#include "Snapshots.h"

#include <QDateTime>
#include <QImage>
#include <QList>
#include <QString>

#include <cstdint>
#include <memory>

namespace voxtell {
struct ThemePalette;
}

namespace voxtell::selftest {

// The sample level bars of the promotional pills: one generator for all of them, so the pills
// differ from one another and are the same in every run. Single precision throughout.
class PromoLevels {
public:
    static constexpr int kCount = 28;
    // π as the single-precision constant the levels were first made with (one unit in the last
    // place below the nearest float to π).
    static constexpr float kPi = 3.1415925f;

    // The next pill's 28 levels, each in [0.12, 1].
    QList<float> next();

private:
    std::uint64_t state_ = 7;
};

// The five jobs the promotional video and files page shows: two done, one at 47 %, two
// queued. They exist only in memory.
QList<std::shared_ptr<FileJob>> promoSampleJobs();

// The images a promotional run writes, in order: six pages, six recording pills, the
// recognising pill and the live-text bubble.
QStringList promoImageNames();

// The moment the still pictures show: a recording started three seconds before it.
QDateTime promoClock();

// A pill or the bubble on a transparent frame of `frame` points, centred, at `pixelRatio`.
QImage promoPill(const QList<float>& levels, bool transcribing, const ThemePalette& palette, double pixelRatio);
QImage promoBubble(const QString& text, const ThemePalette& palette, double pixelRatio);

namespace PromoAssets {

inline constexpr QSize kPageSize{1000, 680};
inline constexpr QSize kPillFrame{340, 80};
inline constexpr QSize kBubbleFrame{520, 90};

// Stores `theme` = "graphite" and `transcribeMode` = 1 (both stay), puts the sample jobs into
// the file queue, then makes the fourteen images one after another on timers, printing
// "asset <name>" for each, and ends the process: status 1 when an image could not be written.
std::unique_ptr<QObject> run(const QString& folder, SnapshotServices services);

}  // namespace PromoAssets
}  // namespace voxtell::selftest
