// Runs on a private session bus (with-services.sh dbus), where a stand-in file manager comes and
// goes.
#include "platform/FileReveal.h"
#include "support/TestSupport.h"

#include <QDBusConnection>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace voxtell;

namespace {

// The file manager's D-Bus interface, as far as a reveal needs it.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QList<QStringList> shown;
    QList<QStringList> folders;
    QStringList startupIds;

public Q_SLOTS:
    void ShowItems(const QStringList& uris, const QString& startupId) {
        shown << uris;
        startupIds << startupId;
    }
    void ShowFolders(const QStringList& uris, const QString&) { folders << uris; }
};

struct Opened {
    QList<QUrl> folders;
    FileReveal::OpenFolder record() {
        return [this](const QUrl& folder) {
            folders << folder;
            return true;
        };
    }
};

TEST(FileReveal, TheFileManagerSelectsTheFiles) {
    QDBusConnection server = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "file-manager");
    ASSERT_TRUE(server.isConnected());
    FakeFileManager manager;
    ASSERT_TRUE(server.registerObject("/org/freedesktop/FileManager1", &manager, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(server.registerService("org.freedesktop.FileManager1"));

    Opened opened;
    FileReveal reveal(QDBusConnection::sessionBus(), opened.record());
    QSignalSpy done(&reveal, &FileReveal::revealed);
    reveal.reveal({"/home/me/Лекции/урок 1.srt", "/home/me/Лекции/урок 1.txt"});
    ASSERT_TRUE(done.wait(voxtell::test::scaled(5000)));
    EXPECT_TRUE(done.at(0).at(0).toBool());
    ASSERT_EQ(manager.shown.size(), 1);
    EXPECT_EQ(manager.shown[0], (QStringList{"file:///home/me/%D0%9B%D0%B5%D0%BA%D1%86%D0%B8%D0%B8/"
                                             "%D1%83%D1%80%D0%BE%D0%BA%201.srt",
                                             "file:///home/me/%D0%9B%D0%B5%D0%BA%D1%86%D0%B8%D0%B8/"
                                             "%D1%83%D1%80%D0%BE%D0%BA%201.txt"}));
    EXPECT_TRUE(opened.folders.isEmpty());

    // A folder is opened by the file manager itself.
    reveal.showFolder("/home/me/Лекции");
    ASSERT_TRUE(done.wait(voxtell::test::scaled(5000)));
    EXPECT_TRUE(done.at(1).at(0).toBool());
    EXPECT_EQ(manager.folders, (QList<QStringList>{{"file:///home/me/%D0%9B%D0%B5%D0%BA%D1%86%D0%B8%D0%B8"}}));
    EXPECT_TRUE(manager.shown.size() == 1 && opened.folders.isEmpty());

    server.unregisterService("org.freedesktop.FileManager1");
    QDBusConnection::disconnectFromBus("file-manager");
}

// Without a file manager on the bus, the folder opens instead.
TEST(FileReveal, TheFolderOpensWhereNoFileManagerAnswers) {
    Opened opened;
    FileReveal reveal(QDBusConnection::sessionBus(), opened.record());
    QSignalSpy done(&reveal, &FileReveal::revealed);
    reveal.reveal({"/home/me/Лекции/урок 1.srt", "/home/me/Лекции/урок 1.txt"});
    ASSERT_TRUE(done.wait(voxtell::test::scaled(5000)));
    EXPECT_FALSE(done.at(0).at(0).toBool());
    EXPECT_EQ(opened.folders, (QList<QUrl>{QUrl::fromLocalFile("/home/me/Лекции")}));
}

TEST(FileReveal, WithoutASessionBusTheFolderOpens) {
    Opened opened;
    FileReveal reveal(QDBusConnection(QStringLiteral("none")), opened.record());
    reveal.reveal({"/tmp/a.srt"});
    reveal.showFolder("/tmp/b");
    EXPECT_EQ(opened.folders, (QList<QUrl>{QUrl::fromLocalFile("/tmp"), QUrl::fromLocalFile("/tmp/b")}));
}

}  // namespace

#include "FileRevealTests.moc"
