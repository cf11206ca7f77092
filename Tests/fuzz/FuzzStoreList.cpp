// A store file as the library reads it at start: JSON, an array, the records that decode
// kept. What is kept must survive a write and a read unchanged, none of it dropped, and a
// second write must give the same bytes, or records change each time the program saves.
#include "fuzz/FuzzSupport.h"

#include "core/Records.h"

using voxtell::fuzz::check;
using Record = voxtell::VOXTELL_FUZZ_RECORD;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto decoded = voxtell::decodeStore<Record>(voxtell::fuzz::bytes(data, size));
    if (!decoded) return 0;
    const QByteArray written = voxtell::encodeList(decoded->records);
    const auto reread = voxtell::decodeStore<Record>(written);
    check(reread && reread->dropped == 0, "the written list does not decode in full", written);
    check(reread->records == decoded->records, "the list read back differs from the one written", written);
    check(voxtell::encodeList(reread->records) == written, "a second write gives other bytes", written);
    return 0;
}
