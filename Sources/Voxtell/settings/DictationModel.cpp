/*
 * Turns stored preference keys into the values, picker positions and hints that the settings
 * sections show, and writes the user's choices back through a shared Bindings. The models keep no
 * copy of a setting: their getters read Bindings on every call, and follow() turns a change of a
 * watched key into the model's own signal. Work beyond storing a value goes through the optional
 * callbacks in Services, and each is tested before it is called. The one piece of state held here
 * is SoundModel's device list, which is read on a pool thread and replaced on the model's own
 * thread.
 */
#include "DictationModel.h"

#include "ai/Translator.h"
#include "core/Localizer.h"
#include "core/Pref.h"

#include <QFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <array>
#include <utility>

namespace voxtell::settings {
namespace {

// Each key is used both by its accessors and in a follow() list below. A key left out of that list
// would still be stored, but the model would not signal its change.
const QString kLanguage = QStringLiteral("language");
const QString kTranslateTo = QStringLiteral("translateTo");
const QString kTranslateAlways = QStringLiteral("translateAlways");
const QString kEngine = QStringLiteral("translateEngine");
const QString kDuck = QStringLiteral("duckVolume");
const QString kPauseMedia = QStringLiteral("pauseMedia");
const QString kNotes = QStringLiteral("notesWhenNoField");

const QString kInputDevice = QStringLiteral("inputDevice");
const QString kBoost = QStringLiteral("boostMic");
const QString kTrim = QStringLiteral("trimSilence");
const QString kSoundsOn = QStringLiteral("soundsOn");
const QString kVolume = QStringLiteral("soundVolume");

const QString kDictionaryHint = QStringLiteral("dictionaryHint");
const QString kScreenContext = QStringLiteral("screenContext");
const QString kCloudSTT = QStringLiteral("cloudSTT");

// Emits `changed` of `model` when one of `keys` changes, whoever changed it.
template <typename Model>
void follow(Bindings& bindings, Model* model, std::initializer_list<QString> keys) {
    // The model is the connection's context object, so the connection ends with whichever of the
    // two goes first. The keys are copied into a QList because the array behind an
    // initializer_list does not outlive the constructor's call.
    QObject::connect(&bindings, &Bindings::changed, model, [model, watched = QList<QString>(keys)](const QString& key) {
        if (watched.contains(key)) Q_EMIT model->changed();
    });
}

}  // namespace

// ---- The page's own rows ----

DictationModel::DictationModel(Bindings& bindings, Services services, QObject* parent)
    : QObject(parent), bindings_(bindings), services_(std::move(services)) {
    // The readiness of the AI module is not a preference key, so this list cannot report it;
    // aiChanged() emits the same signal for that.
    follow(bindings_, this, {kLanguage, kTranslateTo, kTranslateAlways, kEngine, kDuck, kPauseMedia, kNotes});
}

// Built on the first call and never altered afterwards, which keeps the returned span valid for
// the rest of the program. The raw form of each language is the value stored under the key.
std::span<const PickerItem> DictationModel::languageItems() {
    static const std::vector<PickerItem> items = [] {
        std::vector<PickerItem> list;
        for (const RecognitionLanguage language : Enum<RecognitionLanguage>::allCases())
            list.push_back({RecognitionLanguages::title(language), Enum<RecognitionLanguage>::raw(language)});
        return list;
    }();
    return items;
}

int DictationModel::languageIndex() const {
    // The default "ru" has to match the one in pickLanguage(), which decides by it whether a pick
    // is a change.
    return bindings_.selectedIndex(kLanguage, QStringLiteral("ru"), languageItems());
}

void DictationModel::pickLanguage(int index) {
    const auto items = languageItems();
    // The index is checked here because items[index] is read again below; -1, meaning no
    // selection, is ignored.
    if (index < 0 || size_t(index) >= items.size()) return;
    // Read before pick() overwrites it. With nothing stored, picking "ru" compares "ru" with "ru"
    // and updateGigaAM is not called; picking another language calls it once, after the new value
    // has been handed to the bindings.
    const QString before = bindings_.stringValue(kLanguage, QStringLiteral("ru"));
    bindings_.pick(kLanguage, items, index);
    if (items[size_t(index)].value.toString() != before && services_.updateGigaAM) services_.updateGigaAM();
}

std::span<const PickerItem> DictationModel::targetItems() {
    static const std::vector<PickerItem> items = [] {
        std::vector<PickerItem> list;
        for (const TranslateTarget target : TranslateTargets::all())
            list.push_back({TranslateTargets::title(target), TranslateTargets::code(target)});
        return list;
    }();
    return items;
}

int DictationModel::targetIndex() const {
    return bindings_.selectedIndex(kTranslateTo, QStringLiteral("en"), targetItems());
}

void DictationModel::pickTarget(int index) { bindings_.pick(kTranslateTo, targetItems(), index); }

bool DictationModel::translateAlways() const { return bindings_.boolValue(kTranslateAlways, false); }

void DictationModel::setTranslateAlways(bool on) { bindings_.set(kTranslateAlways, on); }

QString DictationModel::translateHint() const {
    // A missing callback counts as no hotkey, so the hint comes without the parentheses instead of
    // with an empty pair.
    const QString keys = services_.translateKeys ? services_.translateKeys() : QString();
    if (keys.isEmpty())
        return L(QStringLiteral(
            "Говорите на своём языке — вставится перевод. По сочетанию «Диктовка с переводом» или всегда"));
    return L(QStringLiteral(
                 "Говорите на своём языке — вставится перевод. По сочетанию «Диктовка с переводом» (%@) или всегда"),
             keys);
}

namespace {
// The engine in force: a stored "apple" (the former product's system translator) is the AI
// module, as the dictation treats it.
QString engineInForce(const Bindings& bindings) {
    // With nothing stored the engine is "ai". The mapping is applied on reading only: a stored
    // "apple" stays in the preferences until the user picks an engine.
    const QString stored = bindings.stringValue(kEngine, QStringLiteral("ai"));
    return stored == QLatin1String("apple") ? QStringLiteral("ai") : stored;
}
}  // namespace

std::vector<PickerItem> DictationModel::engineItems() const {
    return {{QStringLiteral("ИИ-модуль — естественно"), QStringLiteral("ai")}};
}

// The single entry of engineItems() sits at 0. Any other stored name gives -1, so the picker shows
// no selection rather than a wrong one.
int DictationModel::engineIndex() const { return engineInForce(bindings_) == QLatin1String("ai") ? 0 : -1; }

void DictationModel::pickEngine(int index) { bindings_.pick(kEngine, engineItems(), index); }

// Without an aiReady callback the model counts as not ready, so the hint shows whenever the AI
// engine is in force.
bool DictationModel::showsAIHint() const {
    return engineInForce(bindings_) == QLatin1String("ai") && !(services_.aiReady && services_.aiReady());
}

// The values are what is stored: -1 leaves the volume alone, 15 lowers it to 15 percent and 0
// mutes. The -1 here is a real setting, not the index for "nothing selected".
std::span<const PickerItem> DictationModel::duckItems() {
    static const std::array<PickerItem, 3> items{{
        {QStringLiteral("Не трогать"), -1},
        {QStringLiteral("Тише (15%)"), 15},
        {QStringLiteral("Без звука"), 0},
    }};
    return items;
}

// With nothing stored the default 15 selects index 1.
int DictationModel::duckIndex() const { return bindings_.selectedIndex(kDuck, 15, duckItems()); }

void DictationModel::pickDuck(int index) { bindings_.pick(kDuck, duckItems(), index); }

bool DictationModel::pauseMedia() const { return bindings_.boolValue(kPauseMedia, false); }

void DictationModel::setPauseMedia(bool on) { bindings_.set(kPauseMedia, on); }

bool DictationModel::notesWhenNoField() const { return bindings_.boolValue(kNotes, true); }

void DictationModel::setNotesWhenNoField(bool on) { bindings_.set(kNotes, on); }

// ---- Microphone and sound ----

SoundModel::SoundModel(Bindings& bindings, Services services, QObject* parent)
    : QObject(parent), bindings_(bindings), services_(std::move(services)), mics_(micItems({})) {
    // Until listDevices() has answered, mics_ holds just the two fixed entries; the constructor
    // starts no reading itself.
    follow(bindings_, this, {kInputDevice, kBoost, kTrim, kSoundsOn, kVolume});
}

// A built-in device, a USB one and a Bluetooth one give four entries: the two fixed ones, the USB
// device by its plain name and the third with the Bluetooth mark. The uid is stored rather than
// the name, so changing the title does not lose the choice.
std::vector<PickerItem> SoundModel::micItems(const std::vector<AudioDevices::Device>& devices) {
    std::vector<PickerItem> items{
        {L(QStringLiteral("Встроенный микрофон (рекомендуется)")), QStringLiteral("builtin")},
        {L(QStringLiteral("Как в системе")), QStringLiteral("system")},
    };
    for (const AudioDevices::Device& device : devices) {
        if (device.builtIn) continue;  // the first entry stands for them
        items.push_back(
            {device.bluetooth ? L(QStringLiteral("%@ (Bluetooth)"), device.name) : device.name, device.uid});
    }
    return items;
}

// The result depends on mics_ as well as on the stored key, so it can change with devicesChanged
// and not only with changed.
int SoundModel::micIndex() const { return bindings_.selectedIndex(kInputDevice, QStringLiteral("builtin"), mics_); }

void SoundModel::pickMic(int index) {
    if (index < 0 || size_t(index) >= mics_.size()) return;
    const QString before = bindings_.stringValue(kInputDevice, QStringLiteral("builtin"));
    bindings_.pick(kInputDevice, mics_, index);
    // Picking the current device again ends here, so capture is not prepared a second time.
    if (mics_[size_t(index)].value.toString() == before) return;
    // During a recording or a recognition the next recording finds the device by itself.
    if (services_.idle && services_.idle() && services_.warmUp) services_.warmUp();
}

void SoundModel::listDevices() {
    if (!services_.devices) return;
    // Both flags are touched only on the model's thread, so they need no lock. Three calls during
    // one reading lead to one more reading, not three.
    if (listing_) {
        listAgain_ = true;
        return;
    }
    listing_ = true;
    // The worker captures this pointer alone and never the model, which may be destroyed while the
    // reading runs. The AudioDevices object itself has to outlive the reading.
    AudioDevices* devices = services_.devices;
    QThreadPool* pool = services_.pool ? services_.pool : QThreadPool::globalInstance();
    // Passing this to then() brings the continuation back to the model's thread, and it is dropped
    // if the model is gone by then.
    QtConcurrent::run(pool, [devices] {
        return devices->inputs();
    }).then(this, [this](const std::vector<AudioDevices::Device>& found) {
        // Cleared before the signal, so a slot that calls listDevices() starts a reading at once.
        listing_ = false;
        mics_ = micItems(found);
        Q_EMIT devicesChanged();
        // The flag is reset before the call, so one request made during a reading does not repeat
        // itself forever.
        if (std::exchange(listAgain_, false)) listDevices();
    });
}

bool SoundModel::boostMic() const { return bindings_.boolValue(kBoost, false); }

void SoundModel::setBoostMic(bool on) { bindings_.set(kBoost, on); }

bool SoundModel::trimSilence() const { return bindings_.boolValue(kTrim, true); }

void SoundModel::setTrimSilence(bool on) { bindings_.set(kTrim, on); }

bool SoundModel::soundsOn() const { return bindings_.boolValue(kSoundsOn, true); }

void SoundModel::setSoundsOn(bool on) { bindings_.set(kSoundsOn, on); }

// Clamped on reading too, because the stored number may come from elsewhere: 1.7 reads as 1.0.
double SoundModel::volume() const { return std::clamp(bindings_.doubleValue(kVolume, 0.6), 0.0, 1.0); }

void SoundModel::editVolume(double value) { bindings_.edit(kVolume, std::clamp(value, 0.0, 1.0)); }

// Ends the series of editVolume() calls made while the slider moves. The volume is read after
// that, so the cue sounds at the level just chosen.
void SoundModel::endVolumeEdit() {
    bindings_.endEdit();
    if (services_.play) services_.play(QStringLiteral("Tink"), volume());
}

// ---- Voice commands ----

std::span<const CommandRow> commandRows() {
    // Static storage keeps the returned span valid after the call. The texts are plain literals
    // and are not passed through L here.
    static constexpr std::array<CommandRow, 6> rows{{
        {"cmdSend", "Отправить", "«…текст, отправь» · «отправь»",
         "Вставляет текст и нажимает Enter — сообщение уходит сразу."},
        {"cmdNewLine", "Новая строка и абзац", "«новая строка» · «с новой строки» · «новый абзац»",
         "Переносит текст на следующую строку или делает пустую строку между абзацами."},
        {"cmdUndo", "Отменить", "«отмени» (отдельной фразой)",
         "Нажимает Ctrl+Z — убирает то, что только что вставилось."},
        {"cmdEdit", "Правка сказанного",
         "«удали последнее предложение» · «удали последнее слово» · «замени четверг на пятницу»",
         "Исправляет то, что Voxtell только что вставил, — без клавиатуры."},
        {"cmdPrefix", "Команды в начале фразы",
         "«переведи на английский: …» · «сделай вежливо: …» · «промт для Kling: …»",
         "Переводит, переписывает или делает промт — с ИИ-модулем."},
        {"cmdFormat", "Списком", "«…, списком» · «…, нумерованным списком»", "Оформляет сказанное в виде списка."},
    }};
    return rows;
}

// ---- Accuracy ----

AccuracyModel::AccuracyModel(Bindings& bindings, Services services, QObject* parent)
    : QObject(parent), bindings_(bindings), services_(std::move(services)) {
    // The cloud key has no setter in this model but is watched because privacyNote() depends on
    // it.
    follow(bindings_, this, {kDictionaryHint, kScreenContext, kCloudSTT});
}

bool AccuracyModel::dictionaryHint() const { return bindings_.boolValue(kDictionaryHint, true); }

void AccuracyModel::setDictionaryHint(bool on) { bindings_.set(kDictionaryHint, on); }

bool AccuracyModel::screenContext() const { return bindings_.boolValue(kScreenContext, false); }

void AccuracyModel::setScreenContext(bool on) { bindings_.set(kScreenContext, on); }

// A missing callback counts as no permission. The permission is not a key, so permissionChanged()
// has to announce it.
bool AccuracyModel::showsPermissionNote() const {
    return screenContext() && !(services_.axAllowed && services_.axAllowed());
}

void AccuracyModel::openAccessibilitySettings() {
    if (services_.openAccessibilitySettings) services_.openAccessibilitySettings();
}

// The wording depends on the cloud key alone, whether or not screen context is switched on.
QString AccuracyModel::privacyNote() const {
    if (bindings_.boolValue(kCloudSTT, false))
        return L(
            QStringLiteral("Текст с экрана читается в момент записи и не сохраняется. Пока включено облачное "
                           "распознавание, слова, выбранные из него, уходят в OpenAI вместе с записью как "
                           "подсказка."));
    return L(QStringLiteral(
        "Текст с экрана читается только на этом компьютере в момент записи. Он никуда не отправляется и не "
        "сохраняется."));
}

}  // namespace voxtell::settings
