#pragma once

#include "Output.h"
#include "Protocol.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

namespace voxtell::mcp {

// What a background tool answers: content items for the agent, and whether it failed.
struct ToolResult {
    QJsonArray content;
    bool isError = false;

    static ToolResult text(const QString& text, bool isError = false);
};

// A tool that may take long (it waits for the application, runs helper programs): each call
// runs on a thread of its own and answers when it is done, so answers can leave out of request
// order. It is used only while the video switch is on. The stop token is raised when the agent
// cancels the call or the input ends; the tool then stops its helpers and returns at once.
struct BackgroundTool {
    QJsonObject schema;  // name, description, inputSchema
    std::function<ToolResult(const QJsonObject& arguments, std::stop_token stop)> run;
};

struct ServerOptions {
    QString dataFolder;
    QString preferencesFile;
    std::vector<BackgroundTool> backgroundTools;
    int maxBackgroundCalls = 16;
};

// The protocol loop's work on one message at a time: answers the fast methods and the data
// tools inline on the calling thread (the main thread) and starts background calls.
class Server {
public:
    // Answers larger than this are refused with an internal error: the reference client takes
    // lines of up to 10 MiB.
    static constexpr qsizetype kMaxAnswerBytes = 8 * 1024 * 1024;

    Server(Output& out, ServerOptions options);
    ~Server();

    void handle(QByteArrayView line);
    void lineTooLong(qsizetype limitBytes);

    // End of input: every background call is told to stop and is waited for, at most `grace`
    // long. True when none is left running.
    bool stop(std::chrono::milliseconds grace);

    QJsonArray toolSchemas() const;

private:
    struct Call;

    void serve(const Request& request);
    void notify(const Notification& notification);
    void callTool(const Request& request);
    void startBackground(const Request& request, const BackgroundTool& tool, const QJsonObject& arguments);
    void reply(const Request& request, QJsonObject result);
    void fail(const Request& request, int code, const QString& message);
    void fail(const QJsonValue& id, int code, const QString& message,
              const QJsonValue& data = QJsonValue(QJsonValue::Undefined));
    void send(QByteArray line, const QJsonValue& id);
    QString instructions() const;
    const BackgroundTool* backgroundTool(const QString& name) const;

    Output& out_;
    ServerOptions options_;

    std::mutex callsLock_;
    std::condition_variable callsDone_;
    std::list<std::shared_ptr<Call>> calls_;
};

}  // namespace voxtell::mcp
