#include "engines/GgmlRuntime.h"

#include "core/PluginModule.h"

#include <ggml-backend.h>

#include <QString>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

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

}  // namespace

void start(LogSetter engineLog, LogLine log) {
    static std::once_flag once;
    std::call_once(once, [log] {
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
