/*
 * Serves one message at a time: handle parses the line, serve picks the method, and callTool runs
 * a data tool on the calling thread or hands a background tool to a detached thread. Both paths
 * answer through reply or fail, which meet in send, the one way to the output. The calls still
 * running are kept in calls_, which callsLock_ guards together with their cancelled flags. A
 * thread takes its entry out as its last step, so stop can wait for the list to become empty.
 */
#include "Server.h"

#include "DataTools.h"
#include "Places.h"

#include <thread>

namespace voxtell::mcp {

// Held by both the list and the running thread. An empty key puts the call out of reach of a
// cancel notification, but stop() still ends it.
struct Server::Call {
    QJsonValue id;
    QString key;
    std::stop_source stop;
    // The stop source asks the tool to end; this flag is what keeps its answer from being sent.
    bool cancelled = false;  // under callsLock_
};

namespace {

const QString kDataRefusal = QStringLiteral(
    "Доступ выключен. Включите его в Voxtell → Общие → «Разрешить ассистентам читать встречи и заметки».");
const QString kVideoRefusal = QStringLiteral(
    "Работа с видео выключена. Включите её в Voxtell → Общие → «Разрешить ассистентам работать с видео».");

QJsonObject textContent(const QString& text) {
    return {{QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), text}};
}

QJsonObject capabilities() { return {{QStringLiteral("tools"), QJsonObject{{QStringLiteral("listChanged"), false}}}}; }

QJsonObject serverInfo() {
    return {{QStringLiteral("name"), QStringLiteral("voxtell")}, {QStringLiteral("version"), QStringLiteral("1.0")}};
}

bool isCacheable(const QString& method) {
    return method == QStringLiteral("tools/list") || method == QStringLiteral("server/discover");
}

}  // namespace

ToolResult ToolResult::text(const QString& text, bool isError) { return {QJsonArray{textContent(text)}, isError}; }

// The output is kept by reference and must outlive the server and its background threads.
Server::Server(Output& out, ServerOptions options) : out_(out), options_(std::move(options)) {}

// Running threads still use the members, so they get up to ten seconds to finish; after a stop
// that emptied the list this returns at once.
Server::~Server() { stop(std::chrono::seconds(10)); }

// No switch is read here: background tools are listed while video is off too, and are refused only
// when called. That keeps the list constant, as listChanged false promises.
QJsonArray Server::toolSchemas() const {
    QJsonArray tools = dataToolSchemas();
    for (const BackgroundTool& tool : options_.backgroundTools) tools.append(tool.schema);
    return tools;
}

// The pointer leads into options_, whose tools stay as they were given to the constructor; an
// unknown name gives null.
const BackgroundTool* Server::backgroundTool(const QString& name) const {
    for (const BackgroundTool& tool : options_.backgroundTools)
        if (tool.schema.value(QStringLiteral("name")).toString() == name) return &tool;
    return nullptr;
}

// The text follows the tools that were given, and youtube_search stands for the whole video group:
// adding it alone brings in the sentences about the others.
QString Server::instructions() const {
    QString text = QStringLiteral(
        "Voxtell — диктовка и записи встреч пользователя. Используй list_meetings/get_meeting для встреч, search для "
        "поиска по всему.");
    const bool video = backgroundTool(QStringLiteral("youtube_search"));
    if (video)
        text += QStringLiteral(
            " Для перебивок в видеомонтаже: youtube_search → youtube_video (текст с таймкодами) → youtube_frames "
            "(посмотреть кадры) → youtube_download_clip (скачать только нужный кусок) → импорт файла в DaVinci "
            "Resolve.");
    if (backgroundTool(QStringLiteral("transcribe_folder")))
        text += QStringLiteral(" Чтобы расшифровать папку с роликами: transcribe_folder → transcribe_status ") +
                QStringLiteral("(рядом с файлами появятся .srt и .txt).");
    if (video) text += QStringLiteral(" Предпочитай официальные каналы, бери короткие куски и подписывай источник.");
    return text;
}

void Server::handle(QByteArrayView line) {
    const Incoming incoming = parseMessage(line);
    if (const auto* request = std::get_if<Request>(&incoming)) {
        try {
            serve(*request);
        } catch (const std::exception& e) {
            // An exception from a data tool becomes the answer to its own request, so the loop
            // that calls handle can go on to the next line.
            fail(*request, rpc::kInternalError,
                 QStringLiteral("Internal error: %1").arg(QString::fromLocal8Bit(e.what())));
        }
    } else if (const auto* notification = std::get_if<Notification>(&incoming)) {
        notify(*notification);
    } else if (const auto* rejection = std::get_if<Rejection>(&incoming)) {
        fail(rejection->id, rejection->code, rejection->message, rejection->data);
    }
}

void Server::lineTooLong(qsizetype limitBytes) {
    // The line was never parsed, so its id is unknown and the answer carries null.
    fail(QJsonValue::Null, rpc::kInvalidRequest,
         QStringLiteral("Invalid Request: a message is longer than %1 bytes").arg(limitBytes));
}

// The era needs no test for `initialize` and `server/discover`: parseMessage lets the first
// through only as a handshake request and the second only as a stateless one.
void Server::serve(const Request& request) {
    const QString& method = request.method;
    if (method == QStringLiteral("initialize")) {
        reply(request, {{QStringLiteral("protocolVersion"),
                         negotiateHandshake(request.params.value(QStringLiteral("protocolVersion")))},
                        {QStringLiteral("capabilities"), capabilities()},
                        {QStringLiteral("serverInfo"), serverInfo()},
                        {QStringLiteral("instructions"), instructions()}});
    } else if (method == QStringLiteral("server/discover")) {
        reply(request, {{QStringLiteral("supportedVersions"), QJsonArray{kCurrentRevision}},
                        {QStringLiteral("capabilities"), capabilities()},
                        {QStringLiteral("instructions"), instructions()}});
    } else if (method == QStringLiteral("ping") && request.era == Era::handshake) {
        // The stateless revision has no ping: a request is its own proof of life.
        reply(request, {});
    } else if (method == QStringLiteral("tools/list")) {
        reply(request, {{QStringLiteral("tools"), toolSchemas()}});
    } else if (method == QStringLiteral("tools/call")) {
        callTool(request);
    } else {
        // A stateless ping ends here too.
        fail(request, rpc::kMethodNotFound, QStringLiteral("Method not found: ") + method);
    }
}

void Server::notify(const Notification& notification) {
    if (notification.method == QStringLiteral("tools/call")) {
        // A tool call without an id still does its work (a folder is still queued); only the
        // answer is left out.
        Request call{QJsonValue::Null, notification.method, notification.params, Era::handshake, false};
        // Nobody waits for an answer, so a failure has nowhere to go and is dropped.
        try {
            callTool(call);
        } catch (const std::exception&) {}
        return;
    }
    if (notification.method != QStringLiteral("notifications/cancelled")) return;
    const QString key = idKey(notification.params.value(QStringLiteral("requestId")));
    if (key.isEmpty()) return;
    const std::lock_guard hold(callsLock_);
    // The loop does not end at the first match: if a client has used one id for two running calls,
    // both are cancelled.
    for (const auto& call : calls_) {
        if (call->key.isEmpty() || call->key != key) continue;
        call->cancelled = true;
        // Stop callbacks a tool has registered run right here, on this thread and under the lock,
        // so they must be short and must not wait for anything that needs callsLock_.
        call->stop.request_stop();
    }
}

void Server::callTool(const Request& request) {
    const QJsonValue name = request.params.value(QStringLiteral("name"));
    if (!name.isString())
        return fail(request, rpc::kInvalidParams, QStringLiteral("Invalid params: the tool name must be a string"));
    const QJsonValue arguments = request.params.value(QStringLiteral("arguments"));
    if (!arguments.isUndefined() && !arguments.isNull() && !arguments.isObject())
        return fail(request, rpc::kInvalidParams, QStringLiteral("Invalid params: \"arguments\" must be an object"));
    const QString tool = name.toString();
    const BackgroundTool* background = backgroundTool(tool);
    // The name is checked before the switches, so an unknown tool is a protocol error even while
    // access is off. A background tool wins over a data tool of the same name.
    if (!background && !isDataTool(tool))
        return fail(request, rpc::kInvalidParams, QStringLiteral("Unknown tool: ") + tool);

    // The switches are read at every call, so a change in the application counts at once.
    const Switches switches = readSwitches(options_.preferencesFile);
    if (background) {
        // A refusal is a tool result marked as an error, not a protocol error, so its text comes
        // as content like any other answer.
        if (!switches.video)
            return reply(request, {{QStringLiteral("content"), QJsonArray{textContent(kVideoRefusal)}},
                                   {QStringLiteral("isError"), true}});
        return startBackground(request, *background, arguments.toObject());
    }
    if (!switches.data)
        return reply(request, {{QStringLiteral("content"), QJsonArray{textContent(kDataRefusal)}},
                               {QStringLiteral("isError"), true}});
    const ToolText answer = callDataTool(tool, arguments.toObject(), options_.dataFolder);
    QJsonObject result{{QStringLiteral("content"), QJsonArray{textContent(answer.text)}}};
    // Left out on success, whereas a background answer states it either way.
    if (answer.isError) result.insert(QStringLiteral("isError"), true);
    reply(request, result);
}

void Server::startBackground(const Request& request, const BackgroundTool& tool, const QJsonObject& arguments) {
    auto call = std::make_shared<Call>();
    call->id = request.id;
    if (request.answered) call->key = idKey(request.id);  // a call without an id cannot be cancelled
    {
        const std::lock_guard hold(callsLock_);
        // Counting and adding share one hold of the lock, so the limit cannot be overrun. With a
        // limit of 16 the 17th call is refused, and a cancelled call keeps its place until its
        // thread has finished.
        if (qsizetype(calls_.size()) >= options_.maxBackgroundCalls) {
            call.reset();
        } else {
            calls_.push_back(call);
        }
    }
    if (!call)
        return reply(request, {{QStringLiteral("content"),
                                QJsonArray{textContent(QStringLiteral("Слишком много одновременных вызовов (%1). "
                                                                      "Дождитесь ответа на предыдущие и повторите.")
                                                           .arg(options_.maxBackgroundCalls))}},
                               {QStringLiteral("isError"), true}});
    // The request, the arguments and the tool's function are copied into the thread, because the
    // caller's references end when handle returns.
    std::thread([this, call, request, run = tool.run, arguments] {
        ToolResult result;
        try {
            result = run(arguments, call->stop.get_token());
        } catch (const std::exception& e) {
            // An exception that left the thread function would end the whole program.
            result =
                ToolResult::text(QStringLiteral("Внутренняя ошибка: %1").arg(QString::fromLocal8Bit(e.what())), true);
        }
        bool cancelled = false;
        {
            // The lock is released before the answer is written, so a slow reader does not block
            // cancelling. A cancel that arrives after this point no longer holds the answer back.
            const std::lock_guard hold(callsLock_);
            cancelled = call->cancelled;
        }
        if (!cancelled)
            reply(request, {{QStringLiteral("content"), result.content}, {QStringLiteral("isError"), result.isError}});
        // The entry goes only after the answer was sent, so an empty list means nothing is left to
        // write. Notifying under the lock keeps stop() from returning, and the server from being
        // destroyed, while this thread still uses callsDone_.
        const std::lock_guard hold(callsLock_);
        calls_.remove(call);
        callsDone_.notify_all();
    }).detach();
}

void Server::reply(const Request& request, QJsonObject result) {
    if (!request.answered) return;
    if (request.era == Era::stateless) {
        result.insert(QStringLiteral("resultType"), QStringLiteral("complete"));
        result.insert(QStringLiteral("_meta"), QJsonObject{{kServerInfoKey, serverInfo()}});
        // The lifetime given, 3,600,000 ms, is one hour.
        if (isCacheable(request.method)) {
            // The list is fixed for the life of the program and the same for every user.
            result.insert(QStringLiteral("ttlMs"), 3'600'000);
            result.insert(QStringLiteral("cacheScope"), QStringLiteral("public"));
        }
    }
    send(resultLine(request.id, result), request.id);
}

// Errors tied to a request go through here and not straight to the overload below, so that a call
// sent as a notification stays unanswered.
void Server::fail(const Request& request, int code, const QString& message) {
    if (request.answered) fail(request.id, code, message);
}

void Server::fail(const QJsonValue& id, int code, const QString& message, const QJsonValue& data) {
    send(errorLine(id, code, message, data), id);
}

void Server::send(QByteArray line, const QJsonValue& id) {
    // The limit of 8,388,608 bytes counts the line feed too. The short error takes the same id, so
    // the client is not left waiting for the answer it replaces.
    if (line.size() > kMaxAnswerBytes)
        line = errorLine(id, rpc::kInternalError,
                         QStringLiteral("Internal error: the answer is %1 bytes, more than a message may hold; ask for "
                                        "fewer items (limit)")
                             .arg(line.size()));
    out_.send(line);
}

// Cancels every running call, so answers not yet on their way are not sent. New calls are not
// barred, so it belongs after the last handle.
bool Server::stop(std::chrono::milliseconds grace) {
    std::unique_lock hold(callsLock_);
    for (const auto& call : calls_) {
        call->cancelled = true;
        call->stop.request_stop();
    }
    // Waiting releases callsLock_, which the threads need to take themselves off the list; with no
    // calls running it returns true at once.
    return callsDone_.wait_for(hold, grace, [this] { return calls_.empty(); });
}

}  // namespace voxtell::mcp
