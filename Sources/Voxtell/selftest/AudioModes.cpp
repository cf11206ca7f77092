#include "selftest/AudioModes.h"

#include "core/Preferences.h"
#include "recognition/AudioDevices.h"
#include "recognition/AudioRecorder.h"
#include "recognition/CloudSTT.h"
#include "recognition/HallucinationFilter.h"
#include "recognition/Transcriber.h"
#include "selftest/InlineModes.h"
#include "selftest/ModelWaits.h"
#include "selftest/ValueText.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <sys/stat.h>
#include <unistd.h>

namespace voxtell::selftest {

using namespace std::chrono_literals;

namespace {

using Samples = std::vector<float>;

// Reads the mode's file; an unreadable one prints the reader's error and counts as no samples.
void readFileThen(const SelfTestServices& services, SelfTestOutput& out, const QString& path,
                  std::function<void(Samples)> then) {
    readAudioFile(path).then(services.context, [&out, then = std::move(then)](Outcome<Samples> samples) {
        if (!samples) {
            out.printFailure(QStringLiteral("ERROR: ") + ValueText::diagnostic(samples.error()));
            return then({});
        }
        then(std::move(*samples));
    });
}

// ---- --test-quiet ----

void runQuiet(const SelfTestRequest& request, const SelfTestServices& services, SelfTestOutput& out,
              Transcriber& transcriber) {
    const QString path = *request.argument(1);
    const std::optional<QString> scaleText = request.value(u"--scale");
    const std::optional<float> scale = scaleText ? strictFloat(*scaleText) : std::nullopt;
    // A model that fails to load ends the check with "FAILED: " and status 1.
    whenWhisperReady(transcriber, services.context, out, [&services, &out, &transcriber, path, scale] {
        readFileThen(services, out, path, [&out, &transcriber, scale](Samples samples) {
            if (scale)
                for (float& s : samples) s *= *scale;
            const HallucinationFilter::SpeechStats stats =
                HallucinationFilter::speechStats(samples, HallucinationFilter::kSampleRate);
            out.print(QStringLiteral("stats: oldLoud=%1 peak=%2 newHasSpeech=%3")
                          .arg(stats.loud)
                          .arg(ValueText::number(stats.peak), HallucinationFilter::hasSpeech(samples)
                                                                  ? QStringLiteral("true")
                                                                  : QStringLiteral("false")));
            const HallucinationFilter::Normalized boosted = HallucinationFilter::normalizeQuiet(samples);
            Samples trimmed = AudioRecorder::trimSilence(boosted.samples, HallucinationFilter::kSampleRate);
            const float gain = boosted.gain;
            // A recognition that failed says "ERR" in place of its text, and the check has failed.
            const auto printText = [&out](const QString& label, const Outcome<QString>& text) {
                out.printOutcome(label + (text ? *text : QStringLiteral("ERR")), !text);
            };
            transcriber.transcribe(std::move(samples), QStringLiteral("ru"), std::nullopt, false)
                .then(&transcriber, [&out, &transcriber, trimmed = std::move(trimmed), gain,
                                     printText](Outcome<QString> raw) mutable {
                    printText(QStringLiteral("RAW:     "), raw);
                    transcriber.transcribe(std::move(trimmed), QStringLiteral("ru"), std::nullopt, false)
                        .then(&transcriber, [&out, gain, printText](Outcome<QString> text) {
                            printText(QStringLiteral("BOOSTED x%1: ").arg(ValueText::number(gain)), text);
                            out.finish(0);
                        });
                });
        });
    });
}

// ---- --test-cloud ----

// The key the service must refuse: 19 characters in the form of the provider's keys.
constexpr const char* kInvalidKey = "xq-holder-blank-mmm";

void runCloud(const SelfTestRequest& request, const SelfTestServices& services, SelfTestOutput& out) {
    readFileThen(services, out, *request.argument(1), [&services, &out](Samples samples) {
        const QByteArray wav = CloudSTT::wav(samples);
        // A write error is passed over: the byte count and the key check still tell.
        if (const std::optional<QString> folder = privateRuntimeFolder()) {
            QSaveFile file(*folder + QStringLiteral("/cloud-test.wav"));
            if (file.open(QIODevice::WriteOnly)) {
                file.write(wav);
                file.commit();
            }
        }
        out.print(QStringLiteral("WAV bytes: %1 for %2 samples").arg(wav.size()).arg(samples.size()));
        services.cloudSTT->verify(QString::fromLatin1(kInvalidKey))
            .then(services.context, [&out](CloudSTT::Result<void> result) {
                // The service must refuse the key; accepting it is the check's failure.
                out.printOutcome(QStringLiteral("VERIFY: ") +
                                     (result ? QStringLiteral("unexpected success") : result.error().description()),
                                 bool(result));
                out.finish(0);
            });
    });
}

// ---- --test-sound ----

constexpr std::array<const char*, 3> kOrders{"sound-then-mic", "mic-then-sound", "sound-only"};
// The checks: the wait before each and the checkpoint it is labelled with.
constexpr std::array<std::pair<int, int>, 4> kChecks{{{30, 30}, {50, 80}, {50, 150}, {50, 300}}};

// A check on a recorder of its own: --test-sound and --test-record.
struct RecorderTest {
    const SelfTestServices& services;
    SelfTestOutput& out;
    std::unique_ptr<AudioRecorder> recorder;
};

// One order's run: the sound, the capture, the notes of the checks so far.
struct SoundRun {
    std::shared_ptr<RecorderTest> test;
    int order = 0;
    std::shared_ptr<const SoundClip> clip;
    std::shared_ptr<PlayWatch> watch;
    QStringList notes;
};

void soundOrder(std::shared_ptr<RecorderTest> test, int order);

void soundCheck(SoundRun run) {
    const std::size_t i = std::size_t(run.notes.size());
    if (i == kChecks.size()) {
        RecorderTest& test = *run.test;
        test.out.print(QStringLiteral("%1: duration=%2s  %3")
                           .arg(QString::fromLatin1(kOrders[std::size_t(run.order)]))
                           .arg(run.clip->duration_s(), 0, 'f', 2)
                           .arg(run.notes.join(QLatin1Char(' '))));
        if (run.order != 2) test.recorder->stop();  // the samples are not needed
        after(test.services.context, 600ms, [test = run.test, order = run.order] { soundOrder(test, order + 1); });
        return;
    }
    QObject* context = run.test->services.context;
    after(context, std::chrono::milliseconds(kChecks[i].first), [run = std::move(run), i]() mutable {
        run.notes.append(QStringLiteral("%1ms:%2")
                             .arg(kChecks[i].second)
                             .arg(run.watch->playing() ? QStringLiteral("\u25B6\uFE0E") : QStringLiteral("\u25A0")));
        soundCheck(std::move(run));
    });
}

void soundOrder(std::shared_ptr<RecorderTest> test, int order) {
    if (order == int(kOrders.size())) return test->out.finish(0);
    const SelfTestServices& services = test->services;
    std::shared_ptr<const SoundClip> clip = services.cues ? services.cues(QStringLiteral("Tink")) : nullptr;
    if (!clip) {
        test->out.printFailure(QStringLiteral("no sound"));
        return test->out.finish(1);
    }
    SoundRun run{test, order, std::move(clip), std::make_shared<PlayWatch>(), {}};
    SoundOutput* output = services.soundOutput;
    const auto play = [output](const SoundRun& run) { output->startWatched(run.clip, 0.5, run.watch); };
    switch (order) {
    case 0:  // the sound, then capture
        play(run);
        (void)test->recorder->start();  // a failed start is passed over
        soundCheck(std::move(run));
        break;
    case 1:  // capture, then the sound 0.2 s later
        (void)test->recorder->start();
        after(services.context, 200ms, [run = std::move(run), play]() mutable {
            play(run);
            soundCheck(std::move(run));
        });
        break;
    default:  // the sound alone
        play(run);
        soundCheck(std::move(run));
    }
}

// ---- --test-record ----

void recordRun(std::shared_ptr<RecorderTest> test, int run) {
    if (run > 4) return test->out.finish(0);
    QElapsedTimer clock;
    clock.start();
    const std::expected<void, RecorderError> started = test->recorder->start();
    if (!started) {
        test->out.printFailure(QStringLiteral("RUN %1: start error %2").arg(run).arg(started.error().description()));
        return recordRun(test, run + 1);
    }
    const qint64 latency = clock.elapsed();
    after(test->services.context, 1500ms, [test, run, latency] {
        const Samples samples = test->recorder->stop();
        float peak = 0;
        for (float s : samples) peak = std::max(peak, std::fabs(s));
        test->out.print(QStringLiteral("RUN %1: start=%2ms samples=%3 (%4s) peak=%5")
                            .arg(run)
                            .arg(latency)
                            .arg(samples.size())
                            .arg(double(samples.size()) / AudioRecorder::kSampleRate, 0, 'f', 2)
                            .arg(double(peak), 0, 'f', 4));
        after(test->services.context, 400ms, [test, run] { recordRun(test, run + 1); });
    });
}

}  // namespace

std::optional<float> strictFloat(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    float value = 0;
    const char* end = bytes.constData() + bytes.size();
    const auto [at, error] = std::from_chars(bytes.constData(), end, value);
    if (bytes.isEmpty() || error != std::errc() || at != end) return std::nullopt;
    return value;
}

namespace {

// A folder that is this user's alone: a real folder (no link), owned by us, closed to others.
bool isPrivateFolder(const QString& path) {
    struct stat info {};
    return QFileInfo(path).isAbsolute() && ::lstat(QFile::encodeName(path).constData(), &info) == 0 &&
           S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 0077) == 0;
}

}  // namespace

std::optional<QString> privateRuntimeFolder() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && isPrivateFolder(runtime)) return runtime;
    // The same folder on every run, made 0700 here; one that someone else made or opened up is
    // passed over for a new one of a random name.
    const QString own = QDir::tempPath() + QStringLiteral("/voxtell-%1").arg(::getuid());
    ::mkdir(QFile::encodeName(own).constData(), 0700);
    if (isPrivateFolder(own)) return own;
    QByteArray pattern = QFile::encodeName(QDir::tempPath() + QStringLiteral("/voxtell-XXXXXX"));
    if (!::mkdtemp(pattern.data())) return std::nullopt;  // made 0700
    return QFile::decodeName(pattern);
}

void addAudioModes(SelfTestStarters& starters) {
    starters.add(SelfTestMode::quiet,
                 [](const SelfTestRequest& request, SelfTestServices& services, SelfTestOutput& out) {
                     Transcriber& transcriber = services.newTranscriber(modelOfPreferences(*services.prefs));
                     runQuiet(request, services, out, transcriber);
                     return true;
                 });
    starters.add(SelfTestMode::cloud,
                 [](const SelfTestRequest& request, SelfTestServices& services, SelfTestOutput& out) {
                     runCloud(request, services, out);
                     return true;
                 });
    starters.add(SelfTestMode::sound, [](const SelfTestRequest&, SelfTestServices& services, SelfTestOutput& out) {
        soundOrder(std::make_shared<RecorderTest>(RecorderTest{services, out, services.newRecorder()}), 0);
        return true;
    });
    starters.add(SelfTestMode::record, [](const SelfTestRequest&, SelfTestServices& services, SelfTestOutput& out) {
        runRecordDevices(services, out);
        auto test = std::make_shared<RecorderTest>(RecorderTest{services, out, services.newRecorder()});
        // The warm-up reads the device and prepares its stream on a thread of its own: it is
        // timed to its answer, and the runs start after it.
        QElapsedTimer clock;
        clock.start();
        QObject::connect(
            test->recorder.get(), &AudioRecorder::warmedUp, test->recorder.get(),
            [test, clock] {
                test->out.print(QStringLiteral("WARMUP: %1ms").arg(clock.elapsed()));
                recordRun(test, 1);
            },
            Qt::SingleShotConnection);
        test->recorder->warmUp();
        return true;
    });
}

}  // namespace voxtell::selftest
