// Media pause against MPRIS players on a private session bus: each fake player is a
// separate bus connection served by its own thread, as real players are separate processes.
#include "dictation/MediaPause.h"
#include "platform/MprisPlayers.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

using namespace voxtell;

// Offers the part of the MPRIS player interface that these tests use. The class info sets the
// D-Bus interface name, without which callers would not find the methods under the standard one.
class FakePlayer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
public:
    explicit FakePlayer(QString status) : status_(std::move(status)) {}
    QString playbackStatus() const { return status_; }
    // Atomic because calls from the bus count on the player's thread while the test reads on its
    // own.
    std::atomic<int> pauses{0};
    std::atomic<int> plays{0};

public Q_SLOTS:
    // Only slots marked scriptable are exported by the registration flags used below.
    Q_SCRIPTABLE void Pause() {
        ++pauses;
        status_ = QStringLiteral("Paused");
    }
    Q_SCRIPTABLE void Play() {
        ++plays;
        status_ = QStringLiteral("Playing");
    }

private:
    QString status_;
};

namespace {

// One player on its own connection and thread.
struct PlayerHost {
    // The thread must be running before the blocking call, which waits for its event loop.
    // Blocking also keeps the captured locals alive while the lambda uses them.
    PlayerHost(const QString& name, const QString& status) : name(name) {
        thread.start();
        player = std::make_unique<FakePlayer>(status);
        player->moveToThread(&thread);
        bool ok = false;
        QMetaObject::invokeMethod(
            player.get(),
            [&] {
                // The name also identifies the connection within the process, so each host needs
                // its own.
                QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
                // The object is registered before the service name, so a client that sees the name
                // can already reach the player.
                ok =
                    bus.registerObject(QStringLiteral("/org/mpris/MediaPlayer2"), player.get(),
                                       QDBusConnection::ExportScriptableSlots | QDBusConnection::ExportAllProperties) &&
                    bus.registerService(QStringLiteral("org.mpris.MediaPlayer2.") + name);
            },
            Qt::BlockingQueuedConnection);
        EXPECT_TRUE(ok) << name.toStdString();
    }
    // The connection is closed on the player's thread, and the thread has ended before the members
    // are destroyed. Destroying a running QThread would abort the program.
    ~PlayerHost() {
        QMetaObject::invokeMethod(
            player.get(), [&] { QDBusConnection::disconnectFromBus(name); }, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
    }
    QString name;
    QThread thread;
    std::unique_ptr<FakePlayer> player;
};

}  // namespace

TEST(MediaPauseMpris, PausesOnlyPlayingPlayersAndResumesThose) {
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
    PlayerHost music("music", "Playing");
    PlayerHost video("video", "Paused");
    PlayerHost radio("radio", "Playing");

    MprisPlayers players;
    // The list is expected in alphabetical order, not in the order of creation, where video came
    // before radio.
    EXPECT_EQ(players.players(), QStringList({"org.mpris.MediaPlayer2.music", "org.mpris.MediaPlayer2.radio",
                                              "org.mpris.MediaPlayer2.video"}));
    MediaPause pause(players);
    pause.pause();
    EXPECT_EQ(pause.paused(), QStringList({"org.mpris.MediaPlayer2.music", "org.mpris.MediaPlayer2.radio"}));
    // Read straight after the call, so the players must have been reached by the time pause
    // returns.
    EXPECT_EQ(music.player->pauses, 1);
    EXPECT_EQ(video.player->pauses, 0);

    pause.resume();
    EXPECT_EQ(music.player->plays, 1);
    EXPECT_EQ(radio.player->plays, 1);
    EXPECT_EQ(video.player->plays, 0);  // the user had paused it: never started
    EXPECT_TRUE(pause.paused().isEmpty());

    // A resume without a pause plays nothing; a pause with nothing playing records nothing.
    pause.resume();
    EXPECT_EQ(music.player->plays, 1);
    // Called directly, not over the bus, to act as a user pausing the player by hand.
    music.player->Pause();
    radio.player->Pause();
    pause.pause();
    EXPECT_TRUE(pause.paused().isEmpty());
    pause.resume();
    // Still the 1 + 1 + 0 plays from the first resume.
    EXPECT_EQ(music.player->plays + radio.player->plays + video.player->plays, 2);
}

TEST(MediaPauseMpris, VanishedPlayerIsNotRecorded) {
    MprisPlayers players(QDBusConnection::sessionBus(), 300);
    // No service owns this name. The result must be false, so that a later resume has nothing to
    // start.
    EXPECT_FALSE(players.pauseIfPlaying(QStringLiteral("org.mpris.MediaPlayer2.gone")));
    players.play(QStringLiteral("org.mpris.MediaPlayer2.gone"));  // ignored, returns
}

#include "MprisTests.moc"
