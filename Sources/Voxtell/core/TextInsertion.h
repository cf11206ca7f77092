#pragma once

#include "core/Accessibility.h"
#include "core/DiagnosticsLog.h"

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace voxtell {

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
    // Whether another program has asked for our text since `setText`.
    virtual bool ownTextFetched() = 0;
    // Clears the clipboard, then writes the items (nothing for an empty snapshot).
    virtual void restore(const ClipboardSnapshot& items) = 0;
    virtual std::optional<QString> text() = 0;
    // Grows on every change of the clipboard's content, by us or anyone else.
    virtual quint64 changeCount() = 0;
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
    // A key-down and a key-up of `key` with exactly `modifiers` held.
    virtual void press(quint32 key, quint32 modifiers) = 0;
    // Types the characters as they stand, whatever the keyboard layout.
    virtual void type(QStringView piece) = 0;
};

// Whether this process may act on other applications.
class InputPermissions {
public:
    virtual ~InputPermissions() = default;
    virtual bool eventPostingAllowed() = 0;
    virtual bool accessibilityTrusted() = 0;
    bool axAllowed() { return eventPostingAllowed() || accessibilityTrusted(); }
};

struct FrontmostApp {
    qint32 pid = 0;
    QString bundleID;
};

class ActiveApplication {
public:
    virtual ~ActiveApplication() = default;
    // The application of the window that has the input focus.
    virtual std::optional<FrontmostApp> frontmost() = 0;
    // The same identity rule for any process with a window.
    virtual QString bundleIDForPid(qint32 pid) = 0;
};

// Acts on other applications' text: paste, keys, typing, reading the selection. Main thread.
// Keys go out on a thread of the inserter's own, in the order asked, never on the caller's;
// the accessibility reads run on the backend's reader threads.
class TextInserter : public QObject {
    Q_OBJECT
public:
    struct Timing {
        int restoreDelay_ms = 600;
        // How long a restore waits, past the delay, for the target to fetch the pasted text.
        int fetchWait_ms = 3000;
        int fetchPoll_ms = 50;
        int copyPoll_ms = 40;
        int copyPolls = 10;
    };
    static constexpr int kTypingPieceUnits = 16;

    TextInserter(Clipboard& clipboard, KeyInjector& keys, InputPermissions& permissions, ActiveApplication& apps,
                 AccessibilityBackend* accessibility, QString ownPath, Timing timing, QObject* parent = nullptr);
    TextInserter(Clipboard& clipboard, KeyInjector& keys, InputPermissions& permissions, ActiveApplication& apps,
                 AccessibilityBackend* accessibility, QString ownPath, QObject* parent = nullptr)
        : TextInserter(clipboard, keys, permissions, apps, accessibility, std::move(ownPath), Timing{}, parent) {}
    // Drops typing not yet sent and waits for the key thread.
    ~TextInserter() override;

    // Whether keys may be sent; the paste key goes out afterwards.
    bool paste(const QString& text, bool restoreClipboard);
    // Puts the text on the clipboard for the user to paste; no key is sent.
    void copy(const QString& text) { clipboard_.setText(text); }
    // Finished once the keys have been sent.
    QFuture<void> pressKey(quint32 key, quint32 modifiers);
    QFuture<void> typeText(const QString& text);
    // Finished once every key asked for so far has been sent.
    QFuture<void> keysSent();
    void selectedText(qint32 pid, QObject* context, std::function<void(std::optional<QString>)> done);

    // Pieces of at most 16 UTF-16 units; a surrogate pair is never split.
    static QList<QStringView> typingPieces(QStringView text);

Q_SIGNALS:
    // A scheduled restore has ended: `restored` says whether the old content was written back.
    void clipboardRestoreFinished(bool restored);

private:
    struct RestoreJob;
    struct CopyJob;
    QFuture<void> sendKeys(std::function<void()> send);
    void copySelection(qint32 pid, std::function<void(std::optional<QString>)> finish);
    quint32 pasteModifiers(const std::optional<QString>& bundleID) const;
    void scheduleRestore(ClipboardSnapshot snapshot);
    void restoreStep(const std::shared_ptr<RestoreJob>& job);
    void copyStep(const std::shared_ptr<CopyJob>& job);

    Clipboard& clipboard_;
    KeyInjector& keys_;
    InputPermissions& permissions_;
    ActiveApplication& apps_;
    AccessibilityBackend* accessibility_;
    QString ownPath_;
    Timing timing_;
    QThreadPool keyThread_;
    std::atomic<bool> closing_{false};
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
inline constexpr quint32 kKeyReturn = 0xff0d;

}  // namespace Paster
}  // namespace voxtell
