#pragma once

#include "Meeting.h"
#include "recognition/RecognitionTypes.h"

#include <QSet>
#include <QString>

#include <span>

namespace voxtell {

// The two sides of a recorded call made one transcript. Pure; callable from any thread.
struct MeetingMerge {
    // The lines of both channels on the meeting's time axis (each side shifted by its offset),
    // the microphone's pick-up of the other side dropped, ordered by start and consecutive
    // lines of one speaker joined.
    static QList<MeetingLine> merge(std::span<const TimedSegment> mine, std::span<const TimedSegment> theirs,
                                    double micOffset, double sysOffset);

    // A recording holds more than one second of audio in the recorder's format (64,000 bytes,
    // header included); false for a file that cannot be measured.
    static bool hasAudio(const QString& path);

    // The words the echo test compares: lower-cased, split at everything that is neither a
    // letter nor a number, only those of more than two characters, each once.
    static QSet<QString> words(QStringView text);
    // User-perceived characters.
    static qsizetype characters(QStringView text);
};

}  // namespace voxtell
