#pragma once

#include <QJsonObject>
#include <QKeyCombination>
#include <QString>

#include <optional>
#include <span>

namespace voxtell {

class Preferences;
class Localizer;

// The registry of preference defaults, registered at every start.
namespace Pref {

// The table of the 39 registered defaults, in order. `language` and `parasiteWords` are
// computed from the interface language in force at the time of the call.
QJsonObject defaults(const Localizer& localizer);

// Registers the table in the preferences' registration layer (never written to disk).
void registerDefaults(Preferences& prefs, const Localizer& localizer);

}  // namespace Pref

// The five settings enumerations. Each is built from a stored value only by an exact
// raw-value match; `allCases` lists the cases in declaration order for pickers.

enum class LiveMode { off, panel, cursor, inlineText };
enum class RecognitionLanguage { automatic, ru, en, uk, de, es, fr, it, pt, tr, zh, ja, ko };
enum class PanelStyle { glass, classic, mini, notch, hidden };
enum class HoldKey { fn, rightOption, rightCommand, rightControl, leftOption, leftCommand, leftControl };
enum class Retention { day1, day3, day7, day14, day30, forever };

template <typename E>
struct Enum;  // allCases(), raw(E), fromRaw(…)

template <>
struct Enum<LiveMode> {
    static std::span<const LiveMode> allCases();
    static QString raw(LiveMode v);
    static std::optional<LiveMode> fromRaw(QStringView raw);
};
template <>
struct Enum<RecognitionLanguage> {
    static std::span<const RecognitionLanguage> allCases();
    static QString raw(RecognitionLanguage v);
    static std::optional<RecognitionLanguage> fromRaw(QStringView raw);
};
template <>
struct Enum<PanelStyle> {
    static std::span<const PanelStyle> allCases();
    static QString raw(PanelStyle v);
    static std::optional<PanelStyle> fromRaw(QStringView raw);
};
template <>
struct Enum<HoldKey> {
    static std::span<const HoldKey> allCases();
    static QString raw(HoldKey v);
    static std::optional<HoldKey> fromRaw(QStringView raw);
};
template <>
struct Enum<Retention> {
    static std::span<const Retention> allCases();
    static int raw(Retention v);  // days; 0 keeps everything
    static std::optional<Retention> fromRaw(qint64 raw);
};

namespace LiveModes {
QString title(LiveMode mode);
QString subtitle(LiveMode mode);
// The stored `liveMode`; missing or no raw value gives `off`.
LiveMode current(const Preferences& prefs);
}  // namespace LiveModes

namespace RecognitionLanguages {
QString title(RecognitionLanguage lang);
}

namespace HoldKeys {
QString title(HoldKey key);
bool isLeft(HoldKey key);
// The hold key used where none is stored (see below) and the fallback of `current`.
HoldKey fallback();
// The stored `holdKey`; missing or no raw value gives the fallback.
HoldKey current(const Preferences& prefs);
}  // namespace HoldKeys

namespace Retentions {
// The stored `retention` as a number of days to keep; none keeps everything (also for a
// stored value that is no raw value).
std::optional<int> days(const Preferences& prefs);
}  // namespace Retentions

// The twelve named global hotkeys and their default key combinations. The user's own
// combination of a name is kept in the preferences under `storageKey(name)`.
struct HotkeyName {
    const char* name;
    std::optional<QKeyCombination> defaultKeys;
};

namespace Hotkeys {
inline constexpr const char* toggleDictation = "toggleDictation";
inline constexpr const char* pushToTalk = "pushToTalk";
inline constexpr const char* pasteLast = "pasteLast";
inline constexpr const char* openApp = "openApp";
inline constexpr const char* openHistory = "openHistory";
inline constexpr const char* cancelDictation = "cancelDictation";
inline constexpr const char* newNote = "newNote";
inline constexpr const char* toggleMeeting = "toggleMeeting";
inline constexpr const char* editSelection = "editSelection";
inline constexpr const char* translateDictation = "translateDictation";
inline constexpr const char* macCommand = "macCommand";
inline constexpr const char* cycleMode = "cycleMode";

std::span<const HotkeyName> all();
std::optional<QKeyCombination> defaultKeys(QStringView name);
QString storageKey(QStringView name);
}  // namespace Hotkeys

}  // namespace voxtell
