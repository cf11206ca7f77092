#pragma once

#include "core/Records.h"

#include <QList>
#include <QString>

#include <optional>

namespace voxtell::SnippetMatcher {

// The first snippet (in list order) whose trigger is the whole utterance, with an optional
// "вставь"/"insert" before it; compared by phonetic key.
std::optional<Snippet> match(const QString& text, const QList<Snippet>& snippets);

}  // namespace voxtell::SnippetMatcher
