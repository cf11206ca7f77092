#pragma once

// Runs one self-test mode in the test process as the application starts it, for the tests of
// the task modes.
#include "selftest/SelfTest.h"
#include "support/Await.h"

#include <QTest>

namespace voxtell::selftest {

// Starts the mode with `arguments` (the flag first; the program path is put before it) and runs
// the event loop until the mode finishes its output. False when no starter took it or it did
// not finish in time.
inline bool runMode(const SelfTestStarters& starters, SelfTestServices& services, CapturedOutput& out,
                    SelfTestMode mode, QStringList arguments, voxtell::test::Bound timeoutMs = 20'000) {
    arguments.prepend(QStringLiteral("voxtell"));
    const SelfTestRequest request{mode, arguments, 1};
    if (!starters.start(request, services, out)) return false;
    return voxtell::test::waitUntil([&] { return out.finished(); }, timeoutMs);
}

}  // namespace voxtell::selftest
