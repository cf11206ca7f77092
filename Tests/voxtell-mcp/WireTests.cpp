// The protocol as an agent meets it: request lines written to the real program, answers read
// back, in the handshake revisions and in the stateless one.
#include "JsonMatch.h"
#include "ServerProcess.h"

#include "core/Preferences.h"

#include <gtest/gtest.h>

#include <QJsonArray>

namespace voxtell::mcp::test {
namespace {

// The envelope of the stateless revision.
#define CURRENT \
    R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}})"

// One exchange of a table. The cases of a table go to one server process in order, so a case also
// shows that the lines before it left the process able to answer.
struct Case {
    const char* name;
    // Sent as raw bytes and not built from a JSON object, because many cases are broken JSON or
    // not objects at all, such as `{bad` or a lone `5`.
    QByteArray line;
    // Each entry is a JSON object used as a pattern: it names the members that matter to the case,
    // and the value "<absent>" marks a member the answer must not have.
    QList<QByteArray> answers;  // what each answer must hold, in order; none: silence
};

// Starts one process, plays the cases through it one at a time and checks that it ends with 0. It
// returns void because the ASSERT macros need that. A failed ASSERT leaves only this function, so
// a test that adds steps after the call would still run them.
void runTable(const QList<Case>& table, bool dataSwitchOn = false) {
    ServerProcess server;
    // Written before start(), so the setting is already in the file when the program first runs.
    // When the argument is false nothing is written and the program meets its default.
    if (dataSwitchOn) Preferences(server.preferencesFile()).set("mcpEnabled", true);
    ASSERT_TRUE(server.start());
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        server.send(c.line);
        // Answers are gathered after each line and before the next is sent, so an answer is
        // charged to the case that caused it. An empty list is a proper result here: it is what
        // the notification and blank line cases expect.
        const QList<QByteArray> got = server.answersBeforePing();
        // Has to be an ASSERT: the loop below runs to the size of got and indexes c.answers with
        // the same number, so unequal sizes would read past the end of the shorter list.
        ASSERT_EQ(got.size(), c.answers.size())
            << (got.isEmpty() ? QByteArray("(silence)") : got.join('\n')).constData();
        for (qsizetype i = 0; i < got.size(); ++i) {
            // The order of the arguments matters: the real answer comes first, the pattern second.
            // An empty string means that they agree, otherwise it holds the text shown on failure.
            const QString m = mismatch(object(got[i]), object(c.answers[i]));
            // An EXPECT, so that one wrong answer does not hide the results of the cases after it.
            EXPECT_TRUE(m.isEmpty()) << qPrintable(m) << "\n  answer: " << got[i].constData();
        }
    }
    // Requires a normal end even after a table full of bad requests: errors are reported in the
    // answers and must not change the exit code.
    EXPECT_EQ(server.finish(), 0);
}

// Pins how a revision is chosen. The two served ones, 2025-06-18 and 2025-11-25, are returned as
// asked; another string, older, unknown or the stateless 2026-07-28, gets 2025-11-25; a missing or
// non-string revision gets 2025-06-18. The other cases fix what must stay silent: messages without
// an id, even malformed ones, answers sent by the client, and blank lines.
TEST(McpWire, HandshakeRevisions) {
    // Several initialize requests reach the same process, so an earlier handshake must not fix the
    // answer to a later one: after 2025-11-25 was agreed for id 2, id 6 without parameters still
    // gets 2025-06-18.
    runTable({
        {"initialize names a served revision",
         R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})",
         {R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-06-18","capabilities":{"tools":{"listChanged":false}},"serverInfo":{"name":"voxtell","version":"1.0"},"resultType":"<absent>",)"
          R"("instructions":"Voxtell — диктовка и записи встреч пользователя. Используй list_meetings/get_meeting для встреч, search для поиска по всему. Для перебивок в видеомонтаже: youtube_search → youtube_video (текст с таймкодами) → youtube_frames (посмотреть кадры) → youtube_download_clip (скачать только нужный кусок) → импорт файла в DaVinci Resolve. Чтобы расшифровать папку с роликами: transcribe_folder → transcribe_status (рядом с файлами появятся .srt и .txt). Предпочитай официальные каналы, бери короткие куски и подписывай источник."}})"}},
        {"initialize names the newest served revision",
         R"({"jsonrpc":"2.0","id":2,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})",
         {R"({"id":2,"result":{"protocolVersion":"2025-11-25"}})"}},
        {"an older revision gets the newest, not an echo",
         R"({"jsonrpc":"2.0","id":3,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})",
         {R"({"id":3,"result":{"protocolVersion":"2025-11-25"}})"}},
        {"an unknown revision gets the newest",
         R"({"jsonrpc":"2.0","id":4,"method":"initialize","params":{"protocolVersion":"1999-01-01"}})",
         {R"({"id":4,"result":{"protocolVersion":"2025-11-25"}})"}},
        {"the stateless revision is not negotiated by handshake",
         R"({"jsonrpc":"2.0","id":5,"method":"initialize","params":{"protocolVersion":"2026-07-28"}})",
         {R"({"id":5,"result":{"protocolVersion":"2025-11-25"}})"}},
        {"initialize without parameters gets the first handshake revision",
         R"({"jsonrpc":"2.0","id":6,"method":"initialize"})",
         {R"({"id":6,"result":{"protocolVersion":"2025-06-18"}})"}},
        {"initialize that names no revision",
         R"({"jsonrpc":"2.0","id":61,"method":"initialize","params":{"capabilities":{}}})",
         {R"({"id":61,"result":{"protocolVersion":"2025-06-18"}})"}},
        {"initialize with a revision that is not a string",
         R"({"jsonrpc":"2.0","id":62,"method":"initialize","params":{"protocolVersion":20250618}})",
         {R"({"id":62,"result":{"protocolVersion":"2025-06-18"}})"}},
        {"the initialized notification is not answered",
         R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
         {}},
        {"any notification is not answered", R"({"jsonrpc":"2.0","method":"no/such/method","params":{"x":1}})", {}},
        {"a malformed notification is not answered either", R"({"method":"x","params":7})", {}},
        {"cancelling a call that is not running",
         R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":77}})",
         {}},
        {"ping", R"({"jsonrpc":"2.0","id":7,"method":"ping"})", {R"({"jsonrpc":"2.0","id":7,"result":{}})"}},
        {"the tool list works without a handshake",
         R"({"jsonrpc":"2.0","id":8,"method":"tools/list"})",
         {R"({"id":8,"result":{"tools":[{"name":"list_meetings"},{"name":"get_meeting","inputSchema":{"type":"object","required":["id"]}},{"name":"search"},{"name":"list_notes"},{"name":"recent_dictations"},{"name":"youtube_search"},{"name":"youtube_video"},{"name":"youtube_frames"},{"name":"youtube_download_clip","inputSchema":{"required":["url","start","end"]}},{"name":"youtube_wait"},{"name":"transcribe_folder","inputSchema":{"type":"object","required":["path"]}},{"name":"transcribe_status"}],"ttlMs":"<absent>"}})"}},
        {"an unknown method",
         R"({"jsonrpc":"2.0","id":9,"method":"resources/list"})",
         {R"({"id":9,"error":{"code":-32601,"message":"Method not found: resources/list"}})"}},
        {"an empty method",
         R"({"jsonrpc":"2.0","id":10,"method":""})",
         {R"({"id":10,"error":{"code":-32601,"message":"Method not found: "}})"}},
        {"an answer from the client is not answered", R"({"jsonrpc":"2.0","id":11,"result":{}})", {}},
        {"an empty line", "", {}},
        {"a line of blanks", " \t ", {}},
    });
}

// Here each request carries its revision and capabilities in `_meta`, and the codes show the order
// of the checks. A ping with the revision 20260728 as a number gets -32022, not -32601, so the
// revision is judged before the method. A tools/list naming 2025-11-25 without capabilities also
// gets -32022, not -32602, so the revision is judged before the capabilities as well.
TEST(McpWire, StatelessRevision) {
    // CURRENT joins the neighbouring raw strings as the program is compiled. It holds the `_meta`
    // member without braces or commas, so a line that has other parameters must supply the comma
    // itself. The data switch stays off in this table, which is why the list_notes call comes back
    // as a result with isError and not as a protocol error.
    runTable({
        {"discovery lists the revision, with cache hints",
         R"({"jsonrpc":"2.0","id":"d","method":"server/discover","params":{)" CURRENT R"(}})",
         {R"({"id":"d","result":{"supportedVersions":["2026-07-28"],"capabilities":{"tools":{"listChanged":false}},"resultType":"complete","ttlMs":3600000,"cacheScope":"public","_meta":{"io.modelcontextprotocol/serverInfo":{"name":"voxtell","version":"1.0"}}}})"}},
        {"discovery without an envelope",
         R"({"jsonrpc":"2.0","id":"d2","method":"server/discover"})",
         {R"({"id":"d2","error":{"code":-32602},"result":"<absent>"})"}},
        {"discovery whose envelope names no revision",
         R"({"jsonrpc":"2.0","id":"d3","method":"server/discover","params":{"_meta":{"io.modelcontextprotocol/clientCapabilities":{}}}})",
         {R"({"id":"d3","error":{"code":-32602},"result":"<absent>"})"}},
        {"discovery without the client's capabilities",
         R"({"jsonrpc":"2.0","id":"d4","method":"server/discover","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28"}}})",
         {R"({"id":"d4","error":{"code":-32602},"result":"<absent>"})"}},
        {"a tool call without the client's capabilities is not served",
         R"({"jsonrpc":"2.0","id":"c1","method":"tools/call","params":{"name":"list_notes","_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28"}}})",
         {R"({"id":"c1","error":{"code":-32602},"result":"<absent>"})"}},
        {"capabilities that are not an object",
         R"({"jsonrpc":"2.0","id":"c2","method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":"all"}}})",
         {R"({"id":"c2","error":{"code":-32602},"result":"<absent>"})"}},
        {"the revision has no initialize",
         R"({"jsonrpc":"2.0","id":"i1","method":"initialize","params":{"protocolVersion":"2025-11-25",)" CURRENT R"(}})",
         {R"({"id":"i1","error":{"code":-32601,"message":"Method not found: initialize"},"result":"<absent>"})"}},
        {"the tool list carries its cache hints",
         R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{)" CURRENT R"(}})",
         {R"({"id":1,"result":{"resultType":"complete","ttlMs":3600000,"cacheScope":"public"}})"}},
        {"the revision has no ping",
         R"({"jsonrpc":"2.0","id":2,"method":"ping","params":{)" CURRENT R"(}})",
         {R"({"id":2,"error":{"code":-32601}})"}},
        {"a tool call says its result type and leaves out cache hints",
         R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"list_notes",)" CURRENT R"(}})",
         {R"({"id":3,"result":{"isError":true,"resultType":"complete","ttlMs":"<absent>"}})"}},
        {"a handshake revision in the envelope",
         R"({"jsonrpc":"2.0","id":4,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2025-11-25"}}})",
         {R"({"id":4,"error":{"code":-32022,"data":{"supported":["2026-07-28"],"requested":"2025-11-25"}}})"}},
        {"a later revision in the envelope",
         R"({"jsonrpc":"2.0","id":5,"method":"server/discover","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2099-01-01"}}})",
         {R"({"id":5,"error":{"code":-32022,"data":{"supported":["2026-07-28"],"requested":"2099-01-01"}}})"}},
        {"a revision that is not a string",
         R"({"jsonrpc":"2.0","id":6,"method":"ping","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":20260728}}})",
         {R"({"id":6,"error":{"code":-32022,"data":{"requested":20260728}}})"}},
        {"an envelope that is not an object",
         R"({"jsonrpc":"2.0","id":7,"method":"ping","params":{"_meta":"x"}})",
         {R"({"id":7,"error":{"code":-32602}})"}},
        {"an unknown method",
         R"({"jsonrpc":"2.0","id":8,"method":"prompts/list","params":{)" CURRENT R"(}})",
         {R"({"id":8,"error":{"code":-32601,"message":"Method not found: prompts/list"}})"}},
        {"a notification in the envelope",
         R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"x",)" CURRENT R"(}})",
         {}},
    });
}

// Fixes which code and which id an error carries. Text that does not parse gives -32700, a wrong
// message shape -32600, wrong parameters or an unknown tool -32602. A usable id is returned even
// if the rest is wrong, as with id 2 and no jsonrpc member; otherwise it is null, as for the
// truncated object, whose id 1 is never read because the whole line fails to parse.
TEST(McpWire, ErrorsInsteadOfSilence) {
    // An object with neither id nor method is answered with an error, while one with a method and
    // no id counts as a notification and gets silence in the handshake table. The carriage return
    // case uses an ordinary string literal, since a raw one would send a backslash and an r.
    runTable({
        {"not JSON", "{bad", {R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700}})"}},
        {"a truncated object",
         R"({"jsonrpc":"2.0","id":1,"method":"ping")",
         {R"({"id":null,"error":{"code":-32700}})"}},
        {"a bare number", "5", {R"({"id":null,"error":{"code":-32600}})"}},
        {"a bare string", R"("ping")", {R"({"id":null,"error":{"code":-32600}})"}},
        {"a batch", R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", {R"({"id":null,"error":{"code":-32600}})"}},
        {"an empty object", "{}", {R"({"id":null,"error":{"code":-32600}})"}},
        {"a fractional id",
         R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})",
         {R"({"id":null,"error":{"code":-32600}})"}},
        {"a null id", R"({"jsonrpc":"2.0","id":null,"method":"ping"})", {R"({"id":null,"error":{"code":-32600}})"}},
        {"a Boolean id", R"({"jsonrpc":"2.0","id":true,"method":"ping"})", {R"({"id":null,"error":{"code":-32600}})"}},
        {"an object id",
         R"({"jsonrpc":"2.0","id":{"a":1},"method":"ping"})",
         {R"({"id":null,"error":{"code":-32600}})"}},
        {"an id past 64 bits",
         R"({"jsonrpc":"2.0","id":18446744073709551616,"method":"ping"})",
         {R"({"id":null,"error":{"code":-32600}})"}},
        {"no jsonrpc member", R"({"id":2,"method":"ping"})", {R"({"id":2,"error":{"code":-32600}})"}},
        {"another JSON-RPC version",
         R"({"jsonrpc":"1.0","id":3,"method":"ping"})",
         {R"({"id":3,"error":{"code":-32600}})"}},
        {"a method that is not a string",
         R"({"jsonrpc":"2.0","id":4,"method":5})",
         {R"({"id":4,"error":{"code":-32600}})"}},
        {"parameters by position",
         R"({"jsonrpc":"2.0","id":5,"method":"ping","params":[1]})",
         {R"({"id":5,"error":{"code":-32602}})"}},
        {"arguments that are not an object",
         R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"search","arguments":"query=x"}})",
         {R"({"id":6,"error":{"code":-32602}})"}},
        {"a tool name that is not a string",
         R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":7}})",
         {R"({"id":7,"error":{"code":-32602}})"}},
        {"an unknown tool",
         R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"delete_everything"}})",
         {R"({"id":8,"error":{"code":-32602,"message":"Unknown tool: delete_everything"}})"}},
        {"a video tool while the video switch is off",
         R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"youtube_search"}})",
         {R"({"id":9,"result":{"isError":true}})"}},
        {"a line ending in a carriage return is read as the line",
         "{\"jsonrpc\":\"2.0\",\"id\":10,\"method\":\"ping\"}\r",
         {R"({"id":10,"result":{}})"}},
    });
}

// The data tools' arguments on the wire: a value of another type takes its default, and a
// meeting or query that is missing is an ordinary answer.
TEST(McpWire, DataToolArgumentsTakeTheirDefaults) {
    // The closing true turns the data switch on, so these calls reach the tools. The absent
    // isError in each pattern separates an ordinary "nothing found" text from a refusal.
    runTable(
        {
            {"a limit as text and a day that is no date",
             R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_meetings","arguments":{"limit":"5","from":"yesterday"}}})",
             {R"({"id":1,"result":{"content":[{"type":"text","text":"Встреч не найдено."}],"isError":"<absent>"}})"}},
            {"no such meeting",
             R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"get_meeting","arguments":{"id":"nope"}}})",
             {R"({"id":2,"result":{"content":[{"type":"text","text":"Встреча не найдена."}],"isError":"<absent>"}})"}},
            {"an empty query",
             R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"search","arguments":{"query":""}}})",
             {R"({"id":3,"result":{"content":[{"type":"text","text":"Пустой запрос."}],"isError":"<absent>"}})"}},
        },
        true);
}

// Ids come back exactly as sent, also those a double cannot hold.
TEST(McpWire, IdsComeBackExactly) {
    // Does not go through runTable, because that compares parsed objects. Here the bytes
    // themselves count, and parsing could hide a changed escape or a rounded number.
    ServerProcess server;
    ASSERT_TRUE(server.start());
    // The empty string and 0 are real ids and must not be taken for a missing one.
    // 9007199254740993 is 2^53 + 1, which a double would turn into 9007199254740992. The last two
    // are the limits of a signed 64-bit integer.
    for (const QByteArray& id :
         {QByteArray(R"("abc")"), QByteArray(R"("")"), QByteArray(R"("id with \"quotes\" и буквы")"), QByteArray("0"),
          QByteArray("-1"), QByteArray("9007199254740993"), QByteArray("9223372036854775807"),
          QByteArray("-9223372036854775808")}) {
        SCOPED_TRACE(id.constData());
        // The id is pasted in as JSON text, so the string ids bring their own quotes and escapes.
        server.send(R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"ping"})");
        const std::optional<QByteArray> line = server.nextLine();
        // Must stop the test when no line came, since the next statement dereferences the
        // optional.
        ASSERT_TRUE(line);
        EXPECT_TRUE(line->contains(R"("id":)" + id)) << line->constData();
    }
    EXPECT_EQ(server.finish(), 0);
}

}  // namespace
}  // namespace voxtell::mcp::test
