// meetings.json as the application reads it at start: all or nothing. What it accepts must be
// written and read back unchanged, and a second write must give the same bytes, or meetings
// change each time the list is saved.
#include "fuzz/FuzzSupport.h"

#include "meetings/Meeting.h"

using voxtell::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto decoded = voxtell::MeetingsFile::decode(voxtell::fuzz::bytes(data, size));
    if (!decoded) return 0;
    const QByteArray written = voxtell::MeetingsFile::encode(*decoded);
    const auto reread = voxtell::MeetingsFile::decode(written);
    check(reread.has_value(), "the written list does not decode", written);
    check(*reread == *decoded, "the list read back differs from the one written", written);
    check(voxtell::MeetingsFile::encode(*reread) == written, "a second write gives other bytes", written);
    return 0;
}
