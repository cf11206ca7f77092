// One store file as both programs read it. Whatever the application takes as an array, the
// server reads too; each element the application keeps is the server's record at the same place,
// with the same text, source and date (the history) or the same fields and lines (meetings);
// and a file the application refuses whole, the server refuses too.
#include "fuzz/FuzzSupport.h"

#include "Stores.h"
#include "core/Records.h"
#include "core/Storage.h"
#include "meetings/Meeting.h"
#include "support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>

using voxtell::fuzz::check;
namespace mcp = voxtell::mcp;

namespace {

QString optionalText(const std::optional<std::string_view>& utf8) {
    return utf8 ? mcp::text(*utf8) : QStringLiteral("(none)");
}

void compareHistory(const QByteArray& bytes, const QJsonArray& elements, const mcp::Store<mcp::HistoryEntry>& server) {
    qsizetype at = 0;
    for (const QJsonValue& element : elements) {
        if (!element.isObject()) continue;
        check(at < server.records.size(), "the server has fewer history records than the file has objects", bytes);
        const mcp::HistoryEntry& record = server.records[at++];
        const auto kept = voxtell::Transcript::fromJson(element);
        if (!kept) continue;
        check(mcp::text(record.text) == kept->text, "a history text differs", bytes);
        check(optionalText(record.source) == voxtell::Transcript::rawValue(kept->source),
              "a history source differs", bytes);
        check(record.date == kept->date.toMSecsSinceEpoch(), "a history date differs", bytes);
    }
    check(at == server.records.size(), "the server has more history records than the file has objects", bytes);
}

void compareMeetings(const QByteArray& bytes, const QList<voxtell::Meeting>& kept,
                     const mcp::Store<mcp::Meeting>& server) {
    check(server.records.size() == kept.size(), "the server has another number of meetings", bytes);
    for (qsizetype i = 0; i < kept.size(); ++i) {
        const voxtell::Meeting& a = kept[i];
        const mcp::Meeting& s = server.records[i];
        check(voxtell::Storage::parseUuid(s.id) == a.id, "a meeting's id differs", bytes);
        check(s.title == a.title && s.app == a.app && s.meName == a.meName && s.themName == a.themName,
              "a meeting's names differ", bytes);
        check(s.summary == a.summary, "a meeting's summary differs", bytes);
        check(s.date == a.date.toMSecsSinceEpoch(), "a meeting's date differs", bytes);
        check(s.duration == a.duration, "a meeting's duration differs", bytes);
        check(s.lines.size() == a.lines.size(), "a meeting has another number of lines", bytes);
        for (qsizetype l = 0; l < a.lines.size(); ++l) {
            check(s.lines[l].start == a.lines[l].start, "a line's start differs", bytes);
            check(optionalText(s.lines[l].speaker) == a.lines[l].speaker, "a line's speaker differs", bytes);
            check(mcp::text(s.lines[l].text) == a.lines[l].text, "a line's text differs", bytes);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const QString folder = voxtell::test::freshFolder("stores-agree");
    const QByteArray bytes = voxtell::fuzz::bytes(data, size);
    voxtell::test::writeFile(folder + "/history.json", bytes);
    voxtell::test::writeFile(folder + "/meetings.json", bytes);

    // The application's history: the elements of the array Qt's reader makes of the whole file
    // (which its element-by-element reading matches, fuzz_history), each kept when it decodes.
    QJsonParseError error{};
    const QJsonDocument whole = QJsonDocument::fromJson(bytes, &error);
    const bool application = error.error == QJsonParseError::NoError && whole.isArray();
    check(voxtell::decodeStore<voxtell::Transcript>(bytes).has_value() == application,
          "the application's reading differs from Qt's reader", bytes);
    const auto history = mcp::readHistory(folder + "/history.json");
    check(history.has_value() == application, application ? "the server cannot read a history the application reads"
                                                          : "the server reads a history the application refuses",
          bytes);
    if (history) compareHistory(bytes, whole.array(), *history);

    // Meetings are read all or nothing by the application; where it reads them, so does the server.
    if (const auto meetings = voxtell::MeetingsFile::decode(bytes)) {
        const auto server = mcp::readMeetings(folder + "/meetings.json");
        check(server.has_value(), "the server cannot read meetings the application reads", bytes);
        compareMeetings(bytes, *meetings, *server);
    }
    return 0;
}
