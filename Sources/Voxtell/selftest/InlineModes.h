#pragma once

#include "selftest/SelfTest.h"

namespace voxtell::selftest {

// The inline checks: each prints its lines over the application's services and finishes the
// output with status 0 before it returns.
void addInlineModes(SelfTestStarters& starters);

// Each check on its own, for the starters and for tests.
void runFilter(SelfTestOutput& out);

}  // namespace voxtell::selftest
