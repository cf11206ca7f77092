#pragma once

#include "core/Records.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace voxtell {

class Preferences;

// Repairs words that the recogniser wrote the way they sound: a run of spoken words that
// sounds like a term of the user's dictionary or of the built-in glossary gives way to the
// term's exact spelling ("дипсик" becomes "DeepSeek"). Sound is compared through a phonetic
// key that maps Cyrillic and Latin writings onto one Latin string and blurs what
// recognition gets wrong (unstressed vowels, doubled letters, voiced final consonants).
// Stateless; every function is safe from any thread.
namespace SmartDictionary {

struct Term {
    QString target;    // exact replacement text, trimmed
    QStringList keys;  // phonetic keys of target and spoken form, each ≥ 3 characters
    int words = 1;     // larger word count of target and spoken form
    // Glossary terms with a short key are matched strictly, so that ordinary words that
    // merely sound close ("ранней", "капкан", "клинок") are never rewritten: the run must
    // have the term's own key, or be one of `forms` followed by a short case ending.
    bool strict = false;
    QStringList forms;  // lower-case spoken form and target, for the ending rule
};

// Phonetic key of a word or phrase.
QString key(QStringView text);

// Edit distance in UTF-16 units (insertion, deletion and substitution cost 1).
int levenshtein(QStringView a, QStringView b);
// The same distance when it is at most `bound`, else bound + 1; quick for small bounds.
int levenshteinWithin(QStringView a, QStringView b, int bound);

// One term per usable replacement (`from` spoken form, `to` target), in order.
QList<Term> terms(const QList<Replacement>& replacements);
// The term of one spoken form and target, if they make one.
std::optional<Term> term(const QString& from, const QString& to);

// The built-in glossary as (spoken form, target) pairs, in order.
const QList<QPair<QString, QString>>& glossary();

// The user's terms, then — unless `builtinGlossary` is stored as false — the glossary
// entries whose target no user pair already spells (compared in lower case).
QList<Term> allTerms(const QList<Replacement>& user, const Preferences& prefs);

// The text with every accepted run replaced by its term's target.
QString apply(const QString& text, const QList<Term>& terms, int minWords);

// The phonetic pass the library runs after its literal pairs (Library::setPhoneticPass).
std::function<QString(const QString&, const QList<Replacement>&)> phoneticPass(const Preferences& prefs);

}  // namespace SmartDictionary
}  // namespace voxtell
