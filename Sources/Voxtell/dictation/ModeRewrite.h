#pragma once

#include "PromptSkill.h"
#include "core/DictationMode.h"

#include <QString>

#include <optional>

namespace voxtell::DictationModes {

// Every mode but `plain` and `code` rewrites the text with an AI model.
bool needsAI(DictationMode mode);

// The English system instruction of the AI rewrite; empty for `plain` and `code`. The skill
// and `cloud` matter only for `promptMedia`.
QString instruction(DictationMode mode, const std::optional<PromptSkill>& skill, bool cloud);

}  // namespace voxtell::DictationModes
