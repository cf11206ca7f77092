/*
 * Decides what the first-run window says and offers, from status values passed in as arguments.
 * ModelsStep turns the state of each model into a row state, a tag and a detail text; the Russian
 * and AI rows add their own cases and then hand over to the speech row's rules. Wizard turns one
 * WizardInputs into the states, titles and hints of the four steps, with shared tests for the
 * microphone and the keys so that the steps and the end button agree. Nothing is remembered
 * between calls, so the caller asks again whenever a status changes.
 */
#include "OnboardingModel.h"

#include "core/Localizer.h"
#include "pages/HomeModel.h"

#include <cmath>

namespace voxtell::pages {

namespace ModelsStep {
namespace {

// The text stays empty here: the row works out the percentage from the fraction itself.
RowState progress(double fraction) { return {RowState::Kind::progress, fraction, {}}; }
RowState busy(const QString& text) { return {RowState::Kind::busy, 0, text}; }
RowState of(RowState::Kind kind) { return {kind, 0, {}}; }

}  // namespace

RowState speech(const ModelStatus& status) {
    if (status.isDownloading()) return progress(status.fraction());
    // The failure message travels in `text`, and ModelRow::showDetail puts it in place of the
    // row's usual detail.
    if (status.isFailed()) return {.kind = RowState::Kind::failed, .text = Lagain(status.message())};
    if (status.isLoading()) return busy(L(QStringLiteral("Подготовка…")));
    if (status.isReady()) return of(RowState::Kind::done);
    // A model that is not downloaded ends up here and shows nothing on the right: its download
    // button sits on the disk line under the rows.
    return of(RowState::Kind::idle);
}

RowState russian(const ModelStatus& status) {
    // Only this case differs from the speech row. This row has no button before its download
    // starts, so it says that it is queued.
    if (status.isNotDownloaded()) return busy(L(QStringLiteral("В очереди")));
    return speech(status);
}

namespace {
// The row state, the tick and the tag of the AI row all rest on this test, so they cannot
// contradict one another. It turns false once the speech model is ready; a module still not
// downloaded is then offered by hand until its own status moves.
bool toFollow(const ModelStatus& status, const ModelStatus& speechModel, bool follows) {
    return follows && status.isNotDownloaded() && !speechModel.isReady();
}
}  // namespace

RowState ai(const ModelStatus& status, const ModelStatus& speechModel, bool follows) {
    // Any state of its own, a failure included, outranks what the speech model is doing.
    if (!status.isNotDownloaded()) return speech(status);
    if (!toFollow(status, speechModel, follows)) return of(RowState::Kind::offer);
    // toFollow has already ruled out a ready speech model, so what passes this line is one that
    // failed or is not downloaded.
    if (speechModel.isDownloading() || speechModel.isLoading()) return busy(L(QStringLiteral("В очереди")));
    return {RowState::Kind::waiting, 0, L(QStringLiteral("Ждёт модель распознавания"))};
}

bool russianShown(const QString& speechLanguage, bool russianEnabled) {
    // The language is compared by its code, so any value other than "ru" hides the row even with
    // the Russian model switched on.
    return russianEnabled && speechLanguage == QLatin1String("ru");
}

// A failed download is not ticked: nothing is coming.
bool aiChecked(const ModelStatus& status, const ModelStatus& speechModel, bool follows) {
    return status.isDownloading() || status.isLoading() || status.isReady() || toFollow(status, speechModel, follows);
}

QString aiTag(const ModelStatus& status, const ModelStatus& speechModel, bool follows) {
    return toFollow(status, speechModel, follows) ? L(QStringLiteral("скачается следом"))
                                                  : L(QStringLiteral("по желанию"));
}

QString speechDetail(const QString& modelID, std::optional<qint64> bytesInPlace, const QLocale& locale) {
    const QString key = QStringLiteral("%@ · превращает голос в текст");
    // This tests whether a size is present, not its value: 0 bytes in place still give "0 байт ·
    // …" and not the catalog's size.
    if (bytesInPlace) return L(key, byteCount(*bytesInPlace, locale));
    // The catalog's size is itself a key, so it is translated before it goes into the outer text.
    // An id the catalog does not hold falls through to the text without a size.
    for (const ModelOption& option : ModelOption::catalog())
        if (option.id == modelID) return L(key, L(option.sizeKey));
    return L(QStringLiteral("Превращает голос в текст"));
}

QString subtitle(const ModelStatus& speech) {
    if (speech.isReady())
        return L(QStringLiteral("Модель распознавания на месте: дальше всё работает без интернета."));
    if (speech.isFailed())
        return L(QStringLiteral("Модель распознавания не скачалась. Когда будет интернет, нажмите «Повторить»: "
                                "модель скачивается один раз, дальше всё работает без интернета."));
    if (speech.isDownloading() || speech.isLoading())
        return L(QStringLiteral("Voxtell работает прямо на вашем компьютере. Модели уже скачиваются — это "
                                "один раз, дальше всё работает без интернета."));
    return L(QStringLiteral("Voxtell работает прямо на вашем компьютере. Модели скачиваются один раз, дальше всё "
                            "работает без интернета."));
}

QString byteCount(qint64 bytes, const QLocale& locale) {
    if (bytes < 0) bytes = 0;
    if (bytes < 1000) return L(QStringLiteral("%@ байт"), locale.toString(bytes));
    // Kilobytes whole, megabytes to one decimal, larger units to two, as file sizes are shown.
    struct Unit {
        double size;
        QString key;
        int decimals;
    };
    // The table is built once and holds keys, not translated texts. The translation happens in the
    // return below, so it follows the language in force at each call.
    static const Unit units[] = {{1e3, QStringLiteral("%@ КБ"), 0},
                                 {1e6, QStringLiteral("%@ МБ"), 1},
                                 {1e9, QStringLiteral("%@ ГБ"), 2},
                                 {1e12, QStringLiteral("%@ ТБ"), 2}};
    const Unit* unit = &units[0];
    // The sizes ascend, so the last match is the largest unit that fits. For 2 400 000 bytes both
    // 1e3 and 1e6 match, the second stays, and 2.4 is printed with one decimal.
    for (const Unit& u : units)
        if (double(bytes) >= u.size) unit = &u;
    QString number = locale.toString(double(bytes) / unit->size, 'f', unit->decimals);
    // Zeros go only while the decimal point is still there, which protects the whole part: "120,0"
    // becomes "120,", the loop stops, and dropping the point leaves "120", not "12".
    if (unit->decimals > 0) {
        // "2,40" reads "2,4"; "3,00" reads "3".
        const QString point = locale.decimalPoint();
        while (number.endsWith(QLatin1Char('0')) && number.contains(point)) number.chop(1);
        if (number.endsWith(point)) number.chop(point.size());
    }
    return L(unit->key, number);
}

QString diskText(qint64 bytesFree, const QLocale& locale, bool downloading) {
    const QString free = byteCount(bytesFree, locale);
    if (!downloading) return L(QStringLiteral("Свободно на диске: %@."), free);
    return L(QStringLiteral("Свободно на диске: %@. Пока модель качается, проверьте шаги ниже."), free);
}

}  // namespace ModelsStep

namespace Wizard {
namespace {
bool micFound(const WizardInputs& in) { return in.microphone.state == MicrophoneCheck::State::found; }
// A granted route still counts as a consent route, so the step keeps its title after the user
// agrees. A route added to KeyRoute would count as one too unless it is excluded here.
bool consentRoute(KeyRoute route) { return route != KeyRoute::x11 && route != KeyRoute::xwayland; }
// Keys reach other windows: with the desktop's consent given where it asks for one.
bool keysReady(const WizardInputs& in) {
    // On a consent route keysPostable is ignored: while the desktop is asking, the keys are not
    // ready even if it is true. On the other two routes it alone decides.
    return consentRoute(in.keyRoute) ? in.keyRoute == KeyRoute::granted : in.keysPostable;
}
}  // namespace

// The pair is {done, active}. This step and the microphone's are active whenever they are not
// done, so neither is ever dimmed and both can be worked on at once.
StepState models(const WizardInputs& in) { return {in.speech.isReady(), !in.speech.isReady()}; }

StepState microphone(const WizardInputs& in) { return {micFound(in), !micFound(in)}; }

// Done does not depend on the microphone, but active does: without a microphone an unfinished step
// 3 is dimmed, while a finished one keeps its tick.
StepState keys(const WizardInputs& in) { return {keysReady(in), micFound(in) && !keysReady(in)}; }

StepState tryIt(const WizardInputs& in) {
    // Any entry added since the window was made finishes the step: with a startCount of 5, a
    // historyCount of 6 is enough. The other steps need not be done for that.
    const bool done = in.historyCount > in.startCount;
    return {done, micFound(in) && keysReady(in) && in.speech.isReady() && !done};
}

// Step 4 is left out on purpose of the count: the end button reads "Готово" as soon as dictation
// can work, whether or not a phrase was tried.
bool allDone(const WizardInputs& in) { return micFound(in) && keysReady(in) && in.speech.isReady(); }

QString keysTitle(KeyRoute route) {
    return consentRoute(route) ? L(QStringLiteral("Управление компьютером")) : L(QStringLiteral("Вставка текста"));
}

// What the user does next, once: press "Разрешить" while it shows, answer the desktop while its
// dialog is up; with the consent given there is nothing left to do.
QString keysSubtitle(KeyRoute route) {
    switch (route) {
    case KeyRoute::notAsked:
    case KeyRoute::refused:
        return L(QStringLiteral(
            "Чтобы вставлять текст туда, где стоит курсор. Нажмите «Разрешить» и подтвердите в окне рабочего стола."));
    case KeyRoute::asking:
        return L(QStringLiteral("Чтобы вставлять текст туда, где стоит курсор. Ответьте в окне рабочего стола."));
    case KeyRoute::x11:
    case KeyRoute::xwayland:
    case KeyRoute::granted: break;
    }
    return L(QStringLiteral("Voxtell вставляет текст туда, где стоит курсор, нажимая клавиши за вас."));
}

// A refusal keeps the button so the user can ask again; while the desktop's dialog is up a second
// request is not offered.
bool keysAskButton(KeyRoute route) { return route == KeyRoute::notAsked || route == KeyRoute::refused; }

QString microphoneSubtitle(const MicrophoneCheck& check) {
    switch (check.state) {
    case MicrophoneCheck::State::found:
        return L(QStringLiteral("Voxtell записывает с «%@». Запись не покидает этот компьютер."), check.name);
    case MicrophoneCheck::State::noSource:
        return L(
            QStringLiteral("Звуковой сервер не нашёл ни одного микрофона. Подключите микрофон или выберите его в "
                           "настройках звука."));
    case MicrophoneCheck::State::noServer:
        return L(
            QStringLiteral("Звуковой сервер (PulseAudio или PipeWire) не отвечает. Запустите его или войдите в "
                           "систему заново."));
    case MicrophoneCheck::State::unknown: break;
    }
    return L(QStringLiteral("Проверяю, какой микрофон откроет Voxtell…"));
}

bool microphoneRetry(const MicrophoneCheck& check) {
    return check.state == MicrophoneCheck::State::noSource || check.state == MicrophoneCheck::State::noServer;
}

QString tryItSubtitle(bool done) {
    return done ? L(QStringLiteral("Отлично, всё работает!"))
                : L(QStringLiteral(
                      "Поставьте курсор в любое поле, нажмите сочетание, скажите фразу и нажмите его ещё раз."));
}

HintLine keysLine(bool keysPostable, KeyRoute route) {
    // X11, and XWayland without postable keys, leave the switch for the plain answer below, which
    // depends on keysPostable. The consent routes return inside the switch and do not look at it.
    switch (route) {
    case KeyRoute::x11: break;
    case KeyRoute::xwayland:
        if (!keysPostable) break;
        return {true, L(QStringLiteral("Клавиши: при первой вставке рабочий стол может спросить, можно ли Voxtell "
                                       "управлять вводом. Разрешите: до ответа текст не вставится."))};
    case KeyRoute::granted:
        return {true, L(QStringLiteral("Клавиши: Voxtell нажимает их за вас с разрешения рабочего стола."))};
    case KeyRoute::notAsked:
    case KeyRoute::asking:
    case KeyRoute::refused: return {false, Home::consentDetail(route)};
    }
    if (keysPostable) return {true, L(QStringLiteral("Клавиши: Voxtell нажимает их за вас (X11, XTest)."))};
    return {false, L(QStringLiteral("Клавиши: в этом сеансе нет X11, поэтому текст будет только копироваться в буфер. "
                                    "Кнопкой это не исправить: войдите в сеанс X11 или Wayland с XWayland."))};
}

HintLine readingLine(std::optional<bool> on, SwitchOutcome outcome) {
    // The outcome of the button comes before the measured state: after switchedOn the advice to
    // restart programs shows even if `on` still holds the old answer. Only `asking` and `none` go
    // on to `on`.
    switch (outcome) {
    case SwitchOutcome::switchedOn:
        return {true, L(QStringLiteral("Чтение полей включено. Программы, открытые раньше, нужно перезапустить, чтобы "
                                       "Voxtell видел их поля."))};
    case SwitchOutcome::settingsOpened:
        return {false, L(QStringLiteral("Отсюда включить не удалось. Открыты настройки специальных возможностей: "
                                        "включите их там и перезапустите программы."))};
    case SwitchOutcome::howTo:
        return {false, L(QStringLiteral("Отсюда включить не удалось. Включите специальные возможности (вспомогательные "
                                        "технологии) в настройках рабочего стола и перезапустите программы."))};
    case SwitchOutcome::asking:
    case SwitchOutcome::none: break;
    }
    if (!on) return {false, L(QStringLiteral("Чтение полей: проверяю…"))};
    if (*on) return {true, L(QStringLiteral("Чтение полей: специальные возможности включены."))};
    // The third field is the button. It is offered only before the first press; while the request
    // runs the text stays and the button goes.
    return {false,
            L(QStringLiteral("Чтение полей: специальные возможности выключены. Они нужны, чтобы сохранять заметку, "
                             "когда поле не выбрано, и показывать текст у курсора.")),
            outcome == SwitchOutcome::none};
}

bool hintShown(bool keysPostable, std::optional<bool> readingOn, SwitchOutcome outcome, KeyRoute route) {
    // An empty readingOn is not equal to false, so a check still under way does not bring the hint
    // up by itself. XWayland shows it even when all is well, because its keys line warns of the
    // desktop's question.
    return !keysPostable || readingOn == false || outcome != SwitchOutcome::none ||
           (route != KeyRoute::x11 && route != KeyRoute::granted);
}

}  // namespace Wizard

}  // namespace voxtell::pages
