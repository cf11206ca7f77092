#include "InserterKeys.h"

#include "core/AppIdentity.h"
#include "core/TextInsertion.h"

namespace voxtell {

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

QFuture<KeyOutcome> InserterKeys::press(KeyCombo combo) {
    const auto front = apps_.frontmost();
    const auto ready = [](KeyOutcome outcome) { return QtFuture::makeReadyValueFuture(outcome); };
    if (front && AppIdentity::pastesPrimarySelection(front->bundleID, front->windowClass) &&
        inserter_.hasPrimarySelection()) {
        // What is selected there is the primary selection; Shift+Insert pastes it. Without one,
        // nothing copies or pastes there: no chord is pressed (below).
        if (combo == KeyCombo::copy)
            return ready(inserter_.copyPrimarySelection(*front) ? KeyOutcome::done : KeyOutcome::nothingToCopy);
        if (combo == KeyCombo::paste)
            return ready(inserter_.pasteClipboard(true) ? KeyOutcome::done : KeyOutcome::nothingToPaste);
    }
    const std::optional<AppIdentity::Chord> chord = chordIn(combo, front);
    if (!chord) return ready(KeyOutcome::withheld);
    return inserter_.pressKey(chord->key, chord->modifiers).then([](bool sent) {
        return sent ? KeyOutcome::done : KeyOutcome::notSent;
    });
}

void InserterKeys::press(MediaKey key) { inserter_.pressKey(keysym(key), Paster::NoModifier); }

}  // namespace voxtell
