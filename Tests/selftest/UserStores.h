#pragma once

// The user's store files that a self-test must leave alone: one record in each of the four
// lists and a meeting cut short (which the program resumes when it starts normally), written
// as the program writes them and dated long ago, so that a file written again shows even when
// its bytes are the same.
#include "core/Records.h"
#include "meetings/Meeting.h"
#include "support/TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringList>
#include <QTimeZone>

namespace voxtell::test {

class UserStores {
public:
    explicit UserStores(QString dataFolder) : folder_(std::move(dataFolder)) {
        QDir().mkpath(folder_);
        Replacement pair;
        pair.from = QStringLiteral("воксел");
        pair.to = QStringLiteral("Voxtell");
        AppRule rule;
        rule.bundleID = QStringLiteral("org.telegram.desktop");
        rule.name = QStringLiteral("Telegram");
        rule.lowercaseStart = true;
        Snippet snippet;
        snippet.trigger = QStringLiteral("моя почта");
        snippet.text = QStringLiteral("me@example.org");
        Transcript entry;
        entry.text = QStringLiteral("Первая диктовка.");
        Meeting meeting;
        meeting.title = QStringLiteral("Созвон");
        meeting.status = Meeting::Status::transcribing;
        plant(QStringLiteral("dictionary.json"), encodeList(QList<Replacement>{pair}));
        plant(QStringLiteral("app-rules.json"), encodeList(QList<AppRule>{rule}));
        plant(QStringLiteral("snippets.json"), encodeList(QList<Snippet>{snippet}));
        plant(QStringLiteral("history.json"), encodeList(QList<Transcript>{entry}));
        plant(QStringLiteral("meetings.json"), MeetingsFile::encode({meeting}));
    }

    // The files written since they were planted, each with what changed.
    QStringList written() const {
        QStringList found;
        for (auto it = planted_.cbegin(); it != planted_.cend(); ++it) {
            const QString path = folder_ + QLatin1Char('/') + it.key();
            if (readFile(path) != it.value()) found << it.key() + QStringLiteral(" (other bytes)");
            if (QFileInfo(path).lastModified(QTimeZone::UTC) != longAgo())
                found << it.key() + QStringLiteral(" (written)");
        }
        found.sort();
        return found;
    }

private:
    static QDateTime longAgo() { return QDateTime(QDate(2020, 1, 1), QTime(12, 0), QTimeZone::UTC); }

    void plant(const QString& name, const QByteArray& bytes) {
        const QString path = folder_ + QLatin1Char('/') + name;
        writeFile(path, bytes);
        QFile file(path);
        if (file.open(QIODevice::ReadWrite)) file.setFileTime(longAgo(), QFileDevice::FileModificationTime);
        planted_.insert(name, bytes);
    }

    QString folder_;
    QHash<QString, QByteArray> planted_;
};

}  // namespace voxtell::test
