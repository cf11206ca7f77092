#pragma once

#include "DesktopActions.h"

namespace voxtell {

class ActiveApplication;
class TextInserter;

// The spoken commands' key combinations as X keys, sent through the text inserter: Ctrl
// where a Mac uses Cmd, Ctrl+Shift for copy and paste in terminals.
class InserterKeys final : public KeyPresser {
public:
    InserterKeys(TextInserter& inserter, ActiveApplication& apps) : inserter_(inserter), apps_(apps) {}
    bool press(KeyCombo combo) override;
    void press(MediaKey key) override;

    struct Chord {
        quint32 key = 0;
        quint32 modifiers = 0;
        bool operator==(const Chord&) const = default;
    };
    static Chord chord(KeyCombo combo, bool terminal);
    static quint32 keysym(MediaKey key);

private:
    TextInserter& inserter_;
    ActiveApplication& apps_;
};

}  // namespace voxtell
