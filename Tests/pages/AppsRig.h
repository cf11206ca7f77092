#pragma once

// What the modes page and the text style section are handed, on fakes: a catalog with the
// applications the test sets, an AI module of a set status, and a chooser with preset answers.
#include "core/AppRules.h"
#include "core/Library.h"
#include "pages/AIModule.h"
#include "pages/AppRuleViews.h"
#include "settings/Bindings.h"
#include "support/InterfaceLanguage.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFuture>

namespace voxtell::test {

// The local AI module with a status the test sets (named apart from the home rig's fake,
// which counts downloads: both live in the same test programs).
class StatusAIModule final : public pages::AIModule {
public:
    AIAssistant::Status current = AIAssistant::Status::ready();
    AIAssistant::Status status() const override { return current; }
    QString sizeText() const override { return QStringLiteral("2,7 ГБ"); }
    void download() override {}
    void cancelDownload() override {}
    bool followsSpeechModel() const override { return true; }
    void set(const AIAssistant::Status& status) {
        current = status;
        Q_EMIT changed();
    }
};

class FakeCatalog final : public AppCatalog {
public:
    QList<RunningApp> windows;
    QList<AppEntry> entries;
    int listings = 0;

    QFuture<QList<RunningApp>> running() override {
        ++listings;
        return QtFuture::makeReadyValueFuture(windows);
    }
    QFuture<QList<AppEntry>> installed() override { return QtFuture::makeReadyValueFuture(entries); }
    std::optional<AppEntry> entryOf(const AppRule& rule) override {
        for (const AppEntry& e : entries)
            if ((rule.path && *rule.path == e.path) || e.id == rule.bundleID) return e;
        return std::nullopt;
    }
};

struct AppsRig {
    explicit AppsRig(const QString& code = QStringLiteral("ru"))
        : language(code),
          folder(freshFolder(QStringLiteral("apps"))),
          library(folder, language.prefs),
          bindings(language.prefs),
          services{.library = library,
                   .catalog = catalog,
                   .module = module,
                   .cycleKeys = [this] { return cycleKeys; },
                   .choose =
                       [this](settings::AppRulesModel&) {
                           ++chooserOpened;
                           return chooserAnswer;
                       }} {}

    InterfaceLanguage language;
    QString folder;
    Library library;
    settings::Bindings bindings;
    FakeCatalog catalog;
    StatusAIModule module;
    QString cycleKeys;
    std::optional<AppEntry> chooserAnswer;
    int chooserOpened = 0;
    pages::AppsServices services;
};

// Runs the event loop until `done` holds or five seconds pass.
template <typename F>
bool waitFor(F done) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < voxtell::test::scaled(5000)) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

}  // namespace voxtell::test
