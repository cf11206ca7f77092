// A store file as voxtell-mcp reads it: whatever its bytes, the readers either name the file
// and say why it cannot be read or give records whose texts are valid UTF-8, and every tool
// over it answers.
#include "fuzz/FuzzSupport.h"

#include "DataTools.h"
#include "Stores.h"

#include "support/TestSupport.h"

#include <QTimeZone>

using voxtell::fuzz::check;
using namespace voxtell::mcp;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const QString folder = voxtell::test::freshFolder("mcp-stores");
    const QByteArray bytes = voxtell::fuzz::bytes(data, size);
    voxtell::test::writeFile(folder + "/history.json", bytes);
    voxtell::test::writeFile(folder + "/meetings.json", bytes);

    const auto valid = [](std::string_view s) { return QByteArrayView(s.data(), qsizetype(s.size())).isValidUtf8(); };
    if (const auto history = readHistory(folder + "/history.json")) {
        for (const HistoryEntry& e : history->records)
            check(valid(e.text) && (!e.source || valid(*e.source)), "a history text is not valid UTF-8", bytes);
    } else {
        check(history.error().contains("history.json"), "the error does not name the file", bytes);
    }
    if (const auto meetings = readMeetings(folder + "/meetings.json")) {
        for (const Meeting& m : meetings->records)
            for (const MeetingLine& l : m.lines) check(valid(l.text), "a line's text is not valid UTF-8", bytes);
    }
    const QTimeZone utc(QTimeZone::UTC);
    for (const char* tool : {"list_meetings", "get_meeting", "search", "list_notes", "recent_dictations"}) {
        const ToolText answer = callDataTool(tool, {{"id", ""}, {"query", "е"}, {"limit", 1000}}, folder, utc);
        check(!answer.text.isEmpty() || QByteArray(tool) == "search", "a tool gave no text", bytes);
    }
    return 0;
}
