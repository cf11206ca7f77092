#pragma once

#include <QUuid>

namespace voxtell::pages {

class HistoryList;

// What a screen reader sees of a list of history cards: the list, one item per card it shows
// (named by the entry's text, described by its meta line, expandable), and under each card
// its three buttons with their names and the press action, which runs as a click does.
// Installed once, before the first list exists (pages/Accessibility.h, at the program's start).
void installHistoryAccessibility();

// Tells a screen reader that a card was expanded or collapsed (when it has seen the card).
void noteCardStateChanged(HistoryList* list, const QUuid& id);

}  // namespace voxtell::pages
