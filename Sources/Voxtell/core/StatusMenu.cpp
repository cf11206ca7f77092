/*
 * Builds the tray menu as plain data from a state snapshot and carries out the entry chosen from
 * it. statusMenuEntries lays out the rows, and StatusMenuModel then disables the actions whose
 * callbacks are not set. setState replaces the snapshot and emits changed, while entries() builds
 * the list anew at each call. perform checks the entry again and asks the callbacks for the live
 * phase, since the snapshot may be out of date by the time of the click.
 */
#include "StatusMenu.h"

#include "Localizer.h"

#include <algorithm>
#include <cmath>

namespace voxtell {
namespace {

// Takes an untranslated key, whereas label() shows the text it is given as it stands.
MenuEntry action(const QString& key, MenuAction what, bool enabled = true) {
    MenuEntry e;
    e.title = L(key);
    e.action = what;
    e.enabled = enabled;
    return e;
}

MenuEntry separator() {
    MenuEntry e;
    e.kind = MenuEntry::Kind::separator;
    return e;
}

// Disabled, so perform() returns at once if it is ever handed one.
MenuEntry label(const QString& text) {
    MenuEntry e;
    e.kind = MenuEntry::Kind::label;
    e.title = text;
    e.enabled = false;
    return e;
}

}  // namespace

QString progressPercent(double fraction) {
    // Not a number shows 0; anything outside 0…1, infinities included, shows 0 or 100.
    const double clamped = std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0);
    // The cast cuts the fraction off and does not round: 0.999 gives 99.9 and shows 99.
    return QString::number(static_cast<int>(clamped * 100.0));
}

// At most one line, in the order speech, Russian, AI: a later download shows only while the
// earlier ones are absent. The optional is tested and not its number, so a download at 0.0 already
// shows as 0.
std::optional<QString> downloadLine(std::optional<double> speechModel, std::optional<double> russianModel,
                                    std::optional<double> aiModel) {
    if (speechModel) return L(QStringLiteral("Скачиваю распознавание речи… %@%%"), progressPercent(*speechModel));
    if (russianModel) return L(QStringLiteral("Скачиваю русскую модель… %@%%"), progressPercent(*russianModel));
    if (aiModel) return L(QStringLiteral("Скачиваю ИИ-модуль… %@%%"), progressPercent(*aiModel));
    return std::nullopt;
}

QList<MenuEntry> statusMenuEntries(const StatusMenuState& state) {
    QList<MenuEntry> entries;
    if (state.downloadLine) {
        entries << label(*state.downloadLine) << separator();
    }
    // The first dictation row changes with the phase. While transcribing it is a plain label, so
    // there is nothing to start or stop from it.
    switch (state.phase) {
    case DictationPhase::idle: entries << action(QStringLiteral("Начать диктовку"), MenuAction::toggleDictation); break;
    case DictationPhase::recording:
        entries << action(QStringLiteral("Остановить и вставить"), MenuAction::toggleDictation);
        break;
    case DictationPhase::transcribing: entries << label(L(QStringLiteral("Распознаю…"))); break;
    }
    entries << action(QStringLiteral("Вставить последнюю транскрипцию"), MenuAction::pasteLast, !state.nothingToPaste);
    entries << action(QStringLiteral("Новая заметка"), MenuAction::toggleNote);

    MenuEntry modes;
    modes.kind = MenuEntry::Kind::submenu;
    modes.title = L(QStringLiteral("Режим"));
    // The modes share one action, so each entry carries its own mode for perform() to pass on.
    for (DictationMode mode : DictationModes::allCases()) {
        MenuEntry e;
        e.title = DictationModes::title(mode);
        e.action = MenuAction::chooseMode;
        e.mode = mode;
        e.checked = mode == state.mode;
        modes.children << e;
    }
    entries << modes;

    entries << action(
        state.meetingRecording ? QStringLiteral("Остановить запись встречи") : QStringLiteral("Записать встречу"),
        MenuAction::toggleMeeting);
    entries << separator();
    entries << action(QStringLiteral("Открыть Voxtell"), MenuAction::openHome)
            << action(QStringLiteral("Встречи"), MenuAction::openMeetings)
            << action(QStringLiteral("Заметки"), MenuAction::openNotes)
            << action(QStringLiteral("История"), MenuAction::openHistory)
            << action(QStringLiteral("Настройки"), MenuAction::openSettings)
            << action(QStringLiteral("Мастер настройки…"), MenuAction::openOnboarding);
    if (state.updatesOffered) entries << action(QStringLiteral("Проверить обновления…"), MenuAction::checkForUpdates);
    entries << separator();
    MenuEntry quit = action(QStringLiteral("Выйти"), MenuAction::quit);
    quit.quitShortcut = true;
    entries << quit;
    return entries;
}

StatusMenuModel::StatusMenuModel(MenuActions actions, QObject* parent)
    : QObject(parent), actions_(std::move(actions)) {}

// Emits even when the new state equals the old one; listeners get one signal for each call.
void StatusMenuModel::setState(const StatusMenuState& state) {
    state_ = state;
    Q_EMIT changed();
}

// A toggle needs the callbacks for both directions, since one entry starts or stops depending on
// the moment. `phase` and `meetingRecording` are not required here: without them perform() assumes
// idle and no meeting.
bool StatusMenuModel::isBound(MenuAction action) const {
    const MenuActions& a = actions_;
    switch (action) {
    case MenuAction::none: return true;
    case MenuAction::toggleDictation: return a.beginRecording && a.finishRecording;
    case MenuAction::pasteLast: return bool(a.pasteLast);
    case MenuAction::toggleNote: return a.beginRecording && a.finishRecording && a.markNextAsNote;
    case MenuAction::chooseMode: return bool(a.setMode);
    case MenuAction::toggleMeeting: return a.startMeeting && a.stopMeeting;
    case MenuAction::openHome:
    case MenuAction::openMeetings:
    case MenuAction::openNotes:
    case MenuAction::openHistory:
    case MenuAction::openSettings: return bool(a.open);
    case MenuAction::openOnboarding: return bool(a.openOnboarding);
    case MenuAction::checkForUpdates: return bool(a.checkForUpdates);
    case MenuAction::quit: return bool(a.quit);
    }
    return false;
}

QList<MenuEntry> StatusMenuModel::entries() const {
    QList<MenuEntry> entries = statusMenuEntries(state_);
    // The lambda receives itself as `self` because it cannot name itself while being defined. It
    // descends into children, so the modes of the submenu are disabled too when setMode is unset.
    // It only ever clears `enabled`, so a paste row disabled for having nothing to paste stays
    // that way.
    const auto disableUnbound = [this](QList<MenuEntry>& list, auto& self) -> void {
        for (MenuEntry& e : list) {
            if (e.kind == MenuEntry::Kind::action && !isBound(e.action)) e.enabled = false;
            self(e.children, self);
        }
    };
    disableUnbound(entries, disableUnbound);
    return entries;
}

void StatusMenuModel::perform(const MenuEntry& entry) {
    // Asks anew at each use, so a check made after beginRecording sees the phase that call led to.
    const auto phase = [&] { return actions_.phase ? actions_.phase() : DictationPhase::idle; };
    const auto call = [](const std::function<void()>& f) {
        if (f) f();
    };
    const auto open = [&](SidebarSection section) {
        if (actions_.open) actions_.open(section);
    };
    // Repeats the test for unset callbacks, because an entry may come straight from
    // statusMenuEntries, which knows nothing of them.
    if (!entry.enabled || !isBound(entry.action)) return;
    switch (entry.action) {
    case MenuAction::none: break;
    case MenuAction::toggleDictation:
        // The phase is read when the entry is chosen, not when the menu was built.
        if (phase() == DictationPhase::idle)
            call(actions_.beginRecording);
        else if (phase() == DictationPhase::recording)
            call(actions_.finishRecording);
        // While transcribing neither branch applies, so an entry from a menu built earlier does
        // nothing.
        break;
    case MenuAction::toggleNote:
        if (phase() == DictationPhase::idle) {
            call(actions_.beginRecording);
            // Only a recording that really started becomes a note.
            if (phase() == DictationPhase::recording) call(actions_.markNextAsNote);
        } else if (phase() == DictationPhase::recording) {
            // Stopping from the note entry is the same as stopping a dictation; the note mark was
            // set when the recording began.
            call(actions_.finishRecording);
        }
        break;
    case MenuAction::pasteLast: call(actions_.pasteLast); break;
    case MenuAction::chooseMode:
        if (entry.mode && actions_.setMode) actions_.setMode(*entry.mode);
        break;
    case MenuAction::toggleMeeting: {
        const QString name = L(QStringLiteral("Встреча"));
        // Asked live, not taken from the snapshot that chose the row's title. If the meeting ended
        // while the menu was open, the stop row therefore starts a new one.
        if (actions_.meetingRecording && actions_.meetingRecording())
            call(actions_.stopMeeting);
        else if (actions_.startMeeting)
            actions_.startMeeting(name);
        break;
    }
    case MenuAction::openHome: open(SidebarSection::home); break;
    case MenuAction::openMeetings: open(SidebarSection::meetings); break;
    case MenuAction::openNotes: open(SidebarSection::notes); break;
    case MenuAction::openHistory: open(SidebarSection::history); break;
    // There is no single settings page, so this opens dictation, the first section under the
    // settings header of the sidebar.
    case MenuAction::openSettings: open(SidebarSection::dictation); break;
    case MenuAction::openOnboarding: call(actions_.openOnboarding); break;
    case MenuAction::checkForUpdates: call(actions_.checkForUpdates); break;
    case MenuAction::quit: call(actions_.quit); break;
    }
}

}  // namespace voxtell
