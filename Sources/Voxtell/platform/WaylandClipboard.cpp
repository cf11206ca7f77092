#include "platform/WaylandClipboard.h"

#include "core/DiagnosticsLog.h"

#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDeadlineTimer>
#include <QTimer>
#include <QtConcurrentRun>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace voxtell {

namespace {

const QString kUtf8Text = QStringLiteral("text/plain;charset=utf-8");
const QString kPlainText = QStringLiteral("text/plain");
// A refused read of a type the desktop named is asked again up to this many times, the first
// after this pause and each further one after twice the last (375 ms in all), within the
// type's own time.
constexpr int kRereads = 4;
constexpr int kRereadPause_ms = 25;

// The targets X11 names beside the content (ICCCM): what an X11 owner's clipboard answers about
// itself, which a Wayland desktop may pass on as types. Not content: never read.
bool x11MetaType(const QString& type) {
    static const QStringList meta{QStringLiteral("TARGETS"),         QStringLiteral("TIMESTAMP"),
                                  QStringLiteral("MULTIPLE"),        QStringLiteral("SAVE_TARGETS"),
                                  QStringLiteral("DELETE"),          QStringLiteral("INSERT_SELECTION"),
                                  QStringLiteral("INSERT_PROPERTY"), QStringLiteral("ATOM_PAIR")};
    return meta.contains(type);
}

// Whether `item`, read through the desktop, holds anything but `ours`: a type we do not offer,
// or other bytes. Where a UTF-8 text was read, the other text types are not compared: the
// compositor hands them over re-encoded (KDE gives a plain text/plain in Latin-1, "?" for every
// other letter).
bool holdsOther(const ClipboardItem& item, const QMap<QString, QByteArray>& ours) {
    const bool utf8 = item.contains(kUtf8Text) || item.contains(QStringLiteral("UTF8_STRING"));
    for (const auto& [type, bytes] : item.asKeyValueRange()) {
        if (utf8 && type != kUtf8Text && type != QLatin1String("UTF8_STRING") &&
            WaylandClipboard::textTypes().contains(type))
            continue;
        if (!ours.contains(type) || ours.value(type) != bytes) return true;
    }
    return false;
}

QVariant sessionArg(const QString& handle) { return QVariant::fromValue(QDBusObjectPath(handle)); }

const QString kClipboardApi = QLatin1String(WaylandRemoteDesktop::kClipboardInterface);

// A descriptor the reply carries, ours to close; -1 when there is none.
int takeFd(const QDBusMessage& reply) {
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return -1;
    const auto fd = reply.arguments().first().value<QDBusUnixFileDescriptor>();
    return fd.isValid() ? ::fcntl(fd.fileDescriptor(), F_DUPFD_CLOEXEC, 0) : -1;
}

// Everything until the writer closes its end, within the deadline; none when it did not end.
std::optional<QByteArray> readUntilClosed(int fd, QDeadlineTimer deadline) {
    QByteArray bytes;
    char buffer[16384];
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            bytes.append(buffer, n);
            continue;
        }
        if (n == 0) break;
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        const int left = int(deadline.remainingTime());
        if (left == 0 || ::poll(&p, 1, left) <= 0) return std::nullopt;
    }
    return bytes;
}

bool writeAll(int fd, const QByteArray& bytes) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += n;
    }
    return true;
}

}  // namespace

const QStringList& WaylandClipboard::textTypes() {
    static const QStringList types{kUtf8Text, kPlainText, QStringLiteral("UTF8_STRING"), QStringLiteral("STRING"),
                                   QStringLiteral("TEXT")};
    return types;
}

bool WaylandClipboard::readsEachOffer(const QString& currentDesktop) {
    // A colon-separated list, such as "ubuntu:GNOME".
    return currentDesktop.split(u':').contains(QStringLiteral("GNOME"), Qt::CaseInsensitive);
}

WaylandClipboard::WaylandClipboard(WaylandPortal& portal, WaylandRemoteDesktop& desktop, Clipboard& fallback,
                                   Options options, QObject* parent)
    : QObject(parent), portal_(portal), desktop_(desktop), fallback_(fallback), options_(std::move(options)) {
    handoffTimer_.setSingleShot(true);
    connect(&handoffTimer_, &QTimer::timeout, this, [this] {
        Paster::log(QStringLiteral("paste: the desktop did not confirm the clipboard"));
        fallBack(offers_);
    });
    QDBusConnection bus = portal_.bus();
    const QString service = QLatin1String(WaylandPortal::kService), path = QLatin1String(WaylandPortal::kPath);
    bus.connect(service, path, kClipboardApi, QStringLiteral("SelectionOwnerChanged"), this,
                SLOT(ownerChanged(QDBusMessage)));
    bus.connect(service, path, kClipboardApi, QStringLiteral("SelectionTransfer"), this, SLOT(transfer(QDBusMessage)));
    connect(&desktop_, &WaylandRemoteDesktop::sessionStarted, this, &WaylandClipboard::sessionChanged);
    connect(&desktop_, &WaylandRemoteDesktop::sessionEnded, this, &WaylandClipboard::sessionChanged);
    connect(&desktop_, &WaylandRemoteDesktop::consentChanged, this, &WaylandClipboard::sessionChanged);
}

bool WaylandClipboard::portalUp() const { return desktop_.clipboardEnabled() && !desktop_.sessionHandle().isEmpty(); }

bool WaylandClipboard::waitingForConsent() const {
    const auto c = desktop_.consent();
    return c == WaylandRemoteDesktop::Consent::asking || c == WaylandRemoteDesktop::Consent::unknown;
}

// Wherever the keys go through the desktop: its clipboard is the one they paste from, and
// without one there is nothing to confirm the text on.
bool WaylandClipboard::confirmsHandoff() {
    return desktop_.consent() != WaylandRemoteDesktop::Consent::unavailable && desktop_.keysAllowed();
}

void WaylandClipboard::sessionChanged() {
    // What the desktop told of the clipboard belongs to the session it was told to.
    if (const QString handle = desktop_.sessionHandle(); handle != session_) {
        // The portal left the bus (the consent is being restored, not taken back) with the
        // session that held the user's content we put back: the desktop's clipboard went with
        // it (KWin's reads time out, GNOME's is empty). Kept, to be offered again.
        if (!session_.isEmpty() && handle.isEmpty() && via_ == Via::portal && !ownText_ &&
            (owner_ || unconfirmed_ > 0) && waitingForConsent()) {
            kept_ = true;
            keptAt_ = fallback_.changeCount();
        }
        session_ = handle;
        owner_ = false;
        unconfirmed_ = 0;
        unanswered_ = 0;
        typesKnown_ = false;
        desktopReadDue_ = false;
    }
    if (kept_ && portalUp()) {
        // Unless the user copied something meanwhile: XWayland's clipboard tells of a copy it
        // saw; one made in a Wayland window only the desktop's own clipboard holds (KWin's
        // XWayland does not learn of it while a Wayland window has the front).
        if (fallback_.changeCount() != keptAt_) {
            kept_ = false;
            return;
        }
        if (checking_) return;
        checking_ = true;
        return readDesktop([this, session = session_](const ClipboardItem& item) {
            checking_ = false;
            if (!kept_ || session != session_ || !portalUp()) return sessionChanged();
            kept_ = false;
            if (fallback_.changeCount() != keptAt_ || holdsOther(item, offer_)) {
                Paster::log(QStringLiteral("paste: something was copied while the portal was away; it stays"));
                return;
            }
            Paster::log(QStringLiteral("paste: the restored clipboard is offered again through the new session"));
            via_ = Via::portal;
            sendOffer();
        });
    }
    if (via_ == Via::fallback) return;
    if (portalUp()) {
        if (via_ == Via::waiting && !checking_) {
            // What the user copied while the desktop asked stays: our text is not offered over
            // it. The desktop's clipboard is read first, since XWayland's may not have seen it.
            checking_ = true;
            readDesktop([this, offer = offers_, session = session_](const ClipboardItem& item) {
                checking_ = false;
                if (offer != offers_ || via_ != Via::waiting || session != session_ || !portalUp())
                    return sessionChanged();
                via_ = Via::portal;
                if (fallback_.holdsOwnText() && !holdsOther(item, offer_)) return sendOffer();
                Paster::log(QStringLiteral("paste: something was copied while the desktop asked; the text is not "
                                           "offered over it"));
                // Our text is on no clipboard Wayland programs read from now.
                copiedPastFallback_ = fallback_.holdsOwnText();
                ownText_ = false;
                offer_.clear();
                offerTypes_.clear();
                ++changes_;
                settle(false);
            });
        }
        return;
    }
    if (waitingForConsent()) return;
    // No session now: a text offered by one that ended goes where the user can still paste it
    // by hand; one that waited for a session is there already.
    const bool wasText = ownText_ && !handoff_;
    const bool waited = via_ == Via::waiting;
    const QByteArray text = offer_.value(kUtf8Text);
    via_ = Via::fallback;
    if (!wasText) return;
    if (!waited) fallback_.setText(QString::fromUtf8(text));
    // Where the desktop has no such portal at all, the keys go through XWayland, as on X11.
    settle(desktop_.consent() == WaylandRemoteDesktop::Consent::unavailable && fallback_.holdsOwnText());
}

void WaylandClipboard::offer(QMap<QString, QByteArray> data, QStringList types, bool ownText) {
    offer_ = std::move(data);
    offerTypes_ = std::move(types);
    ownText_ = ownText;
    copiedPastFallback_ = false;
    ++offers_;
    fetched_ = false;
    owner_ = false;
    handoff_.reset();
    handoffTimer_.stop();
    // Whoever waited for an earlier text hears that it will not be handed off now.
    for (HandoffWaiter& w : std::exchange(handoffWaiters_, {}))
        if (w.context)
            QMetaObject::invokeMethod(
                w.context, [done = std::move(w.done)] { done(false); }, Qt::QueuedConnection);
}

void WaylandClipboard::sendOffer() {
    const QString session = desktop_.sessionHandle();
    ++unconfirmed_;
    ++unanswered_;
    if (ownText_) handoffTimer_.start(options_.handoffWait_ms);
    portal_.call(kClipboardApi, QStringLiteral("SetSelection"),
                 {sessionArg(session), QVariantMap{{QStringLiteral("mime_types"), offerTypes_}}}, this,
                 [this, offer = offers_, session](const QDBusMessage& reply) {
                     if (session == session_) unanswered_ = std::max(0, unanswered_ - 1);
                     if (reply.type() == QDBusMessage::ReplyMessage) return;
                     Paster::log(QStringLiteral("paste: the desktop refused the clipboard: ") + reply.errorMessage());
                     unconfirmed_ = std::max(0, unconfirmed_ - 1);
                     fallBack(offer);
                 });
}

void WaylandClipboard::settle(bool handedOff) {
    if (handoff_) return;
    handoff_ = handedOff;
    handoffTimer_.stop();
    for (HandoffWaiter& w : std::exchange(handoffWaiters_, {}))
        if (w.context && w.offer == offers_) w.done(handedOff);
}

// Our text that the desktop refused, or did not confirm in time, is on no clipboard: it goes
// where the user can paste it by hand, as when a session ends. Nothing for an earlier offer,
// or a restore's.
void WaylandClipboard::fallBack(quint64 offer) {
    if (offer != offers_ || !ownText_ || handoff_) return;
    Paster::log(QStringLiteral("paste: the text goes to XWayland's clipboard"));
    via_ = Via::fallback;
    fallback_.setText(QString::fromUtf8(offer_.value(kUtf8Text)));
    settle(false);
}

void WaylandClipboard::setText(const QString& text) {
    kept_ = false;
    QMap<QString, QByteArray> data;
    const QByteArray utf8 = text.toUtf8();
    for (const QString& type : textTypes()) data.insert(type, utf8);
    offer(std::move(data), textTypes(), true);
    if (portalUp()) {
        via_ = Via::portal;
        sendOffer();
    } else if (waitingForConsent() && desktop_.keysAllowed()) {
        // Offered once the session is up; meanwhile where the user can paste it by hand.
        via_ = Via::waiting;
        fallback_.setText(text);
    } else {
        via_ = Via::fallback;
        fallback_.setText(text);
    }
}

void WaylandClipboard::whenOwnTextHandedOff(QObject* context, std::function<void(bool)> done) {
    // On XWayland's clipboard the handoff cannot be told (a session without a clipboard).
    const std::optional<bool> known = via_ == Via::fallback ? std::optional(false) : handoff_;
    if (known) {
        QMetaObject::invokeMethod(
            context, [done = std::move(done), h = *known] { done(h); }, Qt::QueuedConnection);
        return;
    }
    handoffWaiters_.append({offers_, context, std::move(done)});
}

void WaylandClipboard::ownerChanged(const QDBusMessage& message) {
    const QVariantList args = message.arguments();
    if (args.size() < 2 || args[0].value<QDBusObjectPath>().path() != desktop_.sessionHandle()) return;
    const QVariantMap options = qdbus_cast<QVariantMap>(args[1]);
    ++changes_;
    if (options.value(QStringLiteral("session_is_owner")).toBool()) {
        // The desktop's read of what it took over follows, before any other read of it.
        desktopReadDue_ = options_.desktopReadsOffers;
        unconfirmed_ = std::max(0, unconfirmed_ - 1);
        if (unconfirmed_ > 0) return;  // an earlier offer of ours
        owner_ = true;
        // The paste key waits for the answer. The desktop's own read of what it just took over
        // follows this signal at once: let it in first, so that it is not taken for the target's.
        if (ownText_)
            QMetaObject::invokeMethod(
                this,
                [this, offer = offers_] {
                    if (offer == offers_ && owner_ && ownText_) settle(true);
                },
                Qt::QueuedConnection);
        return;
    }
    types_ = options.value(QStringLiteral("mime_types")).toStringList();
    typesKnown_ = true;
    // Told before the desktop answered our SetSelection, it is who held the clipboard until our
    // offer came (GNOME names the owner as a session starts, as our first offer goes out), not
    // a copy made since. While a waiting text's clipboard is read, the read tells.
    if (unanswered_ > 0 || via_ == Via::waiting) return;
    // Another program copied: our text, if not yet confirmed, will not be.
    owner_ = false;
    unconfirmed_ = 0;
    if (ownText_) settle(false);
    ownText_ = false;
}

void WaylandClipboard::transfer(const QDBusMessage& message) {
    const QVariantList args = message.arguments();
    const QString session = desktop_.sessionHandle();
    if (args.size() < 3 || args[0].value<QDBusObjectPath>().path() != session) return;
    const QString mime = args[1].toString();
    const uint serial = args[2].toUInt();
    const auto done = [this, session, serial](bool written) {
        portal_.call(kClipboardApi, QStringLiteral("SelectionWriteDone"), {sessionArg(session), serial, written}, this,
                     [](const QDBusMessage&) {});
    };
    // The desktop's own read of an offer it took over is not a paste, though on a busy desktop
    // it may come after the paste key has gone out: it comes before any read the key leads to.
    const bool desktops = std::exchange(desktopReadDue_, false);
    if (!offer_.contains(mime)) return done(false);
    // A client asks for the text: the paste has reached it.
    if (ownText_ && !desktops) fetched_ = true;
    portal_.call(kClipboardApi, QStringLiteral("SelectionWrite"), {sessionArg(session), serial}, this,
                 [bytes = offer_.value(mime), done](const QDBusMessage& reply) {
                     const int fd = takeFd(reply);
                     const bool written = fd >= 0 && writeAll(fd, bytes);
                     if (fd >= 0) ::close(fd);
                     done(written);
                 });
}

bool WaylandClipboard::holdsOwnText() {
    if (via_ != Via::portal) return fallback_.holdsOwnText();
    return owner_ && ownText_;
}

bool WaylandClipboard::ownTextFetched() {
    if (via_ != Via::portal) return fallback_.ownTextFetched();
    return holdsOwnText() && fetched_;
}

// Read at once, without waiting for another program: our own offer, else XWayland's view.
ClipboardSnapshot WaylandClipboard::snapshot() {
    if (via_ != Via::fallback && (owner_ || unconfirmed_ > 0)) return {offer_};
    return fallback_.snapshot();
}

std::optional<QString> WaylandClipboard::text() {
    if (via_ != Via::fallback && (owner_ || unconfirmed_ > 0)) {
        if (const auto it = offer_.constFind(kUtf8Text); it != offer_.cend()) return QString::fromUtf8(*it);
        if (const auto it = offer_.constFind(kPlainText); it != offer_.cend()) return QString::fromUtf8(*it);
        return std::nullopt;
    }
    return fallback_.text();
}

// Every type of what another program holds, each read through the desktop within a time of its
// own (a type that never comes costs the others nothing), but X11's targets that describe the
// clipboard rather than hold it (TARGETS, TIMESTAMP…). Where the types are not known (the
// desktop names them only when the clipboard changes, and not every desktop did since the
// session started), the text types are read; XWayland's view where none of them could be, or
// where this process holds the clipboard itself, unless the desktop's holds a copy XWayland's
// has not seen.
void WaylandClipboard::readSnapshot(QObject* context, std::function<void(ClipboardSnapshot)> done) {
    const bool own = owner_ || unconfirmed_ > 0;
    if (!portalUp() || own || (options_.ownsFallback && options_.ownsFallback() && !copiedPastFallback_)) {
        QMetaObject::invokeMethod(
            context, [this, done = std::move(done)] { done(snapshot()); }, Qt::QueuedConnection);
        return;
    }
    const bool x11View = !typesKnown_ && !copiedPastFallback_;
    readDesktop([this, context = QPointer<QObject>(context), done = std::move(done), x11View](ClipboardItem item) {
        if (!context) return;
        if (item.isEmpty()) return done(x11View ? fallback_.snapshot() : ClipboardSnapshot{});
        // Types the desktop has not named (the clipboard was taken before our session began)
        // come from XWayland's view, which holds every type but reads text through X11's
        // encodings: the text from the desktop, the rest from there, so that a copy with a rich
        // form keeps it.
        if (x11View) {
            const ClipboardSnapshot x11 = fallback_.snapshot();
            for (const auto& [type, bytes] : x11.value(0).asKeyValueRange())
                if (!textTypes().contains(type) && !item.contains(type)) item.insert(type, bytes);
        }
        done({item});
    });
}

// What the desktop's clipboard holds, read through the session: the types it named, else the
// text types. Empty where nothing could be read. Never within this call.
void WaylandClipboard::readDesktop(std::function<void(ClipboardItem)> done) {
    struct Read {
        QStringList left;
        ClipboardItem item;
        QString session;
        std::function<void(ClipboardItem)> done;
        QDeadlineTimer deadline;  // of the type now read: each type has its own time
        bool unknownTypes = false;
        int refused = 0;  // times in a row the desktop refused the type now read
    };
    auto read = std::make_shared<Read>();
    for (const QString& type : typesKnown_ ? types_ : textTypes())
        if (!x11MetaType(type)) read->left << type;
    read->unknownTypes = !typesKnown_;
    read->session = desktop_.sessionHandle();
    read->done = std::move(done);
    read->deadline = QDeadlineTimer(options_.readWait_ms);
    // The next type, with its own time.
    const auto next = [wait = options_.readWait_ms](Read& r) {
        r.left.removeFirst();
        r.refused = 0;
        r.deadline = QDeadlineTimer(wait);
    };
    auto step = std::make_shared<std::function<void()>>();
    *step = [this, read, step, next] {
        if (read->left.isEmpty()) {
            read->done(std::move(read->item));
            *step = nullptr;  // ends the cycle of the shared step
            return;
        }
        if (read->deadline.hasExpired()) {
            next(*read);
            return (*step)();
        }
        const QString mime = read->left.first();
        const int left_ms = std::max<int>(1, int(read->deadline.remainingTime()));
        portal_.call(
            kClipboardApi, QStringLiteral("SelectionRead"), {sessionArg(read->session), mime}, this,
            [this, read, step, next, mime](const QDBusMessage& reply) {
                const int fd = takeFd(reply);
                if (fd < 0 && !read->unknownTypes && read->refused < kRereads) {
                    // The desktop has this type (it named it), but GNOME refuses a read until it
                    // has finished the last one, a moment after we had all of it ("Tried to read
                    // in parallel"): asked again, a little later each time, while its time allows.
                    QTimer::singleShot(kRereadPause_ms << read->refused++, this, [step] { (*step)(); });
                    return;
                }
                if (fd < 0) {
                    next(*read);
                    return (*step)();
                }
                // The owner writes at its pace: read off the main thread.
                QtConcurrent::run([fd, deadline = read->deadline] {
                    auto bytes = readUntilClosed(fd, deadline);
                    ::close(fd);
                    return bytes;
                }).then(this, [read, step, next, mime](std::optional<QByteArray> bytes) {
                    if (bytes) read->item.insert(mime, *bytes);
                    next(*read);
                    (*step)();
                });
            },
            left_ms);
    };
    QMetaObject::invokeMethod(this, [step] { (*step)(); }, Qt::QueuedConnection);
}

void WaylandClipboard::restore(const ClipboardSnapshot& items) {
    kept_ = false;
    if (!portalUp()) {
        via_ = Via::fallback;
        copiedPastFallback_ = false;
        fallback_.restore(items);
        return;
    }
    QMap<QString, QByteArray> data = items.isEmpty() ? QMap<QString, QByteArray>() : items.front();
    // A text read through XWayland comes as text/plain alone: in UTF-8 under every text type.
    QStringList types = data.keys();
    const QByteArray text = data.value(kUtf8Text, data.value(kPlainText));
    if (!text.isNull())
        for (const QString& type : textTypes())
            if (!data.contains(type)) {
                data.insert(type, text);
                types << type;
            }
    via_ = Via::portal;
    offer(std::move(data), std::move(types), false);
    sendOffer();
}

}  // namespace voxtell
