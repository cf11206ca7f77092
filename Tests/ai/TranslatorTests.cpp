/*
 * Checks the languages a text can be translated into and the error a translation request returns
 * here. Each target must come back from its own code, and the current one is read from the
 * "translateTo" preference at each call, so a change counts at once.
 */
#include "ai/Translator.h"
#include "core/Localizer.h"
#include "core/Preferences.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace voxtell;

namespace {

TEST(TranslateTarget, CodesTitlesAndTheStoredTarget) {
    QStringList codes, titles;
    for (TranslateTarget t : TranslateTargets::all()) {
        codes << TranslateTargets::code(t);
        titles << TranslateTargets::title(t);
        EXPECT_EQ(TranslateTargets::fromCode(TranslateTargets::code(t)), t);
    }
    EXPECT_EQ(codes.join(' '), "en de es fr it pt tr uk zh ja ko ru");
    EXPECT_EQ(titles.join('|'),
              "English|Deutsch|Español|Français|Italiano|Português|Türkçe|Українська|中文|日本語|한국어|Русский");
    // Codes match exactly: capitals, a region suffix or a leading space are not forgiven.
    for (const char* code : {"", "EN", "en-US", " de", "xx"}) EXPECT_FALSE(TranslateTargets::fromCode(code)) << code;

    Preferences prefs(test::freshFolder("translate") + "/prefs.json");
    EXPECT_EQ(TranslateTargets::current(prefs), TranslateTarget::en);
    // A stored value that is no known code, be it empty, in capitals or a number, gives English,
    // as an unset preference does.
    const std::pair<QJsonValue, TranslateTarget> stored[] = {{"de", TranslateTarget::de},
                                                             {"ko", TranslateTarget::ko},
                                                             {"", TranslateTarget::en},
                                                             {"DE", TranslateTarget::en},
                                                             {7, TranslateTarget::en}};
    for (const auto& [value, target] : stored) {
        prefs.set("translateTo", value);
        EXPECT_EQ(TranslateTargets::current(prefs), target) << value.toString().toStdString();
    }
}

TEST(Translator, FailsAtOnceSendingTheUserToTheAIServices) {
    Preferences prefs(test::freshFolder("translate") + "/prefs.json");
    Localizer localizer(prefs, {.preferredLanguages = {"ru"}, .override = AppLanguage::ru});
    Localizer::setShared(&localizer);
    // Russian text with Russian as its target gets the same error as a real translation.
    for (TranslateTarget target : {TranslateTarget::en, TranslateTarget::ru}) {
        const auto r = Translator::translate("Привет, мир", target);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().description(),
                  "Перевод работает с ИИ: скачайте модель в «ИИ и модели» или подключите «Облачный ИИ»");
    }
    // The shared pointer refers to a local of this test, so it is cleared before that local is
    // destroyed.
    Localizer::setShared(nullptr);
}

}  // namespace
