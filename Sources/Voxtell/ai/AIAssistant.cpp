/*
 * Serves translation, rewriting and summaries by sending each request to the cloud or to a local
 * engine, and looks after the local model's file, selection and download. A request is routed
 * first; a cloud failure then falls back to the local model if its status is ready. Translation
 * and rewriting are one request each, while a long summary runs as a chain of steps carried by a
 * shared job. The download, selection and deletion methods meet the requests in two places: the
 * status, which gates local work, and the engine, which is made on first use and must be unloaded
 * before its model changes.
 */
#include "AIAssistant.h"

#include "core/DiagnosticsLog.h"
#include "core/Http.h"
#include "core/Localizer.h"
#include "core/ModelDownloader.h"
#include "core/Preferences.h"
#include "core/Storage.h"
#include "core/Text.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace voxtell {

namespace {

// `%1` takes the target language in translate(); the text to translate travels separately as the
// user message, so a percent sign in it can't disturb the substitution.
const QString kTranslateSystem = QStringLiteral(
    "You are a professional translator. Translate the user's message into %1. Translate the meaning, not word by "
    "word: make it sound natural, the way a native speaker would write it in a chat or email, keeping the same tone "
    "(casual stays casual, formal stays formal). Drop spoken filler words (like \"короче\", \"ну\", \"типа\", \"как "
    "бы\"). Replace slang and idioms with natural equivalents instead of literal translations (e.g. Russian \"бомба "
    "получилась\" → \"it turned out amazing\"). Keep names, brands and line breaks. Output only the translation, "
    "nothing else.\n\nExample:\nInput: Короче, я тут подумал, давай перенесём встречу, а то я вообще не "
    "успеваю.\nOutput: I was thinking — let's reschedule the meeting, I'm really short on time.");

const QString kNotesSystem = QStringLiteral(
    "You take concise notes of conversations. Always write in the same language as the conversation. Output only "
    "the notes, no reasoning.");
// Ends in a blank line because the piece is appended straight after it; kSummaryUser ends the same
// way for its material.
const QString kNotesUser = QStringLiteral(
    "Briefly note the key points of this part of the conversation: main ideas, decisions, tasks (who does what), "
    "numbers and dates.\n\n");
const QString kSummarySystem = QStringLiteral(
    "You write clear, concise summaries of conversations. Always write in the same language as the conversation "
    "itself (if the conversation is in Russian — write in Russian). No introductions. Answer directly with the final "
    "summary only — never write out your reasoning or a thinking process.");
const QString kSummaryUser = QStringLiteral(
    "Summarize the conversation using exactly this structure. Translate the three bold headings into the language "
    "of the conversation:\n\n**Key points**\n- 3–6 bullets\n\n**Decisions and action items**\n- who — what — when "
    "(if mentioned)\n\n**Open questions**\n- if any\n\nDo not invent anything that is not in the text. "
    "Conversation:\n\n");
const QString kRewriteSystem = QStringLiteral(
    "You rewrite text exactly as the user asks. Keep the original language unless asked to translate. Output only "
    "the rewritten text, no reasoning.");

AIResult failure(const QString& message) { return std::unexpected(AIError{message}); }

// Case is ignored so that "Короче" at the start of a sentence matches too, and the Unicode option
// makes `\s` match spaces outside ASCII.
QRegularExpression rule(const QString& pattern) {
    return QRegularExpression(
        pattern, QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
}

}  // namespace

// One summary under way: its pieces, the notes made so far and where the requests go.
struct AIAssistant::Summary {
    QString text;
    Progress onProgress;
    Done done;
    // Goes from true to false at the first cloud failure and isn't set back, so a job changes
    // sides at most once.
    bool cloud = false;
    // While pieces are being noted, `notes` holds one entry for each piece before `next`, in the
    // same order.
    QStringList pieces;
    QStringList notes;
    qsizetype next = 0;  // the piece to note next; pieces.size(): the summary itself
};

// The option has to be read before the status, which depends on whether that option's file is in
// the folder. A null network is left as it is here; download() makes one when it first needs it.
AIAssistant::AIAssistant(Preferences& prefs, CloudAI& cloud, Options options, QObject* parent)
    : QObject(parent), prefs_(prefs), cloud_(cloud), options_(std::move(options)) {
    folder_ =
        options_.llmFolder.isEmpty() ? QDir(Storage::dataFolder()).filePath(QStringLiteral("LLM")) : options_.llmFolder;
    network_ = options_.network;
    option_ = LLMOption::current(prefs_, folder_);
    status_ = option_.isDownloaded(folder_) ? Status::ready() : Status::notDownloaded();
    // Whether a key is stored is asked only of a user who turned the cloud on: asking may
    // bring up the keyring's unlock prompt.
    connect(&prefs_, &Preferences::changed, this, [this](const QString& key) {
        if (key == QLatin1String(CloudAI::kEnabledKey) || key == QLatin1String(CloudAI::kProviderKey)) refreshKey();
    });
    refreshKey();
}

// Stops the download and shuts the engine down while this object's members still exist.
AIAssistant::~AIAssistant() {
    if (downloader_) downloader_->cancel();
    unloadModel();
}

// ---- Routing ----

bool AIAssistant::switchesOn(AITask task) const {
    return prefs_.boolValue(QLatin1String(CloudAI::kEnabledKey), false) && cloud_.taskOn(task);
}

// The answer is stored together with the provider it was asked for. If the user changes provider
// while the question is open, the late answer no longer matches and routesToCloud() treats it as
// unknown.
void AIAssistant::refreshKey() {
    if (!prefs_.boolValue(QLatin1String(CloudAI::kEnabledKey), false)) return;
    const CloudAI::Provider provider = cloud_.provider();
    cloud_.hasKey(provider).then(this, [this, provider](bool stored) { keyStored_ = {provider, stored}; });
}

bool AIAssistant::routesToCloud(AITask task) const {
    if (!switchesOn(task)) return false;
    // Until the key store has answered, a key counts as stored: the request itself asks again.
    const CloudAI::Provider provider = cloud_.provider();
    return !keyStored_ || keyStored_->first != provider || keyStored_->second;
}

// Can be true before the key store has answered; route() asks again when a request is really made.
bool AIAssistant::usable(AITask task) const { return status_.kind == Status::Kind::ready || routesToCloud(task); }

// With a switch off, `then` runs at once, before route() returns; otherwise it runs later, when
// the key store answers. Callers must have their state ready before calling. The fresh answer also
// updates what routesToCloud() reports.
void AIAssistant::route(AITask task, std::function<void(bool)> then) {
    if (!switchesOn(task)) return then(false);
    const CloudAI::Provider provider = cloud_.provider();
    cloud_.hasKey(provider).then(this, [this, provider, then = std::move(then)](bool stored) {
        keyStored_ = {provider, stored};
        then(stored);
    });
}

void AIAssistant::run(AITask task, const QString& system, const QString& user, int maxTokens, double temperature,
                      Done done) {
    // Captured by value because the parameters are references that may be gone by the time the key
    // store or the cloud answers.
    route(task, [=, this](bool cloud) {
        if (!cloud) return runLocal(system, user, maxTokens, temperature, done);
        runCloud(system, user, maxTokens, temperature, [=, this](const CloudAI::Result<QString>& answer) {
            if (answer) return done(*answer);
            logCloudFailure(task, answer.error());
            // Without a ready local model the user gets the cloud's own error, which says more
            // than a "not downloaded" message from the local side would.
            if (status_.kind != Status::Kind::ready) return done(failure(answer.error().description()));
            runLocal(system, user, maxTokens, temperature, done);
        });
    });
}

void AIAssistant::runCloud(const QString& system, const QString& user, int maxTokens, double temperature,
                           CloudDone done) {
    cloud_.complete(system, user, maxTokens, temperature).then(this, std::move(done));
}

// Ends in one call of `done`: at once when no engine can be had, otherwise from the answer or from
// the cancellation.
void AIAssistant::runLocal(const QString& system, const QString& user, int maxTokens, double temperature, Done done) {
    const auto engine = llm();
    if (!engine) return done(failure(describe(engine.error())));
    // An engine freed meanwhile drops its answers: the request then ends as stopped.
    (*engine)
        ->generate(system, user, maxTokens, float(temperature))
        .then(this,
              [done](const LlamaOutcome& answer) {
                  if (!answer) return done(failure(describe(answer.error())));
                  done(answer->text);
              })
        .onCanceled(this, [done] { done(failure(describe(LLMError::stopped))); });
}

void AIAssistant::logCloudFailure(AITask task, const CloudAI::CloudError& error) const {
    Paster::log(QStringLiteral("cloud AI failed (%1): %2").arg(CloudAI::taskRaw(task), error.description()));
}

// Makes the engine on first use from the option selected at that moment and then keeps it, so
// whoever changes the option or its file must call unloadModel() first. The status must be ready:
// during a download of the selected model, local requests are refused.
std::expected<LlamaEngine*, LLMError> AIAssistant::llm() {
    if (status_.kind != Status::Kind::ready) return std::unexpected(LLMError::notDownloaded);
    if (!engine_) engine_ = std::make_unique<LlamaEngine>(option_.path(folder_), option_.skipThinking, options_.engine);
    return engine_.get();
}

void AIAssistant::unloadModel() {
    if (!engine_) return;
    engine_->shutdown();
    engine_.reset();
}

// ---- Text operations ----

int AIAssistant::characters(const QString& text) { return int(Text::graphemeCount(text)); }

// The fixed fillers go first, which can bring "ну" to the start of a sentence where the second
// rule finds it: "Типа ну пойдём" becomes "ну пойдём", then "пойдём". The lookarounds keep a
// filler inside a longer word untouched.
QString AIAssistant::withoutFillers(const QString& text) {
    static const QRegularExpression fillers =
        rule(QStringLiteral("(?<![\\p{L}])(короче|типа|как бы|в общем|это самое)(?![\\p{L}])[,]?\\s*"));
    static const QRegularExpression well = rule(QStringLiteral("(^|[.!?]\\s+|,\\s*)ну[,]?\\s+"));
    const QString once = Text::replaceLiterally(text, fillers, u"");
    // Puts back the punctuation matched before "ну": "Да, ну пойдём" becomes "Да, пойдём".
    return Text::replaceMatches(once, well, [](const QRegularExpressionMatch& m) { return m.captured(1); });
}

void AIAssistant::translate(const QString& text, const QString& language, Done done) {
    QString user = withoutFillers(text);
    if (options_.tidy) user = options_.tidy(user);
    // The answer may be about as long as the text, with a floor for short ones: 100 characters get
    // 256 tokens, 1,000 get 1,000.
    run(AITask::translation, kTranslateSystem.arg(language), user, std::max(256, characters(user)), 0.2,
        std::move(done));
}

void AIAssistant::rewrite(const QString& text, const QString& instruction, AITask task, Done done) {
    const QString user = QStringLiteral("Instruction: ") + instruction + QStringLiteral("\n\nText:\n") + text;
    // A rewrite may grow the text, so it gets two tokens per character: 100 characters still get
    // 256, 300 get 600.
    run(task, kRewriteSystem, user, std::max(256, 2 * characters(text)), 0.3, std::move(done));
}

// Fills each piece with whole sentences until the next would pass the limit. With a limit of
// 9,000, sentences of 5,000, 3,000 and 2,000 characters give pieces of 8,000 and 2,000. An empty
// text comes back as one empty piece, so the result is never empty.
QStringList AIAssistant::split(const QString& text, qsizetype maxChars) {
    if (characters(text) <= maxChars) return {text};
    QStringList pieces;
    QString piece;
    qsizetype pieceChars = 0;
    QTextBoundaryFinder sentences(QTextBoundaryFinder::Sentence, text);
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = sentences.toNextBoundary();
        // The finder returns -1 when no boundary is left; taking the rest of the text then keeps
        // the loop moving to its end.
        if (end < 0) end = text.size();
        const QString sentence = text.mid(start, end - start);
        const qsizetype chars = characters(sentence);
        // The check for an empty piece matters when a single sentence is over the limit: without
        // it, an empty piece would be stored ahead of that sentence.
        if (pieceChars + chars > maxChars && !piece.isEmpty()) {
            pieces << piece;
            piece.clear();
            pieceChars = 0;
        }
        piece += sentence;
        pieceChars += chars;
        start = end;
    }
    if (!piece.isEmpty()) pieces << piece;
    return pieces;
}

// The cloud takes the whole conversation in one piece; when it fails, the whole summary is made
// again locally in small pieces (the local context cannot hold the cloud's piece).
void AIAssistant::summarize(const QString& text, Progress onProgress, Done done) {
    // Shared because the job must outlive this call: each pending callback holds it until the next
    // step takes over.
    auto job = std::make_shared<Summary>();
    job->text = text;
    job->onProgress = std::move(onProgress);
    job->done = std::move(done);
    route(AITask::summaries, [this, job](bool cloud) {
        job->cloud = cloud;
        job->pieces = split(job->text, cloud ? kCloudPiece : kLocalPiece);
        // A single piece needs no notes, so `next` starts past the end and the first request is
        // already the summary. With three pieces it starts at 0, giving three note requests and
        // then the summary.
        job->next = job->pieces.size() < 2 ? job->pieces.size() : 0;
        summaryStep(job);
    });
}

// Sends one request, for a piece's notes or for the final summary, and leaves it to
// summaryAnswer() to move on. The steps run one after another, so the notes stay in the order of
// the conversation.
void AIAssistant::summaryStep(std::shared_ptr<Summary> job) {
    const qsizetype n = job->pieces.size();
    QString system;
    QString user;
    int maxTokens = 900;
    if (job->next < n) {
        if (job->onProgress)
            job->onProgress(
                L(QStringLiteral("Читаю часть %@ из %@…"), QString::number(job->next + 1), QString::number(n)));
        system = kNotesSystem;
        user = kNotesUser + job->pieces[job->next];
        maxTokens = 500;
    } else {
        if (job->onProgress) job->onProgress(L(QStringLiteral("Собираю выжимку…")));
        // With fewer than two pieces no notes were made, so the text itself is summarized.
        const QString material = n < 2 ? job->text : job->notes.join(QStringLiteral("\n\n---\n\n"));
        system = kSummarySystem;
        user = kSummaryUser + material;
    }
    if (!job->cloud)
        return runLocal(system, user, maxTokens, 0.2,
                        [this, job](AIResult answer) { summaryAnswer(job, std::move(answer), std::nullopt); });
    runCloud(system, user, maxTokens, 0.2, [this, job](const CloudAI::Result<QString>& answer) {
        if (answer) return summaryAnswer(job, *answer, std::nullopt);
        // The error goes along twice: as the answer the user sees if there is no local model to
        // turn to, and in its own type, which marks the failure as the cloud's and is logged.
        summaryAnswer(job, failure(answer.error().description()), answer.error());
    });
}

// Only a cloud error can restart the job. A local failure ends it, even if earlier pieces already
// have notes.
void AIAssistant::summaryAnswer(std::shared_ptr<Summary> job, AIResult answer,
                                std::optional<CloudAI::CloudError> cloudError) {
    if (cloudError) {
        logCloudFailure(AITask::summaries, *cloudError);
        if (status_.kind != Status::Kind::ready) return job->done(std::move(answer));
        // Again from the start on the local model, with pieces it can hold.
        job->cloud = false;
        // Notes made from the cloud's larger pieces would not line up with the new ones, so they
        // are dropped before the text is split again.
        job->notes.clear();
        job->pieces = split(job->text, kLocalPiece);
        job->next = job->pieces.size() < 2 ? job->pieces.size() : 0;
        return summaryStep(job);
    }
    if (!answer) return job->done(std::move(answer));
    // Must be tested before `next` moves on: at this point it still tells which request was
    // answered, and past the last piece that was the summary.
    if (job->next >= job->pieces.size()) return job->done(std::move(answer));
    job->notes << *answer;
    ++job->next;
    summaryStep(job);
}

// ---- The local model ----

void AIAssistant::setStatus(const Status& status) {
    // The comparison covers the fraction and the message as well as the kind, so progress from 0.1
    // to 0.2 is signalled but a repeated value is not.
    if (status_ == status) return;
    status_ = status;
    Q_EMIT statusChanged();
}

// `fetchingID_` acts as the lock that keeps downloads to one at a time; downloadEnded() and
// cancelDownload() release it. Asking for a download also turns automatic download back on after
// deleteModel() turned it off.
void AIAssistant::download(const LLMOption& option) {
    if (fetchingID_) return;
    prefs_.set(LLMPrefs::autoDownload, true);
    fetchingID_ = option.id;
    fetchProgress_ = 0;
    fetchError_.clear();
    Q_EMIT fetchChanged();
    // The status describes the selected model, so the download of another one shows only through
    // the fetch fields and their signal.
    if (option.id == option_.id) setStatus(Status::downloading(0));
    if (!network_) network_ = new NetworkClient({}, this, NetworkPlace::helper);
    auto* downloader = new ModelDownloader(*network_, ModelHub::url(prefs_).value_or(QUrl()), this);
    if (options_.freeSpace) downloader->setFreeSpace(options_.freeSpace);
    downloader_ = downloader;
    connect(downloader, &ModelDownloader::progress, this, [this, option](double fraction) {
        // Progress that arrives after a cancel finds no matching ID and is ignored.
        if (fetchingID_ != option.id) return;
        fetchProgress_ = fraction;
        Q_EMIT fetchChanged();
        if (option.id == option_.id) setStatus(Status::downloading(fraction));
    });
    connect(downloader, &ModelDownloader::finished, this,
            [this, option, downloader](const ModelDownloader::Result& result) {
                // Deleted later rather than now because its own signal is still being delivered,
                // and ahead of the check so that an outdated downloader is freed as well.
                downloader->deleteLater();
                // The ID alone is not enough: if the same model is cancelled and fetched again,
                // the first downloader's late result has the right ID but the wrong pointer.
                if (fetchingID_ != option.id || downloader_ != downloader) return;
                // In the downloader's words, as every model's download fails.
                downloadEnded(option, result ? QString() : result.error().localizedDescription());
            });
    // The file goes in whole or not at all: a damaged or partial one never replaces the old.
    ModelFile file{.name = option.file, .check = [](QIODevice& body) { return hasGGUFHeader(body); }};
    downloader->start(option.repo, file, folder_);
}

// An empty `failure` means success. The download's state is cleared first, so listeners to
// fetchChanged already see it as over.
void AIAssistant::downloadEnded(const LLMOption& entry, const QString& failure) {
    fetchingID_.reset();
    downloader_ = nullptr;
    // Compared now and not when the download began, since the selection may have changed in
    // between.
    const bool selected = entry.id == option_.id;
    if (!failure.isEmpty()) {
        Paster::log(QStringLiteral("AI model: download of %1 failed: %2").arg(entry.file, failure));
        // An older copy of the selected model is still whole and stays in use.
        if (selected && entry.isDownloaded(folder_)) {
            fetchError_ = failure;
            setStatus(Status::ready());
        } else if (selected) {
            setStatus(Status::failed(failure));
        }
        Q_EMIT fetchChanged();
        return;
    }
    Q_EMIT fetchChanged();
    // A model fetched while another was selected becomes the selected one; select() unloads the
    // old engine and sets the status.
    if (!selected) return select(entry);
    // The engine may hold the file it replaced: the next request loads the new one.
    unloadModel();
    setStatus(Status::ready());
}

void AIAssistant::autoDownloadIfNeeded() {
    // A failed download has a status of its own, so it is not tried again from here.
    if (status_.kind != Status::Kind::notDownloaded) return;
    if (prefs_.isStoredFalse(LLMPrefs::autoDownload)) return;
    download(option_);
}

void AIAssistant::cancelDownload() {
    if (downloader_) {
        downloader_->cancel();
        downloader_->deleteLater();
        downloader_ = nullptr;
    }
    // Read before the ID is reset, because it decides whether the status belonged to this
    // download. The disk is asked again since an older copy may still be there to use.
    if (fetchingID_ && *fetchingID_ == option_.id)
        setStatus(option_.isDownloaded(folder_) ? Status::ready() : Status::notDownloaded());
    fetchingID_.reset();
    Q_EMIT fetchChanged();
}

// The engine goes before the option changes; otherwise llm() would keep handing out the one made
// for the previous model. The new option is in place before optionChanged, so listeners read the
// new one.
void AIAssistant::select(const LLMOption& option) {
    if (option.id == option_.id || !option.isDownloaded(folder_)) return;
    unloadModel();
    prefs_.set(LLMPrefs::model, option.id);
    option_ = option;
    Q_EMIT optionChanged();
    setStatus(Status::ready());
}

void AIAssistant::deleteModel() {
    unloadModel();
    QFile::remove(LLMOption::current(prefs_, folder_).path(folder_));
    // Turned off before the status is signalled, so a listener that answers with
    // autoDownloadIfNeeded() does not fetch the model again.
    prefs_.set(LLMPrefs::autoDownload, false);
    setStatus(Status::notDownloaded());
}

void AIAssistant::deleteOthers() {
    for (const LLMOption& other : LLMOption::all())
        if (other.id != option_.id) QFile::remove(other.path(folder_));
}

}  // namespace voxtell
