#pragma once

// What the video and files page's tests give it in place of the AI services.
#include "ai/AIService.h"
#include "pages/AIModule.h"

#include <QStringList>

#include <functional>
#include <vector>

namespace voxtell::test {

// AI requests that wait until the test answers them, in the order made.
class HeldAI final : public AIService {
public:
    struct Request {
        QString kind;  // "summary", "translate"
        QString text;
        QString language;
        Progress progress;
        Done done;
    };

    bool cloud = false;  // every task routes to the cloud
    bool local = false;  // the local model is ready
    std::vector<Request> requests;
    // Answers each request at once with this, when set.
    std::function<AIResult(const Request&)> answer;

    bool routesToCloud(AITask) const override { return cloud; }
    bool usable(AITask task) const override { return local || routesToCloud(task); }
    void rewrite(const QString&, const QString&, AITask, Done done) override {
        done(std::unexpected(AIError{QStringLiteral("not here")}));
    }
    void translate(const QString& text, const QString& language, Done done) override {
        take({QStringLiteral("translate"), text, language, {}, std::move(done)});
    }
    void summarize(const QString& text, Progress onProgress, Done done) override {
        take({QStringLiteral("summary"), text, {}, std::move(onProgress), std::move(done)});
    }

private:
    void take(Request r) {
        if (answer) {
            const AIResult result = answer(r);
            requests.push_back(r);
            r.done(result);
            return;
        }
        requests.push_back(std::move(r));
    }
};

// The local AI module with a status the test sets.
class FakeModule final : public pages::AIModule {
public:
    AIAssistant::Status current;
    int downloads = 0;
    int cancels = 0;

    AIAssistant::Status status() const override { return current; }
    QString sizeText() const override { return QStringLiteral("2,7 ГБ"); }
    void download() override { ++downloads; }
    void cancelDownload() override { ++cancels; }
    void set(const AIAssistant::Status& status) {
        current = status;
        Q_EMIT changed();
    }
};

}  // namespace voxtell::test
