/*
 * Runs the recognition self-tests on one audio file each and prints what they find. The helpers at
 * the top work out gains, percentiles and text lines without touching a model; the starters below
 * call them. A starter takes what it needs from the request, waits for its model, then chains
 * asynchronous steps that print and end with finish. Loops over rows or segments keep their state
 * in a shared_ptr that the callbacks hold, so it lives from one step to the next. Errors are
 * printed through printFailure, which turns a later finish(0) into status 1. The output is
 * captured by reference and must outlive these steps.
 */
#include "selftest/RecognitionChecks.h"

#include "ai/AIAssistant.h"
#include "core/Preferences.h"
#include "recognition/HallucinationFilter.h"
#include "recognition/RecognitionSeams.h"
#include "recognition/Transcriber.h"
#include "selftest/ModelWaits.h"
#include "selftest/SelfTest.h"
#include "selftest/SelfTestOutput.h"
#include "selftest/SelfTestRequest.h"
#include "selftest/SelfTestServices.h"
#include "selftest/ValueText.h"
#include "transcription/SubtitleBuilder.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>
#include <memory>

namespace voxtell::selftest {

namespace RecognitionChecks {

std::span<const Variant> variants() {
    // Static because the returned span only points at the table; a local array would be gone by
    // the time the caller reads it.
    static const Variant table[] = {
        {"boost+vad", 0.06f, true},
        {"boost-novad", 0.06f, false},
        {"strong-novad", 0.15f, false},
        {"raw-novad", 0.0f, false},
    };
    return table;
}

// With level 0.06, a p95 of 0.012 gives a gain of 5, while 0.0005 would give 120 and is held at
// 60. The lower bound on p95 keeps a silent file (p95 of 0) from dividing by zero; it also ends at
// 60.
float variantGain(float level, float p95) { return std::min(level / std::max(p95, 0.000001f), 60.0f); }

std::vector<float> amplified(std::span<const float> samples, float gain) {
    std::vector<float> out(samples.size());
    // The clamp flattens peaks that the gain pushes out of range: 0.5 at gain 5 would be 2.5 and
    // becomes 1.
    std::transform(samples.begin(), samples.end(), out.begin(),
                   [gain](float s) { return std::clamp(s * gain, -1.0f, 1.0f); });
    return out;
}

std::optional<PercentileIndexes> percentileIndexes(std::size_t n) {
    if (n == 0) return std::nullopt;
    // For n = 100 these are 20, 50, 95 and 99; for n = 1 all four are 0. With n at least 1 each
    // index stays below n, so callers can index the list without a further check.
    return PercentileIndexes{n / 5, n / 2, n * 95 / 100, n - 1};
}

float p95Level(std::span<const float> sorted) {
    const auto at = percentileIndexes(sorted.size());
    return at ? sorted[at->p95] : 0.0f;
}

QString statisticsLine(std::size_t sampleCount, std::span<const float> sorted, bool hasSpeech) {
    const auto at = percentileIndexes(sorted.size());
    // Takes a pointer to a member, so one lambda serves the four levels and the dash for an empty
    // list is decided in one place.
    const auto level = [&](std::size_t PercentileIndexes::*which) {
        return at ? ValueText::number(sorted[(*at).*which]) : QStringLiteral("-");
    };
    return QStringLiteral("dur=%1s p20=%2 p50=%3 p95=%4 max=%5 hasSpeech=%6")
        .arg(sampleCount / std::size_t(kSampleRate))
        .arg(level(&PercentileIndexes::p20), level(&PercentileIndexes::p50), level(&PercentileIndexes::p95),
             level(&PercentileIndexes::max), hasSpeech ? QStringLiteral("true") : QStringLiteral("false"));
}

std::optional<QString> ProgressLines::next(double fraction, double seconds) {
    // The recogniser reports a negative fraction while its file engine loads: no percentage yet.
    if (fraction < 0) return std::nullopt;
    // Truncation, not rounding: 0.004 gives 0 and prints, 0.009 gives 0 again and stays silent,
    // 0.012 gives 1 and prints. As last_ starts at -1, a first report of 0% counts as a change.
    const int percent = int(std::trunc(fraction * 100));
    if (percent == last_) return std::nullopt;
    last_ = percent;
    return QString::asprintf("%5.1fs  %d%%", seconds, percent);
}

QString firstCharacters(const QString& text, qsizetype count) {
    // Counts grapheme clusters and not QChars: an "e" followed by a combining accent is two QChars
    // but one step here, so the cut cannot fall between them.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (qsizetype n = 0; n < count; ++n) {
        const qsizetype next = finder.toNextBoundary();
        // The finder returns -1 once it is past the end, which means the text has fewer than count
        // characters and is returned whole.
        if (next == -1) return text;
        end = next;
    }
    return text.left(end);
}

// A word from 1.5 to 2.25 becomes "  1.50-  2.25 " and its text; the fixed width keeps the columns
// aligned up to 999.99 s.
QString wordLine(const TimedWord& word) { return QString::asprintf("%6.2f-%6.2f ", word.start, word.end) + word.text; }

}  // namespace RecognitionChecks

namespace {

using namespace RecognitionChecks;

// The language passed to every Whisper recognition below; the Russian model's transcribe takes
// none.
const std::optional<QString> kRussian = QStringLiteral("ru");

// A file argument as a path: relative ones count from the current folder.
QString fileOf(const SelfTestRequest& request) { return QFileInfo(*request.argument(1)).absoluteFilePath(); }

void printError(SelfTestOutput& out, const RecognitionError& error) {
    // Only marks the run as failed and does not end it, so a mode can print more lines after the
    // error and still finish with status 1.
    out.printFailure(QStringLiteral("ERROR: ") + ValueText::diagnostic(error));
}

// The "ERROR: " line, then the end (with status 1, as after any failure line).
void endWithError(SelfTestOutput& out, const RecognitionError& error) {
    printError(out, error);
    out.finish(0);
}

// --test-gigaam file [--srt] [--words]: the Russian model alone, its load and recognition times.
bool startGigaam(const SelfTestRequest& request, SelfTestServices& services, SelfTestOutput& out) {
    // False tells the caller that the mode did not take over; nothing has been printed by then and
    // no finish will follow.
    if (!services.russian) return false;
    RussianModel* russian = services.russian;
    QObject* context = services.context;
    // Worked out now, as a value, because the lambdas below can run after this function has
    // returned and must not reach back into the request.
    const QString path = fileOf(request);
    const bool srt = request.has(u"--srt");
    const bool words = request.has(u"--words");
    russian->prepare();
    // The callbacks capture the timer by value; a copied QElapsedTimer keeps its starting point,
    // so LOAD still counts from here.
    QElapsedTimer t0;
    t0.start();
    whenRussianReady(*russian, context, out, [=, &out] {
        out.print(QString::asprintf("LOAD: %.2f s", secondsSince(t0)));
        readAudioFile(path).then(context, [=, &out](Outcome<std::vector<float>> samples) {
            if (!samples) return endWithError(out, samples.error());
            // Taken before the samples are moved into transcribe, after which their size could no
            // longer be relied on.
            const double duration = durationSeconds(samples->size());
            // Reading the file is a further asynchronous step after the wait for the model, so the
            // recogniser is looked at again right before it is used.
            if (!russian->hasRecognizer()) return endWithError(out, RecognitionError::notReady());
            QElapsedTimer t1;
            t1.start();
            russian->transcribe(std::move(*samples)).then(context, [=, &out](Outcome<RussianModel::Result> result) {
                if (!result) return endWithError(out, result.error());
                out.print(QStringLiteral("TEXT: ") + russian->tidy(result->text));
                if (srt) {
                    // The subtitles are built from the timed words, not from the text printed
                    // above, because cues need start and end times.
                    const auto segments = russian->segments(result->words);
                    const auto cues = SubtitleBuilder::cues(segments, SubtitleStyle::standard);
                    out.print(firstCharacters(SubtitleBuilder::srt(cues), 600));
                }
                // The clock t1 started after the file was read, so reading is not counted; the
                // tidying and any subtitle building above are.
                out.print(QString::asprintf("TIME: %.2f s for %.1f s audio", secondsSince(t1), duration));
                if (words) {
                    // Lists at most 20 words, or all of them when there are fewer. The explicit
                    // type lets the literal 20 be compared with the size.
                    const std::size_t shown = std::min<std::size_t>(result->words.size(), 20);
                    for (std::size_t i = 0; i < shown; ++i) out.print(wordLine(result->words[i]));
                }
                out.finish(0);
            });
        });
    });
    return true;
}

// --test-whisper-variants file: the file's loudness, then four runs at different gains.
struct VariantRun {
    Transcriber* transcriber;
    QObject* context;
    SelfTestOutput* out;
    // Stays as read for the whole run: each row amplifies a fresh copy, so gains do not build up
    // from row to row.
    std::vector<float> samples;
    // Must be set before the first row starts, since the gain of each amplified row is worked out
    // from it.
    float p95 = 0;

    static void next(std::shared_ptr<VariantRun> run, std::size_t row) {
        // Past the last row the chain ends. The 0 still becomes status 1 if an earlier row or the
        // reading of the file failed.
        if (row == variants().size()) return run->out->finish(0);
        const Variant& v = variants()[row];
        // A level of 0 means no gain, so that row gets a plain copy. Otherwise a p95 of 0.03 gives
        // the 0.06 rows a gain of 2 and the 0.15 row a gain of 5.
        std::vector<float> input = v.level > 0 ? amplified(run->samples, variantGain(v.level, run->p95)) : run->samples;
        run->transcriber->transcribeTest(std::move(input), kRussian, v.vad)
            .then(run->context, [run, row, label = QString::fromLatin1(v.label)](Outcome<QString> text) {
                // A row whose recognition failed says "ERR" (the error itself is not printed).
                run->out->printOutcome(
                    label + QStringLiteral(": ") + (text ? firstCharacters(*text, 300) : QStringLiteral("ERR")), !text);
                // The next row starts only from the result of this one, so the recognitions never
                // overlap and the lines come out in table order, also after a failed row.
                next(run, row + 1);
            });
    }
};

bool startWhisperVariants(const SelfTestRequest& request, SelfTestServices& services, SelfTestOutput& out) {
    if (!services.newTranscriber || !services.prefs) return false;
    // Held by reference through all the later steps, so the object behind it has to live until the
    // mode has finished.
    Transcriber& transcriber = services.newTranscriber(modelOfPreferences(*services.prefs));
    QObject* context = services.context;
    // The dereference relies on dispatch, which accepts this flag only when at least one argument
    // follows it.
    const QString path = *request.argument(1);
    whenWhisperReady(transcriber, context, out, [=, &transcriber, &out] {
        readAudioFile(path).then(context, [=, &transcriber, &out](Outcome<std::vector<float>> read) {
            auto run = std::make_shared<VariantRun>(VariantRun{&transcriber, context, &out, {}, 0});
            // A file that does not read says so, and the rows run on no samples.
            if (read)
                run->samples = std::move(*read);
            else
                printError(out, read.error());
            std::vector<float> levels = HallucinationFilter::windowRMS(run->samples, kSampleRate);
            // The percentile positions only mean something in an ascending list, and both p95Level
            // and statisticsLine expect one.
            std::sort(levels.begin(), levels.end());
            run->p95 = p95Level(levels);
            // The figures and the speech verdict describe the file before any gain is applied.
            out.print(statisticsLine(run->samples.size(), levels, HallucinationFilter::hasSpeech(run->samples)));
            VariantRun::next(run, 0);
        });
    });
    return true;
}

// --test-progress file: the progress reports of a file on the controller's recogniser.
bool startProgress(const SelfTestRequest& request, SelfTestServices& services, SelfTestOutput& out) {
    if (!services.transcriber || !services.prefs) return false;
    Transcriber* transcriber = services.transcriber;
    QObject* context = services.context;
    const QString path = fileOf(request);
    transcriber->prepare(modelOfPreferences(*services.prefs));
    whenWhisperReady(*transcriber, context, out, [=, &out] {
        // Started once the wait for the model is over, so the seconds shown leave that wait out.
        auto t0 = std::make_shared<QElapsedTimer>();
        t0->start();
        // Shared, because next changes the remembered percentage and an object captured by value
        // would be const inside this lambda.
        auto lines = std::make_shared<ProgressLines>();
        transcriber
            ->transcribeFileTimed(path, kRussian,
                                  [t0, lines, &out](double fraction) {
                                      if (auto line = lines->next(fraction, secondsSince(*t0))) out.print(*line);
                                  })
            .then(context, [t0, &out](const Outcome<TimedTranscript>& result) {
                // The text is not printed; a failure is, before the end line.
                if (!result) printError(out, result.error());
                out.print(QString::asprintf("DONE %.1fs", secondsSince(*t0)));
                out.finish(0);
            });
    });
    return true;
}

// --test-subs file: the file's subtitles in both styles, and translated when the local AI
// model is there.
struct SubtitleRun {
    AIAssistant* ai;
    QObject* context;
    SelfTestOutput* out;
    std::vector<TimedSegment> segments;
    // Grows in step with segments: entry i carries the times of segment i, with the translated
    // text or none.
    std::vector<TimedSegment> translated;

    void end(int status) {
        // Has to come before finish, which on standard output ends the process and does not
        // return. Every way out of this run goes through end for that reason.
        shutDownLanguageModel(ai);
        out->finish(status);
    }

    static void translate(std::shared_ptr<SubtitleRun> run, std::size_t index) {
        // All segments are done, so the translation is printed as one listing; until then nothing
        // of it is shown.
        if (index == run->segments.size()) {
            const auto cues = SubtitleBuilder::cues(run->translated, SubtitleStyle::shortCues);
            run->out->print(QStringLiteral("== Reels EN\n") + SubtitleBuilder::srt(cues));
            return run->end(0);
        }
        const TimedSegment& segment = run->segments[index];
        QString text = segment.text;
        // Blanks and tabs go, line breaks stay.
        while (!text.isEmpty() && (text.front() == u' ' || text.front() == u'\t')) text.remove(0, 1);
        while (!text.isEmpty() && (text.back() == u' ' || text.back() == u'\t')) text.chop(1);
        if (text.isEmpty()) {
            // A blank segment skips the model but keeps its place and times, so the two lists stay
            // aligned.
            run->translated.push_back(TimedSegment{segment.start, segment.end, {}, {}});
            return translate(run, index + 1);
        }
        run->ai->translate(text, QStringLiteral("English"), [run, index](AIResult result) {
            if (!result) {
                run->out->printFailure(
                    QStringLiteral("ERROR: ") +
                    ValueText::caseText(QStringLiteral("AIError"), {ValueText::quoted(result.error().message)}));
                // One failed translation ends the mode, and the segments translated so far are not
                // printed.
                return run->end(0);
            }
            // Looked up again by index, since the callback holds the run and not the reference
            // taken before the call.
            const TimedSegment& source = run->segments[index];
            run->translated.push_back(TimedSegment{source.start, source.end, *result, {}});
            translate(run, index + 1);
        });
    }
};

bool startSubs(const SelfTestRequest& request, SelfTestServices& services, SelfTestOutput& out) {
    if (!services.newTranscriber || !services.prefs) return false;
    Transcriber& transcriber = services.newTranscriber(modelOfPreferences(*services.prefs));
    AIAssistant* ai = services.ai;
    QObject* context = services.context;
    const QString path = fileOf(request);
    whenWhisperReady(transcriber, context, out, [=, &transcriber, &out] {
        transcriber.transcribeFileTimed(path, kRussian).then(context, [=, &out](Outcome<TimedTranscript> result) {
            // Made before the result is checked, so that the error path can also leave through
            // end.
            auto run = std::make_shared<SubtitleRun>(SubtitleRun{ai, context, &out, {}, {}});
            if (!result) {
                printError(out, result.error());
                return run->end(0);
            }
            run->segments = std::move(result->segments);
            out.print(QStringLiteral("== Обычные\n") +
                      SubtitleBuilder::srt(SubtitleBuilder::cues(run->segments, SubtitleStyle::standard)));
            out.print(QStringLiteral("== Reels\n") +
                      SubtitleBuilder::srt(SubtitleBuilder::cues(run->segments, SubtitleStyle::shortCues)));
            // A missing or unready AI model is no failure: the mode ends after the two listings,
            // with status 0.
            if (!ai || ai->status().kind != AIAssistant::Status::Kind::ready) return run->end(0);
            SubtitleRun::translate(run, 0);
        });
    });
    return true;
}

// --test-transcribe file [--model id] [--prompt text]: one file with a chosen model; with a
// prompt, as a dictation with that vocabulary hint.
bool startTranscribe(const SelfTestRequest& request, SelfTestServices& services, SelfTestOutput& out) {
    if (!services.newTranscriber || !services.prefs) return false;
    // An option without its value is ignored.
    const QString model = request.value(u"--model").value_or(modelOfPreferences(*services.prefs));
    const std::optional<QString> prompt = request.value(u"--prompt");
    Transcriber& transcriber = services.newTranscriber(model);
    QObject* context = services.context;
    const QString path = fileOf(request);
    whenWhisperReady(transcriber, context, out, [=, &transcriber, &out] {
        auto t0 = std::make_shared<QElapsedTimer>();
        t0->start();
        // The common ending of both paths below. The time counts from the moment the model was
        // ready, so with a prompt it includes reading the file.
        const auto print = [t0, &out](const QString& text) {
            out.print(QStringLiteral("TEXT: ") + text);
            out.print(QString::asprintf("TIME: %.2f s", secondsSince(*t0)));
            out.finish(0);
        };
        if (!prompt) {
            transcriber.transcribeFileTimed(path, kRussian)
                .then(context, [print, &out](Outcome<TimedTranscript> result) {
                    if (!result) return endWithError(out, result.error());
                    print(result->text);
                });
            // Keeps the two paths apart: without this return the file would be recognised a second
            // time and the output finished twice.
            return;
        }
        // The prompt goes in through transcribe, which takes samples and not a path, so the file
        // is read here first.
        readAudioFile(path).then(context, [=, &transcriber, &out](Outcome<std::vector<float>> samples) {
            if (!samples) return endWithError(out, samples.error());
            transcriber.transcribe(std::move(*samples), kRussian, prompt, false)
                .then(context, [print, &out](Outcome<QString> text) {
                    if (!text) return endWithError(out, text.error());
                    print(*text);
                });
        });
    });
    return true;
}

}  // namespace

// Each call fills the slot of its mode. A mode without a starter is passed over by a dispatcher
// that uses the checks of SelfTestStarters.
void addRecognitionChecks(SelfTestStarters& starters) {
    starters.add(SelfTestMode::gigaam, startGigaam);
    starters.add(SelfTestMode::whisperVariants, startWhisperVariants);
    starters.add(SelfTestMode::progress, startProgress);
    starters.add(SelfTestMode::subs, startSubs);
    starters.add(SelfTestMode::transcribe, startTranscribe);
}

}  // namespace voxtell::selftest
