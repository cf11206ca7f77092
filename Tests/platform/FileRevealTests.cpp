// Runs on a private session bus (with-services.sh dbus), where a stand-in file manager comes and
// goes.
#include "platform/FileReveal.h"
#include "support/Await.h"
#include "support/TestSupport.h"

#include <QDBusConnection>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <optional>

using namespace voxtell;

namespace {

// The file manager's D-Bus interface, as far as a reveal needs it.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    // Holds one entry per call, not per file, so its size tells how many ShowItems calls arrived.
    QList<QStringList> shown;
    QList<QStringList> folders;
    QStringList startupIds;

public Q_SLOTS:
    // ExportAllSlots puts this slot on the bus, and its C++ parameter types set the D-Bus
    // signature it answers to: an array of strings, then a string. Changing a type here would stop
    // matching calls from arriving.
    void ShowItems(const QStringList& uris, const QString& startupId) {
        shown << uris;
        startupIds << startupId;
    }
    void ShowFolders(const QStringList& uris, const QString&) { folders << uris; }
};

// A folder opener that records the folders and answers `opens`.
struct Opened {
    QList<QUrl> folders;
    // Read when the opener runs, not when record() is called, so a test may flip it between two
    // reveals on the same FileReveal.
    bool opens = true;
    // The returned function keeps a pointer to this object, so the tests declare Opened before the
    // FileReveal that holds it. It answers before returning, without the event loop.
    FileReveal::OpenFolder record() {
        return [this](const QUrl& folder, FileReveal::Done done) {
            folders << folder;
            done(opens);
        };
    }
};

// What `reveal` or `showFolder` told its caller; empty until told.
struct Told {
    // A list rather than a single bool, so that a repeated answer shows up as an extra entry.
    QList<bool> shown;
    FileReveal::Done done() {
        return [this](bool s) { shown << s; };
    }
};

TEST(FileReveal, TheFileManagerSelectsTheFiles) {
    // A separately named connection has its own address on the bus, so calls from sessionBus()
    // reach the fake as they would another process.
    QDBusConnection server = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "file-manager");
    ASSERT_TRUE(server.isConnected());
    FakeFileManager manager;
    // The object is registered before the name is claimed, so whoever finds the name also finds
    // the object behind it.
    ASSERT_TRUE(server.registerObject("/org/freedesktop/FileManager1", &manager, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(server.registerService("org.freedesktop.FileManager1"));

    Opened opened;
    Told told;
    FileReveal reveal(QDBusConnection::sessionBus(), opened.record());
    QSignalSpy done(&reveal, &FileReveal::revealed);
    reveal.reveal({"/home/me/Лекции/урок 1.srt", "/home/me/Лекции/урок 1.txt"}, told.done());
    // Waiting runs the event loop, which the fake needs too: it lives in this thread, and its slot
    // is called from here.
    ASSERT_TRUE(done.wait(voxtell::test::scaled(5000)));
    EXPECT_TRUE(done.at(0).at(0).toBool());
    EXPECT_EQ(told.shown, QList<bool>{true});
    ASSERT_EQ(manager.shown.size(), 1);
    // Both files travel in one call, as percent-encoded UTF-8: "Л" is the bytes D0 9B, hence
    // %D0%9B, and the space becomes %20, while slashes stay.
    EXPECT_EQ(manager.shown[0], (QStringList{"file:///home/me/%D0%9B%D0%B5%D0%BA%D1%86%D0%B8%D0%B8/"
                                             "%D1%83%D1%80%D0%BE%D0%BA%201.srt",
                                             "file:///home/me/%D0%9B%D0%B5%D0%BA%D1%86%D0%B8%D0%B8/"
                                             "%D1%83%D1%80%D0%BE%D0%BA%201.txt"}));
    EXPECT_TRUE(opened.folders.isEmpty());

    // A folder is opened by the file manager itself.
    reveal.showFolder("/home/me/Лекции");
    ASSERT_TRUE(done.wait(voxtell::test::scaled(5000)));
    // The spy keeps earlier signals, so the second request's answer is at index 1.
    EXPECT_TRUE(done.at(1).at(0).toBool());
    EXPECT_EQ(manager.folders, (QList<QStringList>{{"file:///home/me/%D0%9B%D0%B5%D0%BA%D1%86%D0%B8%D0%B8"}}));
    EXPECT_TRUE(manager.shown.size() == 1 && opened.folders.isEmpty());

    // Tests in this process share the session bus, and the next one relies on nobody owning this
    // name.
    server.unregisterService("org.freedesktop.FileManager1");
    QDBusConnection::disconnectFromBus("file-manager");
}

// Without a file manager on the bus, the folder opens instead; the caller hears whether it did.
TEST(FileReveal, TheFolderOpensWhereNoFileManagerAnswers) {
    Opened opened;
    Told told;
    FileReveal reveal(QDBusConnection::sessionBus(), opened.record());
    QSignalSpy done(&reveal, &FileReveal::revealed);
    reveal.reveal({"/home/me/Лекции/урок 1.srt", "/home/me/Лекции/урок 1.txt"}, told.done());
    ASSERT_TRUE(done.wait(voxtell::test::scaled(5000)));
    // The signal and the callback differ here: revealed carries false because no file manager
    // selected the files, while the callback gets true because the folder opened.
    EXPECT_FALSE(done.at(0).at(0).toBool());
    // Two files from the same folder lead to one opening, not two.
    EXPECT_EQ(opened.folders, (QList<QUrl>{QUrl::fromLocalFile("/home/me/Лекции")}));
    opened.opens = false;
    reveal.showFolder("/home/me/Лекции", told.done());
    ASSERT_TRUE(done.wait(voxtell::test::scaled(5000)));
    EXPECT_EQ(told.shown, (QList<bool>{true, false}));
}

// The default opener, xdg-open from PATH, as it ends: opened, failed (no handler), or still
// running the file manager it started in the foreground; and none there at all.
TEST(FileReveal, XdgOpenSaysWhetherItOpenedTheFolder) {
    const QString bin = voxtell::test::freshFolder(QStringLiteral("bin"));
    const QString path = qEnvironmentVariable("PATH");
    const QString folder = voxtell::test::freshFolder(QStringLiteral("Лекции"));
    const struct {
        const char* what;
        QByteArray script;  // empty: no xdg-open
        bool shown;
    } cases[] = {
        {"opened", "[ \"$1\" = \"$WANTED\" ]\n", true},
        {"no handler", "echo \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n", false},
        {"file manager in the foreground", "exec sleep 60\n", true},
        {"missing", {}, false},
    };
    for (const auto& c : cases) {
        // The previous case's script must go, or the "missing" case would still find it.
        QFile::remove(bin + QStringLiteral("/xdg-open"));
        if (!c.script.isEmpty()) {
            voxtell::test::writeFile(bin + QStringLiteral("/xdg-open"), "#!/bin/sh\n" + c.script);
            QFile::setPermissions(bin + QStringLiteral("/xdg-open"),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        qputenv("PATH", (c.script.isEmpty() ? bin : bin + u':' + path).toUtf8());
        // The child inherits this, and the "opened" script exits with 0 only if its argument
        // equals the encoded URL.
        qputenv("WANTED", QUrl::fromLocalFile(folder).toEncoded());
        std::optional<bool> shown;
        FileReveal::xdgOpen(voxtell::test::scaled(2000))(QUrl::fromLocalFile(folder), [&](bool s) {
            EXPECT_FALSE(shown.has_value()) << c.what << ": told twice";
            shown = s;
        });
        ASSERT_TRUE(voxtell::test::waitUntil([&] { return shown.has_value(); }, 10'000)) << c.what;
        EXPECT_EQ(*shown, c.shown) << c.what;
    }
    // The last case left PATH as bin alone, which would hide the programs from later tests.
    qputenv("PATH", path.toUtf8());
}

TEST(FileReveal, WithoutASessionBusTheFolderOpens) {
    Opened opened;
    Told told;
    // No connection of this name was ever made, so the object is a disconnected one.
    FileReveal reveal(QDBusConnection(QStringLiteral("none")), opened.record());
    reveal.reveal({"/tmp/a.srt"});
    reveal.showFolder("/tmp/b", told.done());
    // Checked with no wait in between: without a bus the opener runs inside the call itself. The
    // file gives its parent, /tmp, while showFolder passes /tmp/b unchanged.
    EXPECT_EQ(opened.folders, (QList<QUrl>{QUrl::fromLocalFile("/tmp"), QUrl::fromLocalFile("/tmp/b")}));
    EXPECT_EQ(told.shown, QList<bool>{true});
}

}  // namespace

#include "FileRevealTests.moc"
