#pragma once

#include "recognition/RecognitionTypes.h"

#include <QHash>
#include <QMutex>
#include <QString>

#include <expected>
#include <optional>
#include <span>
#include <stop_token>

namespace voxtell {

struct TranscriptPaths {
    QString srt;
    QString txt;
    bool operator==(const TranscriptPaths&) const = default;
};

// Writes a transcript beside its source as a SubRip file and a plain text file named after
// it ("talk.final.mp4" → "talk.final.srt", "talk.final.txt").
//
// A file of those names is replaced only when this program wrote it and nobody changed it
// since: every file written is recorded (path, size, SHA-256) in a record file of the data
// folder. A user's own "talk.txt", a link of that name or anything that is not a regular file
// fails the save, naming it, and neither file is written. Files are made with the user's
// umask, through a hidden temporary file in the same folder renamed into place; a name taken
// meanwhile is not overwritten.
//
// Any thread; calls are served one at a time.
class TranscriptFiles {
public:
    // `record`: the record file (data folder's "transcript-files.json" in the program).
    explicit TranscriptFiles(QString record);

    static TranscriptPaths pathsFor(const QString& source);

    // The failure is the message the job shows (translated). Both files are written under their
    // hidden names first and put in place only when `stop` has not been raised meanwhile; a
    // stopped save writes nothing and fails with an empty message.
    std::expected<TranscriptPaths, QString> save(const QString& source, std::span<const TimedSegment> segments,
                                                 std::stop_token stop = {});

private:
    struct Entry {
        qint64 size = 0;
        QByteArray sha256;  // hex
    };
    enum class Existing { none, own, foreign, unreachable };

    void load();
    void persist();
    Existing existing(const QString& path);
    // A hidden file beside `path` holding the bytes, on disk; empty when it could not be made.
    static QByteArray prepare(const QString& path, const QByteArray& bytes);
    // Puts a prepared file in place and records it; false (the hidden file removed) on failure.
    bool commit(const QByteArray& temporary, const QString& path, const QByteArray& bytes, Existing before);

    QMutex mutex_;
    QString recordPath_;
    std::optional<QHash<QString, Entry>> record_;
};

}  // namespace voxtell
