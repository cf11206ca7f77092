#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <variant>

namespace voxtell::mcp {

// JSON-RPC 2.0 as the Model Context Protocol speaks it, one message per line. Every message is
// turned into one of the native forms below at this edge; the server works on those, and
// answers are made into lines here.

namespace rpc {
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;
inline constexpr int kUnsupportedProtocolVersion = -32022;
}  // namespace rpc

// The revisions served. The current one is stateless: no handshake, the revision named in
// every request's `_meta`. The earlier ones open with `initialize`.
inline constexpr QLatin1StringView kCurrentRevision{"2026-07-28"};
QStringList handshakeRevisions();  // newest first
// The revision `initialize` answers: the client's when it is one served, the newest for one
// that is not, and the first handshake revision (2025-06-18) when the client names none.
QString negotiateHandshake(const QJsonValue& requested);

// The `_meta` keys of the current revision.
inline constexpr QLatin1StringView kProtocolVersionKey{"io.modelcontextprotocol/protocolVersion"};
inline constexpr QLatin1StringView kClientCapabilitiesKey{"io.modelcontextprotocol/clientCapabilities"};
inline constexpr QLatin1StringView kServerInfoKey{"io.modelcontextprotocol/serverInfo"};

enum class Era { handshake, stateless };

struct Request {
    QJsonValue id;  // a string or an integer, exactly as sent
    QString method;
    QJsonObject params;
    Era era = Era::handshake;
    bool answered = true;  // false for a tool call sent as a notification: carried out, never answered
};

struct Notification {
    QString method;
    QJsonObject params;
};

// A line that gets an error answer instead of being served; `id` is null when the line had
// no usable one.
struct Rejection {
    QJsonValue id;
    int code = 0;
    QString message;
    QJsonValue data = QJsonValue(QJsonValue::Undefined);  // none
};

// Lines that need nothing: blank lines, and answers the client sends (the server asks nothing).
struct Ignored {};

using Incoming = std::variant<Request, Notification, Rejection, Ignored>;

Incoming parseMessage(QByteArrayView line);

// A request's id as a key for cancelling: string and number forms of one id stay apart; empty
// for a value that is no id.
QString idKey(const QJsonValue& id);

QByteArray resultLine(const QJsonValue& id, const QJsonObject& result);
QByteArray errorLine(const QJsonValue& id, int code, const QString& message,
                     const QJsonValue& data = QJsonValue(QJsonValue::Undefined));

}  // namespace voxtell::mcp
