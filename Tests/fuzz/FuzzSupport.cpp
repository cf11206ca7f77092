#include "fuzz/FuzzSupport.h"

#include "support/TestSupport.h"

#include <cstdio>
#include <cstdlib>

// No target writes below HOME, but none may ever reach a user's files: HOME and the XDG
// folders point at a temporary folder for the whole run, set before any input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static voxtell::test::TemporaryHome home;
    if (!home.isValid()) {
        std::fputs("fuzz: no temporary home\n", stderr);
        std::abort();
    }
    return 0;
}

namespace voxtell::fuzz {

void fail(const char* what, const QByteArray& detail) {
    std::fprintf(stderr, "fuzz: %s\n", what);
    // The input's bytes are the fuzzer's own, without a NUL after them.
    if (!detail.isEmpty()) std::fprintf(stderr, "%.*s\n", int(detail.size()), detail.constData());
    std::abort();
}

}  // namespace voxtell::fuzz
