#include "InserterKeys.h"

#include "core/AppIdentity.h"
#include "core/TextInsertion.h"

namespace voxtell {

InserterKeys::Chord InserterKeys::chord(KeyCombo combo, bool terminal) {
    const quint32 ctrl = Paster::Control;
    const quint32 clip = terminal ? quint32(Paster::Control | Paster::Shift) : ctrl;
    switch (combo) {
    case KeyCombo::selectAll: return {0x61, ctrl};  // a
    case KeyCombo::copy: return {Paster::kKeyC, clip};
    case KeyCombo::paste: return {Paster::kKeyV, clip};
    case KeyCombo::save: return {0x73, ctrl};                        // s
    case KeyCombo::undo: return {0x7a, ctrl};                        // z
    case KeyCombo::newTab: return {0x74, terminal ? clip : ctrl};    // t
    case KeyCombo::closeTab: return {0x77, terminal ? clip : ctrl};  // w
    case KeyCombo::screenshot: return {0xff61, Paster::NoModifier};  // Print
    }
    return {};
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

bool InserterKeys::press(KeyCombo combo) {
    const auto front = apps_.frontmost();
    const bool terminal = front && AppIdentity::isTerminal(front->bundleID);
    if (combo == KeyCombo::undo && terminal) return false;  // Ctrl+Z would suspend the program
    const Chord c = chord(combo, terminal);
    inserter_.pressKey(c.key, c.modifiers);
    return true;
}

void InserterKeys::press(MediaKey key) { inserter_.pressKey(keysym(key), Paster::NoModifier); }

}  // namespace voxtell
