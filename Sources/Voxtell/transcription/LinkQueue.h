#pragma once

#include "transcription/LinkTranscriber.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <memory>
#include <optional>
#include <vector>

namespace voxtell {

// The list of link jobs the video and files page shows, in the order they were added; kept in
// memory only. Main thread.
class LinkQueue : public QObject {
    Q_OBJECT

public:
    struct Job {
        QUuid id;
        QString url;              // the piece as `links` found it
        LinkTranscriber* worker;  // owned by the queue
    };

    explicit LinkQueue(LinkServices services, QObject* parent = nullptr);
    ~LinkQueue() override;

    const QList<Job>& jobs() const { return jobs_; }

    // Starts a job for every link of the text, except one whose same link is still busy.
    void add(const QString& text, std::optional<QString> language, bool preferAuthorSubs);
    // Drops the finished jobs (idle, done, failed); busy ones keep their order.
    void clearFinished();
    // Cancels the job and drops it.
    void remove(const QUuid& id);

    // The links of a pasted text: pieces between white space and commas, trimmed of quotes and
    // angle brackets, that begin with http:// or https:// or hold a dot and are longer than six
    // characters. Whether a piece is a link the downloader may be given is the job's question.
    static QStringList links(const QString& text);

Q_SIGNALS:
    void jobsChanged();

private:
    LinkServices services_;
    QList<Job> jobs_;
};

}  // namespace voxtell
