#include "platform/WaylandEmulatedKeys.h"

#include "core/DiagnosticsLog.h"
#include "core/PluginModule.h"
#include "platform/ei/EmulatedKeyboard.h"

#include <QMetaObject>
#include <QtConcurrentRun>

#include <unistd.h>

namespace voxtell {

static_assert(EmulatedModifier::control == Paster::Control && EmulatedModifier::shift == Paster::Shift &&
              EmulatedModifier::alt == Paster::Alt && EmulatedModifier::super == Paster::Super);

namespace {

// How long a connection the desktop has handed over may take to let its keyboard through.
constexpr int kReadyWait_ms = 3000;

void logFromModule(const QString& message) { Paster::log(message); }

}  // namespace

// X11's key codes are evdev's plus 8.
void WaylandEmulatedKeys::notePosted(void* keys, quint32 evdev, bool down) {
    const auto& posted = static_cast<WaylandEmulatedKeys*>(keys)->posted_;
    if (posted && evdev + 8 <= 255) posted->posted((unsigned char)(evdev + 8), down);
}

void WaylandEmulatedKeys::noteModifiers(void* keys, int held) {
    auto* self = static_cast<WaylandEmulatedKeys*>(keys);
    std::optional<Qt::KeyboardModifiers> modifiers;
    if (held >= 0) {
        const auto bits = quint32(held);
        modifiers = Qt::KeyboardModifiers();
        if (bits & Paster::Control) *modifiers |= Qt::ControlModifier;
        if (bits & Paster::Shift) *modifiers |= Qt::ShiftModifier;
        if (bits & Paster::Alt) *modifiers |= Qt::AltModifier;
        if (bits & Paster::Super) *modifiers |= Qt::MetaModifier;
    }
    // Read now: the main thread, busy, may take it up much later.
    const auto at = std::chrono::steady_clock::now();
    QMetaObject::invokeMethod(
        self,
        [self, modifiers, at] {
            if (self->heldModifiers_ == modifiers) return;
            self->heldModifiers_ = modifiers;
            self->heldModifiersAt_ = at;
            Q_EMIT self->heldModifiersChanged();
        },
        Qt::QueuedConnection);
}

// Made again at the next key, the connection would not hear of the modifiers the user holds by
// then (the stop chord's).
void WaylandEmulatedKeys::noteLost(void* keys) {
    auto* self = static_cast<WaylandEmulatedKeys*>(keys);
    QMetaObject::invokeMethod(self, [self] { self->connectAhead(); }, Qt::QueuedConnection);
}

WaylandEmulatedKeys::WaylandEmulatedKeys(WaylandRemoteDesktop& desktop, KeyInjector* xwayland,
                                         std::shared_ptr<X11PostedKeys> posted, QStringList moduleFolders,
                                         int answerWait_ms, QObject* parent)
    : QObject(parent),
      desktop_(desktop),
      xwayland_(xwayland),
      posted_(std::move(posted)),
      folders_(std::move(moduleFolders)),
      answerWait_ms_(answerWait_ms) {
    const auto follow = [this] {
        unavailable_ = desktop_.consent() == WaylandRemoteDesktop::Consent::unavailable;
        {
            std::lock_guard lock(m_);
            unanswered_ = false;
        }
        connectAhead();
    };
    follow();
    connect(&desktop_, &WaylandRemoteDesktop::consentChanged, this, follow);
}

WaylandEmulatedKeys::~WaylandEmulatedKeys() {
    interrupt();
    ahead_.waitForFinished();
}

// The desktop tells the connection which modifier keys are down only as they change: made at
// the first key, it would miss those the user holds then (the stop chord's).
void WaylandEmulatedKeys::connectAhead() {
    if (desktop_.consent() != WaylandRemoteDesktop::Consent::granted) return;
    const auto connect = [this] { keyboard(); };
    // The one still being made may be the one the desktop closed: another run after it sees.
    ahead_ = ahead_.isFinished() ? QtConcurrent::run(connect) : ahead_.then(QtFuture::Launch::Async, connect);
}

void WaylandEmulatedKeys::interrupt() {
    std::lock_guard lock(m_);
    interrupted_ = true;
    if (keyboard_) keyboard_->interrupt();
    cv_.notify_all();
    if (xwayland_) xwayland_->interrupt();
}

// The key thread, or the connection made ahead: the keyboard of the connection, made once the
// desktop has let the program control the computer, else at the first key (after the desktop's
// answer, when it is still being asked); none when there is no connection.
std::shared_ptr<EmulatedKeyboard> WaylandEmulatedKeys::keyboard() {
    if (viaXWayland()) return nullptr;
    std::unique_lock lock(m_);
    // One connection at a time: a key waits for the one being made ahead.
    cv_.wait(lock, [this] { return !connecting_ || interrupted_; });
    if (interrupted_ || unanswered_) return nullptr;
    if (keyboard_ && keyboard_->connected()) return keyboard_;
    keyboard_.reset();
    connecting_ = true;
    std::shared_ptr<EmulatedKeyboard> made = connectKeyboard(lock);
    connecting_ = false;
    cv_.notify_all();
    return made;
}

// Called and returning with `m_` held.
std::shared_ptr<EmulatedKeyboard> WaylandEmulatedKeys::connectKeyboard(std::unique_lock<std::mutex>& lock) {
    struct Answer {
        std::optional<int> fd;
        bool abandoned = false;
    };
    auto answer = std::make_shared<Answer>();
    QMetaObject::invokeMethod(
        this,
        [this, answer] {
            desktop_.connectToEis(this, [this, answer](int fd) {
                std::lock_guard inner(m_);
                if (answer->abandoned) {
                    if (fd >= 0) ::close(fd);
                    return;
                }
                answer->fd = fd;
                cv_.notify_all();
            });
        },
        Qt::QueuedConnection);
    const bool answered = cv_.wait_for(lock, std::chrono::milliseconds(answerWait_ms_),
                                       [&] { return answer->fd.has_value() || interrupted_; });
    if (!answer->fd) {
        answer->abandoned = true;
        if (!answered) {
            unanswered_ = true;
            Paster::log(QStringLiteral("input: the desktop has not answered within %1 s; no key goes out until it does")
                            .arg(answerWait_ms_ / 1000.0));
        }
        return nullptr;
    }
    const int fd = *answer->fd;
    if (fd < 0) return nullptr;
    const auto entry = PluginModules::resolve(QStringLiteral("voxtell_ei"), "voxtell_emulated_keyboard", folders_);
    if (!entry) {
        ::close(fd);
        Paster::log(QStringLiteral("input: no emulated input: ") + entry.error());
        return nullptr;
    }
    const EmulatedKeyboardHooks hooks{logFromModule, notePosted, noteModifiers, noteLost, this};
    keyboard_.reset(reinterpret_cast<EmulatedKeyboardEntry>(*entry)(fd, hooks));
    const std::shared_ptr<EmulatedKeyboard> keyboard = keyboard_;
    lock.unlock();  // `interrupt` may end the wait
    const bool ready = keyboard->waitUntilReady(kReadyWait_ms);
    lock.lock();
    if (ready) return keyboard;
    Paster::log(QStringLiteral("input: the desktop let no keyboard through"));
    keyboard_.reset();
    return nullptr;
}

void WaylandEmulatedKeys::releaseHeldModifiers() {
    if (viaXWayland() && xwayland_) xwayland_->releaseHeldModifiers();
}

bool WaylandEmulatedKeys::waitUntilKeyUp(quint32 key, int timeout_ms) {
    return !viaXWayland() || !xwayland_ || xwayland_->waitUntilKeyUp(key, timeout_ms);
}

bool WaylandEmulatedKeys::press(quint32 key, quint32 modifiers) {
    if (const auto k = keyboard()) return k->press(key, modifiers);
    return viaXWayland() && xwayland_ && xwayland_->press(key, modifiers);
}

bool WaylandEmulatedKeys::type(QStringView piece) {
    if (const auto k = keyboard()) return k->type(piece);
    return viaXWayland() && xwayland_ && xwayland_->type(piece);
}

bool WaylandEmulatedKeys::canType(QStringView text) {
    if (viaXWayland()) return xwayland_ && xwayland_->canType(text);
    std::lock_guard lock(m_);
    return keyboard_ && keyboard_->canType(text);
}

}  // namespace voxtell
