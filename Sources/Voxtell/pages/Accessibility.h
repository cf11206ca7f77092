#pragma once

namespace voxtell::pages {

// Installs every accessibility factory of the program's own widgets (today the lists of history
// cards). Called once at start-up, before any of those widgets exists: Qt keeps the first
// interface it made for an object, so a widget first seen before its factory was there would
// stay Qt's plain widget to a screen reader for the rest of the run. Harmless to call again.
void installAccessibility();

}  // namespace voxtell::pages
