#pragma once

#include <QFuture>
#include <QList>
#include <QString>

#include <optional>

namespace voxtell {

// One recording stream of the sound server (a source output): who records, and from what.
// Every field comes from what the server and the recording program report; nothing is read
// from the program itself.
struct RecordingStream {
    quint32 index = 0;
    qint64 pid = 0;            // application.process.id; 0 when not given
    QString binary;            // application.process.binary
    QString appName;           // application.name
    QString appId;             // the sandbox's application id (Flatpak), else application.id
    bool corked = false;       // paused: delivers nothing now
    bool linked = true;        // joined to its source (a new stream may not be yet)
    bool fromMonitor = false;  // records what an output plays, not an input

    bool operator==(const RecordingStream&) const = default;
};

// The server's recording streams, asked without waiting: the future finishes on another
// thread, with none when the server could not be asked or did not answer in time.
class RecordingStreamSource {
public:
    virtual ~RecordingStreamSource() = default;
    virtual QFuture<std::optional<QList<RecordingStream>>> recordingStreams() = 0;
};

}  // namespace voxtell
