/*
 * Maps the settings enumerations to their stored raw values, and holds the table of preference
 * defaults and the hotkey list. Each enumeration has one constant table that both directions of
 * the mapping scan, so a raw value is spelled in a single place. The `current` and `days` readers
 * take a value from the preferences, match it through `fromRaw`, and replace what does not match.
 * `registerDefaults` hands the default table to the preferences, where it answers for keys the
 * user has not stored.
 */
#include "Pref.h"

#include "Localizer.h"
#include "Preferences.h"

#include <array>

namespace voxtell {

namespace {

// Scans the rows for an exact, case-sensitive match: with `kLiveModes`, "inline" gives
// `inlineText`, while "Inline" gives none.
template <typename E, size_t N>
std::optional<E> findRaw(const std::array<std::pair<E, const char*>, N>& rows, QStringView raw) {
    for (const auto& [value, name] : rows)
        if (raw == QLatin1StringView(name)) return value;
    return std::nullopt;
}

// The reverse scan. A case without a row gives an empty string, so a new enumerator needs a row in
// its table too.
template <typename E, size_t N>
QString rawOf(const std::array<std::pair<E, const char*>, N>& rows, E v) {
    for (const auto& [value, name] : rows)
        if (value == v) return QString::fromLatin1(name);
    return {};
}

// Copies the first column and keeps the row order, which makes the table order the order that
// `allCases` reports.
template <typename E, size_t N>
std::array<E, N> casesOf(const std::array<std::pair<E, const char*>, N>& rows) {
    std::array<E, N> out{};
    for (size_t i = 0; i < N; ++i) out[i] = rows[i].first;
    return out;
}

// The strings are what the preferences store: after a change to one, values already saved under
// the old spelling no longer match. `inline` is a C++ keyword, so that enumerator carries another
// name than its raw value.
constexpr std::array<std::pair<LiveMode, const char*>, 4> kLiveModes{{
    {LiveMode::off, "off"},
    {LiveMode::panel, "panel"},
    {LiveMode::cursor, "cursor"},
    {LiveMode::inlineText, "inline"},
}};
// The raw value of `automatic` is "auto", also a keyword in C++; the other rows use the
// enumerator's own name.
constexpr std::array<std::pair<RecognitionLanguage, const char*>, 13> kRecognitionLanguages{{
    {RecognitionLanguage::automatic, "auto"},
    {RecognitionLanguage::ru, "ru"},
    {RecognitionLanguage::en, "en"},
    {RecognitionLanguage::uk, "uk"},
    {RecognitionLanguage::de, "de"},
    {RecognitionLanguage::es, "es"},
    {RecognitionLanguage::fr, "fr"},
    {RecognitionLanguage::it, "it"},
    {RecognitionLanguage::pt, "pt"},
    {RecognitionLanguage::tr, "tr"},
    {RecognitionLanguage::zh, "zh"},
    {RecognitionLanguage::ja, "ja"},
    {RecognitionLanguage::ko, "ko"},
}};
// Keep the rows in declaration order, since the header promises it for `allCases`.
constexpr std::array<std::pair<PanelStyle, const char*>, 5> kPanelStyles{{
    {PanelStyle::glass, "glass"},
    {PanelStyle::classic, "classic"},
    {PanelStyle::mini, "mini"},
    {PanelStyle::notch, "notch"},
    {PanelStyle::hidden, "hidden"},
}};
// These raw values name Option and Command, while `HoldKeys::title` shows Alt and Super. The
// stored spelling is independent of the label.
constexpr std::array<std::pair<HoldKey, const char*>, 7> kHoldKeys{{
    {HoldKey::fn, "fn"},
    {HoldKey::rightOption, "rightOption"},
    {HoldKey::rightCommand, "rightCommand"},
    {HoldKey::rightControl, "rightControl"},
    {HoldKey::leftOption, "leftOption"},
    {HoldKey::leftCommand, "leftCommand"},
    {HoldKey::leftControl, "leftControl"},
}};
// The raw value here is a number of days. `forever` is stored as 0, so 0 never means "keep for no
// days".
constexpr std::array<std::pair<Retention, int>, 6> kRetentions{{
    {Retention::day1, 1},
    {Retention::day3, 3},
    {Retention::day7, 7},
    {Retention::day14, 14},
    {Retention::day30, 30},
    {Retention::forever, 0},
}};

// These arrays outlive the calls, so the spans returned by `allCases` can point straight into
// them.
const auto kLiveModeCases = casesOf(kLiveModes);
const auto kRecognitionLanguageCases = casesOf(kRecognitionLanguages);
const auto kPanelStyleCases = casesOf(kPanelStyles);
const auto kHoldKeyCases = casesOf(kHoldKeys);
// Written by hand because `casesOf` takes only tables with string raw values. A change to
// `kRetentions` has to be repeated here, in the same order.
constexpr std::array<Retention, 6> kRetentionCases{Retention::day1,  Retention::day3,  Retention::day7,
                                                   Retention::day14, Retention::day30, Retention::forever};

QKeyCombination keys(Qt::KeyboardModifiers mods, Qt::Key key) { return QKeyCombination(mods, key); }

// Linux defaults: Option is Alt. Alt+Tab and Shift+Alt+Tab switch windows on every Linux
// desktop, so the dictation and translation hotkeys move to Ctrl+Alt+Space and
// Ctrl+Shift+Alt+Space; the others keep their combinations.
const std::array<HotkeyName, 12> kHotkeys{{
    {Hotkeys::toggleDictation, keys(Qt::ControlModifier | Qt::AltModifier, Qt::Key_Space)},
    {Hotkeys::pushToTalk, std::nullopt},
    {Hotkeys::pasteLast, keys(Qt::ControlModifier | Qt::AltModifier, Qt::Key_V)},
    {Hotkeys::openApp, std::nullopt},
    {Hotkeys::openHistory, std::nullopt},
    {Hotkeys::cancelDictation, keys(Qt::NoModifier, Qt::Key_Escape)},
    {Hotkeys::newNote, std::nullopt},
    {Hotkeys::toggleMeeting, std::nullopt},
    {Hotkeys::editSelection, keys(Qt::ShiftModifier | Qt::AltModifier, Qt::Key_E)},
    {Hotkeys::translateDictation, keys(Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier, Qt::Key_Space)},
    {Hotkeys::macCommand, keys(Qt::ShiftModifier | Qt::AltModifier, Qt::Key_Space)},
    {Hotkeys::cycleMode, keys(Qt::ShiftModifier | Qt::AltModifier, Qt::Key_M)},
}};

}  // namespace

std::span<const LiveMode> Enum<LiveMode>::allCases() { return kLiveModeCases; }
QString Enum<LiveMode>::raw(LiveMode v) { return rawOf(kLiveModes, v); }
std::optional<LiveMode> Enum<LiveMode>::fromRaw(QStringView raw) { return findRaw(kLiveModes, raw); }

std::span<const RecognitionLanguage> Enum<RecognitionLanguage>::allCases() { return kRecognitionLanguageCases; }
QString Enum<RecognitionLanguage>::raw(RecognitionLanguage v) { return rawOf(kRecognitionLanguages, v); }
std::optional<RecognitionLanguage> Enum<RecognitionLanguage>::fromRaw(QStringView raw) {
    return findRaw(kRecognitionLanguages, raw);
}

std::span<const PanelStyle> Enum<PanelStyle>::allCases() { return kPanelStyleCases; }
QString Enum<PanelStyle>::raw(PanelStyle v) { return rawOf(kPanelStyles, v); }
std::optional<PanelStyle> Enum<PanelStyle>::fromRaw(QStringView raw) { return findRaw(kPanelStyles, raw); }

std::span<const HoldKey> Enum<HoldKey>::allCases() { return kHoldKeyCases; }
QString Enum<HoldKey>::raw(HoldKey v) { return rawOf(kHoldKeys, v); }
std::optional<HoldKey> Enum<HoldKey>::fromRaw(QStringView raw) { return findRaw(kHoldKeys, raw); }

std::span<const Retention> Enum<Retention>::allCases() { return kRetentionCases; }
// The closing 0 equals the raw value of `forever`, so a case without a row would read as keeping
// everything.
int Enum<Retention>::raw(Retention v) {
    for (const auto& [value, days] : kRetentions)
        if (value == v) return days;
    return 0;
}
// Only the listed day counts match: 7 gives `day7`, while 5 gives none and is not rounded to a
// neighbour.
std::optional<Retention> Enum<Retention>::fromRaw(qint64 raw) {
    for (const auto& [value, days] : kRetentions)
        if (days == raw) return value;
    return std::nullopt;
}

// The switch has no default branch, so a compiler warning for unhandled enumerators can point out
// a new case. The empty string after it is reached only by a value outside the enumeration.
QString LiveModes::title(LiveMode mode) {
    switch (mode) {
    case LiveMode::off: return L(QStringLiteral("Выключен"));
    case LiveMode::panel: return L(QStringLiteral("Над панелью"));
    case LiveMode::cursor: return L(QStringLiteral("У курсора"));
    case LiveMode::inlineText: return L(QStringLiteral("Прямо в поле"));
    }
    return {};
}

// Describes the same modes as `title`, so a new mode needs a text in both.
QString LiveModes::subtitle(LiveMode mode) {
    switch (mode) {
    case LiveMode::off: return L(QStringLiteral("Текст появится сразу целиком, когда закончите говорить."));
    case LiveMode::panel: return L(QStringLiteral("Карточка с текстом над панелью записи внизу экрана."));
    case LiveMode::cursor:
        return L(QStringLiteral("Карточка прямо под местом, где вы печатаете. Если курсор не найти — над панелью."));
    case LiveMode::inlineText:
        return L(QStringLiteral(
            "Слова сразу вписываются в поле, а в конце заменяются точным итоговым текстом. Эксперимент."));
    }
    return {};
}

// The fallback covers only text that matches no row; a stored "off" arrives at the same mode
// through the table.
LiveMode LiveModes::current(const Preferences& prefs) {
    return Enum<LiveMode>::fromRaw(prefs.stringValue(QStringLiteral("liveMode"))).value_or(LiveMode::off);
}

// Only the automatic entry goes through the lookup. Each language is shown by its own name, so
// users can recognise theirs whatever the interface language is.
QString RecognitionLanguages::title(RecognitionLanguage lang) {
    switch (lang) {
    case RecognitionLanguage::automatic: return L(QStringLiteral("Автоопределение"));
    case RecognitionLanguage::ru: return QStringLiteral("Русский");
    case RecognitionLanguage::en: return QStringLiteral("English");
    case RecognitionLanguage::uk: return QStringLiteral("Українська");
    case RecognitionLanguage::de: return QStringLiteral("Deutsch");
    case RecognitionLanguage::es: return QStringLiteral("Español");
    case RecognitionLanguage::fr: return QStringLiteral("Français");
    case RecognitionLanguage::it: return QStringLiteral("Italiano");
    case RecognitionLanguage::pt: return QStringLiteral("Português");
    case RecognitionLanguage::tr: return QStringLiteral("Türkçe");
    case RecognitionLanguage::zh: return QStringLiteral("中文");
    case RecognitionLanguage::ja: return QStringLiteral("日本語");
    case RecognitionLanguage::ko: return QStringLiteral("한국어");
    }
    return {};
}

// Key names as a PC keyboard labels them: Option is Alt, Command is the Super (Windows) key.
QString HoldKeys::title(HoldKey key) {
    switch (key) {
    case HoldKey::fn: return QStringLiteral("Fn (🌐)");
    case HoldKey::rightOption: return L(QStringLiteral("Правый Alt"));
    case HoldKey::rightCommand: return L(QStringLiteral("Правый Super"));
    case HoldKey::rightControl: return L(QStringLiteral("Правый Ctrl"));
    case HoldKey::leftOption: return L(QStringLiteral("Левый Alt"));
    case HoldKey::leftCommand: return L(QStringLiteral("Левый Super"));
    case HoldKey::leftControl: return L(QStringLiteral("Левый Ctrl"));
    }
    return {};
}

// `fn` counts as not left, along with the three right-hand keys.
bool HoldKeys::isLeft(HoldKey key) {
    return key == HoldKey::leftOption || key == HoldKey::leftCommand || key == HoldKey::leftControl;
}

// Most PC keyboards give Fn no key code at all, so the right Ctrl key stands in for it.
HoldKey HoldKeys::fallback() { return HoldKey::rightControl; }

// A stored "fn" matches its row and is returned as `fn`; the fallback replaces only values without
// a match.
HoldKey HoldKeys::current(const Preferences& prefs) {
    return Enum<HoldKey>::fromRaw(prefs.stringValue(QStringLiteral("holdKey"))).value_or(fallback());
}

// Turns the stored number into a limit: 14 matches `day14` and gives 14; 0 matches `forever` and
// gives none; 5 matches nothing and also gives none. An unexpected value therefore never sets a
// limit.
std::optional<int> Retentions::days(const Preferences& prefs) {
    const auto retention = Enum<Retention>::fromRaw(prefs.intValue(QStringLiteral("retention"), 0));
    if (!retention || *retention == Retention::forever) return std::nullopt;
    return Enum<Retention>::raw(*retention);
}

std::span<const HotkeyName> Hotkeys::all() { return kHotkeys; }

// None has two meanings here: the name is unknown, or it is known but has no default, as with
// `pushToTalk`. Callers that must tell them apart can search `all()`.
std::optional<QKeyCombination> Hotkeys::defaultKeys(QStringView name) {
    for (const HotkeyName& h : kHotkeys)
        if (name == QLatin1StringView(h.name)) return h.defaultKeys;
    return std::nullopt;
}

// For `pasteLast` the key is "shortcut.pasteLast". The prefix keeps hotkey entries apart from the
// plain setting names in the same store.
QString Hotkeys::storageKey(QStringView name) { return QStringLiteral("shortcut.") + name.toString(); }

// Builds a new table on each call, because the speech language and the filler words depend on the
// localizer passed in.
QJsonObject Pref::defaults(const Localizer& localizer) {
    const QString language = AppLanguages::speechCode(localizer.languageInForce());
    // `L` is the shared lookup; the table must follow the language of the localizer given.
    const QString parasites =
        localizer.lookup(QStringLiteral("ну, как бы, короче, типа, в общем, это самое, так сказать"));
    // The JSON type of an entry matters as much as its value: the typed readers of `Preferences`
    // do not convert, so a flag written as 1 instead of true would give the caller's fallback. The
    // hold key comes from `HoldKeys::fallback()`, so the registered default and the fallback in
    // `HoldKeys::current` cannot drift apart. The retention of 0 is the raw value of `forever`, so
    // nothing expires until the user picks a limit.
    return QJsonObject{
        {"language", language},
        {"model", "openai_whisper-large-v3-v20240930_turbo"},
        {"restoreClipboard", true},
        {"panelStyle", "glass"},
        {"saveAudio", false},
        {"soundsOn", true},
        {"soundVolume", 0.6},
        {"boostMic", false},
        {"trimSilence", true},
        {"showDock", false},
        {"openAtLaunch", true},
        {"retention", 0},
        {"typingWPM", 0},
        {"theme", "graphite"},
        {"appearance", "system"},
        {"onboarded", false},
        {"glassTransparency", 0.7},
        {"preferAuthorSubs", true},
        {"cmdSend", true},
        {"cmdNewLine", true},
        {"cmdUndo", true},
        {"removeSounds", true},
        {"removeParasites", false},
        {"parasiteWords", parasites},
        {"appRulesOn", true},
        {"dictionaryHint", true},
        {"screenContext", false},
        {"liveText", false},
        {"liveMode", "off"},
        {"fnHold", false},
        {"holdKey", Enum<HoldKey>::raw(HoldKeys::fallback())},
        {"translateTo", "en"},
        {"translateAlways", false},
        {"translateEngine", "ai"},
        {"meetingAuto", "ask"},
        {"meetingAutoStop", true},
        {"meetingAutoSummary", true},
        {"duckVolume", 15},
        {"notesWhenNoField", true},
    };
}

// Calling it again, for instance after the interface language changed, overwrites the registered
// entries with newly computed ones. Values the user has stored are kept and still win.
void Pref::registerDefaults(Preferences& prefs, const Localizer& localizer) {
    prefs.registerDefaults(defaults(localizer));
}

}  // namespace voxtell
