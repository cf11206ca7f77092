/*
 * Turns one line of JSON-RPC into a Request, Notification, Rejection or Ignored, and turns results
 * and errors back into lines. parseMessage checks from the outside in: text, JSON, object, id,
 * method, version, parameters, and last the revision named in `_meta`, which settles the request's
 * era. The id is settled early so that later rejections can echo it. Nothing is remembered between
 * lines, so each request is judged by its own content and an earlier handshake plays no part.
 */
#include "Protocol.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <limits>

namespace voxtell::mcp {

namespace {

// The compact form has no line breaks and a line feed inside a string is escaped, so the one added
// here is the only one and ends the message.
QByteArray line(const QJsonObject& message) {
    QByteArray bytes = QJsonDocument(message).toJson(QJsonDocument::Compact);
    bytes.append('\n');
    return bytes;
}

Rejection reject(int code, QString message, QJsonValue id = QJsonValue::Null) {
    return {std::move(id), code, std::move(message)};
}

// A string, or a number with an integral value that a 64-bit integer holds exactly.
std::optional<QJsonValue> validId(const QJsonValue& id) {
    if (id.isString()) return id;
    if (!id.isDouble()) return std::nullopt;
    constexpr qint64 a = std::numeric_limits<qint64>::min(), b = std::numeric_limits<qint64>::max();
    // toInteger gives back its default for a value that is not integral, so the lowest integer is
    // ambiguous and is asked again with another default. 1.5 gives a and then b and is refused;
    // the true minimum gives a both times and is kept.
    const qint64 first = id.toInteger(a);
    if (first == a && id.toInteger(b) == b) return std::nullopt;
    return QJsonValue(first);
}

bool isBlank(QByteArrayView line) {
    for (char c : line)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
    return true;
}

}  // namespace

// negotiateHandshake relies on this order: the first entry answers a client that names an unknown
// revision, the last one a client that names none.
QStringList handshakeRevisions() { return {QStringLiteral("2025-11-25"), QStringLiteral("2025-06-18")}; }

QString negotiateHandshake(const QJsonValue& requested) {
    const QStringList served = handshakeRevisions();
    if (!requested.isString()) return served.last();
    if (served.contains(requested.toString())) return requested.toString();
    return served.first();
}

Incoming parseMessage(QByteArrayView bytes) {
    if (isBlank(bytes)) return Ignored{};
    if (!bytes.isValidUtf8())
        return reject(rpc::kParseError, QStringLiteral("Parse error: the line is not valid UTF-8"));
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError) {
        // A lone number, string or literal is JSON all the same, only not a request.
        QJsonParseError wrapped{};
        // A line of `42` is tried again as `[42]`, which parses, so it is an invalid request;
        // `{"a":` fails again and stays a parse error, told with the text of the first attempt.
        QJsonDocument::fromJson('[' + bytes.toByteArray() + ']', &wrapped);
        if (wrapped.error == QJsonParseError::NoError)
            return reject(rpc::kInvalidRequest, QStringLiteral("Invalid Request: a message is a JSON object"));
        return reject(rpc::kParseError, QStringLiteral("Parse error: %1").arg(error.errorString()));
    }
    if (!document.isObject())
        return reject(rpc::kInvalidRequest,
                      QStringLiteral("Invalid Request: a message is a JSON object, batches are not supported"));
    const QJsonObject message = document.object();

    const QJsonValue method = message.value(QStringLiteral("method"));
    const bool hasId = message.contains(QStringLiteral("id"));
    // With neither a result nor an error the message goes on and is rejected below for its missing
    // method.
    if (method.isUndefined() && hasId &&
        (message.contains(QStringLiteral("result")) || message.contains(QStringLiteral("error"))))
        return Ignored{};  // an answer; the server sends no requests, so nothing waits for it

    std::optional<QJsonValue> id;
    if (hasId) {
        // An id of null is present but not valid, so the message is refused here rather than taken
        // for a notification.
        id = validId(message.value(QStringLiteral("id")));
        if (!id)
            return reject(rpc::kInvalidRequest,
                          QStringLiteral("Invalid Request: the id must be a string or an integer"));
    }
    const QJsonValue echo = id.value_or(QJsonValue(QJsonValue::Null));
    const bool versionOk = message.value(QStringLiteral("jsonrpc")) == QJsonValue(QStringLiteral("2.0"));
    // This comes before the test for a notification, so an object with neither a method nor an id
    // still gets an error, with a null id.
    if (!method.isString())
        return reject(rpc::kInvalidRequest, QStringLiteral("Invalid Request: the method must be a string"), echo);
    if (!hasId) {
        // A notification is never answered, not even when it is malformed.
        const QJsonValue params = message.value(QStringLiteral("params"));
        // Null parameters make a notification malformed, while a request below may carry them and
        // is served with an empty object.
        if (!versionOk || (!params.isUndefined() && !params.isObject())) return Ignored{};
        return Notification{method.toString(), params.toObject()};
    }
    if (!versionOk)
        return reject(rpc::kInvalidRequest, QStringLiteral("Invalid Request: \"jsonrpc\" must be \"2.0\""), echo);

    Request request{*id, method.toString(), {}, Era::handshake};
    const QJsonValue params = message.value(QStringLiteral("params"));
    if (!params.isUndefined() && !params.isNull()) {
        if (!params.isObject())
            return reject(rpc::kInvalidParams, QStringLiteral("Invalid params: \"params\" must be an object"), echo);
        request.params = params.toObject();
    }
    const QJsonValue meta = request.params.value(QStringLiteral("_meta"));
    if (!meta.isUndefined() && !meta.isObject())
        return reject(rpc::kInvalidParams, QStringLiteral("Invalid params: \"_meta\" must be an object"), echo);
    const QJsonValue version = meta.toObject().value(kProtocolVersionKey);
    const bool initialize = request.method == QStringLiteral("initialize");
    // Only `initialize` may name another revision here and go on: with 2025-06-18 in `_meta` it
    // stays a handshake request, while tools/list with the same `_meta` is refused as unsupported.
    // A null version counts as named, and is refused in the same way.
    if (!version.isUndefined() && (!initialize || version == QJsonValue(kCurrentRevision))) {
        if (version != QJsonValue(kCurrentRevision)) {
            Rejection unsupported =
                reject(rpc::kUnsupportedProtocolVersion,
                       QStringLiteral("Unsupported protocol version: %1")
                           .arg(version.isString() ? version.toString() : QStringLiteral("(not a string)")),
                       echo);
            unsupported.data = QJsonObject{{QStringLiteral("supported"), QJsonArray{kCurrentRevision}},
                                           {QStringLiteral("requested"), version}};
            return unsupported;
        }
        // The revision has no handshake: its requests name their revision themselves.
        if (initialize) return reject(rpc::kMethodNotFound, QStringLiteral("Method not found: initialize"), echo);
        // An empty object is enough; the capabilities are not looked into.
        if (!meta.toObject().value(kClientCapabilitiesKey).isObject())
            return reject(rpc::kInvalidParams,
                          QStringLiteral("Invalid params: a request of revision %1 names the client's capabilities "
                                         "in \"_meta\" (%2)")
                              .arg(kCurrentRevision, kClientCapabilitiesKey),
                          echo);
        request.era = Era::stateless;
    } else if (request.method == QStringLiteral("server/discover")) {
        // Discovery belongs to the stateless revision alone, and is asked in its envelope.
        return reject(rpc::kInvalidParams,
                      QStringLiteral("Invalid params: server/discover is asked with the \"_meta\" of revision %1 "
                                     "(%2, %3)")
                          .arg(kCurrentRevision, kProtocolVersionKey, kClientCapabilitiesKey),
                      echo);
    }
    return request;
}

QString idKey(const QJsonValue& id) {
    if (id.isString()) return QLatin1Char('s') + id.toString();
    if (const std::optional<QJsonValue> number = validId(id))
        return QLatin1Char('n') + QString::number(number->toInteger());
    return {};
}

QByteArray resultLine(const QJsonValue& id, const QJsonObject& result) {
    return line({{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                 {QStringLiteral("id"), id},
                 {QStringLiteral("result"), result}});
}

QByteArray errorLine(const QJsonValue& id, int code, const QString& message, const QJsonValue& data) {
    QJsonObject error{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}};
    // Only Undefined leaves the member out; a Null would be written as null.
    if (!data.isUndefined()) error.insert(QStringLiteral("data"), data);
    return line({{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                 {QStringLiteral("id"), id},
                 {QStringLiteral("error"), error}});
}

}  // namespace voxtell::mcp
