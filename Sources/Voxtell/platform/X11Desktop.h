#pragma once

#include "core/AppIdentity.h"
#include "core/TextInsertion.h"
#include "platform/X11PostedKeys.h"

#include <QHash>
#include <QList>
#include <QMutex>

#include <condition_variable>
#include <memory>
#include <mutex>

using Display = struct _XDisplay;

namespace voxtell {

// A top-level window a task bar would show.
struct ListedWindow {
    qint32 pid = 0;  // 0 when the window does not say
    WindowFacts facts;
};

// Synthetic keys through XTest and the frontmost application through the window manager
// (_NET_ACTIVE_WINDOW, else the window with the input focus). Works on X11 and XWayland.
// Three connections to the X server of its own: one for the window queries, on the thread that
// made the object, one for the keys, used by one thread at a time (the text inserter's key
// thread), since typing may wait for a key code, and one for listing the windows off the main
// thread.
class X11Desktop final : public KeyInjector, public ActiveApplication {
public:
    // Opens the display named by DISPLAY (or `displayName`).
    explicit X11Desktop(const QByteArray& displayName = {});
    ~X11Desktop() override;
    X11Desktop(const X11Desktop&) = delete;
    X11Desktop& operator=(const X11Desktop&) = delete;

    // A display is open and it offers the XTest extension.
    bool xtestAvailable() const { return xtest_; }
    // Every key event this object posts is noted here before it goes out.
    std::shared_ptr<X11PostedKeys> postedKeys() const { return posted_; }

    void releaseHeldModifiers() override;
    // Asks the server which keys are down until the key's keycode is up.
    bool waitUntilKeyUp(quint32 key, int timeout_ms) override;
    bool press(quint32 key, quint32 modifiers) override;
    bool type(QStringView piece) override;
    void interrupt() override;

    // The windows a task bar would show, in the window manager's order: normal, not
    // skip-taskbar windows of _NET_CLIENT_LIST, else (no window manager) the root's mapped
    // children. Safe from any thread, one call at a time: it has a connection of its own.
    QList<ListedWindow> listWindows();

    std::optional<FrontmostApp> frontmost() override;
    // The window the window manager calls active, only when it is one of its clients: in a
    // Wayland session, an X11 window in front (with a Wayland window in front it names none,
    // or a window of the compositor's own).
    std::optional<FrontmostApp> activeClient();
    // The window the window manager calls active (_NET_ACTIVE_WINDOW), whoever's; 0: none.
    quint64 activeWindow();
    // The top-level window with the focus, as `frontmost` finds it.
    FrontMark mark() override;
    FrontSince since(const FrontMark& mark, const FrontmostApp& app) override;
    QString bundleIDForPid(qint32 pid) override;
    // The owner of PRIMARY is the window in front or a window inside it.
    bool frontOwnsPrimarySelection(const FrontmostApp& app) override;

private:
    // The facts the identity rule reads, for a top-level window (callers hold an error trap).
    WindowFacts windowFacts(unsigned long window);
    unsigned char modifierKeycode(quint32 modifier);
    void fakeKey(unsigned char keycode, bool down);
    unsigned long focusedTopLevel();
    // The window, or its nearest ancestor, that has a WM_CLASS: a client's top-level window.
    unsigned long clientOf(unsigned long window);
    qint32 windowPid(unsigned long window);
    QList<unsigned char> spareKeycodes();

    std::shared_ptr<X11PostedKeys> posted_ = std::make_shared<X11PostedKeys>();
    Display* display_ = nullptr;  // window queries
    Display* list_ = nullptr;     // the window listing, from any thread under `listLock_`
    QMutex listLock_;
    bool xtest_ = false;
    Display* keys_ = nullptr;  // synthetic keys and the borrowed keycodes; null without XTest
    std::mutex waitLock_;
    std::condition_variable woken_;
    bool interrupted_ = false;  // under `waitLock_`
    unsigned char borrowKeycode(uint character);

    QList<unsigned char> spare_;  // keycodes without symbols, borrowed for typing
    bool spareKnown_ = false;
    QHash<uint, unsigned char> codeOf_;  // character -> borrowed keycode mapped to it
    QHash<unsigned char, uint> charOf_;
    QList<unsigned char> leastRecent_;  // borrowed keycodes, least recently used first
    QHash<unsigned char, qint64> lastUse_ms_;
};

}  // namespace voxtell
