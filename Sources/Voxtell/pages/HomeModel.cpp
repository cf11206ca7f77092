/*
 * Turns a snapshot of the app's state into what the home page shows: the headline, the meaning of
 * a microphone press, the ring's size and the list of status cards. Nothing is kept between calls,
 * so the page has to ask again after a change. banners() walks its inputs from top to bottom and
 * appends cards, and the order of its blocks is the order on the page. It takes the digits of
 * download titles from percent() and the wording of the consent card from consentDetail().
 */
#include "HomeModel.h"

#include "core/Localizer.h"

#include <algorithm>
#include <cmath>

namespace voxtell::pages {

namespace Home {

QString headline(DictationPhase phase, const ModelStatus& speech, const ModelStatus& russian,
                 bool cloudRecognition) {
    // A running dictation wins over the state of the models: while recording or transcribing, the
    // headline names that phase even if no model is ready. Only idle goes on to the readiness
    // test.
    switch (phase) {
    case DictationPhase::recording: return L(QStringLiteral("Слушаю…"));
    case DictationPhase::transcribing: return L(QStringLiteral("Распознаю…"));
    case DictationPhase::idle: break;
    }
    // One working recogniser is enough. With the speech model missing but the Russian one ready,
    // or with cloud recognition alone, the headline still says ready.
    if (!speech.isReady() && !russian.isReady() && !cloudRecognition)
        return L(QStringLiteral("Диктовка ждёт модель распознавания"));
    return L(QStringLiteral("Готов к диктовке"));
}

Press press(DictationPhase phase) {
    switch (phase) {
    case DictationPhase::idle: return Press::begin;
    case DictationPhase::recording: return Press::finish;
    // A press while the last recording is being recognised is dropped, so it neither starts a
    // second recording nor finishes one twice.
    case DictationPhase::transcribing: break;
    }
    return Press::nothing;
}

QString micTooltip(DictationPhase phase) {
    return phase == DictationPhase::recording ? L(QStringLiteral("Остановить")) : L(QStringLiteral("Начать диктовку"));
}

// Linear in the level: 0.5 gives 145. The level is not clamped here, and BigMic draws the ring
// inside a fixed 180 by 180 widget, so a level well above 1 would be cut off at its edges.
double ringDiameter(float level) { return 120.0 + 50.0 * double(level); }

QString percent(double fraction) {
    // The finite test has to come first: std::clamp passes NaN through, and converting NaN to an
    // integer is undefined. Infinity also gives 0, not 100. Finite values outside the range are
    // pulled in: -0.1 becomes 0 and 1.7 becomes 100.
    const double value = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) * 100.0 : 0.0;
    // Cutting instead of rounding keeps "100" for a finished download: 0.999 gives 99.
    return QString::number(qint64(std::trunc(value)));
}

}  // namespace Home

QList<Banner> banners(const BannerInputs& in) {
    // The blocks below don't look at each other's result, so several cards can stand together.
    // Within the speech model's chain the branches exclude one another, so it gives at most one
    // card, and none for a state it doesn't test. Designated initialisers must follow the order of
    // Banner's fields; those left out keep their defaults, such as the accent tint and no action.
    QList<Banner> out;
    using Tint = Banner::Tint;
    using Action = Banner::Action;

    // The speech model.
    if (in.speech.isDownloading()) {
        // The fraction is used twice: as digits in the title (0.427 reads 42) and as the raw value
        // for the bar. Both change during a download, while icon, tint and action stay the same.
        out << Banner{
            .icon = QStringLiteral("arrow.down.circle"),
            .title = L(QStringLiteral("Скачиваю модель распознавания… %@%%"), Home::percent(in.speech.fraction())),
            .detail = L(QStringLiteral("Это нужно один раз. Дальше всё работает без интернета.")),
            .progress = in.speech.fraction()};
    } else if (in.speech.isFailed()) {
        out << Banner{.icon = QStringLiteral("exclamationmark.triangle"),
                      .title = L(QStringLiteral("Модель не загрузилась")),
                      .detail = Lagain(in.speech.message()),
                      .tint = Tint::danger,
                      .action = Action::loadModel,
                      .actionTitle = L(QStringLiteral("Повторить"))};
    } else if (in.speech.isNotDownloaded()) {
        // The same action as after a failure, but with the accent button: without this model the
        // app may have nothing to recognise speech with.
        out << Banner{
            .icon = QStringLiteral("arrow.down.circle"),
            .title = L(QStringLiteral("Скачайте модель распознавания речи")),
            .detail = L(QStringLiteral("≈1,5 ГБ, один раз. Без неё Voxtell не сможет превращать голос в текст.")),
            .action = Action::loadModel,
            .actionTitle = L(QStringLiteral("Скачать")),
            .accentButton = true};
    } else if (in.speech.isLoading()) {
        out << Banner{.icon = QStringLiteral("cpu"),
                      .title = L(QStringLiteral("Загружаю модель в память…")),
                      .detail = L(QStringLiteral("При первом запуске это может занять минуту-две."))};
    }

    // The optional downloads show only while they run.
    if (in.russian.isDownloading())
        out << Banner{
            .icon = QStringLiteral("character.book.closed"),
            .title = L(QStringLiteral("Скачиваю русскую модель GigaAM… %@%%"), Home::percent(in.russian.fraction())),
            .detail = L(QStringLiteral("Для русской речи она точнее и быстрее. Пока качается, работает Whisper.")),
            .progress = in.russian.fraction()};
    // A failed or absent AI module gives no card here, unlike the speech model; the same holds for
    // the Russian model above.
    if (in.ai.isDownloading())
        out << Banner{.icon = QStringLiteral("sparkles"),
                      .title = L(QStringLiteral("Скачиваю ИИ-модуль… %@%%"), Home::percent(in.ai.fraction())),
                      .detail = L(QStringLiteral("Выжимки встреч, перевод и правка голосом заработают, когда загрузка "
                                                 "закончится. Диктовать уже можно.")),
                      .progress = in.ai.fraction()};

    // The microphone: the source the recorder opens is missing, or the server is silent.
    using Mic = MicrophoneCheck::State;
    if (in.microphone.state == Mic::noSource || in.microphone.state == Mic::noServer) {
        // Both states share icon, tint and button; only the two texts depend on which one it is.
        const bool noServer = in.microphone.state == Mic::noServer;
        Banner b{.icon = QStringLiteral("mic.slash"),
                 .title = noServer ? L(QStringLiteral("Звуковой сервер не отвечает"))
                                   : L(QStringLiteral("Микрофон не найден")),
                 .detail = noServer ? L(QStringLiteral("Voxtell записывает звук через PulseAudio или PipeWire. "
                                                       "Запустите звуковой сервер или войдите в систему заново."))
                                    : L(QStringLiteral("Подключите микрофон или выберите другой в настройках звука.")),
                 .tint = Tint::danger};
        // Without a program to open, the card stays as plain advice with no button.
        if (in.soundSettings) {
            b.action = Action::openSoundSettings;
            b.actionTitle = L(QStringLiteral("Открыть"));
        }
        out << b;
    }

    // Keys cannot be posted: pasted text stays on the clipboard.
    switch (in.keyRoute) {
    case KeyRoute::x11:
        // keysPostable counts on this route only; the consent routes below decide by the route
        // alone.
        if (!in.keysPostable)
            out << Banner{.icon = QStringLiteral("keyboard"),
                          .title = L(QStringLiteral("Автоматическая вставка недоступна")),
                          .detail = L(QStringLiteral("В этом сеансе нет X11, и Voxtell не может нажимать клавиши за "
                                                     "вас: текст будет только копироваться в буфер. Войдите в сеанс "
                                                     "X11 или Wayland с XWayland.")),
                          .tint = Tint::orange};
        break;
    case KeyRoute::notAsked:
    case KeyRoute::asking:
    case KeyRoute::refused: {
        Banner b{.icon = QStringLiteral("keyboard"),
                 .title = L(QStringLiteral("Разрешите автоматическую вставку")),
                 .detail = Home::consentDetail(in.keyRoute),
                 .tint = Tint::orange};
        // While the desktop's own question is open there is no button, so the request can't be
        // sent a second time from here. After a refusal the button returns.
        if (in.keyRoute != KeyRoute::asking) {
            b.action = Action::askKeyConsent;
            b.actionTitle = L(QStringLiteral("Разрешить"));
        }
        out << b;
        break;
    }
    // Keys can be posted on these routes, so there is nothing to tell. The switch has no default,
    // which lets compilers warn when a new route is not handled.
    case KeyRoute::xwayland:
    case KeyRoute::granted: break;
    }

    for (const FailedWrite& file : in.unsaved)
        out << Banner{.icon = QStringLiteral("exclamationmark.triangle"),
                      .title = L(QStringLiteral("Не удалось сохранить %@"), file.fileName()),
                      .detail = L(QStringLiteral("Причина: %@. Изменения пока только в памяти: Voxtell сохранит их "
                                                 "сам, как только это станет возможно. Если выйти раньше, они пропадут."),
                                  FailedWrites::reason(file)),
                      .tint = Tint::danger};

    // The error text is the title and there is no detail, so BannerCard hides the second line.
    // Having no actionTitle is fine: dismissError gets an icon button.
    if (in.lastError)
        out << Banner{.icon = QStringLiteral("info.circle"),
                      .title = Lagain(*in.lastError),
                      .tint = Tint::orange,
                      .action = Action::dismissError};
    return out;
}

namespace Home {

QString consentDetail(KeyRoute route) {
    switch (route) {
    case KeyRoute::notAsked:
        return L(QStringLiteral("Рабочий стол спросит, можно ли Voxtell нажимать клавиши за вас. Без этого текст будет "
                                "только копироваться в буфер."));
    case KeyRoute::asking: return L(QStringLiteral("Ответьте в окне рабочего стола."));
    case KeyRoute::refused:
        return L(QStringLiteral("Рабочий стол не разрешил Voxtell нажимать клавиши за вас, поэтому текст только "
                                "копируется в буфер. Нажмите «Разрешить», чтобы спросить снова."));
    case KeyRoute::x11:
    case KeyRoute::xwayland:
    case KeyRoute::granted: break;
    }
    // Routes without an open question of consent get an empty string; banners() doesn't call this
    // for them.
    return {};
}

}  // namespace Home

}  // namespace voxtell::pages
