/*
 * Records each transcription request with its arguments, progress callback and promise, and leaves
 * its future open until the test finishes that call by its index in the list.
 */
#pragma once

#include "transcription/FileQueue.h"

#include <QPromise>

#include <memory>
#include <vector>

namespace voxtell::test {

// A recogniser whose requests the test finishes by hand.
class FakeFiles final : public FileRecognizer {
public:
    struct Call {
        QString path;
        std::optional<QString> language;
        Progress progress;
        std::shared_ptr<QPromise<Outcome<TimedTranscript>>> promise;
    };

    bool ready = true;
    bool modelLoading = false;
    std::vector<Call> calls;

    bool anyReady() const override { return ready; }
    bool loading() const override { return modelLoading; }
    QFuture<Outcome<TimedTranscript>> transcribeFileTimed(const QString& path, std::optional<QString> language,
                                                          Progress onProgress) override {
        auto promise = std::make_shared<QPromise<Outcome<TimedTranscript>>>();
        promise->start();
        // The record shares the promise with this call, which keeps it alive after the return so
        // that finish can still answer the future handed out.
        calls.push_back({path, std::move(language), std::move(onProgress), promise});
        return promise->future();
    }
    void finish(size_t i, Outcome<TimedTranscript> outcome) {
        // The result has to go in before finish, after which the promise takes no more. An index
        // without a call throws.
        calls.at(i).promise->addResult(std::move(outcome));
        calls.at(i).promise->finish();
    }
    void finish(size_t i, const QString& text) { finish(i, TimedTranscript{text, {{0, 2, text, {}}}}); }
};

}  // namespace voxtell::test
