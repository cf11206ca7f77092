#pragma once

#include <QString>

#include <optional>
#include <span>

namespace voxtell {

class Preferences;

// What becomes of the recognised text before it is pasted. Declaration order is the order
// of menus, of the modes page and of the cycle hotkey. What a mode asks of the AI model is
// dictation's own (dictation/ModeRewrite.h).
enum class DictationMode { plain, message, email, tasks, promptChat, promptMedia, code };

// Where the dictation in progress stands, as the tray, the status menu and the overlays show it.
enum class DictationPhase { idle, recording, transcribing };

namespace DictationModes {

std::span<const DictationMode> allCases();
QString raw(DictationMode mode);
std::optional<DictationMode> fromRaw(QStringView raw);

QString title(DictationMode mode);    // through L
QString summary(DictationMode mode);  // through L

// The preference `dictationMode`; `plain` when missing or not a mode.
DictationMode current(const Preferences& prefs);
// Stores the raw value and nothing else; callers announce the change themselves.
void setCurrent(Preferences& prefs, DictationMode mode);
// The next mode in declaration order, from `code` back to `plain`.
DictationMode next(DictationMode mode);

}  // namespace DictationModes
}  // namespace voxtell
