#include "core/Storage.h"
#include "recognition/WhisperCppEngine.h"
#include "support/TestSupport.h"

#include <ggml-backend.h>
#include <gtest/gtest.h>
#include <whisper.h>

using namespace voxtell;

namespace {

// The first engine loads the engines module, which loads ggml's back-ends; from then on the
// errors of ggml and of whisper.cpp reach the diagnostics log, one line each, instead of the
// terminal.
TEST(GgmlRuntime, FirstEngineLoadsTheBackEndsAndLogsEngineErrors) {
    const QString notAModel = test::freshFolder(QStringLiteral("not-a-model"));
    test::writeFile(notAModel + QStringLiteral("/ggml-base.bin"), "<html>not a model</html>");
    for (int engine = 0; engine < 2; ++engine) {  // a later engine changes nothing
        const auto e = WhisperCppEngine::create(notAModel, false, {});
        ASSERT_FALSE(e.has_value());
        EXPECT_EQ(e.error().kind, RecognitionError::Kind::engine);
        EXPECT_TRUE(e.error().message.contains("could not be loaded: ")) << e.error().message.toStdString();
    }
    EXPECT_GT(ggml_backend_dev_count(), 0u);
    EXPECT_EQ(ggml_backend_load("/nonexistent/libggml-none.so"), nullptr);
    EXPECT_EQ(whisper_init_from_file_with_params("/nonexistent/model.bin", whisper_context_default_params()), nullptr);

    const QStringList lines =
        QString::fromUtf8(test::readFile(Storage::dataFolder() + "/diagnostics.log")).split('\n', Qt::SkipEmptyParts);
    const auto logged = [&](const QString& text) {
        return std::ranges::count_if(lines, [&](const QString& l) { return l.contains("ggml: ") && l.contains(text); });
    };
    EXPECT_EQ(logged("failed to load /nonexistent/libggml-none.so"), 1) << lines.join('\n').toStdString();
    EXPECT_EQ(logged("failed to open '/nonexistent/model.bin'"), 1) << lines.join('\n').toStdString();
}

}  // namespace
