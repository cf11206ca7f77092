/*
 * Runs a RECORD context on a reader thread and collects its key events in a list that the test's
 * thread reads under a mutex. The constructor makes the context on one connection, hands a second
 * to the blocking XRecordEnableContext and waits until the callback reports the start of data. The
 * destructor ends the recording from the first connection, joins the reader and only then frees
 * the context and closes the connections. Counting and printing work on copies of the list, so
 * they can run while recording goes on.
 */
#include "support/XKeyRecord.h"

#include "support/TestSupport.h"

#include <X11/Xlib.h>
#include <X11/extensions/record.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace voxtell::test {

struct XKeyRecord::State {
    Display* control = nullptr;  // the test's thread: the context made, ended, freed
    Display* data = nullptr;     // the reader's: the records
    Display* lookup = nullptr;   // the reader's: each key's symbol, asked as it comes
    XRecordContext context = 0;
    std::thread reader;
    // Guards `recording` and `keys`, which the callback writes on the reader's thread.
    mutable std::mutex lock;
    std::condition_variable started;
    bool recording = false;
    QList<Key> keys;
};

XKeyRecord::XKeyRecord() : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.control = XOpenDisplay(nullptr);
    s.data = XOpenDisplay(nullptr);
    s.lookup = XOpenDisplay(nullptr);
    // Returning here leaves `context` at 0, so the destructor skips the recording's teardown and
    // closes just the connections that opened.
    if (!s.control || !s.data || !s.lookup) {
        problem = QStringLiteral("no X display");
        return;
    }
    int major = 0, minor = 0;
    if (!XRecordQueryVersion(s.control, &major, &minor)) {
        problem = QStringLiteral("the X server has no RECORD extension");
        return;
    }
    XRecordRange* range = XRecordAllocRange();
    range->device_events.first = KeyPress;
    range->device_events.last = KeyRelease;
    XRecordClientSpec clients = XRecordAllClients;
    s.context = XRecordCreateContext(s.control, 0, &clients, 1, &range, 1);
    XFree(range);
    // The context must exist on the server before the other connection enables it; without this
    // the request could still sit in this one's buffer.
    XSync(s.control, False);
    if (!s.context) {
        problem = QStringLiteral("the X server made no record context");
        return;
    }
    // Called by XRecordEnableContext, on the reader's thread.
    const XRecordInterceptProc intercepted = [](XPointer closure, XRecordInterceptData* d) {
        State& s = *reinterpret_cast<State*>(closure);
        if (d->category == XRecordStartOfData) {
            std::lock_guard held(s.lock);
            s.recording = true;
            s.started.notify_all();
        } else if (d->category == XRecordFromServer && d->data_len > 0) {
            const auto* event = reinterpret_cast<const unsigned char*>(d->data);
            // The top bit only marks events made by SendEvent; the low seven are the type, and the
            // next byte is the keycode.
            const int type = event[0] & 0x7f;
            if (type == KeyPress || type == KeyRelease) {
                const KeyCode code = event[1];
                int perCode = 0;
                quint32 keysym = 0;
                // Asked before the lock is taken, so a slow server does not hold up `keys()`.
                // Index 0 is the unshifted symbol: Shift with the A key is recorded as "a".
                if (KeySym* syms = XGetKeyboardMapping(s.lookup, code, 1, &perCode)) {
                    keysym = perCode > 0 ? quint32(syms[0]) : 0;
                    XFree(syms);
                }
                std::lock_guard held(s.lock);
                s.keys.append({keysym, type == KeyPress});
            }
        }
        XRecordFreeData(d);
    };
    s.reader = std::thread([&s, intercepted] { XRecordEnableContext(s.data, s.context, intercepted, XPointer(&s)); });
    std::unique_lock held(s.lock);
    if (!s.started.wait_for(held, std::chrono::milliseconds(scaled(10'000)), [&s] { return s.recording; }))
        problem = QStringLiteral("the X server started no recording");
}

XKeyRecord::~XKeyRecord() {
    State& s = *state_;
    if (s.context) {
        XRecordDisableContext(s.control, s.context);
        // The disable request has to reach the server, since it is what makes XRecordEnableContext
        // return; otherwise the join would hang.
        XSync(s.control, False);
        if (s.reader.joinable()) s.reader.join();
        XRecordFreeContext(s.control, s.context);
    }
    for (Display* d : {s.lookup, s.data, s.control})
        if (d) XCloseDisplay(d);
}

QString keysymName(quint32 keysym) {
    // A symbol without a name is printed in hex, and 0 gives "0x0".
    const char* name = keysym ? XKeysymToString(KeySym(keysym)) : nullptr;
    return name ? QString::fromLatin1(name) : QStringLiteral("0x%1").arg(keysym, 0, 16);
}

QList<XKeyRecord::Key> XKeyRecord::keys() const {
    std::lock_guard held(state_->lock);
    return state_->keys;
}

int XKeyRecord::presses(quint32 keysym) const {
    int n = 0;
    for (const Key& k : keys()) n += k.keysym == keysym && k.down;
    return n;
}

int XKeyRecord::releases(quint32 keysym) const {
    int n = 0;
    for (const Key& k : keys()) n += k.keysym == keysym && !k.down;
    return n;
}

QString XKeyRecord::described(qsizetype from) const {
    QStringList out;
    for (const Key& k : keys().mid(from)) out << QLatin1Char(k.down ? '+' : '-') + keysymName(k.keysym);
    return out.isEmpty() ? QStringLiteral("none") : out.join(QLatin1Char(' '));
}

}  // namespace voxtell::test
