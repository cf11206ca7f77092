#include "InserterKeys.h"

#include "core/AppIdentity.h"
#include "core/TextInsertion.h"

namespace voxtell {

std::optional<InserterKeys::Chord> InserterKeys::chord(KeyCombo combo,
                                                      const std::optional<AppIdentity::TerminalKeys>& terminal) {
    using Keys = AppIdentity::TerminalKeys;
    // Ctrl, or in a terminal Ctrl+Shift where it binds that chord to the action (none binds one
    // to save or undo: Ctrl+S stops its output, Ctrl+Z suspends its program).
    const auto bound = [&terminal](quint32 key, bool Keys::*binds) -> std::optional<Chord> {
        if (!terminal) return Chord{key, Paster::Control};
        if (!binds || !((*terminal).*binds)) return std::nullopt;
        return Chord{key, Paster::Control | Paster::Shift};
    };
    switch (combo) {
    case KeyCombo::selectAll: return bound(0x61, &Keys::selectAll);  // a
    case KeyCombo::copy: return bound(Paster::kKeyC, &Keys::clipboard);
    case KeyCombo::paste: return bound(Paster::kKeyV, &Keys::clipboard);
    case KeyCombo::save: return bound(0x73, nullptr);               // s
    case KeyCombo::undo: return bound(0x7a, nullptr);               // z
    case KeyCombo::newTab: return bound(0x74, &Keys::newTab);       // t
    case KeyCombo::closeTab: return bound(0x77, &Keys::closeTab);   // w
    case KeyCombo::screenshot: return Chord{0xff61, Paster::NoModifier};  // Print
    }
    return std::nullopt;
}

quint32 InserterKeys::keysym(MediaKey key) {
    switch (key) {
    case MediaKey::volumeUp: return 0x1008ff13;    // XF86AudioRaiseVolume
    case MediaKey::volumeDown: return 0x1008ff11;  // XF86AudioLowerVolume
    case MediaKey::mute: return 0x1008ff12;        // XF86AudioMute
    case MediaKey::playPause: return 0x1008ff14;   // XF86AudioPlay
    case MediaKey::next: return 0x1008ff17;        // XF86AudioNext
    case MediaKey::previous: return 0x1008ff16;    // XF86AudioPrev
    }
    return 0;
}

KeyOutcome InserterKeys::press(KeyCombo combo) {
    const auto front = apps_.frontmost();
    const auto terminal = front ? AppIdentity::terminal(front->bundleID, front->windowClass) : std::nullopt;
    if (terminal && terminal->primaryOnly && inserter_.hasPrimarySelection()) {
        // What is selected there is the primary selection; Shift+Insert pastes it. Without one,
        // nothing copies or pastes there: no chord is pressed (below).
        if (combo == KeyCombo::copy)
            return inserter_.copyPrimarySelection() ? KeyOutcome::done : KeyOutcome::nothingToCopy;
        if (combo == KeyCombo::paste)
            return inserter_.pasteClipboard(true) ? KeyOutcome::done : KeyOutcome::nothingToPaste;
    }
    const std::optional<Chord> c = chord(combo, terminal);
    if (!c) return KeyOutcome::withheld;
    inserter_.pressKey(c->key, c->modifiers);
    return KeyOutcome::done;
}

void InserterKeys::press(MediaKey key) { inserter_.pressKey(keysym(key), Paster::NoModifier); }

}  // namespace voxtell
