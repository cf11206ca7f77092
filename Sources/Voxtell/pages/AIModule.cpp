/*
 * Relays the assistant's two change signals as the module's single changed signal, and reads the
 * size and the automatic-download preference afresh at each call, keeping no copy of either.
 */
#include "AIModule.h"

#include "ai/LLMOption.h"
#include "core/Preferences.h"

namespace voxtell::pages {

AssistantModule::AssistantModule(AIAssistant& ai, const Preferences& prefs, QObject* parent)
    : AIModule(parent), ai_(ai), prefs_(prefs) {
    connect(&ai_, &AIAssistant::statusChanged, this, &AIModule::changed);
    connect(&ai_, &AIAssistant::optionChanged, this, &AIModule::changed);
}

QString AssistantModule::sizeText() const { return LLMOption::current(prefs_, ai_.llmFolder()).sizeText; }

bool AssistantModule::followsSpeechModel() const { return !prefs_.isStoredFalse(LLMPrefs::autoDownload); }

}  // namespace voxtell::pages
