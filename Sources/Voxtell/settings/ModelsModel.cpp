/*
 * Supplies the models page with its rows, card lines and notes, and turns its buttons into calls
 * on the services. Getters hold no copy of service state: each reads the services and preferences
 * anew, and the row getters hand those values to the pure functions of ModelTexts. Signals from
 * the services and the watched preference keys pass through serviceChanged(), which limits how
 * often `changed` goes out, while actions such as pick() call emitNow() at once. A removal asks
 * through confirmed() first, except deleteOtherLLMs(). The picked entry, the last fetch attempt
 * and the refusal notice are the only page state that shapes what is shown.
 */
#include "ModelsModel.h"

#include "CloudRecognitionKey.h"
#include "InstalledMemory.h"
#include "ai/AIAssistant.h"
#include "core/Localizer.h"
#include "core/Preferences.h"
#include "recognition/GigaAM.h"
#include "recognition/Transcriber.h"
#include "recognition/WhisperModels.h"

#include <QPointer>

namespace voxtell::settings {
namespace {

const QString kModelKey = QStringLiteral("model");
const QString kAccurateKey = QStringLiteral("accurateFiles");
const QString kRussianKey = QStringLiteral("gigaamEnabled");

}  // namespace

ModelsModel::ModelsModel(ModelsServices services, QObject* parent) : QObject(parent), s_(std::move(services)) {
    pending_.setSingleShot(true);
    connect(&pending_, &QTimer::timeout, this, &ModelsModel::emitNow);
    // The clock must run before the first serviceChanged(), since elapsed() means nothing on a
    // timer never started. A change in the first 100 ms after construction is therefore held back
    // like one that follows an emit.
    sinceEmit_.start();
    const auto follow = [this] { serviceChanged(); };
    connect(&s_.transcriber, &Transcriber::statusChanged, this, follow);
    connect(&s_.transcriber, &Transcriber::accurateStatusChanged, this, follow);
    connect(&s_.transcriber, &Transcriber::fetchChanged, this, follow);
    connect(&s_.ai, &AIAssistant::statusChanged, this, follow);
    connect(&s_.ai, &AIAssistant::optionChanged, this, follow);
    connect(&s_.ai, &AIAssistant::fetchChanged, this, follow);
    connect(&s_.russian, &RussianModel::statusChanged, this, follow);
    connect(&s_.cloudKey, &CloudRecognitionKey::changed, this, follow);
    // Bindings announce keys of other pages too, so only the ones read here pass. A getter that
    // starts reading another key needs it added to this list, or a change made elsewhere would not
    // refresh the page.
    connect(&s_.bindings, &Bindings::changed, this, [this](const QString& key) {
        if (key == kModelKey || key == modelsTabKey || key == kAccurateKey || key == kRussianKey ||
            key == LLMPrefs::model)
            serviceChanged();
    });
}

// A download reports every thousandth: the views follow at most every `kRefreshIntervalMs`.
void ModelsModel::serviceChanged() {
    // The emit already scheduled covers this change as well, because the views read the current
    // state when it comes. Restarting the timer here instead would let a steady stream of progress
    // reports put the refresh off again and again.
    if (pending_.isActive()) return;
    // With an interval of 100, a change 30 ms after the last emit starts the timer for 70 ms; one
    // after 250 ms goes out at once.
    const qint64 since = sinceEmit_.elapsed();
    if (since >= kRefreshIntervalMs)
        emitNow();
    else
        pending_.start(int(kRefreshIntervalMs - since));
}

// Stopping the timer drops a scheduled emit that this one makes redundant, and restarting the
// clock counts the next interval from here, whichever path led to the emit.
void ModelsModel::emitNow() {
    pending_.stop();
    sinceEmit_.restart();
    Q_EMIT changed();
}

// Without a confirm callback the answer is no, so nothing is deleted unasked.
bool ModelsModel::confirmed(const QString& message) {
    return s_.confirm && s_.confirm(Confirmation{.message = message,
                                                 .informative = {},
                                                 .confirm = L(QStringLiteral("Удалить")),
                                                 .cancel = L(QStringLiteral("Отмена")),
                                                 .destructive = true});
}

// ---- The page ----

QString ModelsModel::storedTab() const { return s_.bindings.stringValue(modelsTabKey, rawValue(ModelsTab::speech)); }

void ModelsModel::setTab(ModelsTab tab) {
    s_.bindings.set(modelsTabKey, rawValue(tab));
    emitNow();
}

QString ModelsModel::subtitle() const {
    const CloudRecognitionKey& cloud = s_.cloudKey;
    // The cloud counts only when it is switched on and its key is stored; the switch alone leaves
    // the local subtitle.
    return modelsSubtitle(cloud.enabled() && cloud.keyState() == CloudRecognitionKey::KeyState::stored);
}

// Describes the model in use, not the picked entry: a pick still waiting for its download does not
// alter the card.
CardLine ModelsModel::speechCardLine() const {
    const QString m = model();
    return speechCard(s_.transcriber.status(), isPresent(m), speechModelName(m), tab() == ModelsTab::speech);
}

CardLine ModelsModel::aiCardLine() const {
    return aiCard(s_.ai.status(), s_.ai.option().title, tab() == ModelsTab::ai);
}

// ---- The speech model ----

QString ModelsModel::model() const { return s_.bindings.stringValue(kModelKey, WhisperModels::defaultModelID); }

// An id for which the recogniser gives no folder counts as absent, and the empty path is never
// probed.
bool ModelsModel::isPresent(const QString& id) const {
    const QString folder = s_.transcriber.folderFor(id);
    return !folder.isEmpty() && WhisperModels::isPresent(folder);
}

SpeechChoice ModelsModel::speechChoice() const {
    const Transcriber& t = s_.transcriber;
    SpeechChoice c;
    c.model = model();
    c.picked = picked_;
    c.fetching = t.fetchingID();
    c.fetchProgress = t.fetchProgress();
    c.status = t.status();
    c.modelOnDisk = isPresent(c.model);
    // The size is worked out only for a ready model, the one state that shows it; otherwise it
    // stays 0.
    if (c.status.isReady()) c.modelSize = Transcriber::sizeOfFolder(t.folderFor(c.model));
    // The recogniser keeps one error without saying here which entry it belongs to, so
    // fetchAttempt_ ties it to a pick. After a failed fetch of A, picking B hides the message and
    // picking A again brings it back; while any fetch runs it is withheld.
    if (picked_ && fetchAttempt_ == picked_ && !t.fetchingID()) c.pickedFetchError = t.fetchError();
    return c;
}

QString ModelsModel::note() const {
    const std::optional<ModelOption> entry = catalogEntry(selection());
    return entry ? L(entry->noteKey) : QString();
}

void ModelsModel::pick(const QString& id) {
    // Set before the effect is known, so that in the switchModel case selection() already names
    // `id` while the preference is being written. The pick survives this method only for an entry
    // not on disk.
    picked_ = id;
    speechNotice_.clear();
    switch (pickEffect(id, model(), isPresent(id))) {
    case PickEffect::switchModel:
        s_.bindings.set(kModelKey, id);
        picked_.reset();
        if (s_.loadModel) s_.loadModel();
        break;
    case PickEffect::nothing: picked_.reset(); break;
    case PickEffect::onlyPicked: break;
    }
    emitNow();
}

void ModelsModel::fetchPicked() {
    const QString sel = selection();
    // One fetch at a time: a press during a running one is ignored, and fetchAttempt_ keeps naming
    // the earlier attempt.
    if (s_.transcriber.fetchingID()) return;
    fetchAttempt_ = sel;
    // The recogniser runs the completion when the fetch succeeds, also after the page is
    // gone: the fetched model becomes the model in use either way.
    QPointer<ModelsModel> self(this);
    // The completion may outlive the page, so it captures the bindings and a copy of the load
    // callback rather than reaching them through `this`.
    Bindings* bindings = &s_.bindings;
    const std::function<void()> load = s_.loadModel;
    // If another entry was picked while this one was fetched, that pick stays, but the fetched
    // model still becomes the one in use. The preference is written before load(), which loads
    // whatever model it names.
    s_.transcriber.download(sel, [self, bindings, sel, load] {
        bindings->set(kModelKey, sel);
        if (self && self->picked_ == sel) self->picked_.reset();
        if (load) load();
    });
    emitNow();
}

// Acts on the model in use, whatever is picked; loadModel does the download itself when the files
// are missing.
void ModelsModel::downloadModel() {
    speechNotice_.clear();
    if (s_.loadModel) s_.loadModel();
    emitNow();
}

// A missing phase callback counts as no dictation running. The phase is checked before the
// question, to refuse without asking, and once more after it.
void ModelsModel::removeModel() {
    if (s_.phase && s_.phase() != DictationPhase::idle) {
        speechNotice_ = L(QStringLiteral("Идёт диктовка — удалите модель, когда она закончится."));
        emitNow();
        return;
    }
    speechNotice_.clear();
    if (!confirmed(L(QStringLiteral("Удалить модель распознавания? Пока её не скачать снова, диктовка работать не "
                                    "будет."))))
        return;
    // A dictation may have begun while the question was up.
    if (s_.phase && s_.phase() != DictationPhase::idle) {
        speechNotice_ = L(QStringLiteral("Идёт диктовка — удалите модель, когда она закончится."));
        emitNow();
        return;
    }
    // Deletes the model in use, even when another entry is picked; the preference keeps its id, so
    // downloadModel() can fetch it again.
    s_.transcriber.deleteModel(model());
    emitNow();
}

// ---- The accurate model ----

AccurateRow ModelsModel::accurateRow() const { return settings::accurateRow(s_.transcriber.accurateStatus()); }

// On until switched off, the same default ProblemReport::gather() takes for this key.
bool ModelsModel::accurateOn() const { return s_.bindings.boolValue(kAccurateKey, true); }

// Does not emit by itself: the key is among those the constructor follows, so the refresh goes
// through serviceChanged().
void ModelsModel::setAccurateOn(bool on) { s_.bindings.set(kAccurateKey, on); }

void ModelsModel::downloadAccurate() {
    s_.transcriber.downloadAccurate();
    emitNow();
}

void ModelsModel::removeAccurate() {
    if (!confirmed(L(QStringLiteral("Удалить модель максимальной точности? Её можно будет скачать снова.")))) return;
    s_.transcriber.deleteAccurate();
    emitNow();
}

// ---- The Russian model ----

QString ModelsModel::russianSize() const { return approximateSize(s_.russian.downloadBytes()); }

RussianRow ModelsModel::russianRow() const {
    // The qualifier is needed: inside the class the bare name finds this method, which takes no
    // arguments, and hides the free function.
    return settings::russianRow(s_.russian.status(), russianOn(), russianSize());
}

bool ModelsModel::russianOn() const { return s_.bindings.boolValue(kRussianKey, false); }

void ModelsModel::setRussianOn(bool on) {
    s_.bindings.set(kRussianKey, on);
    // Called after the switch is stored, since the callback prepares the model only when it is on.
    // Switching off only stores the value.
    if (on && s_.updateGigaAM) s_.updateGigaAM();
    emitNow();
}

void ModelsModel::prepareRussian() {
    s_.russian.prepare();
    emitNow();
}

void ModelsModel::removeRussian() {
    if (!confirmed(L(QStringLiteral("Удалить русскую модель? Её можно будет скачать снова.")))) return;
    s_.russian.deleteModel();
    // The switch goes off with the files, so the preference does not go on asking for a model that
    // was just deleted.
    s_.bindings.set(kRussianKey, false);
    emitNow();
}

// ---- The local AI model ----

std::optional<qint64> ModelsModel::memoryGiB() const {
    if (!s_.memoryBytes) return std::nullopt;
    return wholeGiB(*s_.memoryBytes);
}

QList<LLMRow> ModelsModel::llmRows() const {
    const AIAssistant& ai = s_.ai;
    const auto onDisk = [&ai](const LLMOption& o) { return ai.isDownloaded(o); };
    QList<LLMRow> rows;
    // The selected id decides both which entries are listed and which row is marked, so both take
    // it from the service rather than from the preference.
    for (const LLMOption& option : shownLLMOptions(ai.option().id, onDisk))
        rows << llmRow(option, ai.option().id, onDisk(option), ai.fetchingID(), ai.fetchProgress(), memoryGiB());
    return rows;
}

bool ModelsModel::othersOnDisk() const {
    const AIAssistant& ai = s_.ai;
    return settings::othersOnDisk(ai.option().id, [&ai](const LLMOption& o) { return ai.isDownloaded(o); });
}

bool ModelsModel::aiReady() const { return s_.ai.status().kind == AIAssistant::Status::Kind::ready; }

// An error is held back while any download runs, so an old message does not stand beside a moving
// progress bar.
QString ModelsModel::aiFetchError() const { return s_.ai.fetchingID() ? QString() : s_.ai.fetchError(); }

void ModelsModel::downloadLLM(const QString& id) {
    // An id the catalog does not have starts nothing; the page is merely refreshed.
    if (const std::optional<LLMOption> option = LLMOption::byID(id)) s_.ai.download(*option);
    emitNow();
}

void ModelsModel::cancelLLM() {
    s_.ai.cancelDownload();
    emitNow();
}

void ModelsModel::selectLLM(const QString& id) {
    if (const std::optional<LLMOption> option = LLMOption::byID(id)) s_.ai.select(*option);
    emitNow();
}

void ModelsModel::deleteOtherLLMs() {
    s_.ai.deleteOthers();
    // Which files are on disk is read again: nothing of the service announced the change.
    emitNow();
}

void ModelsModel::removeAI() {
    if (!confirmed(L(QStringLiteral("Удалить ИИ-модуль? Его можно будет скачать снова.")))) return;
    s_.ai.deleteModel();
    emitNow();
}

}  // namespace voxtell::settings
