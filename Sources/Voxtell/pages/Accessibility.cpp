/*
 * Passes the start-up call on to the history lists' own installer.
 */
#include "Accessibility.h"

#include "HistoryAccessible.h"

namespace voxtell::pages {

void installAccessibility() { installHistoryAccessibility(); }

}  // namespace voxtell::pages
