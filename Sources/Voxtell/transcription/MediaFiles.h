#pragma once

#include "recognition/RecognitionTypes.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <span>
#include <vector>

namespace voxtell::MediaFiles {

// The 21 extensions of audio and video files, lower case.
const QStringList& extensions();

// True when the name's last extension, lower-cased, is one of them. A name that is only a
// dot and an extension (".wav") has no extension.
bool isMediaName(QStringView fileName);

// The name without its last extension, as `isMediaName` reads it ("talk.final.mp4" →
// "talk.final").
QString withoutExtension(QStringView fileName);

struct Found {
    // Why a path given by itself is not transcribed (a folder's other files are passed over).
    enum class Refusal { missing, notMedia, notRegular };
    QString path;       // as given, or as found in a folder
    QString canonical;  // links resolved: the file's identity
    std::optional<Refusal> refused;
    bool operator==(const Found&) const = default;
};

// The media files the paths name, in their order: a file counts when its name is a media
// name and it is (or links to) a regular file; a folder gives the media files inside it,
// walked recursively without hidden entries and without following linked folders, sorted by
// full path as a file manager shows them (case-insensitive, digit runs by their value). A
// path given by itself that does not exist, is no media file, or is a pipe or a device comes
// back refused, with the reason, so that it is not lost without a word. Duplicates stay. Blocks while
// it walks: run it off the main thread. A walk ends early once `stop` is set.
std::vector<Found> collect(const QStringList& paths, const std::atomic<bool>* stop = nullptr);

// The plain text of a transcript: segment texts joined by spaces, in paragraphs that close
// after a sentence end followed by a pause of 1.5 s or more, or once the paragraph holds more
// than 700 characters; paragraphs separated by a blank line, with a line break at the end.
QString paragraphs(std::span<const TimedSegment> segments);

}  // namespace voxtell::MediaFiles
