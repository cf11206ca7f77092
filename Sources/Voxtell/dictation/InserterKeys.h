#pragma once

#include "DesktopActions.h"

namespace voxtell {

class ActiveApplication;
class TextInserter;

// The spoken commands' key combinations as X keys, sent through the text inserter: the chord the
// window in front binds (`AppIdentity::chord`), none where it binds none. xterm and the rxvt
// family bind none; there copy and paste are done without keys, through the selections.
class InserterKeys final : public KeyPresser {
public:
    InserterKeys(TextInserter& inserter, ActiveApplication& apps) : inserter_(inserter), apps_(apps) {}
    QFuture<KeyOutcome> press(KeyCombo combo) override;
    void press(MediaKey key) override;

    static quint32 keysym(MediaKey key);

private:
    TextInserter& inserter_;
    ActiveApplication& apps_;
};

}  // namespace voxtell
