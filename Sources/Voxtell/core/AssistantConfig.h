#pragma once

#include <QJsonObject>
#include <QString>

#include <expected>

namespace voxtell {

// The desktop assistant's configuration file (a JSON object whose `mcpServers` member names
// the servers the assistant starts). It belongs to another program and may hold other
// servers' tokens, so it is only ever changed whole and in place: written through a symbolic
// link to the file the link names, with that file's permissions kept (a new file is private),
// and never written when what is there cannot be read back in full. The first write that finds
// the file present copies it, as it was, to a private backup beside it, which is never
// replaced. The start's one-time migration and the agent connection both write through here.
namespace AssistantConfig {

// Why the file was not read or not written; a user text through L, naming the file.
struct Error {
    QString description;
};

// The file's JSON object. A missing file, or one holding only white space, is an empty
// object; a file that cannot be read, does not parse or holds no object is an error, and the
// caller must not write in its place.
std::expected<QJsonObject, Error> read(const QString& path);

// Writes `root`, pretty-printed with every object's keys sorted, atomically (the old file
// stays whole until the new one replaces it). Makes the missing folders (private) first.
std::expected<void, Error> write(const QString& path, const QJsonObject& root);

// "<folder>/<name without extension>.before-voxtell.json".
QString backupPath(const QString& path);

// The file a write of `path` changes: the end of its chain of symbolic links (also a link
// whose target is missing), else `path` itself.
QString writtenFile(const QString& path);

}  // namespace AssistantConfig
}  // namespace voxtell
