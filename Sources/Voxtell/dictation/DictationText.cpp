/*
 * Decides what a dictated text needs, then carries it out. plan strips spoken commands from the
 * text and records its decisions in a Plan; run reads that Plan and either finishes locally or
 * sends one request to the AI service. Answers come back through finish, which falls back on
 * finishWithoutModel, so a failed request still yields the user's words. The order inside plan
 * matters, since each step parses the text the one before it left.
 */
#include "DictationText.h"

#include "CodeMode.h"
#include "ModeRewrite.h"
#include "SnippetMatcher.h"
#include "VoiceFormat.h"
#include "VoicePrefix.h"
#include "core/Preferences.h"

namespace voxtell::DictationText {

Plan plan(const Input& input, const Preferences& prefs, const AIService& ai, const QList<PromptSkill>& skills) {
    Plan p;
    p.text = input.cleaned;
    p.mode = input.mode;
    p.identifiers = input.identifiers;
    // A snippet's text is final: the early return keeps its words from being parsed as commands.
    if (const auto snippet = SnippetMatcher::match(input.cleaned, input.snippets)) {
        p.text = snippet->text;
        p.fromSnippet = true;
        return p;
    }
    // The spoken prefix comes first: a translation takes the rest of the words as they were
    // said, a list request among them included.
    QString prefixInstruction;
    if (!prefs.isStoredFalse(QStringLiteral("cmdPrefix"))) {
        if (const auto action = VoicePrefix::parse(p.text, skills)) {
            p.text = action->body;
            if (action->translateTo) {
                p.translateTo = action->translateTo;
                p.task = AITask::translation;
                return p;
            }
            if (action->mode) p.mode = *action->mode;
            if (action->instruction) prefixInstruction = *action->instruction;
        }
    }
    if (!prefs.isStoredFalse(QStringLiteral("cmdFormat"))) {
        if (const auto request = VoiceFormat::parse(p.text)) {
            p.text = request->body;
            p.listNumbered = request->numbered;
        }
    }
    const bool prompts = p.mode == DictationMode::promptChat || p.mode == DictationMode::promptMedia;
    // Set before the instruction is built, because routesToCloud is asked about this task.
    p.task = prompts ? AITask::prompts : AITask::modes;
    QStringList instructions;
    if (!prefixInstruction.isEmpty()) instructions << prefixInstruction;
    if (DictationModes::needsAI(p.mode)) {
        std::optional<PromptSkill> skill;
        if (p.mode == DictationMode::promptMedia) skill = PromptSkill::detect(p.text, skills);
        instructions << DictationModes::instruction(p.mode, skill, ai.routesToCloud(p.task));
    }
    // A list asked for in words the model rewrites: the model is told to give one.
    if (p.listNumbered && !instructions.isEmpty())
        instructions << (*p.listNumbered ? QStringLiteral("Format the result as a numbered list.")
                                         : QStringLiteral("Format the result as a bulleted list."));
    p.instruction = instructions.join(QStringLiteral("\n\n"));
    return p;
}

QString finishWithoutModel(const Plan& p) {
    if (p.fromSnippet) return p.text;
    QString text = p.text;
    // Code style is left off when an instruction or a translation was asked for, even if the model
    // then gave nothing.
    if (p.mode == DictationMode::code && p.instruction.isEmpty() && !p.translateTo)
        text = CodeMode::apply(text, p.identifiers);
    // Unset means no list, false bullets, true numbers.
    if (p.listNumbered) text = VoiceFormat::list(text, *p.listNumbered);
    return text;
}

QString finish(const Plan& p, const AIResult& answer) {
    if (answer && !answer->trimmed().isEmpty()) return *answer;
    return finishWithoutModel(p);
}

void run(const Plan& p, AIService& ai, std::function<void(QString)> done) {
    if (p.fromSnippet) return done(p.text);
    // Comes before the instruction check: a translation plan has an empty instruction and would
    // otherwise be finished without the model.
    if (p.translateTo) {
        if (!ai.usable(AITask::translation)) return done(finishWithoutModel(p));
        return ai.translate(p.text, *p.translateTo, [p, done](const AIResult& answer) { done(finish(p, answer)); });
    }
    // Plain mode with only a list request has no instruction, so its list is made locally.
    if (p.instruction.isEmpty() || p.text.trimmed().isEmpty() || !ai.usable(p.task)) return done(finishWithoutModel(p));
    // The callback holds its own copy of the plan, so the caller's need not outlive the request.
    ai.rewrite(p.text, p.instruction, p.task, [p, done](const AIResult& answer) { done(finish(p, answer)); });
}

}  // namespace voxtell::DictationText
