/*
 * Plays the RemoteDesktop portal interface, and the Clipboard one if wanted, by installing
 * handlers in a FakePortal. A client creates a session, selects devices and starts it; start then
 * weighs the restore token, the caller's app id and the dialog setting, and may hold the request
 * until answer or releaseRestores. The session that started and the one that asked for the
 * clipboard are remembered, and setting a selection needs both to be the same. Clipboard contents
 * travel through pipes: paste has the client write into one, and selectionRead gives the client
 * one already filled. When the portal leaves, sessions and held requests are cleared, but restore
 * tokens stay.
 */
#include "support/FakeRemoteDesktop.h"

#include "support/Await.h"

#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QTimer>
#include <QUuid>

#include <fcntl.h>
#include <unistd.h>

namespace voxtell::test {

namespace {

// QDBusUnixFileDescriptor duplicates the descriptor, so the caller still owns fd and has to close
// it.
QVariant unixFd(int fd) { return QVariant::fromValue(QDBusUnixFileDescriptor(fd)); }

QString path(const QVariant& v) { return v.toString(); }

}  // namespace

// The handlers capture this and stay in the portal, so the object must live as long as calls can
// arrive.
FakeRemoteDesktop::FakeRemoteDesktop(FakePortal& portal, uint version, bool clipboard)
    : QObject(&portal), portal_(portal) {
    const QString rd = QLatin1String(kRemoteDesktop);
    portal_.offer(rd, version, {{QStringLiteral("AvailableDeviceTypes"), 7u}});
    portal_.onRequest(rd, QStringLiteral("CreateSession"), [this](const FakePortal::Request& r) {
        portal_.respond(r.path, 0, {{QStringLiteral("session_handle"), portal_.openSession(r)}});
    });
    portal_.onRequest(rd, QStringLiteral("SelectDevices"), [this](const FakePortal::Request& r) {
        // Kept for start, which reads restore_token and persist_mode from here. There is one set
        // for all sessions, so the latest SelectDevices counts.
        deviceOptions_ = r.call.options;
        portal_.respond(r.path, 0);
    });
    portal_.onRequest(rd, QStringLiteral("Start"),
                      [this](const FakePortal::Request& r) { start(r, path(r.call.args.value(0))); });
    // Sessions and dialogs go with the portal, and the clipboard a session held (as GNOME's
    // goes empty); the tokens are the permission store's.
    connect(&portal_, &FakePortal::left, this, [this] {
        running_.clear();
        clipboardSession_.clear();
        held_.reset();
        heldRestores_.clear();
        // What another program copied is left in place, as it never depended on the session.
        if (selection_.ownedBySession) selection_ = {};
    });
    portal_.onCall(rd, QStringLiteral("ConnectToEIS"), [this](const FakePortal::Call& call) {
        // running_ is set only by a successful start, so connecting before the grant or after
        // revoke is refused.
        if (path(call.args.value(0)) != running_)
            return call.message.createErrorReply(QDBusError::AccessDenied, QStringLiteral("no such session"));
        // The callback hands over its descriptor: it is closed here once the reply has its copy.
        // No callback and a negative result both end in an error.
        const int fd = eisConnection ? eisConnection() : -1;
        if (fd < 0) return call.message.createErrorReply(QDBusError::Failed, QStringLiteral("no EIS"));
        QDBusMessage reply = call.message.createReply(unixFd(fd));
        ::close(fd);  // the reply holds its own copy
        return reply;
    });
    if (!clipboard) return;
    const QString cb = QLatin1String(kClipboard);
    portal_.offer(cb, 1);
    portal_.onCall(cb, QStringLiteral("RequestClipboard"), [this](const FakePortal::Call& call) {
        // start compares this with its own session for clipboard_enabled, so the client has to ask
        // before it calls Start to be told true.
        clipboardSession_ = path(call.args.value(0));
        return call.message.createReply();
    });
    portal_.onCall(cb, QStringLiteral("SetSelection"), [this](const FakePortal::Call& c) { return setSelection(c); });
    portal_.onCall(cb, QStringLiteral("SelectionWrite"),
                   [this](const FakePortal::Call& c) { return selectionWrite(c); });
    portal_.onCall(cb, QStringLiteral("SelectionWriteDone"), [this](const FakePortal::Call& call) {
        // The arguments are session, serial and success. Recording the serial is what ends the
        // wait in paste, with false as much as with true.
        transferDone_.insert(call.args.value(1).toUInt(), call.args.value(2).toBool());
        return call.message.createReply();
    });
    portal_.onCall(cb, QStringLiteral("SelectionRead"), [this](const FakePortal::Call& c) { return selectionRead(c); });
}

void FakeRemoteDesktop::start(const FakePortal::Request& request, const QString& session) {
    // Answered before the token is looked at, so a start ended this way does not use the token up.
    if (endStarts) return portal_.respond(request.path, 2);
    // The permission store keeps a grant under the app id it was given to: another's token
    // restores nothing, and the dialog shows as if there were none.
    const QString token = deviceOptions_.value(QStringLiteral("restore_token")).toString();
    const QString appId = portal_.appIdOf(request.call.sender);
    // The contains check matters: for an unknown token value returns an empty id, which would
    // equal that of a caller that never registered.
    const bool restored = tokens_.contains(token) && tokens_.value(token) == appId;
    // Held with its token unspent; releaseRestores runs the request through start again from the
    // top.
    if (restored && holdRestores) {
        heldRestores_ << request;
        return;
    }
    // A token works once. With persist_mode 2 the response below carries a new one, so the client
    // must store that in place of the old.
    if (restored) tokens_.remove(token);
    if (!restored) {
        ++dialogs_;
        if (dialog == Dialog::hold) {
            held_ = request;
            return;
        }
    }
    // What is left over is a refusal, answered with code 1. A restored session is granted whatever
    // the dialog setting says, since no dialog was shown.
    const bool grant = restored || dialog == Dialog::grant || dialog == Dialog::noKeyboard;
    if (!grant) {
        portal_.respond(request.path, 1);
        return;
    }
    running_ = session;
    // noKeyboard lets the session start but reports 0 devices, so a client has to look at this
    // value and not only at the response code. A restored session still gets 1.
    QVariantMap results{{QStringLiteral("devices"), dialog == Dialog::noKeyboard && !restored ? 0u : 1u},
                        {QStringLiteral("clipboard_enabled"), clipboardSession_ == session}};
    if (deviceOptions_.value(QStringLiteral("persist_mode")).toUInt() == 2)
        results.insert(QStringLiteral("restore_token"), grantTo(appId));
    portal_.respond(request.path, 0, results);
}

QString FakeRemoteDesktop::grantTo(const QString& appId) {
    const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces);
    tokens_.insert(token, appId);
    return token;
}

void FakeRemoteDesktop::answer(bool grant) {
    if (!held_) return;
    // held_ is emptied before start runs, so a second answer does nothing.
    const FakePortal::Request request = *std::exchange(held_, std::nullopt);
    // The setting must leave hold, or start would hold the request again. It stays changed for
    // later dialogs.
    dialog = grant ? Dialog::grant : Dialog::refuse;
    --dialogs_;  // counted when it was shown
    start(request, path(request.call.args.value(0)));
}

void FakeRemoteDesktop::releaseRestores() {
    // Cleared first, or start would put each request back on the list. If two held requests carry
    // the same token, the first spends it and the second gets the dialog.
    holdRestores = false;
    for (const FakePortal::Request& request : std::exchange(heldRestores_, {}))
        start(request, path(request.call.args.value(0)));
}

void FakeRemoteDesktop::revoke() {
    if (running_.isEmpty()) return;
    // running_ is already empty when Closed goes out, so calls the client makes in response are
    // refused.
    portal_.closeSession(std::exchange(running_, QString()));
}

QDBusMessage FakeRemoteDesktop::setSelection(const FakePortal::Call& call) {
    const QString session = path(call.args.value(0));
    if (session != clipboardSession_ || session != running_ || refuseSelections)
        return call.message.createErrorReply(QDBusError::AccessDenied, QStringLiteral("no clipboard"));
    // The owner before the session's first offer, named as that offer comes in.
    if (announcesOwnerAtStart && announced_ != session && !selection_.ownedBySession && !selection_.data.isEmpty())
        portal_.emitSignal(QLatin1String(kClipboard), QStringLiteral("SelectionOwnerChanged"),
                           {QVariant::fromValue(QDBusObjectPath(session)),
                            QVariantMap{{QStringLiteral("mime_types"), QStringList(selection_.data.keys())},
                                        {QStringLiteral("session_is_owner"), false}}});
    // A later offer from the same session no longer differs from this, so the former owner is
    // announced only ahead of its first.
    announced_ = session;
    offered_ = call.options.value(QStringLiteral("mime_types")).toStringList();
    ++selectionsSet_;
    selection_ = {};
    // An empty list of types withdraws the offer and leaves the clipboard with no owner and no
    // data.
    selection_.ownedBySession = !offered_.isEmpty();
    if (!confirmSelections) return call.message.createReply();
    // Queued so that the reply to SetSelection goes out before the owner change. The types are
    // copied, as a further offer may replace offered_ by then.
    QMetaObject::invokeMethod(
        this,
        [this, session, types = offered_] {
            portal_.emitSignal(QLatin1String(kClipboard), QStringLiteral("SelectionOwnerChanged"),
                               {QVariant::fromValue(QDBusObjectPath(session)),
                                QVariantMap{{QStringLiteral("mime_types"), types},
                                            {QStringLiteral("session_is_owner"), !types.isEmpty()}}});
            if (readsWhatItTakesOver && !types.isEmpty()) paste(types.first());
        },
        Qt::QueuedConnection);
    return call.message.createReply();
}

void FakeRemoteDesktop::copyByOther(const QMap<QString, QByteArray>& data) {
    selection_ = {data, false};
    // The selection changes in any case, but a client hears of it only while its started session
    // has the clipboard.
    if (clipboardSession_.isEmpty() || clipboardSession_ != running_) return;
    portal_.emitSignal(QLatin1String(kClipboard), QStringLiteral("SelectionOwnerChanged"),
                       {QVariant::fromValue(QDBusObjectPath(clipboardSession_)),
                        QVariantMap{{QStringLiteral("mime_types"), QStringList(data.keys())},
                                    {QStringLiteral("session_is_owner"), false}}});
}

// Returns data copied by another program directly. For the session's own offer it makes a pipe,
// announces a transfer, waits until the client reports the end and then reads; a type not offered,
// a timeout or a reported failure gives nothing.
std::optional<QByteArray> FakeRemoteDesktop::paste(const QString& mime) {
    if (!selection_.ownedBySession) {
        if (!selection_.data.contains(mime)) return std::nullopt;
        return selection_.data.value(mime);
    }
    if (!offered_.contains(mime)) return std::nullopt;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
    const uint serial = ++serial_;
    // The write end waits here until SelectionWrite collects it under this serial.
    transfers_.insert(serial, ends[1]);
    portal_.emitSignal(QLatin1String(kClipboard), QStringLiteral("SelectionTransfer"),
                       {QVariant::fromValue(QDBusObjectPath(clipboardSession_)), mime, serial});
    const bool done = waitUntil([&] { return transferDone_.contains(serial); }, 5000);
    if (transfers_.contains(serial)) ::close(transfers_.take(serial));  // never asked for
    QByteArray bytes;
    char buffer[4096];
    ::fcntl(ends[0], F_SETFL, O_NONBLOCK);
    // The read end is non-blocking, so the loop ends when the pipe is empty even if the client
    // still holds its write end open. Reading starts only after the wait, so the contents have to
    // fit in the pipe's buffer.
    for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) bytes.append(buffer, n);
    ::close(ends[0]);
    if (!done || !transferDone_.value(serial)) return std::nullopt;
    // Stored by type, but the next paste asks the client again, because ownership is checked
    // before the data.
    selection_.data.insert(mime, bytes);
    return bytes;
}

QDBusMessage FakeRemoteDesktop::selectionWrite(const FakePortal::Call& call) {
    const uint serial = call.args.value(1).toUInt();
    if (!transfers_.contains(serial))
        return call.message.createErrorReply(QDBusError::InvalidArgs, QStringLiteral("no such transfer"));
    // Taken out of the map, so a second SelectionWrite with the same serial is refused and paste
    // does not close the descriptor again.
    const int fd = transfers_.take(serial);
    QDBusMessage reply = call.message.createReply(unixFd(fd));
    ::close(fd);
    return reply;
}

QDBusMessage FakeRemoteDesktop::selectionRead(const FakePortal::Call& call) {
    const QString mime = call.args.value(1).toString();
    // The session cannot read back its own offer; only data copied by another program is served.
    if (selection_.ownedBySession || !selection_.data.contains(mime))
        return call.message.createErrorReply(QDBusError::InvalidArgs, QStringLiteral("not offered: ") + mime);
    if (unreadable.contains(mime))
        return call.message.createErrorReply(QDBusError::Failed, QStringLiteral("Internal error"));
    if (readsOneAtATime) {
        if (reading_) {
            const QString refusal = QStringLiteral("Tried to read in parallel");
            return call.message.createErrorReply(QDBusError::LimitsExceeded, refusal);
        }
        reading_ = true;
        // The first read blocks others for 100 ms, and one that comes 40 ms after it gets
        // LimitsExceeded. Reads refused above do not start this period.
        QTimer::singleShot(100, this, [this] { reading_ = false; });
    }
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return call.message.createErrorReply(QDBusError::Failed, QString());
    const QByteArray bytes = selection_.data.value(mime);
    // Written before the client has the read end, so the data must fit in the pipe's buffer or
    // this write would block the thread. Closing the write end next lets the reader see the end of
    // the data.
    [[maybe_unused]] const ssize_t written = ::write(ends[1], bytes.constData(), bytes.size());
    ::close(ends[1]);
    QDBusMessage reply = call.message.createReply(unixFd(ends[0]));
    ::close(ends[0]);
    return reply;
}

}  // namespace voxtell::test
