#pragma once

#include "TranscribePage.h"
#include "ai/MCPSectionModel.h"
#include "core/SidebarSection.h"
#include "settings/ModelsModel.h"
#include "settings/PanelModel.h"

#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>
#include <span>

namespace voxtell {
class Clipboard;
class DesktopActions;
class CloudAI;
class Preferences;
namespace ui {
class WindowRouter;
}
}  // namespace voxtell

namespace voxtell::pages {

class CommandAccessSource;
class MeetingBook;
struct HomeServices;
class NoteRecorder;
struct AppsServices;
struct SettingsServices;
struct HotkeysServices;
struct DictationServices;

// The shared objects the pages are handed.
struct PageContext {
    Preferences& prefs;
    ui::WindowRouter& router;

    // The AI services' pages; a page whose services are missing shows its title alone.
    CloudAI* cloudAI = nullptr;
    std::function<void(const QUrl&)> openURL = {};
    Clipboard* clipboard = nullptr;
    std::optional<MCPInstaller> agents = {};
    ConfirmDialog confirm = {};

    // The video and files page.
    std::optional<TranscribeContext> transcribe = {};

    // The meetings pages; without the store the section shows its title alone.
    MeetingBook* meetings = nullptr;
    DesktopActions* desktop = nullptr;
    std::function<QWidget*()> aiHint = {};

    // The general, advanced and about pages.
    SettingsServices* settings = nullptr;

    // The hotkeys page (with the binding layer of `settings`).
    HotkeysServices* hotkeys = nullptr;
    // The recorder panel page (with the binding layer of `settings`).
    std::optional<settings::PanelModel::Services> panel = {};

    // The spoken commands page (with `settings` and `hotkeys`): what the desktop allows.
    CommandAccessSource* commandAccess = nullptr;

    // The home page.
    HomeServices* home = nullptr;
    // The notes page's button (with the library and bindings of `settings`).
    NoteRecorder* notes = nullptr;
    // The modes page and the dictation page's text style section.
    AppsServices* apps = nullptr;
    // The models page (with `aiHint` for its AI tab and `openURL` for the key page).
    std::optional<settings::ModelsServices> models = {};
    // The dictation page (with the binding layer of `settings`).
    DictationServices* dictation = nullptr;
};

// The modal question of the pages: a message box with the two buttons, the first the default.
bool askInDialog(const Confirmation& question);

// The save dialog: the proposed name in the user's documents folder (where there is none, as
// `runFileDialog` starts); none when cancelled.
std::optional<QString> saveInDialog(const QString& proposedName, const QString& ext);
// The open dialogs of the file section, starting as `runFileDialog` does: audio and video
// files, or one folder.
QStringList chooseMediaFiles();
QStringList chooseMediaFolder();

// The page of a section, built anew on every call: nothing of a page outlives a switch
// away from it. A section whose page has not been built yet shows its title alone.
QWidget* makePage(SidebarSection section, const PageContext& context);

}  // namespace voxtell::pages
