/*
 * Checks the default settings, the parsing of enum settings and the hotkey table, using real
 * Preferences and Localizer objects over a new folder. A test builds both, may store values, then
 * calls Pref::registerDefaults, which needs the localizer because some defaults follow the
 * interface language. Later reads go through Preferences or through helpers such as
 * LiveModes::current, where a stored value wins over a registered one and a stored value of no
 * known case gives the default.
 */
#include "core/Localizer.h"
#include "core/Pref.h"
#include "core/Preferences.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace voxtell;

namespace {

struct PrefFixture {
    // The language list and the override are passed in, so a test states the system's languages
    // itself instead of taking them from the machine it runs on.
    explicit PrefFixture(QStringList preferred, std::optional<AppLanguage> override = std::nullopt)
        : prefs(test::freshFolder("pref") + "/prefs.json"),
          localizer(prefs, Localizer::Options{.preferredLanguages = std::move(preferred), .override = override}) {}
    // Must stay declared before localizer: members are built in this order, and the localizer's
    // constructor takes prefs.
    Preferences prefs;
    Localizer localizer;
};

struct LanguageCase {
    const char* name;
    QStringList preferred;
    const char* uiLanguage;  // stored `uiLanguage`, or nullptr
    std::optional<AppLanguage> override;
    const char* expected;
};

class LanguageDefault : public testing::TestWithParam<LanguageCase> {};

TEST_P(LanguageDefault, FollowsTheInterfaceLanguage) {
    const LanguageCase& c = GetParam();
    PrefFixture f(c.preferred, c.override);
    // The localizer already exists here, so the stored language must count even when it is set
    // after construction. It has to be set before registerDefaults, which works out "language"
    // from it.
    if (c.uiLanguage) f.prefs.set("uiLanguage", c.uiLanguage);
    Pref::registerDefaults(f.prefs, f.localizer);
    EXPECT_EQ(f.prefs.stringValue("language"), c.expected);
}

// An override beats a stored language, which beats the system list: the last row has all three and
// gives "pt". Ukrainian, Belarusian and Kazakh systems get "ru", an Italian one gets "en", and
// region or script parts are dropped, so "zh-Hant-TW" gives "zh".
INSTANTIATE_TEST_SUITE_P(Cases, LanguageDefault,
                         testing::Values(LanguageCase{"spanishSystem", {"es-ES"}, nullptr, std::nullopt, "es"},
                                         LanguageCase{"ukrainianSystem", {"uk-UA"}, nullptr, std::nullopt, "ru"},
                                         LanguageCase{"belarusianSystem", {"be"}, nullptr, std::nullopt, "ru"},
                                         LanguageCase{"kazakhSystem", {"kk-KZ"}, nullptr, std::nullopt, "ru"},
                                         LanguageCase{"italianOnly", {"it-IT"}, nullptr, std::nullopt, "en"},
                                         LanguageCase{"storedGerman", {"fr"}, "de", std::nullopt, "de"},
                                         LanguageCase{
                                             "storedNonsenseFollowsSystem", {"ja-JP"}, "klingon", std::nullopt, "ja"},
                                         LanguageCase{"chineseSimplified", {"zh-Hant-TW"}, nullptr, std::nullopt, "zh"},
                                         LanguageCase{"overrideBrazilian", {"ru"}, "de", AppLanguage::ptBR, "pt"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Pref, RegistersAllThirtyNineDefaultsWithTheirTypes) {
    PrefFixture f({"ru"});
    const QJsonObject d = Pref::defaults(f.localizer);
    // Adding or removing a default changes this count, so it must be updated together with the
    // table of defaults.
    EXPECT_EQ(d.size(), 39);
    EXPECT_EQ(d.value("model").toString(), "openai_whisper-large-v3-v20240930_turbo");
    EXPECT_TRUE(d.value("restoreClipboard").isBool());
    EXPECT_DOUBLE_EQ(d.value("soundVolume").toDouble(), 0.6);
    EXPECT_EQ(d.value("duckVolume").toInt(), 15);
    EXPECT_EQ(d.value("meetingAuto").toString(), "ask");
    EXPECT_EQ(d.value("parasiteWords").toString(), "ну, как бы, короче, типа, в общем, это самое, так сказать");
    // One-key dictation is off until the hotkeys page switches it on (as the README says).
    EXPECT_EQ(d.value("fnHold"), QJsonValue(false));
    EXPECT_EQ(d.value("holdKey").toString(), "rightControl");
    Pref::registerDefaults(f.prefs, f.localizer);
    // A page reading with its own fallback sees the registered value.
    EXPECT_DOUBLE_EQ(f.prefs.doubleValue("soundVolume", 1.0), 0.6);
    // Registering is not storing: after all the defaults are in place, the stored layer is still
    // empty.
    EXPECT_TRUE(f.prefs.storedValues().isEmpty());
}

TEST(Pref, ParasiteWordsFollowTheInterfaceLanguage) {
    PrefFixture f({"en-US"});
    EXPECT_EQ(Pref::defaults(f.localizer).value("parasiteWords").toString(),
              "um, like, you know, I mean, basically, sort of, kind of");
}

// Raw values are what the settings file holds and can differ from the enumerators: "inline" and
// "auto" are C++ keywords, so their cases are called inlineText and automatic. Parsing is by raw
// value, exact to the letter case, and gives no value for anything else.
TEST(Pref, EnumsParseOnlyExactRawValues) {
    EXPECT_EQ(Enum<LiveMode>::fromRaw(u"inline"), LiveMode::inlineText);
    EXPECT_FALSE(Enum<LiveMode>::fromRaw(u"Panel"));
    EXPECT_EQ(Enum<RecognitionLanguage>::fromRaw(u"auto"), RecognitionLanguage::automatic);
    EXPECT_FALSE(Enum<RecognitionLanguage>::fromRaw(u"automatic"));
    EXPECT_EQ(Enum<PanelStyle>::fromRaw(u"notch"), PanelStyle::notch);
    EXPECT_EQ(Enum<HoldKey>::fromRaw(u"leftCommand"), HoldKey::leftCommand);
    EXPECT_EQ(Enum<Retention>::fromRaw(14), Retention::day14);
    EXPECT_FALSE(Enum<Retention>::fromRaw(2));
    // Going over allCases() covers a newly added case too, as long as it is listed there.
    for (LiveMode m : Enum<LiveMode>::allCases()) EXPECT_EQ(Enum<LiveMode>::fromRaw(Enum<LiveMode>::raw(m)), m);
    for (HoldKey k : Enum<HoldKey>::allCases()) EXPECT_EQ(Enum<HoldKey>::fromRaw(Enum<HoldKey>::raw(k)), k);
    EXPECT_EQ(Enum<RecognitionLanguage>::allCases().size(), 13u);
    EXPECT_TRUE(HoldKeys::isLeft(HoldKey::leftControl));
    EXPECT_FALSE(HoldKeys::isLeft(HoldKey::rightOption));
}

TEST(Pref, StoredValuesThatAreNoRawValueFallBack) {
    PrefFixture f({"ru"});
    Pref::registerDefaults(f.prefs, f.localizer);
    EXPECT_EQ(LiveModes::current(f.prefs), LiveMode::off);
    // Three ways to be invalid: a string that is no case, a number where a string is expected, and
    // a number that is no case. Each reads as the default: off, rightControl and no number of
    // days.
    f.prefs.set("liveMode", "Dark");
    f.prefs.set("holdKey", 3);
    f.prefs.set("retention", 2);
    EXPECT_EQ(LiveModes::current(f.prefs), LiveMode::off);
    EXPECT_EQ(HoldKeys::current(f.prefs), HoldKey::rightControl);
    EXPECT_EQ(Retentions::days(f.prefs), std::nullopt);
    // Valid values stored over the bad ones take effect at the next read, with no new
    // registration.
    f.prefs.set("liveMode", "cursor");
    f.prefs.set("holdKey", "leftOption");
    f.prefs.set("retention", 30);
    EXPECT_EQ(LiveModes::current(f.prefs), LiveMode::cursor);
    EXPECT_EQ(HoldKeys::current(f.prefs), HoldKey::leftOption);
    EXPECT_EQ(Retentions::days(f.prefs), 30);
}

TEST(Pref, HotkeysHaveUniqueNamesAndNoDesktopCollisions) {
    const auto all = Hotkeys::all();
    ASSERT_EQ(all.size(), 12u);
    QSet<QString> names;
    // Key combinations are kept as the single int from toCombined(), which packs modifiers and key
    // together, so two hotkeys collide exactly when their ints are equal.
    QSet<int> combos;
    for (const HotkeyName& h : all) {
        names.insert(QString::fromLatin1(h.name));
        // A hotkey may have no default keys, as pushToTalk below, so only the names are counted
        // against the full table.
        if (h.defaultKeys) {
            EXPECT_FALSE(combos.contains(h.defaultKeys->toCombined())) << h.name;
            combos.insert(h.defaultKeys->toCombined());
        }
    }
    EXPECT_EQ(names.size(), 12);
    // Alt+Tab and Shift+Alt+Tab belong to the window manager on Linux.
    EXPECT_FALSE(combos.contains(QKeyCombination(Qt::AltModifier, Qt::Key_Tab).toCombined()));
    EXPECT_FALSE(combos.contains(QKeyCombination(Qt::ShiftModifier | Qt::AltModifier, Qt::Key_Tab).toCombined()));
    EXPECT_EQ(Hotkeys::defaultKeys(u"cancelDictation"), QKeyCombination(Qt::Key_Escape));
    EXPECT_EQ(Hotkeys::defaultKeys(u"pushToTalk"), std::nullopt);
    EXPECT_EQ(Hotkeys::storageKey(u"pasteLast"), "shortcut.pasteLast");
}

}  // namespace
