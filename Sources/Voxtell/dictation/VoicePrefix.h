#pragma once

#include "PromptSkill.h"
#include "core/DictationMode.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace voxtell::VoicePrefix {

// A spoken command at the very start of one utterance. Exactly one of `instruction`,
// `translateTo` and `mode` is set.
struct Action {
    std::optional<QString> instruction;  // English rewrite instruction (style prefix)
    std::optional<QString> translateTo;  // English language name (translate prefix)
    std::optional<DictationMode> mode;   // prompt and e-mail prefixes
    QString body;                        // the text after the prefix; may be empty

    bool operator==(const Action&) const = default;
};

struct Language {
    QString name;
    QStringList forms;
};
const QList<Language>& languages();

struct Style {
    QString wordStart;
    QString instruction;
};
const QList<Style>& styles();

// The action of the first prefix rule that applies. `skills` are those in force
// (PromptSkill::load), used to tell an image prompt from a chat prompt.
std::optional<Action> parse(const QString& text, const QList<PromptSkill>& skills);
std::optional<Action> parse(const QString& text);

}  // namespace voxtell::VoicePrefix
