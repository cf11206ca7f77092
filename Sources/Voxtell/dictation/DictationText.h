#pragma once

#include "PromptSkill.h"
#include "ai/AIService.h"
#include "core/DictationMode.h"
#include "core/Records.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace voxtell {

class Preferences;

// The steps between the cleaned text of a dictation and the text that is pasted: snippets,
// the spoken list request, spoken prefixes, the dictation mode with its AI rewrite or
// translation, and code mode.
namespace DictationText {

struct Plan {
    QString text;  // the text the request (or the result) starts from
    DictationMode mode = DictationMode::plain;
    bool fromSnippet = false;            // a snippet replaced the utterance: nothing else applies
    std::optional<bool> listNumbered;    // a list was asked for
    std::optional<QString> translateTo;  // spoken translation into this language
    QString instruction;                 // the AI rewrite instruction; empty for none
    AITask task = AITask::modes;
    QStringList identifiers;  // on-screen identifiers for code mode
};

struct Input {
    QString cleaned;                            // after the text clean-up
    DictationMode mode = DictationMode::plain;  // picked from the target's rule or the current mode
    QList<Snippet> snippets;
    QStringList identifiers;
};

// Decides what to do with one dictation; pure apart from reading preferences and skills.
Plan plan(const Input& input, const Preferences& prefs, const AIService& ai, const QList<PromptSkill>& skills);

// The final text when no model produced one: code mode, then the list format.
QString finishWithoutModel(const Plan& plan);
// The final text from a model's answer; an empty answer or a failure falls back as above.
QString finish(const Plan& plan, const AIResult& answer);

// Runs the whole plan: asks the AI service when the plan needs it and it is usable, and
// hands the final text to `done` (at once when no request is made).
void run(const Plan& plan, AIService& ai, std::function<void(QString)> done);

}  // namespace DictationText
}  // namespace voxtell
