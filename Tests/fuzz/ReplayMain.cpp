// The entry point of a fuzz target's replay program: every file named, and every file
// of every folder named, goes through the target once. A broken property aborts; the program
// fails when it finds no input at all, so a missing corpus cannot pass.
#include "fuzz/FuzzSupport.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <sys/resource.h>

// As under libFuzzer (-rss_limit_mb), an input that makes the code ask for a huge block of
// memory is a fault, even where the system would grant it: allocations beyond 1 GiB fail
// here, and the failure ends the program.
// Under AddressSanitizer (gcc says so with __SANITIZE_ADDRESS__, clang through __has_feature)
// its own limit does it: a limit on the whole address space would leave it no room for its
// shadow memory.
constexpr rlim_t kMemoryLimit = rlim_t(1) << 30;
#if defined(__SANITIZE_ADDRESS__)
#define VOXTELL_REPLAY_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VOXTELL_REPLAY_ASAN 1
#endif
#endif
#if defined(VOXTELL_REPLAY_ASAN)
extern "C" const char* __asan_default_options() { return "max_allocation_size_mb=1024"; }
#endif

int main(int argc, char** argv) {
#if !defined(VOXTELL_REPLAY_ASAN)
    const rlimit limit{kMemoryLimit, kMemoryLimit};
    setrlimit(RLIMIT_DATA, &limit);
#endif
    LLVMFuzzerInitialize(&argc, &argv);
    int inputs = 0;
    auto run = [&](const QString& path) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
            std::exit(2);
        }
        const QByteArray data = file.readAll();
        std::fprintf(stderr, "%s\n", qPrintable(path));
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(data.constData()), size_t(data.size()));
        ++inputs;
    };
    for (int i = 1; i < argc; ++i) {
        const QString arg = QFile::decodeName(argv[i]);
        if (!QFileInfo(arg).isDir()) {
            run(arg);
            continue;
        }
        QDirIterator it(arg, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) run(it.next());
    }
    std::fprintf(stderr, "%d inputs, no fault\n", inputs);
    return inputs > 0 ? 0 : 1;
}
