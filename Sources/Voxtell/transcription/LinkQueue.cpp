/*
 * Splits pasted text into links and keeps one worker for each link it takes on. A link goes from
 * `links` through `add` into a job whose worker starts at once, and the queue reads the worker's
 * stage afterwards only to tell busy jobs from ended ones. `jobsChanged` reports changes of the
 * list, not of a worker's stage.
 */
#include "transcription/LinkQueue.h"

#include <QRegularExpression>

namespace voxtell {

LinkQueue::LinkQueue(LinkServices services, QObject* parent) : QObject(parent), services_(std::move(services)) {}

LinkQueue::~LinkQueue() = default;  // the workers are children

QStringList LinkQueue::links(const QString& text) {
    // Every Unicode space and line separator (a no-break space, U+3000, U+2028 pasted from a
    // chat or a document) parts two links, as a comma does.
    static const QRegularExpression separators(QStringLiteral("[\\s\\p{Z},]+"),
                                               QRegularExpression::UseUnicodePropertiesOption);
    auto trimmable = [](QChar c) {
        return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('<') || c == QLatin1Char('>') ||
               c == QLatin1Char('"') || c == QLatin1Char('\'');
    };
    QStringList found;
    for (const QString& raw : text.split(separators, Qt::SkipEmptyParts)) {
        // A piece made up of quotes and brackets alone shrinks to nothing here and then fails the
        // test below.
        qsizetype a = 0, b = raw.size();
        while (a < b && trimmable(raw[a])) ++a;
        while (b > a && trimmable(raw[b - 1])) --b;
        const QString piece = raw.mid(a, b - a);
        // Without a scheme seven characters are the least: "talk.md" passes, "a.mp4" does not.
        if (piece.startsWith(QLatin1StringView("http://")) || piece.startsWith(QLatin1StringView("https://")) ||
            (piece.contains(QLatin1Char('.')) && piece.size() > 6))
            found << piece;
    }
    return found;
}

void LinkQueue::add(const QString& text, std::optional<QString> language, bool preferAuthorSubs) {
    const QStringList found = links(text);
    if (found.isEmpty()) return;
    for (const QString& link : found) {
        // Only a busy job blocks its link, so a finished or failed one may be added again as a new
        // entry.
        const bool running = std::any_of(jobs_.cbegin(), jobs_.cend(),
                                         [&](const Job& job) { return job.url == link && job.worker->stage().busy(); });
        if (running) continue;
        auto* worker = new LinkTranscriber(services_, this);
        jobs_.append(Job{QUuid::createUuid(), link, worker});
        worker->start(link, language, preferAuthorSubs);
    }
    Q_EMIT jobsChanged();
}

void LinkQueue::clearFinished() {
    QList<Job> keep;
    for (const Job& job : std::as_const(jobs_)) {
        if (job.worker->stage().busy()) {
            keep << job;
        } else {
            // Deferred, so that a call made from inside a worker's own signal can return before
            // the object goes.
            job.worker->deleteLater();
        }
    }
    if (keep.size() == jobs_.size()) return;
    jobs_ = std::move(keep);
    Q_EMIT jobsChanged();
}

void LinkQueue::remove(const QUuid& id) {
    for (qsizetype i = 0; i < jobs_.size(); ++i) {
        if (jobs_[i].id != id) continue;
        LinkTranscriber* worker = jobs_[i].worker;
        // Cancelled first, which ends its program and takes a waiting job out of the gate's line.
        worker->cancel();
        worker->deleteLater();
        jobs_.removeAt(i);
        Q_EMIT jobsChanged();
        return;
    }
}

}  // namespace voxtell
