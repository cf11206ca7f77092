#include "core/PluginModule.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace voxtell;

namespace {

const QString kModules = QStringLiteral(VOXTELL_TEST_MODULES);

// One module name through the loader's states: not found, refused, loaded from the next folder,
// then kept for the process.
TEST(PluginModules, FindsRefusesLoadsAndKeeps) {
    const QString name = QStringLiteral("voxtell_test_module");
    const QString nowhere = test::freshFolder(QStringLiteral("no-modules"));

    const auto missing = PluginModules::resolve(name, "voxtell_test_answer", {nowhere});
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().contains("libvoxtell_test_module.so not found")) << missing.error().toStdString();

    const auto stale = PluginModules::resolve(name, "voxtell_test_answer", {kModules + "/modules-stale"});
    ASSERT_FALSE(stale.has_value());
    EXPECT_TRUE(stale.error().contains("built for another version")) << stale.error().toStdString();

    const auto found = PluginModules::resolve(name, "voxtell_test_answer",
                                              {nowhere, kModules + "/modules-stale", kModules + "/modules-current"});
    ASSERT_TRUE(found.has_value()) << found.error().toStdString();
    EXPECT_EQ(reinterpret_cast<int (*)()>(*found)(), 42);

    // Loaded once: later calls use that module whatever folders they name.
    const auto again = PluginModules::resolve(name, "voxtell_test_answer", {nowhere});
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *found);
    const auto absent = PluginModules::resolve(name, "voxtell_no_such_function", {});
    ASSERT_FALSE(absent.has_value());
    EXPECT_TRUE(absent.error().contains("voxtell_no_such_function"));
}

}  // namespace
