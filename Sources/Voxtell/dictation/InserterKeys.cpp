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

namespace {

// The outcome of keys asked for `asker`, told only while it is still wanted: a command cancelled
// while its keys waited tells nothing.
QFuture<KeyOutcome> whileWanted(QFuture<KeyOutcome> pressed, const AskerRef& asker) {
    auto outcome = std::make_shared<QPromise<KeyOutcome>>();
    outcome->start();
    pressed.then([outcome, asker](KeyOutcome result) {
        if (!stillWanted(asker)) return;
        outcome->addResult(result);
        outcome->finish();
    });
    return outcome->future();
}

}  // namespace

// A chord goes only into a window whose application is known: unknown, it may be a terminal,
// whose program would read it as a control character (Ctrl+C interrupts it). Print is none: it
// goes wherever the focus is. The window is looked at the one way (`FrontLook`): a late answer
// for a command cancelled meanwhile is dropped, and one named after the user moved counts as
// not known.
QFuture<KeyOutcome> InserterKeys::press(KeyCombo combo, AskerRef asker) {
    if (combo == KeyCombo::screenshot) return whileWanted(pressIn(combo, std::nullopt, asker), asker);
    // Never finished when the look is dropped: the command is no longer wanted, and its notice
    // with it.
    auto outcome = std::make_shared<QPromise<KeyOutcome>>();
    outcome->start();
    look_.ask(&inserter_, asker, [this, combo, asker, outcome](FrontAnswer front) {
        if (!front.app) {
            Paster::log(front.moved ? QStringLiteral("command: the window in front changed while it was asked; no "
                                                     "key pressed")
                                    : QStringLiteral("command: the window in front is not known; no key pressed"));
            outcome->addResult(KeyOutcome::frontUnknown);
            outcome->finish();
            return;
        }
        whileWanted(pressIn(combo, front.app, asker), asker).then([outcome](KeyOutcome pressed) {
            outcome->addResult(pressed);
            outcome->finish();
        });
    });
    return outcome->future();
}

QFuture<KeyOutcome> InserterKeys::pressIn(KeyCombo combo, const std::optional<FrontmostApp>& front,
                                          const AskerRef& asker) {
    const auto ready = [](KeyOutcome outcome) { return QtFuture::makeReadyValueFuture(outcome); };
    if (front && AppIdentity::pastesPrimarySelection(front->bundleID, front->windowClass) &&
        inserter_.hasPrimarySelection()) {
        // What is selected there is the primary selection; Shift+Insert pastes it. Without one,
        // nothing copies or pastes there: no chord is pressed (below).
        if (combo == KeyCombo::copy)
            return ready(inserter_.copyPrimarySelection(*front) ? KeyOutcome::done : KeyOutcome::nothingToCopy);
        if (combo == KeyCombo::paste)
            return ready(inserter_.pasteClipboard(true, *front) ? KeyOutcome::done : KeyOutcome::nothingToPaste);
    }
    const std::optional<AppIdentity::Chord> chord = chordIn(combo, front);
    if (!chord) return ready(KeyOutcome::withheld);
    return inserter_.pressKey(chord->key, chord->modifiers, 1, asker).then([](bool sent) {
        return sent ? KeyOutcome::done : KeyOutcome::notSent;
    });
}

QFuture<KeyOutcome> InserterKeys::press(MediaKey key, int times, AskerRef asker) {
    QFuture<KeyOutcome> pressed = inserter_.pressKey(keysym(key), Paster::NoModifier, times, asker).then([](bool sent) {
        return sent ? KeyOutcome::done : KeyOutcome::notSent;
    });
    return whileWanted(std::move(pressed), asker);
}

}  // namespace voxtell
