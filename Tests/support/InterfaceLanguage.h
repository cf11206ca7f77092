#pragma once

#include "support/TestSupport.h"

#include "core/Localizer.h"
#include "core/Preferences.h"

namespace voxtell::test {

// Preferences of their own in a fresh folder and a localizer on them, installed behind L()
// while the object lives. Storing another `uiLanguage` in `prefs` switches the language.
struct InterfaceLanguage {
    explicit InterfaceLanguage(const QString& code)
        : prefs(freshFolder(QStringLiteral("language")) + QStringLiteral("/prefs.json")),
          localizer(prefs, Localizer::Options{.preferredLanguages = {code}}) {
        prefs.set(QStringLiteral("uiLanguage"), code);
        Localizer::setShared(&localizer);
    }
    ~InterfaceLanguage() { Localizer::setShared(nullptr); }
    InterfaceLanguage(const InterfaceLanguage&) = delete;
    InterfaceLanguage& operator=(const InterfaceLanguage&) = delete;

    Preferences prefs;
    Localizer localizer;
};

}  // namespace voxtell::test
