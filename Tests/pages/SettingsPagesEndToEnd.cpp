// End to end, under Tests/support/with-services.sh with gnome-keyring on a private session bus
// and a recording xdg-email on PATH: the pages over the real key store, history file, log,
// clipboard and mail program. General → Advanced → "1 день" names how many entries go; "no"
// keeps history.json, "yes" keeps only the recent ones. "Отправить отчёт" shows the report,
// and on confirmation writes it into Downloads (0600) and hands it to xdg-email; no stored
// key reaches the file, the arguments or the clipboard.
#include "core/DiagnosticsLog.h"
#include "core/KeyStore.h"
#include "core/Library.h"
#include "core/Preferences.h"
#include "core/Records.h"
#include "core/Storage.h"
#include "pages/AdvancedPage.h"
#include "pages/GeneralPage.h"
#include "pages/PageSwitch.h"
#include "pages/RootView.h"
#include "pages/SettingsParts.h"
#include "pages/StatusLine.h"
#include "platform/QtClipboard.h"
#include "platform/SecretServiceKeyStore.h"
#include "settings/About.h"
#include "support/Await.h"
#include "support/InterfaceLanguage.h"
#include "support/TestSupport.h"
#include "ui/WindowRouter.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

using namespace voxtell;
using namespace voxtell::pages;

namespace {

const QString kKey = QStringLiteral("sk-proj-E2eSecretKey0123456789abcdef");

// The history file once every change made so far is written.
int historyOnDisk(Library& library) {
    library.flush();
    QFile f(Storage::dataFolder() + QStringLiteral("/history.json"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    return int(QJsonDocument::fromJson(f.readAll()).array().size());
}

TEST(SettingsPagesEndToEnd, RetentionAsksFirstAndTheReportLeavesWithoutKeys) {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) << "run under with-services.sh keyring";
    test::InterfaceLanguage language(QStringLiteral("ru"));
    Preferences& prefs = language.prefs;

    // A recording xdg-email first on PATH.
    const QString bin = test::freshFolder(QStringLiteral("bin"));
    const QString argvFile = bin + QStringLiteral("/argv");
    {
        QFile script(bin + QStringLiteral("/xdg-email"));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(("#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + argvFile + ".part' && mv '" + argvFile + ".part' '" +
                      argvFile + "'\n")
                         .toUtf8());
    }
    QFile::setPermissions(bin + QStringLiteral("/xdg-email"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("PATH", (bin + u':').toUtf8() + qgetenv("PATH"));
    QDir().mkpath(QDir::home().filePath(QStringLiteral("Downloads")));

    // A key in the keyring, and in the log a request that carried it.
    SecretServiceKeyStore keys;
    ASSERT_EQ(test::resultOf(keys.problem()), std::nullopt);
    ASSERT_TRUE(test::resultOf(keys.saveKey(QString::fromLatin1(KeyServices::openAI), kKey)));
    Paster::log(QStringLiteral("cloud: POST /v1/audio/transcriptions Authorization: Bearer ") + kKey);

    // History: two entries of today, three older than a day.
    Library library(Storage::dataFolder(), prefs);
    QList<Transcript> history;
    for (const qint64 hours : {1, 5, 30, 50, 200}) {
        Transcript t;
        t.date = QDateTime::currentDateTimeUtc().addSecs(-hours * 3600);
        t.text = QStringLiteral("запись %1 ч").arg(hours);
        history << t;
    }
    library.setHistory(history);
    ASSERT_EQ(historyOnDisk(library), 5);

    QtClipboard clipboard;
    settings::Bindings bindings(prefs);
    settings::ProblemReport report({.prefs = prefs, .keys = keys, .appVersion = settings::appVersion("0.1.0", "e2e")});
    QStringList questions, previews;
    bool answer = false;
    SettingsServices services{
        .bindings = bindings,
        .localizer = language.localizer,
        .library = library,
        .report = report,
        .delivery = settings::xdgEmail([](const QString&) { ADD_FAILURE() << "xdg-email was there"; }, &report),
        .autostart =
            settings::Autostart(QDir::homePath() + QStringLiteral("/.config"), QStringLiteral("/usr/bin/voxtell")),
        .openFolder = {},
        .applyAppearance = {},
        .confirm =
            [&](const Confirmation& c) {
                questions << c.informative;
                return answer;
            },
        .preview =
            [&](const settings::ReportPreview& p) {
                previews << p.text;
                return answer;
            },
        .showText = {},
        .appVersion = report.appVersion(),
        .dataFolder = Storage::dataFolder(),
    };
    ui::WindowRouter router(prefs);
    StatusFeed feed;
    const PageContext context{.prefs = prefs, .router = router, .clipboard = &clipboard, .settings = &services};
    RootView root(router, feed, [context](SidebarSection s) { return makePage(s, context); });
    root.resize(1000, 800);
    root.show();
    router.setSection(SidebarSection::general);
    auto* general = qobject_cast<GeneralPage*>(root.page());
    ASSERT_NE(general, nullptr);

    // General → Advanced.
    general->advancedRow()->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    auto* advanced = qobject_cast<AdvancedPage*>(root.page());
    ASSERT_NE(advanced, nullptr);

    // "1 день": the question names three entries; "no" keeps everything.
    QComboBox* retention = advanced->retentionPicker();
    const int day = retention->findText(QStringLiteral("1 день"));
    ASSERT_GE(day, 0);
    retention->setCurrentIndex(day);
    Q_EMIT retention->activated(day);
    ASSERT_EQ(questions.size(), 1);
    EXPECT_TRUE(questions[0].contains(QStringLiteral(": 3."))) << questions[0].toStdString();
    EXPECT_EQ(historyOnDisk(library), 5);
    EXPECT_NE(retention->currentIndex(), day);
    // "yes" keeps the two recent ones, in the file too.
    answer = true;
    Q_EMIT retention->activated(day);
    EXPECT_EQ(historyOnDisk(library), 2);
    EXPECT_EQ(prefs.intValue(QStringLiteral("retention"), 0), 1);

    // "Отправить отчёт": preview first, then the file and the mail program.
    DiagnosticsSection* diagnostics = advanced->diagnostics();
    diagnostics->noteField()->insertPlainText(QStringLiteral("не вставился текст"));
    answer = false;
    diagnostics->sendButton()->click();
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return previews.size() == 1; }, 15'000));
    EXPECT_TRUE(QDir(QDir::home().filePath("Downloads")).entryList(QDir::Files).isEmpty());
    answer = true;
    diagnostics->sendButton()->click();
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return QFileInfo::exists(argvFile); }, 15'000));
    const QStringList argv = QString::fromUtf8(test::readFile(argvFile)).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(argv.size(), 6) << argv.join(u'|').toStdString();
    EXPECT_EQ(argv[0], QStringLiteral("--subject"));
    EXPECT_EQ(argv[1], QStringLiteral("Voxtell 0.1.0 (e2e): проблема"));
    EXPECT_EQ(argv.mid(2, 2), (QStringList{"--body", "не вставился текст"}));
    EXPECT_EQ(argv[4], QStringLiteral("--attach"));
    const QFileInfo file(argv[5]);
    EXPECT_EQ(file.absolutePath(), QDir::home().filePath(QStringLiteral("Downloads")));
    EXPECT_TRUE(file.fileName().startsWith(QStringLiteral("Voxtell-отчёт-")));
    EXPECT_EQ(file.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther), 0);
    const QByteArray written = test::readFile(argv[5]);
    EXPECT_EQ(written, previews.back().toUtf8());
    EXPECT_TRUE(written.contains("Bearer <ключ>"));
    EXPECT_FALSE(written.contains(kKey.toUtf8()));
    EXPECT_FALSE(test::readFile(argvFile).contains(kKey.toUtf8()));

    // "Скопировать журнал": the same text on the real clipboard, still without the key.
    diagnostics->copyButton()->click();
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return clipboard.text().value_or(QString()).startsWith("Voxtell "); }, 15'000));
    EXPECT_FALSE(clipboard.text()->contains(kKey));
    EXPECT_TRUE(test::resultOf(keys.remove(QString::fromLatin1(KeyServices::openAI))));
}

}  // namespace
