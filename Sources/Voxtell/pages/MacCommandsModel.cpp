/*
 * Turns what the desktop allows into the texts and choices of the commands page, with no widgets
 * involved. card and outcomeLine map a state to what is shown, while groups supplies the example
 * phrases, which shownPhrases translates and rows splits for layout. Apart from the fixed list in
 * groups, nothing is kept between calls.
 */
#include "MacCommandsModel.h"

#include "core/Localizer.h"

#include <array>

namespace voxtell::pages::MacCommandsModel {

// Two independent facts are combined: the keys set ready, symbol, title and detail; the
// accessibility switch sets readingLine and the button. With keys blocked and the switch off, for
// example, the card shows the warning and still offers to turn the switch on.
CommandAccessCard card(const CommandAccess& access) {
    CommandAccessCard card;
    card.ready = access.keysPostable;
    if (card.ready) {
        // The title says it all; the line under it is the switch's.
        card.symbol = QStringLiteral("checkmark.shield.fill");
        card.title = L(QStringLiteral("Команды могут нажимать клавиши"));
    } else {
        // Only a session without an X server (Wayland without XWayland) gets here; no switch
        // or button changes that.
        card.symbol = QStringLiteral("exclamationmark.shield.fill");
        card.title = L(QStringLiteral("Клавиши нажимать нельзя"));
        card.detail = L(QStringLiteral(
            "В этом сеансе нет X-сервера (Wayland без XWayland), поэтому клавиши, музыка и громкость не работают; "
            "открыть программу или сайт можно. Это не исправить ни кнопкой, ни переключателем: войдите в сеанс "
            "X11."));
    }
    if (access.readingOn)
        card.readingLine = *access.readingOn
                               ? L(QStringLiteral("Доступность включена: Voxtell читает поля и текст на экране."))
                               : L(QStringLiteral("Доступность выключена. Командам она не нужна, но без неё не "
                                                  "работают заметки вне текстовых полей и подсказка у курсора."));
    // Holds just for a known off: an empty optional does not equal false, so an unknown state gets
    // the settings button, with primary and action left at their defaults.
    if (access.readingOn == false) {
        card.button = L(QStringLiteral("Включить"));
        card.primary = true;
        card.action = CommandAccessCard::Action::turnOnReading;
    } else {
        card.button = L(QStringLiteral("Открыть настройки"));
    }
    return card;
}

QString outcomeLine(ReadingOutcome outcome, bool readingOn) {
    switch (outcome) {
    case ReadingOutcome::switchedOn:
        return L(
            QStringLiteral("Доступность включена. Программы, открытые раньше, покажут свои поля после перезапуска."));
    // Leaves the switch for the empty string at the end, so no line is shown.
    case ReadingOutcome::settingsOpened: break;
    case ReadingOutcome::nothingOpened:
        // The card says the switch is on: nothing to turn on.
        if (readingOn) return L(QStringLiteral("Настройки открыть не удалось, но доступность уже включена."));
        return L(QStringLiteral(
            "Настройки открыть не удалось. Включите «Специальные возможности» в настройках рабочего стола."));
    }
    return {};
}

// The list is static because the returned span only points into it. Phrases are stored
// untranslated and go through L in shownPhrases.
std::span<const CommandGroup> groups() {
    // Quick commands of the macOS tool have no counterpart here, so they have no group.
    static const std::array<CommandGroup, 4> list{{
        {"Приложения",
         "square.grid.2x2",
         {QStringLiteral("«Открой Telegram»"), QStringLiteral("«Запусти DaVinci Resolve»"),
          QStringLiteral("«Закрой Музыку»")}},
        {"Поиск и сайты",
         "magnifyingglass",
         {QStringLiteral("«Найди в Google рецепт пасты»"), QStringLiteral("«Найди на YouTube обзор Kling»"),
          QStringLiteral("«Открой сайт wikipedia.org»")}},
        {"Музыка и звук",
         "speaker.wave.2",
         {QStringLiteral("«Пауза»"), QStringLiteral("«Дальше»"), QStringLiteral("«Назад»"), QStringLiteral("«Громче»"),
          QStringLiteral("«Тише»"), QStringLiteral("«Выключи звук»")}},
        {"Клавиши",
         "keyboard",
         {QStringLiteral("«Выдели всё»"), QStringLiteral("«Скопируй»"), QStringLiteral("«Вставь»"),
          QStringLiteral("«Сохрани»"), QStringLiteral("«Отмени»"), QStringLiteral("«Новая вкладка»"),
          QStringLiteral("«Скриншот»")}},
    }};
    return list;
}

QStringList shownPhrases(const CommandGroup& group) {
    QStringList out;
    for (const QString& phrase : group.phrases) out << L(phrase);
    return out;
}

QList<QStringList> rows(const QStringList& items) {
    QList<QStringList> out;
    // mid stops at the end of the list, so the seven key phrases give rows of 3, 3 and 1, and an
    // empty list gives none.
    for (qsizetype i = 0; i < items.size(); i += 3) out.append(items.mid(i, 3));
    return out;
}

}  // namespace voxtell::pages::MacCommandsModel
