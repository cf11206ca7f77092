#pragma once

#include "DesktopActions.h"
#include "core/AppIdentity.h"

#include <optional>

namespace voxtell {

class ActiveApplication;
class TextInserter;

// The spoken commands' key combinations as X keys, sent through the text inserter: Ctrl where a
// Mac uses Cmd. A terminal gets only the chords its keyboard binds as it comes (Ctrl+Shift+C,
// say): any other would reach the program running in it as a control character. xterm and the
// rxvt family bind none; there copy and paste are done without keys, through the selections.
class InserterKeys final : public KeyPresser {
public:
    InserterKeys(TextInserter& inserter, ActiveApplication& apps) : inserter_(inserter), apps_(apps) {}
    KeyOutcome press(KeyCombo combo) override;
    void press(MediaKey key) override;

    struct Chord {
        quint32 key = 0;
        quint32 modifiers = 0;
        bool operator==(const Chord&) const = default;
    };
    // The chord for the combination in an application, none where a terminal binds none to it.
    static std::optional<Chord> chord(KeyCombo combo, const std::optional<AppIdentity::TerminalKeys>& terminal);
    static quint32 keysym(MediaKey key);

private:
    TextInserter& inserter_;
    ActiveApplication& apps_;
};

}  // namespace voxtell
