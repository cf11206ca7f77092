// A line on voxtell-mcp's input, whatever its bytes: the server answers it with at most one
// line, a whole JSON-RPC 2.0 message in valid UTF-8 (a result or an error, never both), and a
// request that had a usable id gets that id back.
#include "fuzz/FuzzSupport.h"

#include "Output.h"
#include "Protocol.h"
#include "Server.h"

#include "support/TestSupport.h"

#include <QJsonDocument>
#include <QJsonObject>

using voxtell::fuzz::check;

namespace {

class CheckedOutput : public voxtell::mcp::Output {
public:
    void send(const QByteArray& line) override {
        ++lines;
        check(line.endsWith('\n') && line.count('\n') == 1, "an answer is not one line", line);
        check(QByteArrayView(line).isValidUtf8(), "an answer is not valid UTF-8", line);
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
        check(error.error == QJsonParseError::NoError && doc.isObject(), "an answer is not a JSON object", line);
        const QJsonObject message = doc.object();
        check(message.value("jsonrpc") == QJsonValue("2.0"), "an answer lacks \"jsonrpc\":\"2.0\"", line);
        check(message.contains("result") != message.contains("error"), "an answer is not a result or an error", line);
        id = message.value("id");
    }
    int lines = 0;
    QJsonValue id;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const QString folder = voxtell::test::freshFolder("mcp");
    static CheckedOutput out;
    static voxtell::mcp::Server server(out, {folder + "/data", folder + "/prefs.json", {}, 16});
    const QByteArray line = voxtell::fuzz::bytes(data, size);
    out.lines = 0;
    server.handle(line);
    check(out.lines <= 1, "more than one answer to a line", line);
    const voxtell::mcp::Incoming incoming = voxtell::mcp::parseMessage(line);
    if (const auto* request = std::get_if<voxtell::mcp::Request>(&incoming)) {
        check(out.lines == 1, "a request got no answer", line);
        check(out.id == request->id, "the answer's id is not the request's", line);
    }
    return 0;
}
