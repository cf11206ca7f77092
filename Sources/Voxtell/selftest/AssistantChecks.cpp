/*
 * Runs the AI and link self-tests as asynchronous chains: a starter reads its arguments, begins
 * the work and returns, and later callbacks print the outcome and call finish. A starter returns
 * false before beginning when a service it requires, or a valid mode, is absent; translation
 * instead falls back to a path without the AI service. The callbacks keep the output by reference,
 * so it must outlive them, while timers and line filters are shared pointers because the starter's
 * locals are gone by then. AI runs free the local model before finishing. Link runs prepare the
 * speech model, wait for it, then poll the job stages every 200 ms until the work is over.
 */
#include "selftest/AssistantChecks.h"

#include "ai/AIAssistant.h"
#include "ai/CloudAI.h"
#include "ai/Translator.h"
#include "core/DictationMode.h"
#include "core/Library.h"
#include "core/Preferences.h"
#include "dictation/ModeRewrite.h"
#include "dictation/PromptSkill.h"
#include "dictation/TextProcessor.h"
#include "recognition/Transcriber.h"
#include "selftest/ModelWaits.h"
#include "selftest/RecognitionChecks.h"
#include "selftest/SelfTest.h"
#include "selftest/SelfTestOutput.h"
#include "selftest/SelfTestRequest.h"
#include "selftest/SelfTestServices.h"
#include "selftest/ValueText.h"
#include "transcription/LinkQueue.h"

#include <QElapsedTimer>
#include <QSet>

#include <cmath>
#include <memory>

namespace voxtell::selftest {

namespace AssistantChecks {

QStringList queueLinks(const SelfTestRequest& request) {
    QStringList links;
    for (const QString& argument : request.argumentsAfterFlag()) {
        // Reading stops at the first option, so a link placed after it is not picked up: "A --x B"
        // gives only A.
        if (argument.startsWith(QLatin1String("--"))) break;
        links << argument;
    }
    if (!links.isEmpty()) return links;
    // Two public videos of the video site that have stayed up for many years.
    return {QStringLiteral("https://www.youtube.com/watch?v=jNQXAC9IVRw"),
            QStringLiteral("https://www.youtube.com/watch?v=aqz-KE-bpKQ")};
}

QString queueWord(const LinkStage& stage) {
    switch (stage.kind) {
    // The fraction is cut, not rounded, so 100% shows only once the fraction reaches 1: 0.996
    // gives 99.6 and prints "dl 99%".
    case LinkStage::Kind::downloading: return QStringLiteral("dl %1%").arg(int(std::trunc(stage.fraction * 100)));
    case LinkStage::Kind::failed: return QStringLiteral("failed: ") + stage.message;
    case LinkStage::Kind::queued: return QStringLiteral("queued");
    case LinkStage::Kind::transcribing: return QStringLiteral("transcribing");
    case LinkStage::Kind::done: return QStringLiteral("done");
    // These kinds leave the switch and take the general wording below. They are listed instead of
    // covered by a default label, so a compiler that checks enum switches can point out a newly
    // added kind.
    case LinkStage::Kind::idle:
    case LinkStage::Kind::installingTool:
    case LinkStage::Kind::fetching: break;
    }
    return ValueText::stage(stage);
}

QString queueLine(const QList<LinkStage>& stages) {
    QStringList words;
    for (const LinkStage& stage : stages) words << queueWord(stage);
    return words.join(QStringLiteral("  |  "));
}

// Idle counts as over here, whereas startLink keeps polling through idle and stops only at done or
// failed. Changing this set changes when the queue run ends.
bool finished(const LinkStage& stage) {
    return stage.kind == LinkStage::Kind::idle || stage.kind == LinkStage::Kind::done ||
           stage.kind == LinkStage::Kind::failed;
}

std::optional<QString> ChangedLines::next(const QString& line) {
    // An empty optional equals no string, so the first line is returned even if it is empty. Only
    // the previous line is remembered: A, A, B, A gives A, none, B, A.
    if (last_ == line) return std::nullopt;
    last_ = line;
    return line;
}

}  // namespace AssistantChecks

namespace {

using namespace AssistantChecks;

// The end of --test-mode and --test-ai: the local model is freed, since the application's
// termination steps do not run.
void end(AIAssistant* ai, SelfTestOutput& out) {
    // The model has to be shut down first, because finish ends the process and nothing after it
    // can be relied on to run.
    shutDownLanguageModel(ai);
    out.finish(0);
}

// --test-mode mode text: the mode's AI rewrite with its instruction built as in a dictation.
bool startMode(const SelfTestRequest& request, SelfTestServices& services, SelfTestOutput& out) {
    // A missing mode argument becomes an empty string and goes through the same lookup as a wrong
    // one, so both can be turned down before a request is made.
    const std::optional<DictationMode> mode = DictationModes::fromRaw(request.argument(1).value_or(QString()));
    if (!mode || !services.ai) return false;
    AIAssistant* ai = services.ai;
    const QString text = request.argument(2).value_or(QString());
    // Only the media prompt mode looks for a skill in the text; in the other modes it stays empty,
    // which also leaves it out of the heading.
    const std::optional<PromptSkill> skill =
        *mode == DictationMode::promptMedia ? PromptSkill::detect(text) : std::nullopt;
    // The clock starts before routing, so the printed seconds cover the choice of route as well as
    // the rewrite. It is shared because the callbacks read it after this function has returned.
    auto t0 = std::make_shared<QElapsedTimer>();
    t0->start();
    const bool prompts = *mode == DictationMode::promptChat || *mode == DictationMode::promptMedia;
    const AITask task = prompts ? AITask::prompts : AITask::modes;
    // The instruction is built as the dictation builds it, for where the request will go.
    ai->route(task, [=, &out](bool cloud) {
        const QString instruction = DictationModes::instruction(*mode, skill, cloud);
        ai->rewrite(text, instruction, task, [=, &out](AIResult result) {
            // The heading is built up as "[mode · skill] 1.2s", or "[mode] 1.2s" without a skill,
            // and stands above both a result and an error.
            QString heading = QLatin1Char('[') + DictationModes::raw(*mode);
            if (skill) heading += QStringLiteral(" · ") + skill->name;
            heading += QStringLiteral("] ") + QString::asprintf("%.1fs", secondsSince(*t0));
            if (result)
                out.print(heading + QLatin1Char('\n') + *result + QLatin1Char('\n'));
            else
                out.printFailure(heading + QStringLiteral("\nERROR: ") + result.error().message + QLatin1Char('\n'));
            end(ai, out);
        });
    });
    return true;
}

// --test-translate text: a dictation's translation into English. Linux has no translator of
// the system: the AI service translates when it can serve translations, as in a dictation;
// otherwise the line says what translation needs.
bool startTranslate(const SelfTestRequest& request, SelfTestServices& services, SelfTestOutput& out) {
    const QString text = request.argument(1).value_or(QString());
    AIAssistant* ai = services.ai;
    after(services.context, std::chrono::milliseconds(0), [text, ai, &out] {
        // This path also serves a null assistant, so it calls finish directly instead of end,
        // which is given an assistant whose model it shuts down.
        const auto withoutAI = [text, &out] {
            const auto result = Translator::translate(text, TranslateTarget::en);
            if (result)
                out.print(QStringLiteral("EN: ") + *result);
            else
                out.printFailure(QStringLiteral("ERROR: ") + result.error().description());
            out.finish(0);
        };
        if (!ai) return withoutAI();
        ai->route(AITask::translation, [text, ai, &out, withoutAI](bool cloud) {
            // The assistant's status matters only when the request stays local; a request routed
            // to the cloud goes ahead whatever that status says.
            if (!cloud && ai->status().kind != AIAssistant::Status::Kind::ready) return withoutAI();
            ai->translate(text, TranslateTargets::title(TranslateTarget::en), [ai, &out](AIResult result) {
                if (result)
                    out.print(QStringLiteral("EN: ") + *result);
                else
                    out.printFailure(QStringLiteral("ERROR: ") + result.error().message);
                end(ai, out);
            });
        });
    });
    return true;
}

// --test-ai kind text [instruction] [--ai-model id]: a summary, a rewrite or a translation by
// the AI service.
bool startAI(const SelfTestRequest& request, SelfTestServices& services, SelfTestOutput& out) {
    if (!services.ai || !services.prefs) return false;
    const QString kind = request.argument(1).value_or(QString());
    const std::optional<QString> text = request.argument(2);
    const std::optional<QString> instruction = request.argument(3);
    QObject* context = services.context;
    // The mode reads its text (and a rewrite its instruction) after the kind: without them it
    // says what is missing instead of running.
    std::optional<QString> missing;
    if (!text)
        missing = QStringLiteral("ERROR: --test-ai %1 needs a text after the kind").arg(kind);
    else if (kind == QLatin1String("rewrite") && !instruction)
        missing = QStringLiteral("ERROR: --test-ai rewrite needs an instruction after the text");
    if (missing) {
        // The message is copied into the callback because the local optional no longer exists when
        // it runs. The starter still returns true, since the mode has taken the request and will
        // finish by itself.
        after(context, std::chrono::milliseconds(0), [line = *missing, &out] {
            out.printFailure(line);
            out.finish(0);
        });
        return true;
    }
    AIAssistant* ai = services.ai;
    // Another local model: stored first, and a service of the mode's own made after that store
    // serves the requests, as it would on its first use.
    if (const std::optional<QString> model = request.value(u"--ai-model"); model && services.cloudAI) {
        // The store must come before the assistant is constructed from the same preferences.
        // Without a cloud service the option is passed over and the shared assistant is used.
        keepPreference(*services.prefs, LLMPrefs::model, *model);
        ai = new AIAssistant(*services.prefs, *services.cloudAI, AIAssistant::Options{.tidy = TextProcessor::tidy},
                             context);
    }
    auto t0 = std::make_shared<QElapsedTimer>();
    t0->start();
    // This is defined after the possible switch to a new assistant, so the pointer it copies is
    // the one that served the request, and end shuts down that one's model.
    const auto done = [ai, t0, &out](AIResult result) {
        if (result)
            out.print(QStringLiteral("OUT: ") + *result);
        else
            out.printFailure(QStringLiteral("ERROR: ") + result.error().message);
        out.print(QString::asprintf("TIME: %.1f s", secondsSince(*t0)));
        end(ai, out);
    };
    // Only "summary" and "rewrite" are compared; another kind, even a misspelt one, is run as a
    // translation into English. An instruction given with a summary or translation is not used.
    if (kind == QLatin1String("summary"))
        ai->summarize(*text, {}, done);
    else if (kind == QLatin1String("rewrite"))
        ai->rewrite(*text, *instruction, AITask::modes, done);
    else
        ai->translate(*text, QStringLiteral("English"), done);
    return true;
}

// --test-link link [--no-subs]: one link job from start to end, its stages as they change.
bool startLink(const SelfTestRequest& request, SelfTestServices& services, SelfTestOutput& out) {
    if (!services.transcriber || !services.library || !services.gate || !services.prefs) return false;
    Transcriber* transcriber = services.transcriber;
    Library* library = services.library;
    QObject* context = services.context;
    transcriber->prepare(modelOfPreferences(*services.prefs));
    auto* job = new LinkTranscriber(
        LinkServices{.gate = services.gate, .library = library, .recognize = LinkServices::through(*transcriber)},
        context);
    const QString link = *request.argument(1);
    const bool subtitles = !request.has(u"--no-subs");
    whenWhisperReady(*transcriber, context, out, [=, &out] {
        // The ids must be collected before the job starts; otherwise its own entry could be among
        // them and would not be recognised for removal at the end.
        QSet<QUuid> before;
        for (const Transcript& entry : library->history()) before.insert(entry.id);
        auto t0 = std::make_shared<QElapsedTimer>();
        t0->start();
        job->start(link, QStringLiteral("en"), subtitles);
        auto stages = std::make_shared<ChangedLines>();
        pollEvery(context, std::chrono::milliseconds(200), [=, &out] {
            const LinkStage stage = job->stage();
            const bool failed = stage.kind == LinkStage::Kind::failed;
            // The stage's text is compared, not just its kind, so progress within one stage prints
            // again when its wording changes. A stage that begins and ends between two polls is
            // not shown.
            if (const auto line = stages->next(ValueText::stage(stage)))
                out.printOutcome(QStringLiteral("STAGE: ") + *line, failed);
            // Returning false asks for another poll and true ends the polling, so the closing
            // lines are printed once.
            if (stage.kind != LinkStage::Kind::done && !failed) return false;
            out.print(QStringLiteral("TITLE: ") + job->title().value_or(QStringLiteral("-")) +
                      QStringLiteral("  SUBS: ") +
                      (job->usedSubtitles() ? QStringLiteral("true") : QStringLiteral("false")));
            out.print(QStringLiteral("TEXT: ") + job->result().value_or(QStringLiteral("-")));
            out.print(QString::asprintf("TIME: %.1f s", secondsSince(*t0)));
            // The entry this job put into the history goes again; nothing else is touched.
            const QList<Transcript>& history = library->history();
            // An entry must be new, come from a link and carry exactly this job's text. The result
            // is tested before it is dereferenced, so a job without a result matches nothing and
            // removes nothing.
            const auto inserted = std::find_if(history.begin(), history.end(), [&](const Transcript& entry) {
                return !before.contains(entry.id) && entry.source == Transcript::Source::link && job->result() &&
                       entry.text == *job->result();
            });
            if (inserted != history.end()) {
                library->removeTranscript(inserted->id);
                // The flush stands before finish, which ends the process, so that the removal is
                // not left pending.
                library->flush();
            }
            out.finish(0);
            return true;
        });
    });
    return true;
}

// --test-queue [link…]: links through the page's queue, with a status line while they run.
bool startQueue(const SelfTestRequest& request, SelfTestServices& services, SelfTestOutput& out) {
    if (!services.transcriber || !services.links || !services.prefs) return false;
    Transcriber* transcriber = services.transcriber;
    LinkQueue* queue = services.links;
    QObject* context = services.context;
    // The queue takes its links as one string, so the separate arguments are joined with spaces.
    const QString links = queueLinks(request).join(QLatin1Char(' '));
    transcriber->prepare(modelOfPreferences(*services.prefs));
    whenWhisperReady(*transcriber, context, out, [=, &out] {
        queue->add(links, QStringLiteral("en"), false);
        auto t0 = std::make_shared<QElapsedTimer>();
        t0->start();
        auto lines = std::make_shared<ChangedLines>();
        pollEvery(context, std::chrono::milliseconds(200), [=, &out] {
            QList<LinkStage> stages;
            // The stages are read afresh from the queue on each poll, in job order, which keeps a
            // job's word at the same place in the status line.
            for (const LinkQueue::Job& job : queue->jobs()) stages << job.worker->stage();
            // For an empty job list this condition is true, so the run then ends at its first poll
            // without RESULT lines.
            if (std::all_of(stages.begin(), stages.end(), finished)) {
                for (const LinkQueue::Job& job : queue->jobs()) {
                    const LinkTranscriber& worker = *job.worker;
                    // A job without a title shows "?", and the recognised text is cut to its first
                    // 80 characters. Failed jobs are marked as failures but do not keep the others
                    // from being listed.
                    out.printOutcome(QStringLiteral("RESULT ") + worker.title().value_or(QStringLiteral("?")) +
                                         QStringLiteral(": ") + ValueText::stage(worker.stage()) +
                                         QStringLiteral(" — ") +
                                         RecognitionChecks::firstCharacters(worker.result().value_or(QString()), 80),
                                     worker.stage().kind == LinkStage::Kind::failed);
                }
                out.finish(0);
                return true;
            }
            // The elapsed time is added only after the comparison. If it were part of the compared
            // line, nearly every poll would count as a change and print.
            if (const auto line = lines->next(queueLine(stages)))
                out.print(QString::asprintf("%5.1fs  ", secondsSince(*t0)) + *line);
            return false;
        });
    });
    return true;
}

}  // namespace

// The starters have internal linkage, so this registration is how the rest of the program reaches
// them; a new mode in this group needs its own line here.
void addAssistantChecks(SelfTestStarters& starters) {
    starters.add(SelfTestMode::mode, startMode);
    starters.add(SelfTestMode::translate, startTranslate);
    starters.add(SelfTestMode::ai, startAI);
    starters.add(SelfTestMode::link, startLink);
    starters.add(SelfTestMode::queue, startQueue);
}

}  // namespace voxtell::selftest
