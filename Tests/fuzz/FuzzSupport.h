#pragma once

#include <QByteArray>

#include <cstddef>
#include <cstdint>

// What every fuzz target shares: the libFuzzer entry points and a check that reports a broken
// property as a crash, with the input that broke it.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace voxtell::fuzz {

// The input as bytes, without a copy.
inline QByteArray bytes(const uint8_t* data, size_t size) {
    return QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
}

// Prints what went wrong (and `detail`, when given) and aborts, which libFuzzer reports as a
// finding and the replay program as a failure.
[[noreturn]] void fail(const char* what, const QByteArray& detail = {});

inline void check(bool holds, const char* what, const QByteArray& detail = {}) {
    if (!holds) fail(what, detail);
}

}  // namespace voxtell::fuzz
