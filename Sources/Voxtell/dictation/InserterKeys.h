#pragma once

#include "DesktopActions.h"

#include <optional>

namespace voxtell {

class ActiveApplication;
class TextInserter;
struct FrontmostApp;

// The spoken commands' key combinations as X keys, sent through the text inserter: the chord the
// window in front binds (`AppIdentity::chord`), none where it binds none. xterm and the rxvt
// family bind none; there copy and paste are done without keys, through the selections. No
// chord goes into a window whose application is not known (`KeyOutcome::frontUnknown`).
class InserterKeys final : public KeyPresser {
public:
    InserterKeys(TextInserter& inserter, ActiveApplication& apps) : inserter_(inserter), apps_(apps) {}
    QFuture<KeyOutcome> press(KeyCombo combo) override;
    void press(MediaKey key) override;

    static quint32 keysym(MediaKey key);

private:
    QFuture<KeyOutcome> pressIn(KeyCombo combo, const std::optional<FrontmostApp>& front);

    TextInserter& inserter_;
    ActiveApplication& apps_;
};

}  // namespace voxtell
