// The binding layer over the preferences: which item a picker shows, what it stores, and when
// continuous edits reach the file.
#include "core/Preferences.h"
#include "settings/Bindings.h"
#include "settings/InstalledMemory.h"
#include "support/Await.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

using namespace voxtell;
using namespace voxtell::settings;

namespace {

// Reads the file itself, past the Preferences object, so it shows only what has really been
// written. A file that is missing or holds no JSON object gives an empty object, in which every
// key counts as absent.
QJsonObject onDisk(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// The volume picker of the dictation page: Int values, one of them negative.
const std::array<PickerItem, 3> kDuck{{{"Не трогать", -1}, {"Тише", 15}, {"Выключить", 0}}};

struct Prefs {
    // The path is declared before the preferences because members are initialised in that order
    // and the next line uses it. Each instance gets a fresh folder, so no case sees the values of
    // another.
    QString path = test::freshFolder(QStringLiteral("bindings")) + QStringLiteral("/prefs.json");
    Preferences prefs{path};
};

}  // namespace

TEST(Bindings, APickerShowsTheItemOfTheValueInForce) {
    struct Case {
        const char* name;
        // An empty optional leaves that layer unset. The stored value is looked up first, then the
        // registered default, then the fallback passed by the caller.
        std::optional<QJsonValue> stored, registered;
        int shown;
    };
    const Case cases[] = {
        {"stored wins", QJsonValue(0), QJsonValue(15), 2},
        {"registered when nothing is stored", std::nullopt, QJsonValue(-1), 0},
        {"declared fallback last", std::nullopt, std::nullopt, 1},
        {"a real number of an item's value", QJsonValue(15.0), std::nullopt, 1},
        {"a value no item has shows none", QJsonValue(42), QJsonValue(15), -1},
        {"a value of another type shows none", QJsonValue(QStringLiteral("15")), std::nullopt, -1},
    };
    for (const Case& c : cases) {
        Prefs p;
        if (c.registered) p.prefs.registerDefaults({{QStringLiteral("duckVolume"), *c.registered}});
        if (c.stored) p.prefs.set(QStringLiteral("duckVolume"), *c.stored);
        Bindings bindings(p.prefs);
        // The fallback 15 belongs to item 1, which is why the row with neither layer shows 1. A
        // stored 42 gives -1 even though 15 is registered: a stored value that fits no item is not
        // papered over by a lower layer.
        EXPECT_EQ(bindings.selectedIndex(QStringLiteral("duckVolume"), 15, kDuck), c.shown) << c.name;
    }
}

TEST(Bindings, APickerStoresTheItemsValueAndLeavesAnUnknownValueAlone) {
    Prefs p;
    p.prefs.set(QStringLiteral("duckVolume"), 42);
    // Keeps the exact bytes of the file, so that even a rewrite with the same meaning but another
    // layout would be noticed.
    const QByteArray before = [&] {
        QFile f(p.path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    Bindings bindings(p.prefs);
    // Showing it writes nothing.
    EXPECT_EQ(bindings.selectedIndex(QStringLiteral("duckVolume"), 15, kDuck), -1);
    QFile f(p.path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);

    bindings.pick(QStringLiteral("duckVolume"), kDuck, 2);
    EXPECT_EQ(onDisk(p.path).value(QStringLiteral("duckVolume")), QJsonValue(0));  // the value, not the index 2
    bindings.pick(QStringLiteral("duckVolume"), kDuck, 0);
    // A missing key would read as 0 here, so -1 proves that the negative value was stored.
    EXPECT_EQ(onDisk(p.path).value(QStringLiteral("duckVolume")).toInteger(), -1);
    bindings.pick(QStringLiteral("duckVolume"), kDuck, 7);  // outside the list: nothing
    EXPECT_EQ(onDisk(p.path).value(QStringLiteral("duckVolume")).toInteger(), -1);
}

TEST(Bindings, SwitchesWriteTheFileAtOnceAndEveryChangeIsAnnounced) {
    Prefs p;
    Bindings bindings(p.prefs);
    QSignalSpy changed(&bindings, &Bindings::changed);
    bindings.set(QStringLiteral("mcpEnabled"), true);
    EXPECT_TRUE(onDisk(p.path).value(QStringLiteral("mcpEnabled")).toBool());
    // A change made elsewhere (another page, the tray) reaches the bound controls too.
    p.prefs.set(QStringLiteral("theme"), QStringLiteral("mint"));
    // One signal comes from the switch and one from the change made directly in the preferences.
    // The count is asserted because the next line reads the second signal.
    ASSERT_EQ(changed.count(), 2);
    EXPECT_EQ(changed.at(1).at(0).toString(), QStringLiteral("theme"));
}

TEST(Bindings, ContinuousEditsReachMemoryAtOnceAndTheFileAtMostOncePerInterval) {
    Prefs p;
    // The second argument is the write interval in milliseconds.
    Bindings bindings(p.prefs, 200);
    QSignalSpy changed(&bindings, &Bindings::changed);
    // Twenty steps from 0.05 to 1.0, as a dragged slider would send them.
    for (int step = 1; step <= 20; ++step) bindings.edit(QStringLiteral("glassTransparency"), step / 20.0);
    // Every reader sees the last step; the file has none of them yet.
    EXPECT_DOUBLE_EQ(p.prefs.doubleValue(QStringLiteral("glassTransparency"), 0), 1.0);
    EXPECT_EQ(changed.count(), 20);
    EXPECT_FALSE(onDisk(p.path).contains(QStringLiteral("glassTransparency")));
    EXPECT_TRUE(bindings.editPending());
    // Within the interval the file gets the value then current.
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return onDisk(p.path).contains(QStringLiteral("glassTransparency")); }, 2000));
    EXPECT_DOUBLE_EQ(onDisk(p.path).value(QStringLiteral("glassTransparency")).toDouble(), 1.0);
    EXPECT_FALSE(p.prefs.hasUnwrittenChanges());

    // The end of an edit writes at once.
    bindings.edit(QStringLiteral("parasiteWords"), QStringLiteral("ну, типа"));
    // The new edit starts out unwritten again, so it is endEdit() that brings it to the file,
    // without waiting for the interval.
    EXPECT_FALSE(onDisk(p.path).contains(QStringLiteral("parasiteWords")));
    bindings.endEdit();
    EXPECT_EQ(onDisk(p.path).value(QStringLiteral("parasiteWords")).toString(), QStringLiteral("ну, типа"));
    EXPECT_FALSE(bindings.editPending());
}

TEST(Bindings, AnEditLeftPendingIsWrittenWhenTheBindingsOrAnotherWriteGo) {
    Prefs p;
    {
        // With an interval of a minute the timer cannot be what writes the file during this test,
        // which leaves the switch and the destructor.
        Bindings bindings(p.prefs, 60'000);
        bindings.edit(QStringLiteral("soundVolume"), 0.25);
        // A switch written meanwhile carries the edit with it.
        bindings.set(QStringLiteral("soundsOn"), false);
        EXPECT_DOUBLE_EQ(onDisk(p.path).value(QStringLiteral("soundVolume")).toDouble(), 0.25);
        bindings.edit(QStringLiteral("soundVolume"), 0.5);
    }
    // The closing brace destroyed the bindings with 0.5 still pending. The preferences are
    // declared outside that block and outlive them, so the destructor can still write through
    // them.
    EXPECT_DOUBLE_EQ(onDisk(p.path).value(QStringLiteral("soundVolume")).toDouble(), 0.5);
}

// Installed memory: sysfs memory blocks first, MemTotal only without them.
TEST(InstalledMemory, BlocksCountBeforeMemTotal) {
    struct Case {
        const char* name;
        const char* blockSize;  // nullptr: no memory blocks in sysfs
        int online, offline;
        const char* memTotal;  // nullptr: no meminfo
        std::optional<qint64> gib;
    };
    // The block size is hexadecimal without a prefix, as sysfs gives it: 8000000 is 128 MiB, and
    // 64 such blocks make 8 GiB. MemTotal would give 7 in that row, as 7869232 kB is about 7.5 GiB
    // and the result is rounded down. In the second row, counting the 8 offline blocks would give
    // 17 instead of 16.
    const Case cases[] = {
        {"8 GiB in 128 MiB blocks", "8000000", 64, 0, "MemTotal:        7869232 kB", 8},
        {"16 GiB, offline blocks left out", "8000000", 128, 8, "MemTotal:       15998000 kB", 16},
        {"24 GiB in 2 GiB blocks", "80000000", 12, 0, "MemTotal:       24641536 kB", 24},
        {"no blocks: MemTotal of a 24 GiB machine", nullptr, 0, 0, "MemTotal:       24641536 kB", 23},
        {"no blocks: 8 GiB machine", nullptr, 0, 0, "MemTotal:        8039300 kB", 7},
        {"nothing readable", nullptr, 0, 0, nullptr, std::nullopt},
    };
    for (const Case& c : cases) {
        const QString root = test::freshFolder(QStringLiteral("memory"));
        const QString memory = root + QStringLiteral("/sys/devices/system/memory");
        QDir().mkpath(root + QStringLiteral("/proc"));
        // Makes the parent folders as well, and closes the file on return, so its bytes are on
        // disk before the memory is read. A failed assertion leaves only this lambda, not the
        // test.
        const auto write = [](const QString& path, const QByteArray& bytes) {
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        };
        if (c.blockSize) {
            write(memory + QStringLiteral("/block_size_bytes"), QByteArray(c.blockSize) + '\n');
            // The first blocks are online and the last ones offline, each with its own folder and
            // flag file.
            for (int i = 0; i < c.online + c.offline; ++i)
                write(memory + QStringLiteral("/memory%1/online").arg(i), i < c.online ? "1\n" : "0\n");
        }
        if (c.memTotal) write(root + QStringLiteral("/proc/meminfo"), QByteArray(c.memTotal) + "\nMemFree: 1 kB\n");
        // Both roots are passed in, so the made-up trees stand in for the real /sys and /proc of
        // the machine.
        const auto bytes = installedMemoryBytes(root + QStringLiteral("/sys"), root + QStringLiteral("/proc"));
        EXPECT_EQ(bytes ? std::optional(wholeGiB(*bytes)) : std::nullopt, c.gib) << c.name;
    }
}
