#include "core/Storage.h"
#include "recognition/GgmlRuntime.h"
#include "support/TestSupport.h"

#include <ggml-backend.h>
#include <gtest/gtest.h>
#include <whisper.h>

using namespace voxtell;

namespace {

// The first engine loads ggml's back-ends; errors of ggml and of whisper.cpp reach the
// diagnostics log, one line each, instead of the terminal.
TEST(GgmlRuntime, LoadsTheBackEndsAndLogsEngineErrors) {
    GgmlRuntime::start(&whisper_log_set);
    EXPECT_GT(ggml_backend_dev_count(), 0u);
    EXPECT_EQ(ggml_backend_load("/nonexistent/libggml-none.so"), nullptr);
    EXPECT_EQ(whisper_init_from_file_with_params("/nonexistent/model.bin", whisper_context_default_params()), nullptr);
    GgmlRuntime::start(&whisper_log_set);  // a later engine changes nothing

    const QStringList lines =
        QString::fromUtf8(test::readFile(Storage::dataFolder() + "/diagnostics.log")).split('\n', Qt::SkipEmptyParts);
    const auto logged = [&](const QString& text) {
        return std::ranges::count_if(lines, [&](const QString& l) { return l.contains("ggml: ") && l.contains(text); });
    };
    EXPECT_EQ(logged("failed to load /nonexistent/libggml-none.so"), 1) << lines.join('\n').toStdString();
    EXPECT_EQ(logged("failed to open '/nonexistent/model.bin'"), 1) << lines.join('\n').toStdString();
}

}  // namespace
