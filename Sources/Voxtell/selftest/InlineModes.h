#pragma once

#include "selftest/SelfTest.h"

namespace voxtell::selftest {

// The inline checks: each prints its lines over the application's services and finishes the
// output with status 0 (`--test-calls` once the sound server has answered).
void addInlineModes(SelfTestStarters& starters);

// Each check on its own, for the starters and for tests; none finishes the output.
void runApplyDictionary(const QString& text, const SelfTestServices& services, SelfTestOutput& out);
void runCode(const QString& text, SelfTestOutput& out);
void runVoice(const SelfTestServices& services, SelfTestOutput& out);
void runSmart(const SelfTestRequest& request, const SelfTestServices& services, SelfTestOutput& out);
void runText(const SelfTestServices& services, SelfTestOutput& out);
void runFilter(SelfTestOutput& out);
// The first lines of `--test-record`: the inputs, the default and chosen one.
void runRecordDevices(const SelfTestServices& services, SelfTestOutput& out);

// A text file read whole as UTF-8; none when it cannot be read.
std::optional<QString> readText(const QString& path);

}  // namespace voxtell::selftest
