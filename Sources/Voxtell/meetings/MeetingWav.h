#pragma once

#include <QString>

#include <cstdint>
#include <expected>
#include <span>

namespace voxtell {

// Writes one track of a meeting as it is recorded: a WAV file of 32-bit float samples, one
// channel, 16 kHz, mode 0600. The header's sizes are written again by `updateHeader`, so a
// process killed between two updates leaves a file that reads back up to that moment.
class MeetingWav {
public:
    static constexpr int kSampleRate = 16000;
    static constexpr std::int64_t kHeaderBytes = 58;  // RIFF, an 18-byte format chunk, fact, data
    // RIFF counts the file's size less 8 bytes in 32 bits: 4 GiB in all, some 18.6 hours.
    static constexpr std::int64_t kMaxDataBytes = (0xFFFFFFFFll - (kHeaderBytes - 8)) / 4 * 4;

    // `maxDataBytes`: a smaller limit for tests.
    explicit MeetingWav(std::int64_t maxDataBytes = kMaxDataBytes);
    ~MeetingWav();
    MeetingWav(const MeetingWav&) = delete;
    MeetingWav& operator=(const MeetingWav&) = delete;

    // Creates or empties the file and writes a header for no samples.
    std::expected<void, QString> open(const QString& path);
    bool isOpen() const { return fd_ >= 0; }

    enum class Appended { all, limitReached };
    // Appends samples; at the size limit only what fits, and `limitReached`. An error of the
    // file system (a full disk) is the reason; the samples written before it stay.
    std::expected<Appended, QString> append(std::span<const float> samples);
    // Appends `frames` samples of silence.
    std::expected<Appended, QString> appendSilence(std::int64_t frames);
    // Writes zeros over frames already written, [from, to) clipped to what the file holds.
    void zero(std::int64_t from, std::int64_t to);
    // Writes samples over frames already written from `from` on; they must not reach past
    // what the file holds.
    std::expected<void, QString> overwrite(std::int64_t from, std::span<const float> samples);
    // Writes the sizes of what the file holds into its header.
    std::expected<void, QString> updateHeader();
    // Updates the header and closes the file; nothing when closed.
    void close();

    std::int64_t frames() const { return frames_; }

    // A file of ours left by a process that ended without closing it (killed, the power
    // gone): its header's sizes are set from what the file holds, and a part of a sample at
    // its end is cut off. The frames it holds; an error, touching nothing, for a missing file
    // or one whose header is not ours.
    static std::expected<std::int64_t, QString> repair(const QString& path);

private:
    std::expected<void, QString> writeAll(const void* data, std::int64_t bytes);

    std::int64_t maxDataBytes_;
    int fd_ = -1;
    std::int64_t frames_ = 0;
    std::int64_t headerFrames_ = -1;  // what the header says now
};

}  // namespace voxtell
