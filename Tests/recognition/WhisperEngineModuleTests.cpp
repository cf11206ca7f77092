#include "recognition/WhisperCppEngine.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace voxtell;

namespace {

// whisper.cpp is loaded with the first engine, from the engines module: without the module a
// model cannot load, and the recogniser is told why (it shows the model as failed).
TEST(WhisperEngineModule, MissingModuleIsAnEngineError) {
    const QString model = test::freshFolder(QStringLiteral("model"));
    test::writeFile(model + QStringLiteral("/ggml-base.bin"), "model bytes");
    const auto engine =
        WhisperCppEngine::create(model, false, {.moduleFolders = {test::freshFolder(QStringLiteral("no-modules"))}});
    ASSERT_FALSE(engine.has_value());
    EXPECT_EQ(engine.error().kind, RecognitionError::Kind::engine);
    EXPECT_TRUE(engine.error().message.contains("engine could not be loaded")) << engine.error().message.toStdString();
}

// The compute threads are asked to sleep when idle, unless the environment already says how
// they wait (either of the runtime's two variables).
TEST(WhisperEngineModule, ComputeThreadsSleepUnlessTheUserChose) {
    const struct {
        const char* policy;
        const char* spin;
        const char* expected;
    } rows[] = {
        {nullptr, nullptr, "PASSIVE"},
        {"ACTIVE", nullptr, "ACTIVE"},
        {nullptr, "20000", nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.policy ? row.policy : "-") + " " + (row.spin ? row.spin : "-"));
        qunsetenv("OMP_WAIT_POLICY");
        qunsetenv("GOMP_SPINCOUNT");
        if (row.policy) qputenv("OMP_WAIT_POLICY", row.policy);
        if (row.spin) qputenv("GOMP_SPINCOUNT", row.spin);
        EXPECT_EQ(WhisperCppEngine::preferSleepingComputeThreads(), !row.policy && !row.spin);
        EXPECT_EQ(qEnvironmentVariableIsSet("OMP_WAIT_POLICY"), row.expected != nullptr);
        if (row.expected) {
            EXPECT_EQ(qgetenv("OMP_WAIT_POLICY"), row.expected);
        }
        EXPECT_EQ(qgetenv("GOMP_SPINCOUNT"), QByteArray(row.spin));
    }
    qunsetenv("OMP_WAIT_POLICY");
    qunsetenv("GOMP_SPINCOUNT");
}

}  // namespace
