#pragma once

#include <QString>

#include <optional>
#include <span>

namespace voxtell {

class Preferences;

// What becomes of a dictated text; stored by raw value (the case name) in `dictationMode`.
enum class DictationMode { plain, message, email, tasks, promptChat, promptMedia, code };

enum class DictationPhase { idle, recording, transcribing };

namespace DictationModes {
std::span<const DictationMode> allCases();
QString raw(DictationMode mode);
std::optional<DictationMode> fromRaw(QStringView raw);
QString title(DictationMode mode);  // through L
bool needsAI(DictationMode mode);
// The stored mode; missing or no raw value gives `plain`.
DictationMode current(const Preferences& prefs);
// Stores the raw value and nothing else; callers announce the change themselves.
void setCurrent(Preferences& prefs, DictationMode mode);
}  // namespace DictationModes

}  // namespace voxtell
