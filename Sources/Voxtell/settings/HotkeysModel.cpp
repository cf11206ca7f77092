/*
 * Turns key presses into stored hotkey combinations and words the notes shown around them. The
 * caller opens the recorder with listen and passes keys to press; recorderStep classifies them,
 * and an accepted or clearing key ends listening before the registry is written. The registry
 * stays suspended from listen until stopListening or destruction. Combinations live in the
 * registry and one-key dictation in the preferences, so the model itself holds the listening name,
 * one note with the name it belongs to, and a pending-refresh flag. Preference and desktop changes
 * both end in the changed signal, after which the getters give fresh answers.
 */
#include "HotkeysModel.h"

#include "core/GlobalHotkeys.h"
#include "core/Localizer.h"
#include "core/Pref.h"
#include "core/Preferences.h"

#include <QTimer>

#include <array>

namespace voxtell::settings {
namespace {

// The array size is spelled out, so a new row needs a higher count: one row too many does not
// compile, and one too few leaves a last row with a null name.
constexpr std::array<HotkeyRow, 9> kDictationRows{{
    {Hotkeys::toggleDictation, "Начать / остановить диктовку",
     "Короткое нажатие включает и выключает запись. Если удерживать, запись остановится, когда отпустите"},
    {Hotkeys::pushToTalk, "Push-to-talk", "Запись идёт, пока клавиши зажаты", false},
    {Hotkeys::translateDictation, "Диктовка с переводом",
     "Говорите как обычно — вставится перевод на язык из настроек Диктовки"},
    {Hotkeys::newNote, "Новая заметка", "Сказанное сохранится в Заметки, а не вставится"},
    {Hotkeys::editSelection, "Изменить выделенный текст",
     "Выделите текст, нажмите и скажите, что сделать: «сократи», «сделай вежливее», «переведи»"},
    {Hotkeys::macCommand, "Команда компьютеру", "Скажите «открой Telegram», «найди на YouTube…», «пауза»"},
    {Hotkeys::cycleMode, "Сменить режим диктовки", "Обычный → Сообщение → Письмо → Список задач → Промт"},
    {Hotkeys::toggleMeeting, "Записать встречу / остановить", ""},
    {Hotkeys::pasteLast, "Вставить последнюю транскрипцию", ""},
}};

constexpr std::array<HotkeyRow, 2> kWindowRows{{
    {Hotkeys::openApp, "Открыть Voxtell", ""},
    {Hotkeys::openHistory, "Открыть историю", ""},
}};

// Keys that arrive as presses of their own while a combination is being built. Without this test
// the Ctrl of Ctrl+D would be judged before D came.
bool isModifierKey(int key) {
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
    case Qt::Key_Mode_switch: return true;
    default: return false;
    }
}

// What a stored combination may contain. Ctrl with 5 on the keypad arrives with the keypad bit set
// and is stored as plain Ctrl+5.
constexpr Qt::KeyboardModifiers kKept = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier | Qt::ShiftModifier;
// Shift is missing here on purpose of the rule: Shift+D is rejected, while Ctrl+Shift+D passes and
// keeps both modifiers.
constexpr Qt::KeyboardModifiers kRequired = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

const QString kFnHold = QStringLiteral("fnHold");
const QString kHoldKey = QStringLiteral("holdKey");

}  // namespace

// Looks through both tables, so record can name the row that lost its combination whichever group
// it is in.
QString hotkeyTitle(const QString& name) {
    for (const auto rows : {std::span<const HotkeyRow>(kDictationRows), std::span<const HotkeyRow>(kWindowRows)})
        for (const HotkeyRow& row : rows)
            if (name == QLatin1String(row.name))
                return row.translated ? L(QString::fromUtf8(row.title)) : QString::fromUtf8(row.title);
    return name;
}

RecorderStep recorderStep(Qt::Key key, Qt::KeyboardModifiers modifiers) {
    using Kind = RecorderStep::Kind;
    const Qt::KeyboardModifiers mods = modifiers & kKept;
    // Tested first, so a press that carries no usable key neither ends the recording nor counts as
    // a refusal.
    if (key == Qt::Key_unknown || key == 0 || isModifierKey(key)) return {Kind::keepListening};
    // Escape, Backspace and Delete are commands only when bare: Ctrl+Backspace goes on to be
    // recorded, and Shift+Escape is rejected for want of a required modifier.
    if (mods == Qt::NoModifier && key == Qt::Key_Escape) return {Kind::cancel};
    if (mods == Qt::NoModifier && (key == Qt::Key_Backspace || key == Qt::Key_Delete)) return {Kind::clear};
    // The function key codes are consecutive, so a range test is enough: F5 and Shift+F5 are
    // recorded, a bare F13 is rejected.
    const bool functionKey = key >= Qt::Key_F1 && key <= Qt::Key_F12;
    if (!functionKey && !(mods & kRequired)) return {Kind::rejected};
    return {Kind::recorded, QKeyCombination(mods, key)};
}

std::span<const HotkeyRow> dictationHotkeyRows() { return kDictationRows; }
std::span<const HotkeyRow> windowHotkeyRows() { return kWindowRows; }

// Bindings and registry are held by reference and must outlive the model, whose destructor may
// still call the registry. The desktop pointer may be null and is not owned.
HotkeysModel::HotkeysModel(Bindings& bindings, Services services, QObject* parent)
    : QObject(parent), bindings_(bindings), services_(std::move(services)) {
    connect(&bindings_, &Bindings::changed, this, [this](const QString& key) {
        if (key == kFnHold || key == kHoldKey || key.startsWith(Hotkeys::storageKey(u""))) {
            Q_EMIT changed();
            // The registry grabs the new combination once the main thread is free; whether
            // another program holds it is known after that.
            refreshSoon();
        }
    });
    if (services_.desktop) connect(services_.desktop, &DesktopShortcuts::changed, this, &HotkeysModel::changed);
}

HotkeysModel::~HotkeysModel() {
    if (!listening_.isEmpty()) services_.registry.suspend(false);
}

std::optional<QKeyCombination> HotkeysModel::keys(const QString& name) const { return services_.registry.keys(name); }

bool HotkeysModel::taken(const QString& name) const { return services_.registry.taken(name); }

void HotkeysModel::listen(const QString& name) {
    // A non-empty listening_ stands for one suspension of the registry. Moving the recorder
    // straight from one name to another keeps that suspension, so the one suspend(false) in
    // stopListening or the destructor balances it.
    if (listening_.isEmpty()) services_.registry.suspend(true);
    listening_ = name;
    if (noteName_ == name) note_.clear();
    Q_EMIT changed();
}

void HotkeysModel::stopListening() {
    if (listening_.isEmpty()) return;
    // A refusal's note goes with the listening it was about.
    if (noteName_ == listening_) note_.clear();
    listening_.clear();
    services_.registry.suspend(false);
    Q_EMIT changed();
    // Whether a combination is taken may read differently once the grabs are back, so a second
    // signal follows the immediate one.
    refreshSoon();
}

RecorderStep HotkeysModel::press(Qt::Key key, Qt::KeyboardModifiers modifiers) {
    const RecorderStep step = recorderStep(key, modifiers);
    if (listening_.isEmpty()) return step;
    // A copy, because stopListening empties listening_ before the name is used again.
    const QString name = listening_;
    switch (step.kind) {
    case RecorderStep::Kind::keepListening: break;
    case RecorderStep::Kind::cancel: stopListening(); break;
    case RecorderStep::Kind::clear:
        stopListening();
        clear(name);
        break;
    case RecorderStep::Kind::rejected:
        // Listening goes on after a refusal, so the user can try another combination at once; the
        // note stays until listening ends or another note replaces it.
        noteName_ = name;
        note_ = L(QStringLiteral("Нужен Ctrl, Alt или Super; без них — только F1–F12"));
        Q_EMIT changed();
        break;
    case RecorderStep::Kind::recorded:
        // Listening must end first: stopListening wipes a note that belongs to this name, so
        // running it after record would lose the line about the row the combination was taken
        // from.
        stopListening();
        record(name, step.keys);
        break;
    }
    return step;
}

void HotkeysModel::record(const QString& name, QKeyCombination combination) {
    QString movedFrom;
    for (const HotkeyName& other : Hotkeys::all()) {
        const QString otherName = QString::fromLatin1(other.name);
        // A name without a combination compares unequal to every combination and is skipped here.
        if (otherName == name || keys(otherName) != combination) continue;
        // The old holder is emptied before the new one is set, so the two do not share the
        // combination in between. The scan does not stop at the first hit: if several names held
        // it, they all lose it and the note names the last.
        services_.registry.setKeys(otherName, std::nullopt);
        movedFrom = hotkeyTitle(otherName);
    }
    // There is one note for the whole page, so this replaces a note of any other row. It is in
    // place before setKeys, ready for a changed signal raised during that call.
    noteName_ = name;
    note_ = movedFrom.isEmpty() ? QString() : L(QStringLiteral("Снято с «%@»"), movedFrom);
    services_.registry.setKeys(name, combination);
}

void HotkeysModel::clear(const QString& name) {
    if (noteName_ == name) note_.clear();
    services_.registry.setKeys(name, std::nullopt);
}

QString HotkeysModel::note(const QString& name) const { return name == noteName_ ? note_ : QString(); }

bool HotkeysModel::fnHold() const { return bindings_.boolValue(kFnHold, false); }

// The value is stored before the callback runs, so a monitor that reads the preference there finds
// the new one. Setting the value already in force does nothing, which spares the monitor a
// needless update.
void HotkeysModel::setFnHold(bool on) {
    if (on == fnHold()) return;
    bindings_.set(kFnHold, on);
    if (services_.updateFnMonitor) services_.updateFnMonitor();
}

QString HotkeysModel::holdKey() const { return bindings_.stringValue(kHoldKey, QStringLiteral("fn")); }

std::span<const PickerItem> HotkeysModel::holdKeyItems() {
    // Built at the first call and kept until the program ends, so the returned span stays valid
    // for its callers.
    static const std::vector<PickerItem> items = [] {
        std::vector<PickerItem> list;
        for (const HoldKey key : Enum<HoldKey>::allCases())
            if (key != HoldKey::fn) list.push_back({HoldKeys::title(key), Enum<HoldKey>::raw(key)});
        return list;
    }();
    return items;
}

int HotkeysModel::holdKeyIndex() const {
    return bindings_.selectedIndex(kHoldKey, QStringLiteral("fn"), holdKeyItems());
}

void HotkeysModel::pickHoldKey(int index) {
    // An index outside the list is ignored, and so is the choice already in force; neither reaches
    // the preferences or the monitor.
    if (index < 0 || index >= int(holdKeyItems().size()) || index == holdKeyIndex()) return;
    bindings_.pick(kHoldKey, holdKeyItems(), index);
    if (services_.updateFnMonitor) services_.updateFnMonitor();
}

bool HotkeysModel::showsLeftKeyNote() const {
    if (!fnHold()) return false;
    // A stored value that is no known hold key parses to nothing and shows no note.
    const auto key = Enum<HoldKey>::fromRaw(holdKey());
    return key && HoldKeys::isLeft(*key);
}

bool HotkeysModel::showsFnNote() const { return fnHold() && holdKey() == QLatin1String("fn"); }

QString HotkeysModel::globalNote() const {
    if (!services_.waylandSession) return L(QStringLiteral("Сочетания работают глобально, в любом приложении."));
    using State = DesktopShortcuts::State;
    // A missing desktop object counts as unavailable. Idle and unavailable leave the switch and
    // share the closing text, which promises the least.
    switch (services_.desktop ? services_.desktop->state() : State::unavailable) {
    case State::binding:
        return L(QStringLiteral("Рабочий стол спрашивает, можно ли назначить сочетания: ответьте в его окне. До тех "
                                "пор в окнах Wayland-программ они срабатывают, только если рабочий стол передаёт "
                                "клавиши X11-программам."));
    case State::bound:
        return L(QStringLiteral("Сочетания работают глобально, в любом приложении: в окнах Wayland-программ — "
                                "клавиши, которые назначил рабочий стол (они указаны под сочетаниями). Изменить их "
                                "можно в настройках рабочего стола."));
    case State::refused:
        return L(QStringLiteral("Рабочий стол не разрешил сочетания: в окнах Wayland-программ они срабатывают, только "
                                "если рабочий стол передаёт клавиши X11-программам. Измените любое сочетание, чтобы "
                                "спросить снова."));
    case State::closed:
        return L(QStringLiteral("Рабочий стол закрыл доступ к сочетаниям: в окнах Wayland-программ они срабатывают, "
                                "только если рабочий стол передаёт клавиши X11-программам. Измените любое "
                                "сочетание, чтобы спросить снова."));
    case State::idle:
    case State::unavailable: break;
    }
    return L(QStringLiteral("В сеансе Wayland сочетания срабатывают, только пока впереди окно X11-программы "
                            "(окна Wayland-программ их не пропускают)."));
}

QString HotkeysModel::cancelNote() const {
    if (services_.waylandSession)
        return L(QStringLiteral("Отмена записи: Esc. Работает во время записи и распознавания; в окнах "
                                "Wayland-программ — только если рабочий стол передаёт клавиши X11-программам."));
    return L(QStringLiteral("Отмена записи: Esc. Работает во время записи и распознавания."));
}

QString HotkeysModel::desktopKeys(const QString& name) const {
    const DesktopShortcuts* desktop = services_.desktop;
    if (!desktop || desktop->state() != DesktopShortcuts::State::bound || !keys(name)) return {};
    const auto trigger = desktop->trigger(name);
    // The desktop may accept the shortcuts and still give this name no keys; a missing and an
    // empty trigger read the same to the user.
    if (!trigger || trigger->isEmpty()) return L(QStringLiteral("Рабочий стол не назначил клавиш"));
    return L(QStringLiteral("Рабочий стол: %@"), *trigger);
}

QString HotkeysModel::holdKeyNote() const {
    if (!services_.waylandSession || !fnHold()) return {};
    return L(QStringLiteral("Рабочий стол не сообщает, пока зажата одна клавиша-модификатор: в окнах "
                            "Wayland-программ она срабатывает, только если рабочий стол передаёт клавиши "
                            "X11-программам."));
}

bool HotkeysModel::canChangeOnDesktop() const { return services_.desktop && services_.desktop->configurable(); }

void HotkeysModel::changeOnDesktop() {
    // Checked again here, since the desktop pointer may be null and the call must then do nothing.
    if (canChangeOnDesktop()) services_.desktop->configure();
}

// Merges requests: however many come before the event loop runs again, one signal follows. With
// the model as the timer's context, a pending call is dropped when the model is destroyed.
void HotkeysModel::refreshSoon() {
    if (refreshScheduled_) return;
    refreshScheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        // Reset before the signal, so a handler that leads back here can schedule another refresh.
        refreshScheduled_ = false;
        Q_EMIT changed();
    });
}

}  // namespace voxtell::settings
