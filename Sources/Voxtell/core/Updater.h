#pragma once

#include "core/Http.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <optional>

namespace voxtell {

class Preferences;

// Checks a release feed for a newer version. It never downloads or installs anything:
// updates come from the user's package manager or the release page the feed names.
//
// The feed is a JSON object {"version": "1.4.0", "url": "https://…", "notes": "…"} at the
// address in the preference `updateFeedURL`. Only https is accepted, and plain http only
// on the loopback interface. No address is built in: while none is set (a distribution that
// ships a feed sets it), nothing is offered and the daily check does not run.
class Updater : public QObject {
    Q_OBJECT
public:
    struct Result {
        enum class Kind { upToDate, available, failed };
        Kind kind = Kind::failed;
        QString version;  // the feed's version when one is available
        QUrl page;        // where to get it
        QString notes;
        QString error;
    };

    Updater(Preferences& prefs, QString currentVersion, QObject* parent = nullptr);

    // Background checks start unless some argument (the program path included) begins
    // with "--": the screenshot, self-test and language-override runs stay offline.
    static bool shouldStartFor(const QStringList& arguments);

    // Starts the background checks: one shortly after the start, then one a day.
    void start(int firstDelay_ms = 10'000, int interval_ms = 24 * 3600 * 1000);
    bool started() const { return timer_.isActive() || firstCheckPending_; }

    // Whether a check can be started now (none is running).
    bool canCheck() const { return !reply_; }
    // Whether checks are offered at all: the preference `updateFeedURL` names an address.
    bool offered() const;

    // Checks at once; `finished` reports the result. `userInitiated` is passed through so
    // that only a check the user asked for shows its result when nothing is new. Asked
    // while a check runs, no second one starts: the running one answers the user.
    void check(bool userInitiated);

    static std::optional<QUrl> acceptedFeed(const QString& address);
    static Result parse(const QByteArray& body, const QString& currentVersion);

Q_SIGNALS:
    void canCheckChanged(bool canCheck);
    void finished(const voxtell::Updater::Result& result, bool userInitiated);

private:
    Preferences& prefs_;
    QString currentVersion_;
    NetworkClient network_;
    QPointer<HttpReply> reply_;
    QTimer timer_;
    bool firstCheckPending_ = false;
    bool userAsked_ = false;  // the running check answers the user
};

}  // namespace voxtell
