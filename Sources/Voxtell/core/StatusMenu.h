#pragma once

#include "DictationMode.h"
#include "SidebarSection.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace voxtell {

// What the status menu shows, gathered from the objects it follows.
struct StatusMenuState {
    DictationPhase phase = DictationPhase::idle;
    bool nothingToPaste = true;  // no history entry has a text
    bool meetingRecording = false;
    std::optional<QString> downloadLine;
    DictationMode mode = DictationMode::plain;
    bool updatesOffered = false;  // an update feed is set
};

enum class MenuAction {
    none,
    toggleDictation,
    pasteLast,
    toggleNote,
    chooseMode,
    toggleMeeting,
    openHome,
    openMeetings,
    openNotes,
    openHistory,
    openSettings,
    openOnboarding,
    checkForUpdates,
    quit
};

struct MenuEntry {
    enum class Kind { label, action, separator, submenu };
    Kind kind = Kind::action;
    QString title;
    MenuAction action = MenuAction::none;
    bool enabled = true;
    bool checked = false;
    bool quitShortcut = false;          // Ctrl+Q
    std::optional<DictationMode> mode;  // entries of the mode submenu
    QList<MenuEntry> children;
};

// The entries of the status menu, top to bottom, as a function of the state.
QList<MenuEntry> statusMenuEntries(const StatusMenuState& state);

// A progress fraction as a whole percentage, truncated ("45" for 0.456), without grouping.
QString progressPercent(double fraction);

// The line shown above the menu while a model downloads (fractions 0…1), in priority
// order: speech model, Russian model, AI model.
std::optional<QString> downloadLine(std::optional<double> speechModel, std::optional<double> russianModel,
                                    std::optional<double> aiModel);

// The operations the menu's entries reach in other subsystems. An operation left empty is
// not bound yet (its subsystem has not landed): the entries that need it are disabled.
struct MenuActions {
    std::function<DictationPhase()> phase;
    std::function<void()> beginRecording;
    std::function<void()> finishRecording;
    std::function<void()> markNextAsNote;  // the running dictation becomes a note
    std::function<void()> pasteLast;
    std::function<void(DictationMode)> setMode;
    std::function<bool()> meetingRecording;
    std::function<void(const QString& name)> startMeeting;
    std::function<void()> stopMeeting;
    std::function<void(SidebarSection)> open;
    std::function<void()> openOnboarding;
    std::function<void()> checkForUpdates;
    std::function<void()> quit;
};

// The menu's state, kept current by the composition root, and what its entries do.
class StatusMenuModel : public QObject {
    Q_OBJECT
public:
    explicit StatusMenuModel(MenuActions actions, QObject* parent = nullptr);

    const StatusMenuState& state() const { return state_; }
    void setState(const StatusMenuState& state);
    // The entries for the state, those whose operations are not bound disabled.
    QList<MenuEntry> entries() const;
    // Whether every operation the action needs is bound.
    bool isBound(MenuAction action) const;

    void perform(const MenuEntry& entry);

Q_SIGNALS:
    void changed();

private:
    MenuActions actions_;
    StatusMenuState state_;
};

}  // namespace voxtell
