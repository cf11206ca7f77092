#pragma once

#include "core/ComputeThreads.h"
#include "recognition/WhisperEngine.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>

namespace voxtell {

class SpeechGate;
class WhisperDecoder;

// A Whisper engine on whisper.cpp: one model context with one decoding state of its own. The
// calls into whisper.cpp are the engines module's (WhisperDecoder.h), loaded with the first
// engine; the voice chunks, progress and cancelling are done here.
class WhisperCppEngine final : public WhisperEngine {
public:
    struct Config {
        int threads = defaultThreads();
        std::shared_ptr<SpeechGate> speechGate;  // for voice-activity chunking
        QStringList moduleFolders;               // where the engines module is; empty: the usual places
    };

    // Loads the model file of a model folder (the file named by its config.json, else the
    // only *.bin in it) or a model file given directly.
    static Outcome<std::shared_ptr<WhisperEngine>> create(const QString& modelPath, bool prewarm, Config config);
    // A factory for the recogniser bound to `config`.
    static WhisperEngineFactory factory(Config config);
    // The model file a folder holds, or an empty string.
    static QString modelFile(const QString& modelPath);
    // Every processor this process may use, at most 8 (more gain little on a model of this
    // size). The machine's processor count is not the rule: where the process may use fewer
    // (taskset, a container), more threads than it may use made a dictation up to three times
    // slower (8 threads on 6 usable processors). Nor does leaving processors free pay: with the
    // program's wait setting a warm 5 s window took 0.66–0.71 s on 6 threads and 1.03–1.04 s on
    // 4 on an idle 6-processor machine, and 3.4 s against 4.4 s with every processor busy.
    static int defaultThreads();
    // How the compute threads wait, and the calling thread's team released: see
    // core/ComputeThreads.h, which the language model's engine shares.
    static bool releaseComputeThreads() { return ComputeThreads::release(); }

    ~WhisperCppEngine() override;

    Outcome<std::vector<WhisperResult>> transcribe(std::span<const float> samples,
                                                   const WhisperOptions& options) override;
    double progress() const override { return progress_.load(); }
    void abort() override { aborted_.store(true); }
    bool hasTokenizer() const override { return true; }
    std::vector<int> encode(const QString& text) const override;
    int firstSpecialToken() const override;

private:
    WhisperCppEngine(std::unique_ptr<WhisperDecoder> decoder, Config config);
    Outcome<WhisperResult> runWindow(std::span<const float> samples, double offsetSeconds,
                                     const WhisperOptions& options, size_t doneBefore, size_t total);

    std::unique_ptr<WhisperDecoder> decoder_;
    Config config_;
    std::atomic<double> progress_{0};
    std::atomic<bool> aborted_{false};
};

// The compression ratio of a text (its UTF-8 length over its deflated length), as the
// segment statistic that phantom-phrase filtering reads.
float compressionRatio(const QString& text);

}  // namespace voxtell
