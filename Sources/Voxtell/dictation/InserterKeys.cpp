#include "InserterKeys.h"

#include "core/AppIdentity.h"
#include "core/TextInsertion.h"

#include <QPromise>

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

// A chord goes only into a window whose application is known: unknown, it may be a terminal,
// whose program would read it as a control character (Ctrl+C interrupts it). Print is none: it
// goes wherever the focus is.
QFuture<KeyOutcome> InserterKeys::press(KeyCombo combo) {
    if (combo == KeyCombo::screenshot) return pressIn(combo, std::nullopt);
    if (const std::optional<FrontmostApp> front = apps_.frontmost()) return pressIn(combo, front);
    // Not known (a busy desktop's accessibility bus that has not answered in time) is asked again,
    // off the main thread, before the chord is given up.
    auto outcome = std::make_shared<QPromise<KeyOutcome>>();
    outcome->start();
    apps_.frontmostAskedAgain(&inserter_, [this, combo, outcome](std::optional<FrontmostApp> again) {
        if (!again) {
            Paster::log(QStringLiteral("command: the window in front is not known; no key pressed"));
            outcome->addResult(KeyOutcome::frontUnknown);
            outcome->finish();
            return;
        }
        pressIn(combo, again).then([outcome](KeyOutcome pressed) {
            outcome->addResult(pressed);
            outcome->finish();
        });
    });
    return outcome->future();
}

QFuture<KeyOutcome> InserterKeys::pressIn(KeyCombo combo, const std::optional<FrontmostApp>& front) {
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
