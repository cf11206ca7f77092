// Figures for the local language model on llama.cpp, against llama.cpp's own llama-bench on the
// same file and thread counts.
//
// The model is generated on first use and kept in the build folder (bench-models/): random
// weights in a Qwen-like shape, the catalog's 151,936-token vocabulary, 28 layers of width 1024,
// 16 query and 8 key-value heads of 64, a feed-forward width of 3072 and the output tied to the
// token embeddings (508 million parameters), quantised to Q4_K_M by llama-quantize
// (bench/make_ai_bench_model.sh). Its words mean nothing; both sides do the same work on it.
//
//  - Memory: the process's resident memory before the first load, with the model loaded, after
//    `shutdown`, and after the idle unload (an injected clock moved past the idle limit), over
//    ten cycles of each; also the first request in the process (the engines module, ggml's
//    back-ends and the model loaded: the cold start).
//  - TokenTime: the time per generated token of our engine, sampling included (temperature 0.3,
//    as a rewrite asks), against llama-bench's tg128 (decoding only, no sampling) taken after
//    as many tokens as our prompt has (-d: each token attends to those before it), and also at
//    depth 0 (ratio_depth0). Ours is the difference between a 129-token and a 1-token answer to
//    the same short prompt, divided by 128, so neither making the context nor decoding the
//    prompt counts.
//  - FirstToken: from asking our loaded engine for one token after a 512-token prompt to its
//    answer (the context made or emptied, the prompt decoded, one token sampled), against
//    llama-bench's pp512 (the prompt decoded in a context made beforehand). llama-bench times
//    three repetitions right after a warm-up run; ours is timed the same way (the median of
//    three requests after a warm-up request), and also as the first request after a 3 s pause,
//    which finds the processor's caches holding other work (ratio_after_idle). Also the cold
//    start of a model freed by `shutdown`: the same request loading it again.
//  - Sampling: one token's sampling at temperature 0.3 from 151,936 logits, as the engine does
//    it (engines/LlamaSampler.h) against llama.cpp's sampler chain with the penalties over the
//    whole vocabulary, in alternating rounds.
//  - Teams beside each other: a dictation (10 s of sound on the base-shaped Whisper model, the
//    recogniser's threads) alone, beside a thread that keeps the compute team of a generation
//    as the engine's thread did after each request, and beside our engine after a request
//    (RecognitionBesideLanguageModel); and the other way round, our token time alone and
//    beside a dictation's warm team, kept, or lent as the recogniser's chain does when the engine
//    asks (LanguageModelBesideDictation).
//    Every thread's team counts: past one per processor, libgomp spins each far less.
// Each round runs both sides, alternating which goes first; llama-bench runs as its own process
// with three repetitions after its warm-up, and the median of its samples is that round's
// figure. Every figure is the median over the rounds and every ratio is ours / llama-bench, so
// the machine's other load falls on both sides alike.
#include "../Tests/recognition/AudioFixtures.h"
#include "ai/LlamaEngine.h"
#include "core/ComputeThreads.h"
#include "core/PluginModule.h"
#include "engines/LlamaSampler.h"
#include "recognition/WhisperCppEngine.h"
#include "support/ManualClock.h"
#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>
#include <QThreadPool>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <future>
#include <optional>
#include <random>
#include <thread>

#include <unistd.h>

using namespace voxtell;
using namespace std::chrono_literals;

namespace {

const QString kSystem = QStringLiteral("You are a careful editor.");
const QString kShortUser = QStringLiteral("Fix this text.");
constexpr int kGenerated = 128;
constexpr int kPrompt = 512;
constexpr float kTemperature = 0.3f;  // a rewrite's

// The model, made on first use; empty when it could not be made.
const QString& modelFile() {
    static const QString file = [] {
        const QString path = QStringLiteral(VOXTELL_AI_BENCH_MODEL);
        if (QFileInfo::exists(path)) return path;
        std::fprintf(stderr, "Making the bench model %s (a few minutes)…\n", qPrintable(path));
        QProcess maker;
        maker.setProcessChannelMode(QProcess::ForwardedChannels);
        maker.start(QStringLiteral("sh"),
                    {QStringLiteral(VOXTELL_AI_BENCH_MAKER), QStringLiteral(VOXTELL_AI_BENCH_GENERATOR), path});
        const bool made = maker.waitForFinished(-1) && maker.exitStatus() == QProcess::NormalExit &&
                          maker.exitCode() == 0 && QFileInfo::exists(path);
        return made ? path : QString();
    }();
    return file;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : (n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
}

double seconds(const QElapsedTimer& clock) { return double(clock.nsecsElapsed()) / 1e9; }

// Resident memory of this process in megabytes.
double residentMB() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : 0;
}

// Runs the event loop until the answer is in (results come back through it), timing the whole
// request from the call.
struct Timed {
    LlamaOutcome outcome;
    double seconds = 0;
};

Timed ask(LlamaEngine& engine, const QString& user, int maxTokens) {
    QElapsedTimer clock;
    clock.start();
    QFuture<LlamaOutcome> future = engine.generate(kSystem, user, maxTokens, kTemperature);
    QFutureWatcher<LlamaOutcome> watcher;
    QEventLoop loop;
    QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(future);
    if (!future.isFinished()) loop.exec();
    Timed t{future.result(), 0};
    t.seconds = seconds(clock);
    return t;
}

// Work with the model's tokenizer, on a thread of its own that ends with it: loading a model
// runs libgomp's threads on the loading thread, which stay for that thread's next parallel
// work. Left on the main thread, they would make libgomp count more compute threads than
// processors and shorten every thread's spinning, the engine's included, which llama-bench's
// process never does. `work` is handed the count of a user text's whole chat prompt.
template <typename Result>
std::optional<Result> withTokenizer(
    const std::function<std::optional<Result>(const std::function<int(const QString&)>&)>& work) {
    std::optional<Result> result;
    std::thread([&] {
        const auto open = PluginModules::resolve(QStringLiteral("voxtell_engines"), "voxtell_llama_model_open");
        if (!open) return;
        auto model = reinterpret_cast<LlamaModelOpen>(*open)(modelFile(), [](const char*) {});
        if (!model) return;
        result = work(
            [&](const QString& user) { return int(LlamaEngine::promptTokens(**model, kSystem, user, false).size()); });
    }).join();
    return result;
}

// A user text that makes the whole chat prompt exactly `count` tokens: the generated model's
// vocabulary gives every letter a token of its own, so the text is padded to the count, then
// checked against the tokenizer of the model itself.
std::optional<QString> userTextFor(int count) {
    return withTokenizer<QString>([count](const auto& tokens) -> std::optional<QString> {
        const int frame = tokens(QStringLiteral("a")) - 1;
        QString user;
        for (int i = 0; i < count - frame; ++i) user += QChar(u'a' + i % 26);
        if (tokens(user) != count) return std::nullopt;
        return user;
    });
}

// The tokens of the whole chat prompt of `user`: where the answer's first token stands.
std::optional<int> promptTokensOf(const QString& user) {
    return withTokenizer<int>([&user](const auto& tokens) { return std::optional<int>(tokens(user)); });
}

LlamaEngine::Config configFor(int threads) {
    LlamaEngine::Config c;
    c.threads = threads;
    return c;
}

// One llama-bench run of `args` on the model: the median of its samples in seconds.
std::optional<double> llamaBench(int threads, const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("llama-bench"),
            QStringList{QStringLiteral("-m"), modelFile(), QStringLiteral("-t"), QString::number(threads),
                        QStringLiteral("-r"), QStringLiteral("3"), QStringLiteral("-o"), QStringLiteral("json")} +
                args);
    if (!p.waitForFinished(600'000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return std::nullopt;
    const QJsonArray runs = QJsonDocument::fromJson(p.readAllStandardOutput()).array();
    if (runs.size() != 1) return std::nullopt;
    std::vector<double> samples;
    for (const QJsonValue& ns : runs[0].toObject()[QStringLiteral("samples_ns")].toArray())
        samples.push_back(ns.toDouble() / 1e9);
    if (samples.empty()) return std::nullopt;
    return median(samples);
}

// The thread counts: one, four, and the engine's own where it is another.
void threadArgs(benchmark::internal::Benchmark* b) {
    b->ArgName("threads")->Arg(1)->Arg(4);
    if (const int own = LlamaEngine::defaultThreads(); own != 1 && own != 4) b->Arg(own);
}

void Memory(benchmark::State& state) {
    if (modelFile().isEmpty()) {
        state.SkipWithError("the model could not be made");
        return;
    }
    test::ManualClock clock;
    // One thread: what stays resident does not depend on the count (beyond the threads' own
    // stacks), and twenty loads run much sooner on a machine busy with other work.
    LlamaEngine::Config config = configFor(1);
    config.clock = [&clock] { return clock.now(); };
    config.idleCheck = 10ms;
    LlamaEngine engine(modelFile(), false, config);
    const auto load = [&] { return ask(engine, kShortUser, 4); };

    const double before = residentMB();
    std::vector<double> loaded, afterShutdown, afterIdle;
    double cold = 0;
    for (auto _ : state) {
        for (int cycle = 0; cycle < 10; ++cycle) {
            const Timed first = load();
            if (!first.outcome) {
                state.SkipWithError("a request failed");
                return;
            }
            if (cycle == 0) cold = first.seconds;
            loaded.push_back(residentMB());
            engine.shutdown();
            afterShutdown.push_back(residentMB());

            if (!load().outcome) {
                state.SkipWithError("a request failed");
                return;
            }
            clock.advance(301s);
            if (!QTest::qWaitFor([&] { return !engine.isLoaded(); }, 10'000)) {
                state.SkipWithError("the idle unload did not come");
                return;
            }
            afterIdle.push_back(residentMB());
            std::fprintf(stderr, "memory cycle %d: loaded %.0f MB, after shutdown %.0f MB, after idle unload %.0f MB\n",
                         cycle + 1, loaded.back(), afterShutdown.back(), afterIdle.back());
        }
    }
    state.counters["before_MB"] = before;
    state.counters["loaded_MB"] = loaded.front();
    state.counters["loaded_max_MB"] = *std::max_element(loaded.begin(), loaded.end());
    state.counters["shutdown_MB"] = afterShutdown.front();
    state.counters["idle_unload_MB"] = afterIdle.front();
    // What a cycle leaves behind: the last cycle's figures against the first's.
    state.counters["shutdown_growth_MB"] = afterShutdown.back() - afterShutdown.front();
    state.counters["idle_growth_MB"] = afterIdle.back() - afterIdle.front();
    state.counters["worst_above_before_MB"] = std::max(*std::max_element(afterShutdown.begin(), afterShutdown.end()),
                                                       *std::max_element(afterIdle.begin(), afterIdle.end())) -
                                              before;
    state.counters["cold_first_s"] = cold;
}

void TokenTime(benchmark::State& state) {
    const int threads = int(state.range(0));
    if (modelFile().isEmpty()) {
        state.SkipWithError("the model could not be made");
        return;
    }
    // Our answer follows its prompt, so each of its tokens attends to the prompt's too:
    // llama-bench's tg is taken after as many tokens (-d), and also at depth 0, as it runs by
    // default.
    const std::optional<int> depth = promptTokensOf(kShortUser);
    if (!depth) {
        state.SkipWithError("the prompt could not be counted");
        return;
    }
    LlamaEngine engine(modelFile(), false, configFor(threads));
    if (!ask(engine, kShortUser, 8).outcome) {  // loaded and warm
        state.SkipWithError("the model did not load");
        return;
    }
    const QStringList tg{QStringLiteral("-p"), QStringLiteral("0"), QStringLiteral("-n"), QString::number(kGenerated)};
    const QStringList tgAfterPrompt = tg + QStringList{QStringLiteral("-d"), QString::number(*depth)};
    std::vector<double> ours, theirs, theirsAtZero;
    for (auto _ : state) {
        double mine = 0;
        const auto runOurs = [&] {
            const Timed longer = ask(engine, kShortUser, kGenerated + 1);
            const Timed one = ask(engine, kShortUser, 1);
            if (!longer.outcome || !one.outcome || longer.outcome->tokens != kGenerated + 1) return false;
            mine = (longer.seconds - one.seconds) / kGenerated;
            return true;
        };
        std::optional<double> reference, atZero;
        const auto runTheirs = [&] {
            reference = llamaBench(threads, tgAfterPrompt);
            atZero = llamaBench(threads, tg);
        };
        bool ok = true;
        if (ours.size() % 2 == 0) {
            ok = runOurs();
            runTheirs();
        } else {
            runTheirs();
            ok = runOurs();
        }
        if (!ok || !reference || !atZero) {
            state.SkipWithError(ok ? "llama-bench failed" : "our answer failed or ended early");
            return;
        }
        ours.push_back(mine);
        theirs.push_back(*reference / kGenerated);
        theirsAtZero.push_back(*atZero / kGenerated);
        std::fprintf(
            stderr,
            "token time, %d threads, round %zu: ours %.2f ms after a %d-token prompt, llama-bench tg %.2f ms at "
            "depth %d, %.2f ms at depth 0\n",
            threads, ours.size(), mine * 1e3, *depth, theirs.back() * 1e3, *depth, theirsAtZero.back() * 1e3);
        state.SetIterationTime(mine * kGenerated + *reference);
    }
    state.counters["depth"] = *depth;
    state.counters["ours_ms"] = median(ours) * 1e3;
    state.counters["llama_bench_tg_ms"] = median(theirs) * 1e3;
    state.counters["llama_bench_tg_depth0_ms"] = median(theirsAtZero) * 1e3;
    state.counters["ratio"] = median(ours) / median(theirs);
    state.counters["ratio_depth0"] = median(ours) / median(theirsAtZero);
}

void FirstToken(benchmark::State& state) {
    const int threads = int(state.range(0));
    if (modelFile().isEmpty()) {
        state.SkipWithError("the model could not be made");
        return;
    }
    const std::optional<QString> user = userTextFor(kPrompt);
    if (!user) {
        state.SkipWithError("no user text makes a 512-token prompt");
        return;
    }
    LlamaEngine engine(modelFile(), false, configFor(threads));
    std::vector<double> cold;
    for (int i = 0; i < 3; ++i) {
        engine.shutdown();
        const Timed t = ask(engine, *user, 1);
        if (!t.outcome) {
            state.SkipWithError("the model did not load");
            return;
        }
        cold.push_back(t.seconds);
    }
    const QStringList pp{QStringLiteral("-p"), QString::number(kPrompt), QStringLiteral("-n"), QStringLiteral("0")};
    // Our turn of a round: the request after a pause, as a user's first request finds the
    // engine, then a warm-up request and three more back to back, as llama-bench times its
    // repetitions (the median of the three is the warm figure).
    struct Turn {
        double afterIdle = 0;
        double warm = 0;
    };
    const auto runOurs = [&]() -> std::optional<Turn> {
        QTest::qWait(3000);
        Turn turn;
        std::vector<double> warm;
        for (int i = 0; i < 5; ++i) {
            const Timed t = ask(engine, *user, 1);
            if (!t.outcome) return std::nullopt;
            if (i == 0) turn.afterIdle = t.seconds;
            if (i >= 2) warm.push_back(t.seconds);
        }
        turn.warm = median(warm);
        return turn;
    };
    std::vector<double> ours, afterIdle, theirs;
    for (auto _ : state) {
        std::optional<Turn> mine;
        std::optional<double> reference;
        if (ours.size() % 2 == 0) {
            mine = runOurs();
            reference = llamaBench(threads, pp);
        } else {
            reference = llamaBench(threads, pp);
            mine = runOurs();
        }
        if (!mine || !reference) {
            state.SkipWithError(reference ? "our answer failed" : "llama-bench failed");
            return;
        }
        ours.push_back(mine->warm);
        afterIdle.push_back(mine->afterIdle);
        theirs.push_back(*reference);
        std::fprintf(stderr,
                     "first token, %d threads, round %zu: ours %.3f s warm, %.3f s after a pause; llama-bench pp512 "
                     "%.3f s\n",
                     threads, ours.size(), mine->warm, mine->afterIdle, *reference);
        state.SetIterationTime(mine->warm + *reference);
    }
    state.counters["ours_s"] = median(ours);
    state.counters["ours_after_idle_s"] = median(afterIdle);
    state.counters["llama_bench_pp512_s"] = median(theirs);
    state.counters["ratio"] = median(ours) / median(theirs);
    state.counters["ratio_after_idle"] = median(afterIdle) / median(theirs);
    state.counters["cold_reload_s"] = median(cold);
}

// A thread that runs `work`, which computes on it, and then stays with whatever compute team
// the work left it until the object goes.
class HoldingThread {
public:
    explicit HoldingThread(const std::function<bool()>& work) {
        std::promise<bool> ready;
        std::future<bool> done = ready.get_future();
        thread_ = std::thread([this, &ready, &work] {
            ready.set_value(work());
            end_.get_future().wait();
        });
        worked_ = done.get();
    }
    ~HoldingThread() {
        end_.set_value();
        thread_.join();
    }
    bool worked() const { return worked_; }

private:
    std::promise<void> end_;
    std::thread thread_;
    bool worked_ = false;
};

// A few tokens generated with the engine's thread count, through the engines module as the
// engine does: on a thread that stays, what the engine's thread was after each request before
// it let the team go.
bool generateFew() {
    const auto open = PluginModules::resolve(QStringLiteral("voxtell_engines"), "voxtell_llama_model_open");
    if (!open) return false;
    auto model = reinterpret_cast<LlamaModelOpen>(*open)(modelFile(), [](const char*) {});
    if (!model) return false;
    LlamaSettings settings;
    settings.contextSize = 256;
    settings.threads = LlamaEngine::defaultThreads();
    settings.maxTokens = 8;
    settings.temperature = kTemperature;
    const std::atomic<bool> never{false};
    return (*model)
               ->generate(LlamaEngine::promptTokens(**model, kSystem, kShortUser, false), settings, {}, never)
               .tokens > 0;
}

// A warm recogniser made on the calling thread, which keeps its team as the dictation chain's
// thread keeps it for 30 s after a dictation.
bool warmRecogniser() { return bool(WhisperCppEngine::create(QStringLiteral(VOXTELL_WHISPER_BASE_MODEL), true, {})); }

// Seconds of one 10 s dictation on a thread of its own (its team ends with it).
double dictate(WhisperEngine& engine, const std::vector<float>& samples) {
    double took = -1;
    std::thread([&] {
        QElapsedTimer clock;
        clock.start();
        if (engine.transcribe(samples, WhisperOptions::dictation(QStringLiteral("en"), {}))) took = seconds(clock);
    }).join();
    return took;
}

void RecognitionBesideLanguageModel(benchmark::State& state) {
    if (modelFile().isEmpty()) {
        state.SkipWithError("the model could not be made");
        return;
    }
    const std::vector<float> samples = fixtures::toneBursts(10);
    auto recogniser = WhisperCppEngine::create(QStringLiteral(VOXTELL_WHISPER_BASE_MODEL), false, {});
    if (!recogniser || dictate(**recogniser, samples) < 0) {  // buffers in place
        state.SkipWithError("the recogniser did not load");
        return;
    }
    LlamaEngine engine(modelFile(), false, configFor(LlamaEngine::defaultThreads()));
    const auto besideEngine = [&] {
        if (!ask(engine, kShortUser, 8).outcome) return -1.0;
        return dictate(**recogniser, samples);
    };
    const auto besideKeptTeam = [&] {
        const HoldingThread team(generateFew);
        return team.worked() ? dictate(**recogniser, samples) : -1.0;
    };
    std::vector<double> alone, kept, ours;
    for (auto _ : state) {
        double a = 0, k = 0, o = 0;
        if (alone.size() % 2 == 0) {
            a = dictate(**recogniser, samples);
            k = besideKeptTeam();
            o = besideEngine();
        } else {
            o = besideEngine();
            k = besideKeptTeam();
            a = dictate(**recogniser, samples);
        }
        if (a < 0 || k < 0 || o < 0) {
            state.SkipWithError("a request failed");
            return;
        }
        alone.push_back(a);
        kept.push_back(k);
        ours.push_back(o);
        std::fprintf(stderr, "dictation: alone %.3f s, beside a kept team %.3f s, beside our engine %.3f s\n", a, k, o);
        state.SetIterationTime(a + k + o);
    }
    state.counters["alone_s"] = median(alone);
    state.counters["kept_team_per_alone"] = median(kept) / median(alone);
    state.counters["our_engine_per_alone"] = median(ours) / median(alone);
}

void LanguageModelBesideDictation(benchmark::State& state) {
    if (modelFile().isEmpty()) {
        state.SkipWithError("the model could not be made");
        return;
    }
    LlamaEngine engine(modelFile(), false, configFor(LlamaEngine::defaultThreads()));
    constexpr int kTokens = 32;
    // Seconds per token of a 33-token answer against a 1-token one, as TokenTime.
    const auto tokenTime = [&] {
        const Timed longer = ask(engine, kShortUser, kTokens + 1);
        const Timed one = ask(engine, kShortUser, 1);
        if (!longer.outcome || !one.outcome || longer.outcome->tokens != kTokens + 1) return -1.0;
        return (longer.seconds - one.seconds) / kTokens;
    };
    // A thread that keeps its team and says nothing of it.
    const auto besideKept = [&] {
        const HoldingThread team([] { return warmRecogniser(); });
        return team.worked() ? tokenTime() : -1.0;
    };
    // The dictation chain as the recogniser keeps it: the one thread of a pool keeps its team
    // after a dictation, and a keeper queues its release there when the engine asks.
    const auto besideLent = [&] {
        QThreadPool chain;
        chain.setMaxThreadCount(1);
        chain.setExpiryTimeout(-1);
        std::promise<bool> warmed;
        std::future<bool> done = warmed.get_future();
        chain.start([&warmed] { warmed.set_value(warmRecogniser()); });
        if (!done.get()) return -1.0;
        const ComputeThreads::Keeper keeper([&chain] { chain.start([] { ComputeThreads::release(); }); });
        return tokenTime();
    };
    if (tokenTime() < 0) {
        state.SkipWithError("the model did not load");
        return;
    }
    std::vector<double> alone, kept, lent;
    for (auto _ : state) {
        double a = 0, k = 0, r = 0;
        if (alone.size() % 2 == 0) {
            a = tokenTime();
            k = besideKept();
            r = besideLent();
        } else {
            r = besideLent();
            k = besideKept();
            a = tokenTime();
        }
        if (a < 0 || k < 0 || r < 0) {
            state.SkipWithError("a request failed");
            return;
        }
        alone.push_back(a);
        kept.push_back(k);
        lent.push_back(r);
        std::fprintf(stderr, "token time: alone %.2f ms, beside a kept dictation team %.2f ms, lent %.2f ms\n",
                     a * 1e3, k * 1e3, r * 1e3);
        state.SetIterationTime((a + k + r) * kTokens);
    }
    state.counters["alone_ms"] = median(alone) * 1e3;
    state.counters["kept_team_per_alone"] = median(kept) / median(alone);
    state.counters["lent_team_per_alone"] = median(lent) / median(alone);
}

// Logits as a model gives them (normal, one per vocabulary entry), with the last 64 tokens
// sampled beforehand so the penalties have a full window.
void Sampling(benchmark::State& state) {
    constexpr int vocab = 151936;
    std::mt19937 random(7);
    std::normal_distribution<float> normal(0.0f, 3.0f);
    std::vector<float> logits(vocab);
    for (float& l : logits) l = normal(random);
    engines::LlamaSampler ours(vocab, kTemperature, 1);
    llama_sampler* chain = llama_sampler_chain_init(llama_sampler_chain_default_params());
    llama_sampler_chain_add(chain, llama_sampler_init_penalties(vocab, 64, 1.05f, 0, 0));
    llama_sampler_chain_add(chain, llama_sampler_init_top_k(40));
    llama_sampler_chain_add(chain, llama_sampler_init_top_p(0.9f, 1));
    llama_sampler_chain_add(chain, llama_sampler_init_temp(kTemperature));
    llama_sampler_chain_add(chain, llama_sampler_init_dist(1));
    std::vector<llama_token_data> candidates(vocab);
    std::vector<float> scratch(vocab);
    const auto sampleChain = [&] {
        for (int i = 0; i < vocab; ++i) candidates[size_t(i)] = {i, logits[size_t(i)], 0.0f};
        llama_token_data_array all{candidates.data(), candidates.size(), -1, false};
        llama_sampler_apply(chain, &all);
        llama_sampler_accept(chain, all.data[all.selected].id);
    };
    const auto sampleOurs = [&] {
        scratch = logits;
        benchmark::DoNotOptimize(ours.sample(scratch.data()));
    };
    for (int i = 0; i < 64; ++i) {
        sampleChain();
        sampleOurs();
    }
    std::vector<double> mine, theirs;
    for (auto _ : state) {
        QElapsedTimer clock;
        const bool oursFirst = mine.size() % 2 == 0;
        for (int i = 0; i < 2; ++i) {
            const bool oursNow = (i == 0) == oursFirst;
            clock.start();
            if (oursNow) {
                sampleOurs();
                mine.push_back(seconds(clock));
            } else {
                sampleChain();
                theirs.push_back(seconds(clock));
            }
        }
        state.SetIterationTime(mine.back() + theirs.back());
    }
    llama_sampler_free(chain);
    state.counters["ours_us"] = median(mine) * 1e6;
    state.counters["llama_chain_us"] = median(theirs) * 1e6;
}

}  // namespace

// Memory first: its "before" is the process before any model was loaded.
BENCHMARK(Memory)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Sampling)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(TokenTime)->Apply(threadArgs)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(FirstToken)->Apply(threadArgs)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(RecognitionBesideLanguageModel)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(LanguageModelBesideDictation)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
