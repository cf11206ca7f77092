/*
 * Checks that TestFixtures::file gives a path just for a plain file lying directly in the absolute
 * folder that VOXTELL_TEST_FIXTURES names. The variable belongs to the whole process, so the test
 * clears it at the end.
 */
#include "core/TestFixtures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace voxtell;

namespace {

// The link points to a good file in the same folder, so it can be refused only for being a link.
struct FixtureFolder {
    QTemporaryDir dir;
    FixtureFolder() {
        QFile plain(dir.filePath(QStringLiteral("words.json")));
        if (plain.open(QIODevice::WriteOnly)) plain.write("{}");
        plain.close();
        QDir(dir.path()).mkdir(QStringLiteral("sub"));
        QFile::link(dir.filePath(QStringLiteral("words.json")), dir.filePath(QStringLiteral("link.json")));
    }
};

}  // namespace

TEST(TestFixtures, OnlyPlainFilesOfANamedAbsoluteFolder) {
    FixtureFolder fixtures;
    qunsetenv("VOXTELL_TEST_FIXTURES");
    EXPECT_FALSE(TestFixtures::file(QStringLiteral("words.json"))) << "no folder named: a normal start";

    // The bare folder name, without its leading path, makes the value relative.
    qputenv("VOXTELL_TEST_FIXTURES", QDir(fixtures.dir.path()).dirName().toUtf8());
    EXPECT_FALSE(TestFixtures::file(QStringLiteral("words.json"))) << "a relative folder is not used";

    qputenv("VOXTELL_TEST_FIXTURES", fixtures.dir.path().toUtf8());
    EXPECT_EQ(TestFixtures::file(QStringLiteral("words.json")), fixtures.dir.filePath(QStringLiteral("words.json")));
    const struct {
        const char* name;
        const char* why;
    } refused[] = {
        {"", "no name"},         {"missing.json", "not there"},           {"sub", "a folder"},
        {"link.json", "a link"}, {"../words.json", "outside the folder"}, {"sub/../words.json", "names with folders"},
        {"..", "the parent"},
    };
    // "sub/../words.json" leads to the accepted file, so the name itself is judged, not where it
    // ends up.
    for (const auto& c : refused) EXPECT_FALSE(TestFixtures::file(QString::fromUtf8(c.name))) << c.why;
    qunsetenv("VOXTELL_TEST_FIXTURES");
}
