#pragma once

#include <QString>

#include <optional>

namespace voxtell {

class Library;
class Preferences;

// Turns the raw text of one recognised dictation into the text to insert, and tells from
// the words themselves whether the user asked for an undo or for the text to be sent.
namespace TextProcessor {

struct Outcome {
    QString text;       // the cleaned text (empty when nothing is left)
    bool send = false;  // a trailing send command was removed: press Return after inserting
    bool undo = false;  // the whole utterance was an undo command: insert nothing

    bool operator==(const Outcome&) const = default;
};

// The whole clean-up of one utterance: dictionary, spoken undo/send/new-line commands,
// hesitation sounds, filler words, tidy, then the target application's rule. Runs on the
// main thread (it reads the library's lists).
Outcome process(const QString& text, const std::optional<QString>& appBundleID, const Library& library,
                const Preferences& prefs);

// Spacing, punctuation and capitalisation. Pure; safe from any thread.
QString tidy(const QString& text);

}  // namespace TextProcessor
}  // namespace voxtell
