#pragma once

#include "core/Library.h"
#include "core/Localizer.h"
#include "core/Pref.h"
#include "core/Preferences.h"
#include "dictation/SmartDictionary.h"
#include "support/TestSupport.h"

#include <memory>
#include <ostream>

// Readable failure messages for texts.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace voxtell::test {

// Preferences with the registered defaults of a Russian interface, and a library whose
// dictionary runs the smart dictionary, all in a fresh folder.
struct DictationFixture {
    explicit DictationFixture(const QString& name = QStringLiteral("dictation"),
                              Library::HistoryLoad historyLoad = Library::HistoryLoad::atOnce)
        : folder(freshFolder(name)),
          prefs(folder + QStringLiteral("/prefs.json")),
          localizer(prefs, Localizer::Options{{QStringLiteral("ru")}, AppLanguage::ru, {}, {}}) {
        Pref::registerDefaults(prefs, localizer);
        library = std::make_unique<Library>(folder, prefs, Library::Clock{}, nullptr, historyLoad);
        library->setPhoneticPass(SmartDictionary::phoneticPass(prefs));
        Localizer::setShared(&localizer);  // interface texts in Russian, the source language
    }
    ~DictationFixture() { Localizer::setShared(nullptr); }
    DictationFixture(const DictationFixture&) = delete;
    DictationFixture& operator=(const DictationFixture&) = delete;
    void addPair(const QString& from, const QString& to) {
        QList<Replacement> list = library->replacements();
        Replacement r;
        r.from = from;
        r.to = to;
        list << r;
        library->setReplacements(list);
    }

    QString folder;
    Preferences prefs;
    Localizer localizer;
    std::unique_ptr<Library> library;
};

}  // namespace voxtell::test
