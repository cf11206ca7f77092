#pragma once

// The spoken media commands as the end-to-end tests say them, with the key each must press, how
// often, and the notice that says it did.
#include <QtGlobal>

namespace voxtell::test {

struct MediaCommand {
    const char* said;
    quint32 keysym;
    int times;
    const char* notice;
};

inline constexpr MediaCommand kMediaCommands[] = {
    {"Громче", 0x1008ff13, 2, "Громче"},
    {"Тише", 0x1008ff11, 2, "Тише"},
    {"Выключи звук", 0x1008ff12, 1, "Звук переключён"},
    {"Пауза", 0x1008ff14, 1, "Пауза / воспроизведение"},
    {"Дальше", 0x1008ff17, 1, "Следующий трек"},
    {"Назад", 0x1008ff16, 1, "Предыдущий трек"},
};

}  // namespace voxtell::test
