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

}  // namespace
