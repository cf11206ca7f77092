#pragma once

#include "Bindings.h"
#include "ai/MCPSectionModel.h"
#include "core/AppLanguage.h"
#include "core/Records.h"
#include "core/Theme.h"

#include <QObject>
#include <QProcessEnvironment>
#include <QSet>
#include <QString>
#include <QStringList>

#include <expected>
#include <functional>
#include <optional>

namespace voxtell {
class Library;
}

namespace voxtell::settings {

// Launch at login as an XDG autostart entry: `<config>/autostart/voxtell.desktop`. It is on
// while that file exists and does not hide itself (`Hidden=true`, or the GNOME switch set
// to false). Any thread; no state of its own, so the file is read afresh at every call.
class Autostart {
public:
    // Why an entry could not start the program at login.
    enum class Blocker { none, notThroughScript, scriptAsksPassword };
    Autostart(QString configFolder, QString program, Blocker blocker = Blocker::none);

    // $XDG_CONFIG_HOME when absolute, else ~/.config.
    static QString standardConfigFolder();

    // What starts this copy at login, the way it was started: the start script named by
    // VOXTELL_LAUNCHER when it ran through it, else `executable`. Inside the build environment
    // (`inBuildRoot`) the program's libraries are there only, so only the script can start it,
    // and the script enters that environment through sudo, where nobody can type a password
    // at login (VOXTELL_LAUNCHER_ASKS_PASSWORD=1): then the entry could not work.
    struct Launch {
        QString program;
        Blocker blocker = Blocker::none;
    };
    static Launch launchFor(const QProcessEnvironment& environment, const QString& executable, bool inBuildRoot);
    // Whether this process runs inside the build environment scripts/env.sh makes.
    static bool runsInBuildRoot();

    QString entryPath() const;
    bool enabled() const;
    // Writes (on) or removes (off) the entry; why it failed, when it did.
    std::expected<void, QString> setEnabled(bool on) const;

    // The entry that starts `program` at login, its path quoted as desktop entries want it.
    static QByteArray entry(const QString& program);

private:
    QString config_;
    QString program_;
    Blocker blocker_;
};

// The program's desktop entry, which starts `program` (its path quoted as desktop entries want
// it). Installed as `<id>.desktop` under `$XDG_DATA_HOME/applications`, it is what the desktop
// portal knows the program by.
QByteArray applicationEntry(const QString& program);
// Writes the entry at `path` unless it holds that already; why it failed, when it did.
std::expected<void, QString> installApplicationEntry(const QString& path, const QString& program);

// What erasing the saved recordings removes: the regular files inside the real `Audio` folder,
// and links inside it as links; sub-folders and the files named in `keep` stay. Through a link
// in the folder's place only what the program names its recordings goes from the folder it
// leads to (`Storage::recordingKind`), and the link stays. A folder that cannot be reached
// gives nothing.
QStringList recordingsToErase(const QString& audioFolder, const QSet<QString>& keep);
// Removes those; a real folder itself goes when nothing else is left in it. The number removed.
int eraseRecordings(const QString& audioFolder, const QSet<QString>& keep = {});

// "Язык интерфейса", followed by " · Language" unless the interface is English.
QString languageCaption(AppLanguage inForce);

// The general page's state and actions, over the preferences and the desktop. Main thread.
class GeneralModel : public QObject {
    Q_OBJECT
public:
    struct Desktop {
        std::function<void(const QString& folder)> openFolder;
        std::function<void(AppearanceMode)> applyAppearance;
    };

    // `library`: its data folder's Audio holds the recordings, and the recordings its entries
    // keep for a speech model stay when the others are erased.
    GeneralModel(Bindings& bindings, Autostart autostart, Desktop desktop, ConfirmDialog confirm, Library& library,
                 QObject* parent = nullptr);

    bool restoreClipboard() const;
    void setRestoreClipboard(bool on);
    bool saveAudio() const;
    void setSaveAudio(bool on);

    // Read from the file when the model is made and again after every change.
    bool launchAtLogin() const { return launchAtLogin_; }
    void setLaunchAtLogin(bool on);

    static std::span<const AppearanceMode> appearances();
    int appearanceIndex() const;
    void pickAppearance(int index);

    // The stored `theme`; a value that is no palette id selects none.
    QString themeID() const;
    void pickTheme(const QString& id);

    void showRecordings();
    // Asks first, naming the recordings that stay; on consent removes the others and says what
    // it did, and what stayed. With nothing else to remove it asks nothing and says why; a folder
    // it cannot reach it leaves as it is, saying so.
    void eraseRecordings();

    // What the last action could not do; empty when all went well.
    const QString& message() const { return message_; }
    // What the last erase did, or why it had nothing to do; empty before one.
    const QString& recordingsMessage() const { return recordingsMessage_; }

Q_SIGNALS:
    void changed();

private:
    Bindings& bindings_;
    Autostart autostart_;
    Desktop desktop_;
    ConfirmDialog confirm_;
    Library& library_;
    bool launchAtLogin_;
    QString message_;
    QString recordingsMessage_;
};

}  // namespace voxtell::settings
