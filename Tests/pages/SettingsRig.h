/*
 * Wires up the services a settings page is given, with callbacks that note what they were asked
 * and reply with values the test chooses, and opens pages through the page switch as their
 * concrete type. The callbacks read the rig when they are called, so a test may change a reply
 * after the page is built. They also hold the rig's address, so the rig must stay where it was
 * built and outlive the pages using it.
 */
#pragma once

#include "core/Library.h"
#include "core/Preferences.h"
#include "pages/PageSwitch.h"
#include "pages/SettingsParts.h"
#include "settings/About.h"
#include "settings/Bindings.h"
#include "settings/ProblemReport.h"
#include "support/FakeKeyStore.h"
#include "support/TestSupport.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <memory>

namespace voxtell::test {

// What the settings pages are handed, on fakes: folders of the test's own, dialogs with preset
// answers, and records of what the desktop was asked to open.
struct SettingsRig {
    explicit SettingsRig(Preferences& prefs, Localizer& localizer)
        : root(freshFolder(QStringLiteral("settings-pages"))),
          bindings(prefs),
          library(root + QStringLiteral("/data"), prefs),
          report({.prefs = prefs,
                  .keys = keys,
                  .appVersion = settings::appVersion(QStringLiteral("0.1.0"), QStringLiteral("abc1234")),
                  .logPath = root + QStringLiteral("/data/diagnostics.log"),
                  .llmFolder = root + QStringLiteral("/data/LLM")}),
          services{
              .bindings = bindings,
              .localizer = localizer,
              .library = library,
              .report = report,
              .delivery = {.mail = [this](const QString&, const QString&, const QString& f) { mailed << f; }},
              .autostart = settings::Autostart(root + QStringLiteral("/config"), QStringLiteral("/usr/bin/voxtell")),
              .openFolder =
                  [this](const QString& f, std::function<void(bool)> shown) {
                      opened << f;
                      if (shown) shown(folderShows);
                  },
              .applyAppearance = {},
              .confirm =
                  [this](const Confirmation& c) {
                      asked << c.message;
                      return answer;
                  },
              .preview =
                  [this](const settings::ReportPreview& p) {
                      previews << p.text;
                      return answer;
                  },
              .showText = [this](const QString& title, const QString&) { texts << title; },
              .appVersion = report.appVersion(),
              .dataFolder = root + QStringLiteral("/data"),
              .clock = {},
              .reportFolder = [this] { return root; }} {}

    // Members are built in the order declared here. The folder comes first because the library,
    // the report and the services derive their paths from it; the services come after the objects
    // they refer to.
    QString root;
    FakeKeyStore keys;
    settings::Bindings bindings;
    Library library;
    settings::ProblemReport report;
    pages::SettingsServices services;
    // One reply serves both the confirmation and the report preview; by default the user declines.
    bool answer = false;
    bool folderShows = true;  // whether the file manager shows a folder asked for
    QStringList asked, previews, texts, opened, mailed;
};

// The page the switch builds for `section`, as its own type; none when it builds another.
template <typename PageType>
std::unique_ptr<PageType> openPage(SidebarSection section, const pages::PageContext& context) {
    std::unique_ptr<QWidget> page(pages::makePage(section, context));
    auto* typed = qobject_cast<PageType*>(page.get());
    EXPECT_NE(typed, nullptr);
    // Ownership moves only after the cast succeeds. On a mismatch the first pointer still deletes
    // the widget and the caller gets null, so check before use.
    if (typed) page.release();
    return std::unique_ptr<PageType>(typed);
}

}  // namespace voxtell::test
