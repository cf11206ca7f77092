#include "engines/GgmlRuntime.h"

#include "core/PluginModule.h"

#include <ggml-backend.h>

#include <QString>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <malloc.h>

// The engines module is one module: its ABI mark is defined here, beside the set-up its
// engines share.
VOXTELL_MODULE_DEFINE_ABI()

namespace voxtell::engines::GgmlRuntime {
namespace {

std::atomic<LogLine> logLine{nullptr};

// ggml writes a message in pieces on the thread that logs it: a first piece with its level,
// then continuations. Error messages are gathered to their line end and logged whole.
void route(ggml_log_level level, const char* text, void*) {
    thread_local QString pending;
    thread_local bool wanted = false;
    const auto flush = [] {
        const QString line = pending.trimmed();
        pending.clear();
        const LogLine log = logLine.load();
        if (!line.isEmpty() && log) log((QStringLiteral("ggml: ") + line).toUtf8().constData());
    };
    if (level != GGML_LOG_LEVEL_CONT) {
        flush();
        wanted = level == GGML_LOG_LEVEL_ERROR;
    }
    if (!wanted || !text) return;
    pending += QString::fromUtf8(text);
    if (pending.endsWith(QLatin1Char('\n'))) flush();
}

// glibc raises its thresholds as large blocks are freed: up to 32 MB then come from the heap,
// and up to 64 MB of free space stays at the top of a thread's heap, which malloc_trim does
// not return. A model's loading and freeing raise them at once, so each model freed on an
// engine's thread left some 20 MB resident. Fixed thresholds keep a block of 4 MB or more out
// of the heap and give a heap's free top back above 1 MB, unless the environment sets them.
void fixMallocThresholds() {
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    if (std::getenv("MALLOC_MMAP_THRESHOLD_") || std::getenv("MALLOC_TRIM_THRESHOLD_") ||
        (tunables && std::strstr(tunables, "glibc.malloc.")))
        return;
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 20);
}

}  // namespace

void start(LogSetter engineLog, LogLine log) {
    static std::once_flag once;
    std::call_once(once, [log] {
        fixMallocThresholds();
        logLine.store(log);
        ggml_log_set(route, nullptr);  // first, so that the back-ends' loading is logged here too
        ggml_backend_load_all();
    });
    static std::mutex lock;
    static std::vector<LogSetter> routed;
    std::lock_guard guard(lock);
    if (!engineLog || std::ranges::find(routed, engineLog) != routed.end()) return;
    engineLog(route, nullptr);
    routed.push_back(engineLog);
}

}  // namespace voxtell::engines::GgmlRuntime
