#pragma once

// What the video and files page's tests give it in place of the AI services.
#include "ai/AIService.h"
#include "core/Library.h"
#include "core/Preferences.h"
#include "pages/AIModule.h"
#include "pages/StatusLineModel.h"
#include "support/FakeFiles.h"
#include "support/NoAI.h"
#include "support/TestSupport.h"
#include "transcription/LinkQueue.h"

#include <QFile>
#include <QStringList>

#include <memory>
#include <optional>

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
    bool followsSpeechModel() const override { return true; }
    void set(const AIAssistant::Status& status) {
        current = status;
        Q_EMIT changed();
    }
};

// The two queues the page shows: the file queue on a recogniser the test finishes by hand, and
// the link queue on a stand-in downloader (a shell script's body) that the test writes.
struct Queues {
    QString data = freshFolder("data");
    QString media = freshFolder("media");
    QString tool = freshFolder("tool");
    Preferences prefs{freshFolder("prefs") + "/p.json"};
    Library library{data, prefs};
    NoAI noAI;
    FakeFiles recognizer;
    TranscribeGate gate;
    pages::StatusFeed status;
    std::optional<FileQueue> files;
    std::unique_ptr<LinkQueue> links;

    explicit Queues(const QByteArray& downloader) {
        FileQueueOptions o;
        o.dataFolder = data;
        o.playable = [](const QString& path) -> std::expected<PlayableAudio, MediaError> {
            return PlayableAudio(path, false);
        };
        files.emplace(recognizer, library, noAI, gate, prefs, o);
        writeFile(tool + "/yt-dlp", "#!/bin/sh\n" + downloader);
        QFile::setPermissions(tool + "/yt-dlp", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        LinkServices s;
        s.gate = &gate;
        s.library = &library;
        s.tools.ytDlp = {{tool + "/yt-dlp", false}};
        s.tools.qjs = {};
        s.tempFolder = freshFolder("work");
        links = std::make_unique<LinkQueue>(s);
        status.setInputs({.speech = ModelStatus::ready()});
    }
    QString file(const QString& name) {
        writeFile(media + "/" + name, "media");
        return media + "/" + name;
    }
};

}  // namespace voxtell::test
