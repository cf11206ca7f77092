#pragma once

#include <QString>

#include <optional>

namespace voxtell {

// The pages of the main window, in sidebar order.
enum class SidebarSection {
    home,
    meetings,
    notes,
    transcribe,
    history,
    dashboard,
    dictation,
    modes,
    dictionary,
    snippets,
    macCommands,
    hotkeys,
    panel,
    ai,
    cloudAI,
    general,
    advanced,
    about
};

}  // namespace voxtell
