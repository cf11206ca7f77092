#pragma once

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
    // ggml runs its compute threads on libgomp, whose idle threads spin for a long while
    // before they sleep; on a machine busy with other work that spinning starves the threads
    // still computing, and a dictation takes many times longer, while threads that sleep at
    // once make an idle machine's dictation 2.5 times slower (each step between the graph's
    // operations wakes them). This bounds the spinning to `kComputeThreadSpin` rounds, unless
    // the environment already says how the threads should wait; true when it set the
    // variables. The bound holds only while the process has no more compute threads than
    // processors, idle ones included: beyond that libgomp spins 100 rounds, or 1000 with the
    // ACTIVE policy set here. Two threads that keep teams are beyond it (the recogniser's
    // chains and the language model each keep their own; see `releaseComputeThreads`).
    // libgomp reads it once, when it is loaded: call at the start of main, before any
    // thread exists, and start the program again when `computeRuntimeLoaded()` says libgomp
    // came in with the program's own libraries.
    static bool limitComputeThreadSpinning();
    // GOMP_SPINCOUNT, with OMP_WAIT_POLICY=ACTIVE (bench/thread_sweep.py, 6 threads, seconds per
    // 5 s window). On an idle machine 10000 rounds took 0.73 s, unbounded spinning 0.64 s, and
    // 1000 rounds as long as sleeping at once, 1.65 s. With a busy-spinning thread on every
    // processor beside it, 10000 rounds took 6.9 s, sleeping at once 3.2 s and unbounded spinning
    // 37 s. Dictation mostly runs on a machine that is not saturated, so the count favours it.
    static constexpr const char* kComputeThreadSpin = "10000";
    static bool computeRuntimeLoaded();
    // Ends the team of compute threads the calling thread keeps from its last recognition; its
    // next recognition starts a new one. libgomp counts idle teams too: once a process has more
    // compute threads than processors, every team spins at most 1000 rounds however the
    // environment bounds it, as slow as sleeping at once on an idle machine, so a thread that
    // keeps its team makes every other thread's recognition slower. True when there was a
    // runtime to ask.
    static bool releaseComputeThreads();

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
