#pragma once

#include "core/ModelDownloader.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace voxtell {

class Preferences;

// Where the Whisper models come from and where they live. The ids stay the values of the
// preference `model`; each maps to one ggml file of the whisper.cpp model repository.
namespace WhisperModels {

inline const QString defaultModelID = QStringLiteral("openai_whisper-large-v3-v20240930_turbo");
inline const QString accurateModelID = QStringLiteral("openai_whisper-large-v3");

// The model repository on the hub, owner then name; also the folder layout below Models/.
inline const QString repository = QStringLiteral("ggerganov/whisper.cpp");
// The preference that holds the hub's base URL, and its default.
inline const QString& hubURLKey = ModelHub::urlKey;
inline const QString& defaultHubURL = ModelHub::defaultURL;

struct File {
    QString name;     // file name in the repository and on disk
    QByteArray sha1;  // lower-case hex, as the repository's publisher lists it; empty: not pinned
};

// The file of a model id, with its pinned digest; none for an id that is not ours.
std::optional<File> file(const QString& id);
using FileTable = std::function<std::optional<File>(const QString& id)>;

// The table the program downloads by: `file`. Only when a test fixture folder is in effect
// (core/TestFixtures) and holds "whisper-model-files.json" does that file's table take its
// place, so end-to-end runs can fetch generated models from a local hub. The file is one JSON
// object, model id → {"name": plain file name, "sha1": 40 lower-case hex digits}; every entry
// keeps a pin, ids it does not list have no file, and a file that breaks these rules is
// ignored (logged) in favour of the pinned table.
FileTable downloadTable();

// The hub's base URL from the preferences. Only https is accepted, except plain http to
// this machine's loopback address (local mirrors and tests); anything else gives none.
std::optional<QUrl> hubURL(const Preferences& prefs);
bool isAcceptableHubURL(const QUrl& url);

// <base>/models/<owner>/<repository>/<id>; a model is present exactly when this folder
// holds "config.json", which is written only after a complete, checked download. An id that
// is not a plain folder name gives an empty path.
QString folder(const QString& downloadBase, const QString& id);
bool isPresent(const QString& folder);

}  // namespace WhisperModels
}  // namespace voxtell
