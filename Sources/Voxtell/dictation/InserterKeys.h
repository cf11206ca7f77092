#pragma once

#include "DesktopActions.h"
#include "core/FrontWindow.h"

#include <optional>

namespace voxtell {

class TextInserter;

// The spoken commands' key combinations as X keys, sent through the text inserter: the chord the
// window in front binds (`AppIdentity::chord`), none where it binds none. xterm and the rxvt
// family bind none; there copy and paste are done without keys, through the selections. No
// chord goes into a window whose application is not known (`KeyOutcome::frontUnknown`), nor
// for a command cancelled before it went.
class InserterKeys final : public KeyPresser {
public:
    InserterKeys(TextInserter& inserter, ActiveApplication& apps) : inserter_(inserter), look_(apps) {}
    QFuture<KeyOutcome> press(KeyCombo combo, AskerRef asker) override;
    QFuture<KeyOutcome> press(MediaKey key, int times, AskerRef asker) override;

    static quint32 keysym(MediaKey key);

private:
    QFuture<KeyOutcome> pressIn(KeyCombo combo, const std::optional<FrontmostApp>& front, const AskerRef& asker);

    TextInserter& inserter_;
    FrontLook look_;
};

}  // namespace voxtell
