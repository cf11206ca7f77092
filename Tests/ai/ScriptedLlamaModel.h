#pragma once

#include "ai/LlamaEngine.h"
#include "ai/LlamaModel.h"

#include <QMutex>
#include <QMutexLocker>
#include <QStringList>

#include <functional>
#include <memory>

namespace voxtell::test {

// What the language models of one test were asked: each request's whole prompt and token
// budget, in order. Written on the engines' threads.
struct LlamaCalls {
    mutable QMutex mutex;
    QStringList prompts;
    QList<int> maxTokens;

    qsizetype count() const {
        QMutexLocker lock(&mutex);
        return prompts.size();
    }
    QString prompt(qsizetype i) const {
        QMutexLocker lock(&mutex);
        return prompts.value(i);
    }
    int budget(qsizetype i) const {
        QMutexLocker lock(&mutex);
        return maxTokens.value(i);
    }
    void add(const QString& prompt, int budget) {
        QMutexLocker lock(&mutex);
        prompts << prompt;
        maxTokens << budget;
    }
};

// A language model that answers from a script. Its tokens are the prompt's characters, so the
// whole prompt a request sends can be read back; the answer is `answer(prompt)`, one token per
// character, cut at the token budget.
class ScriptedLlamaModel final : public LlamaModel {
public:
    using Answer = std::function<QString(const QString& prompt)>;

    ScriptedLlamaModel(std::shared_ptr<LlamaCalls> calls, Answer answer)
        : calls_(std::move(calls)), answer_(std::move(answer)) {}

    std::vector<std::int32_t> tokenize(QByteArrayView utf8, bool) const override {
        std::vector<std::int32_t> tokens;
        for (char32_t c : QString::fromUtf8(utf8).toUcs4()) tokens.push_back(std::int32_t(c));
        return tokens;
    }
    bool isControl(std::int32_t) const override { return false; }
    QByteArray piece(std::int32_t token) const override {
        const char32_t c = char32_t(token);
        return QString::fromUcs4(&c, 1).toUtf8();
    }
    LlamaRun generate(std::span<const std::int32_t> prompt, const LlamaSettings& settings,
                      const std::function<void(QByteArrayView piece)>& onPiece, const std::atomic<bool>&) override {
        QString text;
        for (std::int32_t t : prompt) text += QString::fromUtf8(piece(t));
        calls_->add(text, settings.maxTokens);
        const QList<uint> answer = answer_(text).toUcs4();
        int n = 0;
        for (; n < answer.size() && n < settings.maxTokens; ++n) onPiece(piece(std::int32_t(answer[n])));
        return {n < answer.size() ? LlamaEnd::maxTokens : LlamaEnd::endToken, n};
    }

    // An engine configuration whose models are scripted.
    static LlamaEngine::Config config(std::shared_ptr<LlamaCalls> calls, Answer answer) {
        LlamaEngine::Config c;
        c.threads = 1;
        c.open = [calls, answer](const QString&) -> std::expected<std::unique_ptr<LlamaModel>, QString> {
            return std::make_unique<ScriptedLlamaModel>(calls, answer);
        };
        return c;
    }

private:
    std::shared_ptr<LlamaCalls> calls_;
    Answer answer_;
};

}  // namespace voxtell::test
