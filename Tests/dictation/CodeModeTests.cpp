/*
 * Checks how dictated text becomes code: which applications switch this on, how identifiers split
 * into words and are rebuilt in a style, and how names seen on screen replace spoken words. Single
 * steps come first, then the call that takes a whole phrase with the screen's names and settles
 * its closing full stop. Only the preference check needs a fixture.
 */
#include "DictationFixture.h"
#include "dictation/CodeMode.h"

#include <gtest/gtest.h>

using namespace voxtell;

TEST(CodeMode, ApplicationsAndSwitch) {
    for (const char* id : {"code", "Code", "jetbrains-pycharm", "com.jetbrains.PyCharm", "org.gnome.Terminal", "kitty",
                           "org.wezfurlong.wezterm", "com.mitchellh.ghostty", "dev.zed.Zed"})
        EXPECT_TRUE(CodeMode::isCodeApp(QString(id))) << id;
    for (std::optional<QString> id :
         {std::optional<QString>("org.gnome.TextEditor"), std::optional<QString>("firefox"), std::optional<QString>()})
        EXPECT_FALSE(CodeMode::isCodeApp(id));
    test::DictationFixture f;
    EXPECT_TRUE(CodeMode::isAuto(f.prefs));
    // A value of the wrong type counts as unset: the string leaves the mode on, and a boolean
    // false turns it off.
    f.prefs.set("codeAuto", "no");
    EXPECT_TRUE(CodeMode::isAuto(f.prefs));
    f.prefs.set("codeAuto", false);
    EXPECT_FALSE(CodeMode::isAuto(f.prefs));
}

TEST(CodeMode, WordsOfIdentifiers) {
    // The last capital of a run opens the next word when a small letter follows, so XMLParser
    // gives xml and parser; a digit stays with the letters before it.
    const struct {
        const char* id;
        const char* words;
    } rows[] = {
        {"userName", "user,name"},
        {"MAX_VALUE", "max,value"},
        {"IOError", "io,error"},
        {"_private", "private"},
        {"XMLParser", "xml,parser"},
        {"user2Name", "user2,name"},
        {"ABC", "abc"},
        {"kebab-case-name", "kebab,case,name"},
    };
    for (const auto& row : rows) EXPECT_EQ(CodeMode::words(row.id).join(','), row.words) << row.id;
}

TEST(CodeMode, IdentifiersFromScreenText) {
    EXPECT_EQ(CodeMode::identifiers("let userName = getUserName(user_id); userName", 300).join(','),
              "userName,getUserName,user_id");
    // aB and cD are passed over without using up the limit of 2; bazQux is the one it cuts.
    EXPECT_EQ(CodeMode::identifiers("aB cD fooBar barBaz bazQux", 2).join(','), "fooBar,barBaz");
    EXPECT_EQ(CodeMode::identifiers("some-kebab-name 9lives", 10).join(','), "");
}

TEST(CodeMode, FormatAndStyleCommands) {
    EXPECT_EQ(CodeMode::format({"User", "", "NAME"}, CodeMode::Style::camel), "userName");
    EXPECT_EQ(CodeMode::format({"user", "name"}, CodeMode::Style::pascal), "UserName");
    EXPECT_EQ(CodeMode::format({"user", "name"}, CodeMode::Style::constant), "USER_NAME");
    EXPECT_EQ(CodeMode::format({"user", "name"}, CodeMode::Style::kebab), "user-name");
    EXPECT_EQ(CodeMode::format({}, CodeMode::Style::snake), "");
    // A name takes at most six words, so "now" stays outside getUserByIdFromCache. A comma ends it
    // and is dropped; with no Latin word following, the command stays as spoken.
    const struct {
        const char* in;
        const char* out;
    } rows[] = {
        {"кэмел кейс user name", "userName"},
        {"снейк кейс max value, потом", "max_value потом"},
        {"капсом api key", "API_KEY"},
        {"кэмел кейс get user by id from cache now", "getUserByIdFromCache now"},
        {"Pascal case http client и кебаб кейс main menu", "HttpClient и main-menu"},
        {"кэмел кейс пользователь", "кэмел кейс пользователь"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(CodeMode::applyStyleCommands(QString::fromUtf8(row.in)), QString::fromUtf8(row.out)) << row.in;
}

TEST(CodeMode, ApplyUsesScreenIdentifiersAndFullStopRule) {
    EXPECT_EQ(CodeMode::apply("позови user name.", {"userName"}), "позови userName");
    EXPECT_EQ(CodeMode::apply("выведи name.", {"userName"}), "выведи name");  // one word is never replaced
    EXPECT_EQ(CodeMode::apply("Первое. Второе.", {}), "Первое. Второе.");
    // Thirteen words keep the full stop that the three-word phrase above loses.
    const QString thirteen = "a b c d e f g h i j k l m.";
    EXPECT_EQ(CodeMode::apply(thirteen, {}), thirteen);
}
