// The program's --test-transcribe on 30 s of espeak-ng speech (a 16 kHz WAV, read as it is)
// against whisper.cpp's own whisper-cli on the same file, the same generated model of the
// published "base" shape (random weights), the same threads and the file options, the two
// alternating round by round. Reported: the medians of each whole process (start to exit; ours
// starts the application, loads the model and recognises), and of the recognition time each
// prints (ours "TIME:", from the call to the text; whisper-cli its total less its model load),
// with their ratios.
#include "recognition/WhisperCppEngine.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <optional>

using namespace voxtell;

namespace {

struct Timed {
    double wall = 0;     // the whole process
    double printed = 0;  // the recognition time it prints
};

bool tool(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(120'000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

std::optional<Timed> runOurs(const QString& wav) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    QElapsedTimer clock;
    clock.start();
    p.start(QStringLiteral(VOXTELL_APP), {"--test-transcribe", wav});
    if (!p.waitForFinished(600'000) || p.exitCode() != 0) return std::nullopt;
    Timed t;
    t.wall = double(clock.nsecsElapsed()) / 1e9;
    static const QRegularExpression time(QStringLiteral(R"(^TIME: ([0-9.]+) s$)"), QRegularExpression::MultilineOption);
    const auto m = time.match(QString::fromUtf8(p.readAllStandardOutput()));
    if (!m.hasMatch()) return std::nullopt;
    t.printed = m.captured(1).toDouble();
    return t;
}

std::optional<Timed> runCli(const QString& model, const QString& wav, int threads) {
    QProcess p;
    QElapsedTimer clock;
    clock.start();
    // The file options: Russian, greedy with 5 candidates on fallback, temperature 0 rising by
    // 0.2, entropy 2.4, log-probability -1, no-speech 0.6.
    p.start(QStringLiteral("whisper-cli"), {"-m",   model, "-f",   wav,   "-t",  QString::number(threads),
                                            "-l",   "ru",  "-bs",  "1",   "-bo", "5",
                                            "-tp",  "0",   "-tpi", "0.2", "-et", "2.4",
                                            "-lpt", "-1",  "-nth", "0.6"});
    if (!p.waitForFinished(600'000) || p.exitCode() != 0) return std::nullopt;
    Timed t;
    t.wall = double(clock.nsecsElapsed()) / 1e9;
    static const QRegularExpression line(QStringLiteral(R"(whisper_print_timings:\s+(\w+) time =\s+([0-9.]+) ms)"));
    double total = -1, load = 0;
    for (auto it = line.globalMatch(QString::fromUtf8(p.readAllStandardError())); it.hasNext();) {
        const auto m = it.next();
        if (m.captured(1) == QLatin1String("total")) total = m.captured(2).toDouble() / 1000;
        if (m.captured(1) == QLatin1String("load")) load = m.captured(2).toDouble() / 1000;
    }
    if (total < 0) return std::nullopt;
    t.printed = total - load;
    return t;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void TranscribeThirtySeconds(benchmark::State& state) {
    const QString model = QStringLiteral(VOXTELL_WHISPER_BASE_MODEL);
    // The model where the program keeps the one the preferences name.
    const QString data = qEnvironmentVariable("XDG_DATA_HOME") + "/Voxtell";
    const QString entry = data + "/Models/models/ggerganov/whisper.cpp/openai_whisper-base";
    if (!QDir().mkpath(entry) || !QFile::link(model, entry + "/ggml-base.bin")) return state.SkipWithError("no model");
    test::writeFile(entry + "/config.json", R"({"file":"ggml-base.bin"})");
    test::writeFile(qEnvironmentVariable("XDG_CONFIG_HOME") + "/com.tarvick.voxtell.json",
                    R"({"model":"openai_whisper-base","aiAutoDownload":false,"modelHubURL":"http://127.0.0.1:9"})");
    // 30 s of speech as a 16 kHz mono WAV, which both read without conversion.
    const QString media = test::freshFolder("media");
    const QString spoken = media + "/spoken.wav", wav = media + "/speech.wav";
    const QString text = QStringLiteral(
        "Сегодня мы проверяем распознавание речи на длинной записи. Модель слушает каждое слово, "
        "а программа замеряет время. Потом мы сравним результат с другой программой на той же "
        "модели и том же файле. Запись длится ровно тридцать секунд, и в ней нет пауз длиннее "
        "одной секунды. Так мы узнаем, сколько времени добавляет сама программа к работе модели.");
    if (!tool("espeak-ng", {"-v", "ru", "-s", "150", "-w", spoken, text}) ||
        !tool("sox", {spoken, "-r", "16000", "-c", "1", "-b", "16", wav, "pad", "0", "30", "trim", "0", "30"}))
        return state.SkipWithError("espeak-ng or sox failed");
    const int threads = WhisperCppEngine::defaultThreads();
    const int rounds = qEnvironmentVariableIntValue("VOXTELL_BENCH_ROUNDS") > 0
                           ? qEnvironmentVariableIntValue("VOXTELL_BENCH_ROUNDS")
                           : 5;
    std::vector<double> oursWall, oursPrinted, cliWall, cliPrinted;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            // Each round starts with the other program, so neither always runs on a warmer cache.
            std::optional<Timed> ours, cli;
            if (round % 2 == 0) {
                ours = runOurs(wav);
                cli = runCli(model, wav, threads);
            } else {
                cli = runCli(model, wav, threads);
                ours = runOurs(wav);
            }
            if (!ours || !cli) return state.SkipWithError(!ours ? "--test-transcribe failed" : "whisper-cli failed");
            oursWall.push_back(ours->wall);
            oursPrinted.push_back(ours->printed);
            cliWall.push_back(cli->wall);
            cliPrinted.push_back(cli->printed);
        }
    }
    state.counters["threads"] = threads;
    state.counters["rounds"] = rounds;
    state.counters["ours_process_s"] = median(oursWall);
    state.counters["cli_process_s"] = median(cliWall);
    state.counters["process_ratio"] = median(oursWall) / median(cliWall);
    state.counters["ours_TIME_s"] = median(oursPrinted);
    state.counters["cli_total_less_load_s"] = median(cliPrinted);
    state.counters["TIME_ratio"] = median(oursPrinted) / median(cliPrinted);
    // What each process spends besides the recognition it prints: ours starts the application and
    // loads the model twice (the recogniser's own engine, then the file engine, whose load the
    // printed time includes); whisper-cli loads it once.
    std::vector<double> oursBeside, cliBeside;
    for (std::size_t i = 0; i < oursWall.size(); ++i) {
        oursBeside.push_back(oursWall[i] - oursPrinted[i]);
        cliBeside.push_back(cliWall[i] - cliPrinted[i]);
    }
    state.counters["ours_beside_TIME_s"] = median(oursBeside);
    state.counters["cli_beside_compute_s"] = median(cliBeside);
}
BENCHMARK(TranscribeThirtySeconds)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
