#pragma once

#include "transcription/FileQueue.h"
#include "transcription/LinkQueue.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <chrono>
#include <functional>
#include <optional>

namespace voxtell {
class Clipboard;
class Preferences;
}  // namespace voxtell

namespace voxtell::pages {

class StatusFeed;

// The speech language both sections hand their jobs: the shared preference `language`
// ("ru" when neither stored nor registered); automatic or unknown means none.
std::optional<QString> jobLanguage(const Preferences& prefs);
QString languageChoice(const Preferences& prefs);

// True when a speech model (Whisper or the Russian one) is ready, as the status feed has it.
bool speechReady(const StatusFeed& status);

// The link half of the video and files page: the link field, the options and the list of
// link jobs, over the application's link queue. Main thread.
class LinkSectionModel : public QObject {
    Q_OBJECT
public:
    LinkSectionModel(LinkQueue& queue, Preferences& prefs, const StatusFeed& status, Clipboard& clipboard,
                     QObject* parent = nullptr);

    LinkQueue& queue() const { return queue_; }
    const QString& url() const { return url_; }
    void setUrl(const QString& text);
    // "Расшифровать", or with the number of links once there are two or more.
    QString addTitle() const;
    bool canStart() const;
    bool ready() const { return speechReady(status_); }
    // Hands the whole field to the queue and empties it; a field with no link in it stays,
    // with the refusal shown under it until the text changes.
    void start();
    std::optional<QString> refusal() const;
    // The clipboard's text, trimmed, replaces the field; nothing when it holds no text.
    void paste();

    QString language() const { return languageChoice(prefs_); }
    void setLanguage(const QString& code);
    bool preferAuthorSubs() const;
    void setPreferAuthorSubs(bool on);

    // Some job is finished (cancelled, done or failed).
    bool showsClearFinished() const;
    void clearFinished() { queue_.clearFinished(); }
    // A card is open when the user opened it or when it belongs to the only job.
    bool expanded(const QUuid& id) const;
    void toggle(const QUuid& id);
    void remove(const QUuid& id) { queue_.remove(id); }

Q_SIGNALS:
    // The field, the options, the list or a job's stage changed.
    void changed();

private:
    void follow();

    LinkQueue& queue_;
    Preferences& prefs_;
    const StatusFeed& status_;
    bool refused_ = false;
    Clipboard& clipboard_;
    QString url_;
    std::optional<QUuid> expanded_;
};

// What the file section asks the desktop for.
struct FileDesk {
    // The chooser: files, or one folder (a dialog picks one or the other); empty when cancelled.
    std::function<QStringList()> chooseFiles;
    std::function<QStringList()> chooseFolder;
    // Shows the files in the file manager; `shown` (when given) hears whether anything did.
    std::function<void(const QStringList& paths, std::function<void(bool shown)> shown)> reveal;
    std::chrono::milliseconds noticeFor{4000};
};

// The file half of the video and files page: the drop zone and chooser, the options, and the
// file queue's jobs. Main thread.
class FileSectionModel : public QObject {
    Q_OBJECT
public:
    FileSectionModel(FileQueue& queue, Preferences& prefs, const StatusFeed& status, FileDesk desk,
                     QObject* parent = nullptr);

    FileQueue& queue() const { return queue_; }
    bool ready() const { return speechReady(status_); }
    const std::optional<QString>& notice() const { return notice_; }

    // The local files among dropped addresses; anything else is left out.
    static QStringList localPaths(const QList<QUrl>& urls);
    void chooseFiles();
    void chooseFolder();
    // Queues the files and folders with the section's language and saving choice.
    void enqueue(const QStringList& paths);

    QString language() const { return languageChoice(prefs_); }
    void setLanguage(const QString& code);
    bool saveNext() const;
    void setSaveNext(bool on);

    // "Готово N из M".
    QString progressLine() const;
    bool showsCancelAll() const { return queue_.pending() > 0; }
    bool showsClearFinished() const;
    bool expanded(const QUuid& id) const { return expanded_ == id; }
    const std::optional<QUuid>& expandedID() const { return expanded_; }
    void toggle(const QUuid& id);
    void remove(const QUuid& id) { queue_.remove(id); }
    // Shows the job's .srt and .txt in the file manager. Where nothing shows them, the job's
    // note says so, with their folder, until a later try shows them.
    void reveal(const FileJob& job);
    QString note(const QUuid& id) const { return notes_.value(id); }

Q_SIGNALS:
    void changed();
    void noteChanged(const QUuid& id);

private:
    void setNotice(std::optional<QString> notice);

    FileQueue& queue_;
    Preferences& prefs_;
    const StatusFeed& status_;
    FileDesk desk_;
    std::optional<QString> notice_;
    std::optional<QUuid> expanded_;
    QHash<QUuid, QString> notes_;
};

}  // namespace voxtell::pages
