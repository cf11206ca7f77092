#pragma once

// Histories of the shape a heavy user's takes, for the benches that load one.
#include "core/Records.h"

#include <QTimeZone>

namespace voxtell::bench {

// Short dictations and notes, about 90 characters each.
inline QList<Transcript> makeHistory(int n) {
    QList<Transcript> list;
    list.reserve(n);
    const QDateTime start(QDate(2025, 1, 1), QTime(9, 0), QTimeZone::UTC);
    for (int i = 0; i < n; ++i) {
        Transcript t;
        t.date = start.addSecs(i * 600);
        t.text = QStringLiteral("Запись номер %1: сегодня обсуждаем план релиза и задачи команды на неделю.").arg(i);
        t.duration = 4.5 + i % 7;
        t.source = i % 10 == 0 ? Transcript::Source::note : Transcript::Source::dictation;
        list.append(t);
    }
    return list;
}

// A large real history: dictations of 300 to 600 characters and, every 20th, the transcript of
// a 20-minute file (about 17,000 characters); 10,000 entries make a file of about 25 MB.
inline QList<Transcript> makeRealisticHistory(int n) {
    QList<Transcript> list = makeHistory(n);
    const QString sentence =
        QStringLiteral("Сегодня обсуждаем план релиза, задачи команды и сроки по каждому пункту. ");
    for (int i = 0; i < n; ++i) {
        Transcript& t = list[i];
        const bool file = i % 20 == 0;
        t.source = file ? Transcript::Source::file : t.source;
        if (file) t.title = QStringLiteral("Встреча %1").arg(i);
        const qsizetype length = file ? 17'000 : 300 + (i * 37) % 300;
        t.text.clear();
        while (t.text.size() < length) t.text += sentence;
        t.text.truncate(length);
    }
    return list;
}

}  // namespace voxtell::bench
