/*
 * Lists, pauses and resumes media players through blocking D-Bus calls. Players are found by their
 * bus name prefix, and the full name from players() is what the other two methods take.
 */
#include "MprisPlayers.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>

#include <algorithm>

namespace voxtell {

namespace {
const QString kPrefix = QStringLiteral("org.mpris.MediaPlayer2.");
const QString kPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kPlayer = QStringLiteral("org.mpris.MediaPlayer2.Player");
}  // namespace

MprisPlayers::MprisPlayers(QDBusConnection bus, int timeoutMs) : bus_(std::move(bus)), timeoutMs_(timeoutMs) {}

QStringList MprisPlayers::players() {
    QStringList out;
    if (!bus_.isConnected() || !bus_.interface()) return out;
    const QDBusReply<QStringList> names = bus_.interface()->registeredServiceNames();
    if (!names.isValid()) return out;
    for (const QString& name : names.value())
        if (name.startsWith(kPrefix)) out << name;
    // The bus promises no order, so sorting keeps the list stable.
    std::ranges::sort(out);
    return out;
}

bool MprisPlayers::pauseIfPlaying(const QString& player) {
    QDBusMessage get = QDBusMessage::createMethodCall(player, kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << kPlayer << QStringLiteral("PlaybackStatus");
    const QDBusMessage status = bus_.call(get, QDBus::Block, timeoutMs_);
    // A player that has gone, fails or is too slow counts as not playing.
    if (status.type() != QDBusMessage::ReplyMessage || status.arguments().isEmpty()) return false;
    // Properties.Get wraps its result in a variant, which is unpacked before the text is read.
    const QString state = status.arguments().first().value<QDBusVariant>().variant().toString();
    if (state != u"Playing") return false;
    const QDBusMessage pause = QDBusMessage::createMethodCall(player, kPath, kPlayer, QStringLiteral("Pause"));
    // True means that it was playing and accepted the Pause call; the state is not read again.
    return bus_.call(pause, QDBus::Block, timeoutMs_).type() == QDBusMessage::ReplyMessage;
}

// The reply is ignored, so a failed resume goes unreported.
void MprisPlayers::play(const QString& player) {
    const QDBusMessage play = QDBusMessage::createMethodCall(player, kPath, kPlayer, QStringLiteral("Play"));
    bus_.call(play, QDBus::Block, timeoutMs_);
}

}  // namespace voxtell
