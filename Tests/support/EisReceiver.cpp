/*
 * Plays the compositor's side of libeis from one socket notifier, with dispatch as the hub. A
 * connect event leaves a client and an offered seat, the client's bind turns the seat into a
 * keyboard with a compiled keymap, and key events are then recorded and passed on. The remaining
 * methods act on what dispatch has stored, and those for the keyboard send nothing while no device
 * exists.
 */
#include "support/EisReceiver.h"

#include "support/Await.h"

#include <libeis.h>
#include <xkbcommon/xkbcommon.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

namespace voxtell::test {

namespace {

// The keymap of the layouts, as the compositor would hand it over: a file to map.
int keymapFile(const QString& layouts, size_t* size) {
    xkb_context* ctx = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    const QByteArray names = layouts.toUtf8();
    const xkb_rule_names rules{"evdev", "pc105", names.constData(), nullptr, nullptr};
    xkb_keymap* keymap = xkb_keymap_new_from_names(ctx, &rules, XKB_KEYMAP_COMPILE_NO_FLAGS);
    int fd = -1;
    if (keymap) {
        // The size counts the closing NUL, so the mapped text ends as a C string.
        char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
        *size = std::strlen(text) + 1;
        fd = ::memfd_create("keymap", MFD_CLOEXEC);
        // A short write counts as a failure: the comma expression closes the file and leaves -1,
        // and addKeyboard then offers the keyboard without a keymap.
        if (fd >= 0 && ::write(fd, text, *size) != ssize_t(*size)) fd = (::close(fd), -1);
        std::free(text);
        xkb_keymap_unref(keymap);
    }
    xkb_context_unref(ctx);
    return fd;
}

}  // namespace

EisReceiver::EisReceiver(const QString& layouts, bool hold) : layouts_(layouts), hold_(hold) {
    eis_ = eis_new(this);
    if (eis_setup_backend_fd(eis_) != 0) return;
    notifier_ = std::make_unique<QSocketNotifier>(eis_get_fd(eis_), QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &EisReceiver::dispatch);
}

EisReceiver::~EisReceiver() {
    // The notifier goes first, so that no wake-up reaches dispatch while the context is taken
    // apart.
    notifier_.reset();
    dropClient();
    eis_unref(eis_);
}

void EisReceiver::dropClient() {
    // Each unref returns null, so the assignment also clears the member and a second call finds
    // nothing to release.
    if (device_) device_ = eis_device_unref(device_);
    if (seat_) seat_ = eis_seat_unref(seat_);
    if (client_) client_ = eis_client_unref(client_);
}

int EisReceiver::newConnection() { return eis_backend_fd_add_client(eis_); }

void EisReceiver::resume() {
    // Cleared even without a device, so that a keyboard bound later is resumed by addKeyboard
    // itself.
    hold_ = false;
    if (device_) eis_device_resume(device_);
}

void EisReceiver::pause() {
    if (device_) eis_device_pause(device_);
}

void EisReceiver::renewKeyboard() {
    if (!device_) return;
    eis_device_remove(device_);
    device_ = eis_device_unref(device_);
    addKeyboard(seat_);
}

void EisReceiver::setGroup(quint32 group) { setModifiers(0, group); }

void EisReceiver::setModifiers(quint32 depressed, quint32 group) {
    // The two zeros are the latched and locked masks. The call sends the whole state, so setGroup
    // also lifts modifiers sent before.
    if (device_) eis_device_keyboard_send_xkb_modifiers(device_, depressed, 0, 0, group);
}

void EisReceiver::disconnect() {
    if (client_) eis_client_disconnect(client_);
}

bool EisReceiver::heardAll() {
    if (!client_) return false;
    struct eis_ping* ping = eis_client_new_ping(client_);
    eis_ping(ping);
    // The target is fixed before the loop runs: with 2 pongs counted it waits for the third, which
    // dispatch adds.
    const int answered = pongs_ + 1;
    const bool heard = waitUntil([&] { return pongs_ >= answered; });
    eis_ping_unref(ping);
    return heard;
}

void EisReceiver::addKeyboard(eis_seat* seat) {
    device_ = eis_seat_new_device(seat);
    eis_device_configure_name(device_, "test keyboard");
    eis_device_configure_capability(device_, EIS_DEVICE_CAP_KEYBOARD);
    size_t size = 0;
    const int fd = keymapFile(layouts_, &size);
    if (fd >= 0) {
        eis_keymap* keymap = eis_device_new_keymap(device_, EIS_KEYMAP_TYPE_XKB, fd, size);
        eis_keymap_add(keymap);
        eis_keymap_unref(keymap);
        ::close(fd);
    }
    eis_device_add(device_);
    if (!hold_) eis_device_resume(device_);
}

void EisReceiver::dispatch() {
    eis_dispatch(eis_);
    // One wake-up can bring several events, so the queue is emptied; each event is owned here and
    // released at the end of its turn.
    while (eis_event* e = eis_get_event(eis_)) {
        switch (eis_event_get_type(e)) {
        case EIS_EVENT_CLIENT_CONNECT:
            // The one before is gone, or as good as gone.
            dropClient();
            ++connections_;
            // The event only lends its client, hence a reference of our own that outlives the
            // unref below.
            client_ = eis_client_ref(eis_event_get_client(e));
            eis_client_connect(client_);
            seat_ = eis_client_new_seat(client_, "seat");
            eis_seat_configure_capability(seat_, EIS_DEVICE_CAP_KEYBOARD);
            eis_seat_add(seat_);
            break;
        case EIS_EVENT_SEAT_BIND:
            if (!device_ && eis_event_seat_has_capability(e, EIS_DEVICE_CAP_KEYBOARD))
                addKeyboard(eis_event_get_seat(e));
            break;
        case EIS_EVENT_PONG: ++pongs_; break;
        case EIS_EVENT_KEYBOARD_KEY:
            keys_.append({eis_event_keyboard_get_key(e), eis_event_keyboard_get_key_is_press(e)});
            if (onKey) onKey(keys_.last());
            break;
        default: break;
        }
        eis_event_unref(e);
    }
}

QString EisReceiver::describe(const QList<Key>& keys) {
    QStringList parts;
    for (const Key& k : keys)
        parts << QStringLiteral("%1%2").arg(k.evdev).arg(k.down ? QStringLiteral("↓") : QStringLiteral("↑"));
    return parts.join(QLatin1Char(' '));
}

}  // namespace voxtell::test
