#pragma once

#include "core/Accessibility.h"
#include "core/AppIdentity.h"
#include "core/DiagnosticsLog.h"
#include "core/FrontWindow.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFuture>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThreadPool>
#include <QTimer>

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace voxtell {

class HotkeyKeys;

// One item of the clipboard: each format (a MIME type) with its bytes.
using ClipboardItem = QMap<QString, QByteArray>;
using ClipboardSnapshot = QList<ClipboardItem>;

// The system clipboard. Text put there by `setText` is "our text" until anything else
// replaces it.
class Clipboard {
public:
    virtual ~Clipboard() = default;
    // Every item with every readable format; empty when the clipboard holds nothing.
    virtual ClipboardSnapshot snapshot() = 0;
    virtual void setText(const QString& text) = 0;
    virtual bool holdsOwnText() = 0;
    // Whether another program has asked for our text since `setText`, or since `pasteKeyGoing`
    // where the clipboard counts from there.
    virtual bool ownTextFetched() = 0;
    // Clears the clipboard, then writes the items (nothing for an empty snapshot).
    virtual void restore(const ClipboardSnapshot& items) = 0;
    virtual std::optional<QString> text() = 0;
    // Grows on every change of the clipboard's content, by us or anyone else.
    virtual quint64 changeCount() = 0;

    // Whether the clipboard tells when other programs get our text (below). Where it does not,
    // owning the selection is taken for it (X11: the clipboard is ours once `setText` returns).
    virtual bool confirmsHandoff() { return false; }
    // Calls `done` on the main thread, never before this call returns, once the text of the last
    // `setText` (the one set when this is called) is what other programs paste (true), or once
    // that can no longer come (false: refused, not confirmed in time, or another text set since);
    // always once. Only where `confirmsHandoff`.
    virtual void whenOwnTextHandedOff(QObject* context, std::function<void(bool handedOff)> done) {
        QMetaObject::invokeMethod(context, [done = std::move(done)] { done(true); }, Qt::QueuedConnection);
    }
    // `snapshot()`, for `done` on the main thread, never before this call returns: where
    // `confirmsHandoff`, the clipboard as other programs see it may have to be read through
    // another process, which the main thread must not wait for.
    virtual void readSnapshot(QObject* context, std::function<void(ClipboardSnapshot)> done) {
        QMetaObject::invokeMethod(context, [this, done = std::move(done)] { done(snapshot()); }, Qt::QueuedConnection);
    }
    // On the key thread, as the paste key is about to go out. Where `confirmsHandoff`, an ask
    // for our text before this is not the target's: a desktop may read a clipboard as it takes
    // it over, to keep it once its owner quits (GNOME's does).
    virtual void pasteKeyGoing() {}
};

// Synthetic key events. Keys are X keysyms; modifiers are `Paster::Modifier` bits. The calls
// block (typing can wait for a key code to be free again), so `TextInserter` makes them on
// a thread of its own, one at a time.
class KeyInjector {
public:
    virtual ~KeyInjector() = default;
    // Releases the modifier keys the user still holds, so that they do not combine with the
    // keys that follow.
    virtual void releaseHeldModifiers() = 0;
    // Waits until the key is up: pressed while the user still holds it (the last key of a
    // hotkey pressed inside another's chord), it is no new press, and no window takes it. False
    // when it is still down after the time given (ms), or the wait was interrupted. Asked before
    // the modifiers are released: without them, the held key's repeats would type into the window.
    virtual bool waitUntilKeyUp(quint32, int) { return true; }
    // A key-down and a key-up of `key` with exactly `modifiers` held; false when it did not go
    // out (the desktop refused, say).
    virtual bool press(quint32 key, quint32 modifiers) = 0;
    // Types the characters as they stand; false when not all went out.
    virtual bool type(QStringView piece) = 0;
    // Whether `type` can type every character of the text: where the desktop's keymap decides
    // (a Wayland session), only the characters it holds. Any thread.
    virtual bool canType(QStringView) { return true; }
    // Ends at once the waits of a call under way (for the desktop's answer, say) and of those
    // that follow: the inserter's end.
    virtual void interrupt() {}
};

// Whether this process may act on other applications.
class InputPermissions {
public:
    virtual ~InputPermissions() = default;
    virtual bool eventPostingAllowed() = 0;
    virtual bool accessibilityTrusted() = 0;
    bool axAllowed() { return eventPostingAllowed() || accessibilityTrusted(); }
    // Whether the missing permission to post events is the desktop's consent, which the
    // program can ask for (a Wayland session's portal).
    virtual bool consentAskable() { return false; }
    // Whether the desktop may ask the user at the first key, on its own (XWayland's input
    // emulation in a Wayland session), and hold the key until the answer, which this process
    // cannot see.
    virtual bool desktopMayAsk() { return false; }
    // Whether the desktop has yet to answer about the consent (its dialog is up, or a consent
    // kept from an earlier run is being taken up): keys asked meanwhile wait for the answer.
    virtual bool desktopAnswerPending() { return false; }
    // Counts the desktop's questions about the consent: grows each time it asks anew.
    virtual quint64 desktopQuestion() { return 0; }
};

// Acts on other applications' text: paste, keys, typing, reading the selection. Main thread.
// Keys go out on a thread of the inserter's own, in the order asked, never on the caller's;
// the accessibility reads run on the backend's reader threads.
//
// A paste goes one of two ways, chosen as its text goes on the clipboard: where the clipboard
// is ours once set (X11, and XWayland's in a Wayland session without the desktop's consent),
// the paste key follows at once; where the desktop confirms the handoff (`confirmsHandoff`),
// the key waits for the confirmation. Pastes take the clipboard one at a time, in the order
// asked: the next text goes there once the target has taken the last one. Keys asked while
// the desktop has yet to answer about its consent wait for the answer, at most
// `desktopAnswerWait_ms`, and then go out only into the window that was in front when they
// were asked. Where the user copied something in place of a waiting paste's text meanwhile, the
// text is handed off again over that copy, which comes back after the paste.
//
// No key goes out while the keys of a hotkey are down (`setHotkeyKeys`): their grab would take
// it. Keys asked meanwhile, or about to go out on the key thread meanwhile, wait for their
// release, at most `kHotkeyKeysWait_ms`; past that, a paste is withheld with its text on the
// clipboard and other keys are dropped. After the wait, a paste goes only into the window it
// was for. Nor does a key go out while the user still holds that key itself (the V of a paste
// chord pressed inside the dictation's, let go after it): it waits on the key thread, at most
// `kHotkeyKeysWait_ms` too, and past that it is withheld or dropped in the same way.
//
// Terminals that paste only the primary selection from the keyboard (xterm, the rxvt family)
// get the text there as well as on the clipboard, and Shift+Insert; both come back afterwards.
// Without a primary selection to set, no key goes there: the text waits on the clipboard.
class TextInserter : public QObject {
    Q_OBJECT
public:
    // How long keys wait for the desktop's answer about its consent (its dialog).
    static constexpr int kDesktopAnswerWait_ms = 30'000;
    // How long keys wait for the keys of a hotkey to come up: a user who holds the stop chord
    // longer than this is not letting go.
    static constexpr int kHotkeyKeysWait_ms = 2000;
    struct Timing {
        int restoreDelay_ms = 600;
        // How long a restore waits, past the delay, for the target to fetch the pasted text.
        int fetchWait_ms = 3000;
        int fetchPoll_ms = 50;
        int copyPoll_ms = 40;
        int copyPolls = 10;
        int desktopAnswerWait_ms = kDesktopAnswerWait_ms;
        int hotkeyKeysWait_ms = kHotkeyKeysWait_ms;
    };
    static constexpr int kTypingPieceUnits = 16;

    TextInserter(Clipboard& clipboard, KeyInjector& keys, InputPermissions& permissions, ActiveApplication& apps,
                 AccessibilityBackend* accessibility, QString ownPath, Timing timing, QObject* parent = nullptr);
    TextInserter(Clipboard& clipboard, KeyInjector& keys, InputPermissions& permissions, ActiveApplication& apps,
                 AccessibilityBackend* accessibility, QString ownPath, QObject* parent = nullptr)
        : TextInserter(clipboard, keys, permissions, apps, accessibility, std::move(ownPath), Timing{}, parent) {}
    // Drops typing not yet sent and waits for the key thread.
    ~TextInserter() override;

    // The primary selection, where xterm and the rxvt family paste from; without it no key goes
    // to them (their Ctrl+Shift+V is a control character) and the text waits on the clipboard.
    void setPrimarySelection(Clipboard* primary) { primary_ = primary; }
    bool hasPrimarySelection() const { return primary_ != nullptr; }
    // The hotkeys whose keys, while down, take every key (see above); none: keys never wait.
    // They tell the inserter when their keys come up, so they must not outlive it.
    void setHotkeyKeys(HotkeyKeys* keys);
    // Whether keys may be sent; the paste key goes out afterwards. `front`: the application in
    // front, where the caller has just looked (`FrontLook`); else the inserter looks once. Into a
    // window not known no key goes: the text waits on the clipboard, and `pasteWithheld` says so.
    bool paste(const QString& text, bool restoreClipboard, std::optional<FrontmostApp> front = std::nullopt);
    // Puts the text on the clipboard for the user to paste; no key is sent.
    void copy(const QString& text) { setOwnText(text); }
    // Finished once the keys have been sent (`times` presses in a row), with whether any went out:
    // false where they were dropped (after a wait, say, or for an `asker` withdrawn before they
    // went) or refused.
    QFuture<bool> pressKey(quint32 key, quint32 modifiers, int times = 1, AskerRef asker = {});
    // How much of the text went out, in UTF-16 units from its start: every piece the desktop
    // took, up to the first it did not (none after that one is sent). 0 when no key may be sent,
    // or when the keys were dropped with a paste that pressed none; none goes out once `asker` is
    // withdrawn.
    QFuture<qsizetype> typeText(const QString& text, AskerRef asker = {});
    // Whether `typeText` types the whole text (see KeyInjector::canType).
    bool canType(const QString& text) { return keys_.canType(text); }
    // Finished once every key asked for so far has been sent.
    QFuture<void> keysSent();
    // Whether keys asked now would be held: until the desktop answers about its consent, while
    // the keys of a hotkey are down, or behind a paste whose key has yet to go out (and are
    // dropped with it, when it is withheld).
    bool keysHeld();
    // Why no selected text came back.
    enum class NoSelection {
        none,           // nothing is selected (or the application gave nothing to copy)
        copyNotPressed  // the copy chord did not go out: the user's keys stayed down past the wait
    };
    using Selection = std::expected<QString, NoSelection>;
    // The text selected in the application: read on the accessibility bus; else the primary
    // selection in xterm and the rxvt family, where their window in front owns it; else copied
    // with the copy chord the application binds (none in a terminal that binds none), the
    // clipboard put back afterwards. Never an empty text.
    void selectedText(const FrontmostApp& app, QObject* context, std::function<void(Selection)> done);
    // What xterm and the rxvt family do without keys, where there is a primary selection.
    // `copyPrimarySelection` puts the primary selection's text on the clipboard where the window
    // of `app` in front owns it (else it is another window's: nothing is selected in the
    // terminal); `pasteClipboard` pastes the clipboard's text as `paste` pastes a dictation there
    // (both selections come back afterwards, when `restoreClipboard`). False, doing nothing, when
    // there is no text to copy or paste.
    bool copyPrimarySelection(const FrontmostApp& app);
    bool pasteClipboard(bool restoreClipboard, const FrontmostApp& front);

    // Pieces of at most 16 UTF-16 units; a surrogate pair is never split.
    static QList<QStringView> typingPieces(QStringView text);

Q_SIGNALS:
    // A scheduled restore has ended: `restored` says whether the old content was written back.
    void clipboardRestoreFinished(bool restored);
    // A paste that `paste` promised pressed no key: the clipboard did not confirm the text, the
    // desktop refused the key or did not answer in time, or the window the text was for is no
    // longer in front after the wait. `onClipboard`: the text is where other programs paste it
    // from (else it is nowhere). The keys asked for while the paste waited were dropped.
    void pasteWithheld(const QString& text, bool onClipboard);
    // A paste waits for the desktop's answer about its consent. Its text is on the clipboard
    // meanwhile, for the user to paste by hand, once the pastes before it have gone out: only
    // the first of several waiting is there.
    void pasteAwaitsDesktop(const QString& text);
    // A paste that waited for the desktop's answer has gone out, or will not (`pasteWithheld`
    // follows then).
    void desktopWaitEnded();

private:
    struct Paste;
    struct RestoreJob;
    struct CopyJob;
    class Gate;
    struct HotkeyWait;
    // Keys held for the desktop's answer: a paste, or the gate of other keys, and the window
    // that was in front when they were asked.
    struct Held {
        std::optional<FrontmostApp> target;
        std::shared_ptr<Gate> gate;
        std::shared_ptr<Paste> paste;
    };
    enum class Delivery { pasted, typed, withheld };
    // Keys asked for while a paste waits are sent only when that paste goes out; keys asked for
    // while the desktop has yet to answer wait for it.
    QFuture<void> sendKeys(std::function<void()> send, AskerRef asker = {});
    // Whether the desktop has yet to answer about its consent: keys asked now wait for it.
    bool awaitingDesktop();
    // Whether the desktop left its current question unanswered past the wait.
    bool desktopSilent();
    void holdPaste(const std::shared_ptr<Paste>& paste);
    void hold(Held held);
    void checkDesktopAnswer();
    // The keys held for the desktop's answer go (`go`) into `front` only, or are dropped.
    void releaseHeld(const QList<Held>& keys, bool go, const std::optional<FrontmostApp>& front);
    bool hotkeyKeysDown() const;
    // Opens the wait's gate as it says once the keys of the hotkeys are up (at once when they
    // are), or to withhold when they stay down past the wait.
    void openWhenHotkeyKeysUp(std::shared_ptr<HotkeyWait> wait);
    void hotkeyKeysUp();
    // Looks at the window in front for gates waiting to open, then `then` with it.
    void lookThen(const QList<std::shared_ptr<Gate>>& gates,
                  std::function<void(const std::optional<FrontmostApp>&)> then);
    // Opens the gates of the waits as they say, those for a window only where `front` is it.
    void openHotkeyWaits(const QList<std::shared_ptr<HotkeyWait>>& waits, const std::optional<FrontmostApp>& front);
    // On the key thread: waits while the hotkey's keys are down; false when its keys are dropped.
    bool hotkeyKeysLetGo();
    // On the key thread, before `key` is pressed: waits for it to come up, then releases the
    // modifiers the user holds; false, with nothing sent, when it stays down past the wait.
    bool readyToPress(quint32 key);
    void nextPaste();
    void takeClipboard(const std::shared_ptr<Paste>& paste);
    void setAsIs(const std::shared_ptr<Paste>& paste);
    void handOff(const std::shared_ptr<Paste>& paste);
    void textSet(const std::shared_ptr<Paste>& paste);
    void decide(const std::shared_ptr<Paste>& paste);
    void pasteDone(const std::shared_ptr<Paste>& paste, Delivery delivery);
    void afterTaken(const std::shared_ptr<Paste>& paste, bool pasted, QElapsedTimer since);
    void setOwnText(const QString& text);
    bool holdsText(quint64 set);
    bool holdsPrimary(quint64 set);
    // Whether the target has asked for the text the paste's key reads.
    bool fetched(const Paste& paste);
    std::optional<ClipboardSnapshot> earlierContent(Paste& paste);
    ClipboardSnapshot earlierPrimary();
    void copySelection(const FrontmostApp& app, std::function<void(Selection)> finish);
    std::optional<QString> primarySelectionText(const FrontmostApp& app);
    void scheduleRestore(Paste& paste, bool untilFetched);
    void restoreStep(const std::shared_ptr<RestoreJob>& job);
    void copyStep(const std::shared_ptr<CopyJob>& job);

    Clipboard& clipboard_;
    Clipboard* primary_ = nullptr;
    KeyInjector& keys_;
    InputPermissions& permissions_;
    ActiveApplication& apps_;
    FrontLook look_;
    AccessibilityBackend* accessibility_;
    QString ownPath_;
    Timing timing_;
    QThreadPool keyThread_;
    std::atomic<bool> closing_{false};
    quint64 pastes_ = 0;
    quint64 pendingPaste_ = 0;  // the paste whose key has not gone out yet; 0: none (main thread)
    quint64 withheld_ = 0;      // the last paste that pressed no key (the key thread's)
    QList<std::shared_ptr<Paste>> queue_;  // pastes whose key has not gone out, in order
    bool clipboardBusy_ = false;           // a paste's text is on the clipboard, not yet taken
    quint64 sets_ = 0;                     // counts the texts this inserter put on the clipboard
    quint64 lastPaste_ = 0;                // which of them a paste put there last
    quint64 primarySets_ = 0;              // counts the texts it put on the primary selection
    std::shared_ptr<RestoreJob> restore_;  // the restore still to come
    QList<Held> held_;                     // keys waiting for the desktop's answer
    QTimer answerCheck_;
    QElapsedTimer heldSince_;
    std::optional<quint64> silentOn_;  // the question the desktop left unanswered past the wait
    HotkeyKeys* hotkeyKeys_ = nullptr;
    QList<std::shared_ptr<HotkeyWait>> hotkeyWaits_;  // gates waiting for the hotkey's keys to come up
    QList<std::shared_ptr<QList<std::shared_ptr<Gate>>>> lookingGates_;  // gates waiting for a look
    std::atomic<bool> watchesHotkeyKeys_{false};
    std::mutex keyThreadLook_;
    std::shared_ptr<Gate> keyThreadWait_;  // the key thread's wait for them (under `keyThreadLook_`)
};

namespace Paster {

enum Modifier : quint32 {
    NoModifier = 0,
    Control = 1u << 0,
    Shift = 1u << 1,
    Alt = 1u << 2,
    Super = 1u << 3,
};

// X keysyms of the keys the program presses.
inline constexpr quint32 kKeyC = 0x0063;
inline constexpr quint32 kKeyV = 0x0076;
inline constexpr quint32 kKeyInsert = 0xff63;
inline constexpr quint32 kKeyReturn = 0xff0d;

}  // namespace Paster
}  // namespace voxtell
