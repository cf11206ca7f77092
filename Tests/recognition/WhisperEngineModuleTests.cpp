#include "recognition/WhisperCppEngine.h"
#include "support/HeldProcessors.h"
#include "support/InterfaceLanguage.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace voxtell;

namespace {

// whisper.cpp is loaded with the first engine, from the engines module: without the module a
// model cannot load, and the recogniser is told why (it shows the model as failed).
// The reason is in the interface language.
TEST(WhisperEngineModule, MissingModuleIsAnEngineError) {
    const test::InterfaceLanguage german(QStringLiteral("de"));
    const QString model = test::freshFolder(QStringLiteral("model"));
    test::writeFile(model + QStringLiteral("/ggml-base.bin"), "model bytes");
    const auto engine =
        WhisperCppEngine::create(model, false, {.moduleFolders = {test::freshFolder(QStringLiteral("no-modules"))}});
    ASSERT_FALSE(engine.has_value());
    EXPECT_EQ(engine.error().kind, RecognitionError::Kind::engine);
    EXPECT_TRUE(engine.error().message.startsWith("Die Spracherkennungs-Engine konnte nicht geladen werden: "))
        << engine.error().message.toStdString();
}

// One compute thread per processor the process may use, at most 8: held to fewer than the
// machine has, it asks for fewer.
TEST(WhisperEngineModule, DefaultThreadsFollowTheProcessorsThisProcessMayUse) {
    const size_t available = test::HeldProcessors::available();
    for (const size_t n : {size_t(1), size_t(2), size_t(5)}) {
        if (n > available) continue;
        const test::HeldProcessors held(n);
        ASSERT_TRUE(held.held());
        EXPECT_EQ(WhisperCppEngine::defaultThreads(), int(n));
    }
    EXPECT_EQ(WhisperCppEngine::defaultThreads(), std::min(int(available), 8));
}

// The compute threads spin briefly before they sleep, unless the environment already says how
// they wait (either of the runtime's two variables).
TEST(WhisperEngineModule, ComputeThreadsSpinBrieflyUnlessTheUserChose) {
    const struct {
        const char* policy;
        const char* spin;
        const char* expectedPolicy;
        const char* expectedSpin;
    } rows[] = {
        {nullptr, nullptr, "ACTIVE", "10000"},
        {"ACTIVE", nullptr, "ACTIVE", nullptr},
        {"PASSIVE", nullptr, "PASSIVE", nullptr},
        {nullptr, "20000", nullptr, "20000"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.policy ? row.policy : "-") + " " + (row.spin ? row.spin : "-"));
        qunsetenv("OMP_WAIT_POLICY");
        qunsetenv("GOMP_SPINCOUNT");
        if (row.policy) qputenv("OMP_WAIT_POLICY", row.policy);
        if (row.spin) qputenv("GOMP_SPINCOUNT", row.spin);
        EXPECT_EQ(ComputeThreads::setWaitUnlessChosen(), !row.policy && !row.spin);
        EXPECT_EQ(qgetenv("OMP_WAIT_POLICY"), QByteArray(row.expectedPolicy));
        EXPECT_EQ(qgetenv("GOMP_SPINCOUNT"), QByteArray(row.expectedSpin));
    }
    qunsetenv("OMP_WAIT_POLICY");
    qunsetenv("GOMP_SPINCOUNT");
}

}  // namespace
