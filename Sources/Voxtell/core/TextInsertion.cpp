#include "core/TextInsertion.h"

#include "core/AppIdentity.h"
#include "core/GlobalHotkeys.h"

#include <QtConcurrentRun>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace voxtell {

namespace {

const char* yesNo(bool b) { return b ? "true" : "false"; }

// How often keys held for the desktop's answer look for it.
constexpr int kAnswerCheck_ms = 100;

// The log line when the hotkey's keys stay down past the wait: whose keys, and what became of them.
QString keysStillDown(const TextInserter::Timing& timing, const char* subject, const char* outcome) {
    return QStringLiteral("%1: the hotkey's keys are still down after %2 s; %3")
        .arg(QLatin1String(subject))
        .arg(timing.hotkeyKeysWait_ms / 1000.0)
        .arg(QLatin1String(outcome));
}

QString keysDropped(const TextInserter::Timing& timing) {
    return keysStillDown(timing, "input", "the keys asked meanwhile are dropped");
}

bool sameApplication(const std::optional<FrontmostApp>& a, const std::optional<FrontmostApp>& b) {
    return a && b && a->pid == b->pid && a->bundleID == b->bundleID;
}

void withdrawn(const Asker& asker) {
    Paster::log(QStringLiteral("%1: cancelled while its keys waited; none pressed").arg(asker.what()));
}

}  // namespace

// What the key thread waits for: opened once, on the main thread, with what it is to do.
class TextInserter::Gate {
public:
    enum class Go { press, typeOrWithhold, withhold };
    void open(Go answer) {
        {
            std::lock_guard lock(m_);
            if (answer_) return;
            answer_ = answer;
        }
        cv_.notify_all();
    }
    Go wait() {
        std::unique_lock lock(m_);
        cv_.wait(lock, [this] { return answer_.has_value(); });
        return *answer_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::optional<Go> answer_;
};

// A gate held until the keys of the hotkeys come up, and what it opens with then.
struct TextInserter::HotkeyWait {
    std::shared_ptr<Gate> gate;
    Gate::Go go = Gate::Go::press;
    QString given;  // the log line when the keys stay down past the wait
    // The window the keys are for: after the wait they go only while it is in front. None: any.
    std::optional<FrontmostApp> target;
};

// One paste, from `paste` until its key has gone out (or will not). Main thread; the key thread
// reads what was set before its gate opened.
struct TextInserter::Paste {
    quint64 id = 0;
    QString text;
    bool restoreClipboard = false;
    std::optional<FrontmostApp> target;  // in front when the paste was asked
    bool primary = false;                // the key pastes the primary selection
    quint32 key = Paster::kKeyV;
    quint32 modifiers = 0;
    std::shared_ptr<Gate> go = std::make_shared<Gate>();
    bool begun = false;                // its clipboard step has begun
    bool confirming = false;           // the desktop confirms the handoff
    bool desktopMayHold = false;       // the clipboard is as set, but the desktop may hold the key
    std::optional<quint64> set;        // its text is the inserter's `set`-th on the clipboard
    ClipboardSnapshot snapshot;        // what the clipboard held before
    std::optional<quint64> primarySet;  // the text of ours on the primary selection that it puts back
    ClipboardSnapshot primaryBefore;    // what the primary selection held before
    std::optional<bool> handedOff;     // what the clipboard said of the handoff
    bool held = false;                 // waiting for the desktop's answer about its consent
    std::optional<bool> answered;      // that answer: whether keys may go
    bool told = false;                 // `pasteAwaitsDesktop` was emitted
    bool overCopy = false;             // handed off again over what the user copied during the wait
    bool aimless = false;              // no window was known in front: no key goes, the text waits
    bool askingFront = false;          // the window in front is asked again
    std::optional<std::optional<FrontmostApp>> askedFront;  // that answer, for the next decision
    bool decided = false;
};

TextInserter::TextInserter(Clipboard& clipboard, KeyInjector& keys, InputPermissions& permissions,
                           ActiveApplication& apps, AccessibilityBackend* accessibility, QString ownPath, Timing timing,
                           QObject* parent)
    : QObject(parent),
      clipboard_(clipboard),
      keys_(keys),
      permissions_(permissions),
      apps_(apps),
      look_(apps),
      accessibility_(accessibility),
      ownPath_(std::move(ownPath)),
      timing_(timing) {
    keyThread_.setMaxThreadCount(1);  // one at a time, in the order asked
    answerCheck_.setInterval(kAnswerCheck_ms);
    connect(&answerCheck_, &QTimer::timeout, this, &TextInserter::checkDesktopAnswer);
}

TextInserter::~TextInserter() {
    closing_ = true;
    answerCheck_.stop();
    for (const Held& held : std::as_const(held_))
        if (held.gate) held.gate->open(Gate::Go::withhold);
    for (const auto& paste : std::as_const(queue_)) paste->go->open(Gate::Go::withhold);
    for (const auto& wait : std::exchange(hotkeyWaits_, {})) wait->gate->open(Gate::Go::withhold);
    for (const auto& looking : std::exchange(lookingGates_, {}))
        for (const auto& gate : *looking) gate->open(Gate::Go::withhold);
    {
        std::lock_guard lock(keyThreadLook_);
        if (keyThreadWait_) keyThreadWait_->open(Gate::Go::withhold);
    }
    keys_.interrupt();
    keyThread_.waitForDone();
}

QFuture<void> TextInserter::sendKeys(std::function<void()> send, AskerRef asker) {
    std::shared_ptr<Gate> gate;
    if (awaitingDesktop()) {
        gate = std::make_shared<Gate>();
        hold({desktopSilent() ? std::nullopt : apps_.frontmost(), gate, nullptr});
    } else if (hotkeyKeysDown()) {
        gate = std::make_shared<Gate>();
        openWhenHotkeyKeysUp(std::make_shared<HotkeyWait>(gate, Gate::Go::press, keysDropped(timing_)));
    }
    return QtConcurrent::run(&keyThread_, [this, after = pendingPaste_, gate, send = std::move(send), asker] {
        if (after != 0 && withheld_ == after) return;
        if (gate && gate->wait() != Gate::Go::press) return;
        if (!hotkeyKeysLetGo()) return;
        // Cancelled while its keys waited (for the desktop's answer, the hotkey's keys, a paste
        // ahead of them): they are not for anything any more.
        if (!stillWanted(asker)) return withdrawn(*asker);
        send();
    });
}

QFuture<void> TextInserter::keysSent() {
    return sendKeys([] {});
}

bool TextInserter::keysHeld() {
    return pendingPaste_ != 0 || permissions_.desktopAnswerPending() || hotkeyKeysDown();
}

// ---- Waiting for the hotkey's keys ----

void TextInserter::setHotkeyKeys(HotkeyKeys* keys) {
    if (hotkeyKeys_) hotkeyKeys_->onHotkeyKeysUp(nullptr);
    hotkeyKeys_ = keys;
    watchesHotkeyKeys_ = keys != nullptr;
    if (hotkeyKeys_) hotkeyKeys_->onHotkeyKeysUp([this] { hotkeyKeysUp(); });
}

bool TextInserter::hotkeyKeysDown() const { return hotkeyKeys_ && hotkeyKeys_->hotkeyKeysDown(); }

// While the keys of a hotkey are down, its grab takes every key event: a dictation stopped by
// a press may be ready before the user lets go.
void TextInserter::openWhenHotkeyKeysUp(std::shared_ptr<HotkeyWait> wait) {
    if (wait->go == Gate::Go::withhold || !hotkeyKeysDown()) return wait->gate->open(wait->go);
    if (hotkeyWaits_.isEmpty()) Paster::log(QStringLiteral("input: keys wait for the hotkey's keys to come up"));
    hotkeyWaits_.append(wait);
    QTimer::singleShot(timing_.hotkeyKeysWait_ms, this, [this, wait] {
        if (!hotkeyWaits_.removeOne(wait)) return;
        Paster::log(wait->given);
        wait->gate->open(Gate::Go::withhold);
    });
}

void TextInserter::hotkeyKeysUp() {
    const auto waits = std::exchange(hotkeyWaits_, {});
    // A window may have come to the front meanwhile: one look for every wait that has a window.
    const bool anyTarget = std::any_of(waits.cbegin(), waits.cend(), [](const std::shared_ptr<HotkeyWait>& w) {
        return w->target && w->go != Gate::Go::withhold;
    });
    if (!anyTarget) return openHotkeyWaits(waits, std::nullopt);
    QList<std::shared_ptr<Gate>> gates;
    for (const auto& wait : waits) gates << wait->gate;
    lookThen(gates, [this, waits](const std::optional<FrontmostApp>& front) { openHotkeyWaits(waits, front); });
}

// The window in front for gates that wait to open (the inserter's end opens them to withhold).
void TextInserter::lookThen(const QList<std::shared_ptr<Gate>>& gates,
                            std::function<void(const std::optional<FrontmostApp>&)> then) {
    auto looking = std::make_shared<QList<std::shared_ptr<Gate>>>(gates);
    lookingGates_ << looking;
    look_.ask(this, nullptr, [this, looking, then = std::move(then)](FrontAnswer front) {
        lookingGates_.removeOne(looking);
        then(front.app);
    });
}

void TextInserter::openHotkeyWaits(const QList<std::shared_ptr<HotkeyWait>>& waits,
                                   const std::optional<FrontmostApp>& front) {
    // In the order asked; the key thread sends them in that order anyway.
    for (const auto& wait : waits) {
        Gate::Go go = wait->go;
        if (wait->target && go != Gate::Go::withhold && !sameApplication(front, wait->target)) {
            if (front)
                Paster::log(QStringLiteral("input: the window the keys were for is no longer in front after the wait "
                                           "for the hotkey's keys (in front: %1, pid %2); not sent")
                                .arg(front->bundleID)
                                .arg(front->pid));
            else
                Paster::log(QStringLiteral("input: the window in front is not known after the wait for the hotkey's "
                                           "keys; not sent"));
            go = Gate::Go::withhold;
        }
        wait->gate->open(go);
    }
}

// The key thread's own look, as its keys are about to go: the hotkey's keys may have gone down
// since the keys were asked (typing queued behind other keys). The main thread knows them; the
// keys wait there as keys asked meanwhile do, and are dropped when that wait is given up.
bool TextInserter::hotkeyKeysLetGo() {
    if (!watchesHotkeyKeys_) return true;
    auto gate = std::make_shared<Gate>();
    {
        std::lock_guard lock(keyThreadLook_);
        if (closing_) return false;
        keyThreadWait_ = gate;
    }
    QMetaObject::invokeMethod(
        this,
        [this, gate] {
            openWhenHotkeyKeysUp(std::make_shared<HotkeyWait>(gate, Gate::Go::press, keysDropped(timing_)));
        },
        Qt::QueuedConnection);
    const bool go = gate->wait() == Gate::Go::press;
    std::lock_guard lock(keyThreadLook_);
    keyThreadWait_.reset();
    return go;
}

// A key pressed while the user still holds it makes no new press: the server has it down
// already. The hotkey's own keys are waited for above; this is any other, pressed inside its
// chord (Ctrl+Alt+V inside Ctrl+Alt+Space, Space let go first). The modifiers the user holds
// stay down until then, so that the held key's repeats do not type into the window.
bool TextInserter::readyToPress(quint32 key) {
    if (!keys_.waitUntilKeyUp(key, timing_.hotkeyKeysWait_ms)) return false;
    keys_.releaseHeldModifiers();
    return true;
}

// ---- Waiting for the desktop's answer ----

bool TextInserter::awaitingDesktop() {
    const bool pending = permissions_.desktopAnswerPending();
    if (!pending) silentOn_.reset();
    return pending;
}

// Only the question it left unanswered: a new one (the user asked again) is waited for again.
bool TextInserter::desktopSilent() { return silentOn_ && *silentOn_ == permissions_.desktopQuestion(); }

void TextInserter::holdPaste(const std::shared_ptr<Paste>& paste) {
    paste->held = true;
    if (!desktopSilent()) {
        paste->told = true;
        Q_EMIT pasteAwaitsDesktop(paste->text);
    }
    hold({paste->target, nullptr, paste});
}

void TextInserter::hold(Held held) {
    if (desktopSilent()) {
        // It left its question unanswered past the wait already: nothing waits for it again.
        if (held.gate) held.gate->open(Gate::Go::withhold);
        if (held.paste) {
            held.paste->answered = false;
            decide(held.paste);
        }
        return;
    }
    if (held_.isEmpty()) {
        heldSince_.start();
        answerCheck_.start();
    }
    held_.append(std::move(held));
}

// Keys go once the desktop has answered, and only into the window that was in front when they
// were asked (a paste checks that as its key is about to go); after the wait, none goes.
void TextInserter::checkDesktopAnswer() {
    const bool pending = permissions_.desktopAnswerPending();
    if (pending && heldSince_.elapsed() < timing_.desktopAnswerWait_ms) return;
    answerCheck_.stop();
    if (pending) {
        silentOn_ = permissions_.desktopQuestion();
        Paster::log(QStringLiteral("input: the desktop has not answered about its consent within %1 s; the keys asked "
                                   "meanwhile are dropped")
                        .arg(timing_.desktopAnswerWait_ms / 1000.0));
    }
    const bool go = !pending && permissions_.eventPostingAllowed();
    const auto keys = std::exchange(held_, {});
    // One look at the window in front for every key held. A paste looks as its key is about to
    // go (its handoff may still be under way: the desktop reads what it takes over as the
    // session starts, and a look, which asks every application, would hold that up).
    const bool anyKeys = std::any_of(keys.cbegin(), keys.cend(), [](const Held& h) { return h.gate != nullptr; });
    if (!go || !anyKeys) return releaseHeld(keys, go, std::nullopt);
    QList<std::shared_ptr<Gate>> gates;
    for (const Held& held : keys)
        if (held.gate) gates << held.gate;
    lookThen(gates, [this, keys](const std::optional<FrontmostApp>& front) { releaseHeld(keys, true, front); });
}

void TextInserter::releaseHeld(const QList<Held>& keys, bool go, const std::optional<FrontmostApp>& front) {
    for (const Held& held : keys) {
        if (held.gate) {
            const bool inFront = sameApplication(front, held.target);
            if (go && !inFront)
                Paster::log(QStringLiteral("input: the window the keys were for is no longer in front; not sent"));
            openWhenHotkeyKeysUp(std::make_shared<HotkeyWait>(
                held.gate, go && inFront ? Gate::Go::press : Gate::Go::withhold, keysDropped(timing_), held.target));
        } else {
            held.paste->answered = go;
            decide(held.paste);
        }
    }
}

// ---- Pastes ----

bool TextInserter::paste(const QString& text, bool restoreClipboard, std::optional<FrontmostApp> front) {
    const bool posting = permissions_.eventPostingAllowed();
    // Asking the accessibility bus is a D-Bus round trip (up to a second when it hangs): the
    // log line is written on the key thread, after the keys.
    const auto logPermissions = [this, posting] {
        const bool trusted = permissions_.accessibilityTrusted();
        Paster::log(QStringLiteral("paste: AX=%1 PostEvent=%2 bundle=%3")
                        .arg(QLatin1String(yesNo(trusted)), QLatin1String(yesNo(posting)), ownPath_));
    };
    const std::optional<FrontmostApp> target = !posting ? std::nullopt : front ? front : apps_.frontmost();
    // xterm and the rxvt family paste only the primary selection: without one to set, any paste
    // chord would reach the program running there as a control character.
    const bool primaryOnly = target && AppIdentity::pastesPrimarySelection(target->bundleID, target->windowClass);
    if (!posting || (primaryOnly && !primary_)) {
        if (posting)
            Paster::log(QStringLiteral("paste: the terminal pastes only the primary selection, which is not there "
                                       "to set; no key pressed, the text stays on the clipboard"));
        setOwnText(text);
        keyThread_.start(logPermissions);
        return false;
    }
    auto paste = std::make_shared<Paste>();
    paste->id = ++pastes_;
    paste->text = text;
    paste->restoreClipboard = restoreClipboard;
    paste->target = target;
    paste->primary = primaryOnly;
    // No paste chord goes into a window whose application is not known: it may be a terminal,
    // whose program would read Ctrl+V as a control character.
    if (!target) {
        Paster::log(QStringLiteral("paste: the window in front is not known; no key pressed"));
        paste->aimless = true;
    }
    // Every other terminal binds Ctrl+Shift+V to paste the clipboard.
    const std::optional<AppIdentity::Chord> chord =
        paste->primary ? AppIdentity::Chord{Paster::kKeyInsert, Paster::Shift} : chordIn(KeyCombo::paste, target);
    paste->key = chord ? chord->key : Paster::kKeyV;
    paste->modifiers = chord ? chord->modifiers : quint32(Paster::Control);
    QFuture<Delivery> sent = QtConcurrent::run(&keyThread_, [this, paste] {
        Delivery delivery = Delivery::withheld;
        switch (paste->go->wait()) {
        case Gate::Go::press:
            if (!readyToPress(paste->key)) break;
            if (paste->confirming && !paste->primary) clipboard_.pasteKeyGoing();
            if (keys_.press(paste->key, paste->modifiers)) delivery = Delivery::pasted;
            break;
        case Gate::Go::typeOrWithhold:
            // No paste key without our text where the target reads it: typed, where every
            // character has a key.
            if (!closing_ && keys_.canType(paste->text) && keys_.type(paste->text)) delivery = Delivery::typed;
            break;
        case Gate::Go::withhold: break;
        }
        if (delivery == Delivery::withheld) withheld_ = paste->id;
        return delivery;
    });
    pendingPaste_ = paste->id;
    keyThread_.start(logPermissions);
    // The restore's delay counts from the paste key, which may wait behind typing still going out.
    sent.then(this, [this, paste](Delivery delivery) { pasteDone(paste, delivery); });
    queue_.append(paste);
    if (!paste->aimless && awaitingDesktop()) holdPaste(paste);
    nextPaste();
    return true;
}

// One paste's text on the clipboard at a time: the next goes there once the target has taken
// the last (set earlier, it would be what the target reads for the last one's key).
void TextInserter::nextPaste() {
    if (clipboardBusy_) return;
    for (const auto& paste : std::as_const(queue_))
        if (!paste->begun) return takeClipboard(paste);
}

void TextInserter::takeClipboard(const std::shared_ptr<Paste>& paste) {
    paste->begun = true;
    clipboardBusy_ = true;
    if (paste->answered == false || paste->aimless) {
        // Given up before its turn, or for no window: the text waits on the clipboard.
        setOwnText(paste->text);
        paste->set = lastPaste_ = sets_;
        return decide(paste);
    }
    if (!paste->held && awaitingDesktop()) holdPaste(paste);
    paste->confirming = clipboard_.confirmsHandoff();
    if (paste->confirming)
        handOff(paste);
    else
        setAsIs(paste);
}

// The clipboard taken as set (X11, XWayland's): ours once `setText` returns, so the key follows
// at once. XWayland's input emulation may hold it for a question of the desktop's own.
void TextInserter::setAsIs(const std::shared_ptr<Paste>& paste) {
    if (paste->restoreClipboard) {
        if (auto carried = earlierContent(*paste))
            paste->snapshot = std::move(*carried);
        else
            paste->snapshot = clipboard_.snapshot();
    }
    paste->desktopMayHold = permissions_.desktopMayAsk();
    textSet(paste);
    paste->handedOff = true;
    decide(paste);
}

// Where the desktop confirms the handoff (a Wayland session's clipboard, read through the
// desktop): the old content is read as other programs see it, our text goes there afterwards,
// and the key waits for the confirmation: pressed before, it would paste what was there.
void TextInserter::handOff(const std::shared_ptr<Paste>& paste) {
    const auto set = [this, paste](ClipboardSnapshot before) {
        if (closing_) return;
        paste->snapshot = std::move(before);
        textSet(paste);
        clipboard_.whenOwnTextHandedOff(this, [this, paste](bool handedOff) {
            paste->handedOff = handedOff;
            decide(paste);
        });
        decide(paste);  // given up while the old content was read
    };
    std::optional<ClipboardSnapshot> carried;
    if (paste->restoreClipboard) carried = earlierContent(*paste);
    if (paste->restoreClipboard && !carried) return clipboard_.readSnapshot(this, set);
    // As a read would, never within `paste`.
    QMetaObject::invokeMethod(
        this, [set, before = carried.value_or(ClipboardSnapshot{})] { set(before); }, Qt::QueuedConnection);
}

void TextInserter::textSet(const std::shared_ptr<Paste>& paste) {
    setOwnText(paste->text);
    paste->set = lastPaste_ = sets_;
    if (paste->primary) {
        // The content from before an earlier paste's text that still waits to come back, else
        // what is there now.
        if (paste->primarySet && !holdsPrimary(*paste->primarySet)) paste->primarySet.reset();
        if (paste->restoreClipboard && !paste->primarySet) paste->primaryBefore = earlierPrimary();
        primary_->setText(paste->text);
        paste->primarySet = ++primarySets_;
    }
    if (paste->held && !paste->answered)
        Paster::log(QStringLiteral("paste: waiting for the desktop's answer about its consent; the text is on the "
                                   "clipboard meanwhile"));
}

// What the key thread does with the paste, once its text is set and all it waits for is known.
void TextInserter::decide(const std::shared_ptr<Paste>& paste) {
    if (paste->decided || !paste->set || paste->askingFront) return;
    const bool givenUp = paste->answered == false || paste->aimless;
    if (!givenUp && (!paste->handedOff || (paste->held && !paste->answered))) return;
    // The primary selection is ours once set: the key reads it whatever the clipboard's handoff.
    const bool handedOff = paste->handedOff.value_or(false) || paste->primary;
    // After a wait, or without the handoff, the key goes only into the window the text was for.
    const bool checksFront = !givenUp && (paste->held || !handedOff);
    std::optional<FrontmostApp> front;
    if (const auto asked = std::exchange(paste->askedFront, std::nullopt); asked && checksFront) {
        front = *asked;
    } else if (checksFront) {
        // Not known at once (a busy desktop's accessibility bus) is asked again before the key is
        // withheld; the answer comes back here.
        paste->askingFront = true;
        return look_.ask(this, nullptr, [this, paste](FrontAnswer again) {
            paste->askingFront = false;
            paste->askedFront = std::move(again.app);
            decide(paste);
        });
    }
    const bool inFront = !checksFront || sameApplication(front, paste->target);
    if (!givenUp && !handedOff && inFront && paste->held && paste->confirming && !paste->overCopy &&
        !holdsText(*paste->set)) {
        // The user copied something while the desktop asked, in place of our text: the text is
        // handed off again over that copy, which comes back once the target has taken it.
        Paster::log(QStringLiteral("paste: something was copied during the wait; the text is pasted, then the copy "
                                   "comes back"));
        paste->overCopy = true;
        paste->restoreClipboard = true;
        paste->handedOff.reset();
        return handOff(paste);
    }
    paste->decided = true;
    Gate::Go go = Gate::Go::press;
    if (givenUp) {
        go = Gate::Go::withhold;
    } else if (!inFront) {
        // After a wait, the paste key or the typed text goes only into the window it was for.
        if (front)
            Paster::log(QStringLiteral("paste: the window the text was for is no longer in front after the wait (in "
                                       "front: %1, pid %2)")
                            .arg(front->bundleID)
                            .arg(front->pid));
        else
            Paster::log(QStringLiteral("paste: the window in front is not known after the wait"));
        go = Gate::Go::withhold;
    } else if (!handedOff) {
        go = Gate::Go::typeOrWithhold;
    }
    if (paste->told) Q_EMIT desktopWaitEnded();
    openWhenHotkeyKeysUp(std::make_shared<HotkeyWait>(
        paste->go, go, keysStillDown(timing_, "paste", "no paste key goes out"), paste->target));
}

void TextInserter::pasteDone(const std::shared_ptr<Paste>& paste, Delivery delivery) {
    if (pendingPaste_ == paste->id) pendingPaste_ = 0;
    queue_.removeOne(paste);
    QElapsedTimer since;
    since.start();
    if (delivery == Delivery::withheld) {
        const bool onClipboard = paste->set && holdsText(*paste->set);
        Paster::log(onClipboard ? QStringLiteral("paste: no paste key pressed; the text stays on the clipboard")
                                : QStringLiteral("paste: no paste key pressed, and the text is on no clipboard"));
        Q_EMIT pasteWithheld(paste->text, onClipboard);
    } else {
        if (delivery == Delivery::typed)
            Paster::log(QStringLiteral("paste: typed, the clipboard could not be confirmed"));
        // Each way has its own rule for the old content (see `scheduleRestore`); typed text took
        // nothing from the clipboard.
        const bool anyBefore = !paste->snapshot.isEmpty() || (paste->primarySet && !paste->primaryBefore.isEmpty());
        if (paste->restoreClipboard && anyBefore && paste->set) {
            if (delivery == Delivery::typed || !paste->desktopMayHold)
                scheduleRestore(*paste, delivery == Delivery::pasted && paste->confirming && !paste->primary);
            else
                Paster::log(QStringLiteral("paste: the desktop may hold the key for a question of its own, whose "
                                           "answer this program cannot see; the clipboard keeps the text"));
        }
    }
    afterTaken(paste, delivery == Delivery::pasted, since);
}

void TextInserter::afterTaken(const std::shared_ptr<Paste>& paste, bool pasted, QElapsedTimer since) {
    const bool readable = paste->primary ? paste->primarySet && holdsPrimary(*paste->primarySet)
                                         : paste->set && holdsText(*paste->set);
    if (pasted && readable && !fetched(*paste) && since.elapsed() < timing_.fetchWait_ms) {
        QTimer::singleShot(timing_.fetchPoll_ms, this, [this, paste, since] { afterTaken(paste, true, since); });
        return;
    }
    clipboardBusy_ = false;
    nextPaste();
}

void TextInserter::setOwnText(const QString& text) {
    ++sets_;
    clipboard_.setText(text);
}

// Whether the clipboard still holds the inserter's `set`-th text.
bool TextInserter::holdsText(quint64 set) { return set == sets_ && clipboard_.holdsOwnText(); }

// The same, of the texts it put on the primary selection.
bool TextInserter::holdsPrimary(quint64 set) { return primary_ && set == primarySets_ && primary_->holdsOwnText(); }

bool TextInserter::fetched(const Paste& paste) {
    return paste.primary ? primary_->ownTextFetched() : clipboard_.ownTextFetched();
}

struct TextInserter::RestoreJob {
    ClipboardSnapshot snapshot;
    quint64 set = 0;  // the text it puts the old content back over
    ClipboardSnapshot primaryBefore;
    quint64 primarySet = 0;   // on the primary selection; 0: nothing to put back there
    bool fromPrimary = false;  // the target reads the primary selection
    QElapsedTimer waited;
    bool untilFetched = false;  // the old content comes back only after the target took ours
    bool toldWaiting = false;
    bool dropped = false;
};

struct TextInserter::CopyJob {
    ClipboardSnapshot before;
    quint64 count = 0;
    int polls = 0;
    std::function<void(Selection)> finish;
};

// Where the clipboard still holds the text of an earlier paste, what is there is ours, not the
// content to bring back: a restore still to come hands its snapshot on (the content from before
// the first of them; the primary selection's too, to `paste`) and is dropped; with none to come,
// nothing is to come back. None where the clipboard holds something else, which is then read.
std::optional<ClipboardSnapshot> TextInserter::earlierContent(Paste& paste) {
    if (lastPaste_ == 0 || !holdsText(lastPaste_)) return std::nullopt;
    if (!restore_ || restore_->set != lastPaste_) return ClipboardSnapshot{};
    const auto job = std::exchange(restore_, nullptr);
    job->dropped = true;
    Q_EMIT clipboardRestoreFinished(false);
    if (job->primarySet) {
        paste.primarySet = job->primarySet;
        paste.primaryBefore = std::move(job->primaryBefore);
    }
    return std::move(job->snapshot);
}

// As `earlierContent`, for the primary selection: what to put back there once a paste is taken.
ClipboardSnapshot TextInserter::earlierPrimary() {
    if (!holdsPrimary(primarySets_)) return primary_->snapshot();
    if (!restore_ || restore_->primarySet != primarySets_) return {};
    restore_->primarySet = 0;
    return std::move(restore_->primaryBefore);
}

// The old content comes back only while the clipboard still holds the pasted text (whatever the
// user copied meanwhile stays), and only once the target has fetched our text, since the
// target reads the clipboard when it handles the key, not when the key is sent. A target that
// never asks gets the old content back after the longer wait, unless `untilFetched`: where the
// desktop confirms the handoff, a fetch is the target's own (counted from the key) and the old
// content comes back only then, however long it takes.
void TextInserter::scheduleRestore(Paste& paste, bool untilFetched) {
    auto job = std::make_shared<RestoreJob>();
    job->snapshot = std::move(paste.snapshot);
    job->set = *paste.set;
    if (paste.primarySet) {
        job->primarySet = *paste.primarySet;
        job->primaryBefore = std::move(paste.primaryBefore);
    }
    job->fromPrimary = paste.primary;
    job->untilFetched = untilFetched;
    restore_ = job;
    QTimer::singleShot(timing_.restoreDelay_ms, this, [this, job] {
        job->waited.start();
        restoreStep(job);
    });
}

void TextInserter::restoreStep(const std::shared_ptr<RestoreJob>& job) {
    if (job->dropped) return;
    const auto finish = [this, job](bool restored) {
        if (restore_ == job) restore_.reset();
        Q_EMIT clipboardRestoreFinished(restored);
    };
    const bool clipboardBack = !job->snapshot.isEmpty() && holdsText(job->set);
    const bool primaryBack = job->primarySet && !job->primaryBefore.isEmpty() && holdsPrimary(job->primarySet);
    if (!clipboardBack && !primaryBack) return finish(false);
    const bool readable = job->fromPrimary ? holdsPrimary(job->primarySet) : holdsText(job->set);
    const bool taken = job->fromPrimary ? primary_->ownTextFetched() : clipboard_.ownTextFetched();
    if (readable && !taken) {
        if (job->waited.elapsed() < timing_.fetchWait_ms) {
            QTimer::singleShot(timing_.fetchPoll_ms, this, [this, job] { restoreStep(job); });
            return;
        }
        if (job->untilFetched) {
            if (!std::exchange(job->toldWaiting, true))
                Paster::log(QStringLiteral("paste: the target has not taken the text yet; the clipboard keeps it"));
            QTimer::singleShot(std::max(timing_.fetchPoll_ms, 250), this, [this, job] { restoreStep(job); });
            return;
        }
    }
    if (clipboardBack) clipboard_.restore(job->snapshot);
    if (primaryBack) primary_->restore(job->primaryBefore);
    finish(true);
}

QFuture<bool> TextInserter::pressKey(quint32 key, quint32 modifiers, int times, AskerRef asker) {
    if (times < 1 || !permissions_.eventPostingAllowed()) return QtFuture::makeReadyValueFuture(false);
    // Written on the key thread only, read once its keys are done.
    auto sent = std::make_shared<bool>(false);
    return sendKeys(
               [this, key, modifiers, times, sent, asker] {
                   if (!readyToPress(key)) return;
                   if (!stillWanted(asker)) return withdrawn(*asker);  // cancelled while the key was held
                   for (int i = 0; i < times && !closing_; ++i) *sent = keys_.press(key, modifiers) || *sent;
               },
               asker)
        .then([sent] { return *sent; });
}

QList<QStringView> TextInserter::typingPieces(QStringView text) {
    QList<QStringView> pieces;
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype n = std::min<qsizetype>(kTypingPieceUnits, text.size() - start);
        if (start + n < text.size() && text[start + n - 1].isHighSurrogate() && text[start + n].isLowSurrogate()) --n;
        pieces.append(text.mid(start, n));
        start += n;
    }
    return pieces;
}

QFuture<qsizetype> TextInserter::typeText(const QString& text, AskerRef asker) {
    if (text.isEmpty() || !permissions_.eventPostingAllowed()) return QtFuture::makeReadyValueFuture(qsizetype(0));
    // Written on the key thread only, read once its keys are done.
    auto sent = std::make_shared<qsizetype>(0);
    return sendKeys(
               [this, text, sent, asker] {
                   keys_.releaseHeldModifiers();
                   bool first = true;
                   for (QStringView piece : typingPieces(text)) {
                       // A piece the desktop did not take leaves a gap: nothing after it is typed.
                       // The hotkey's keys may go down between pieces, and the typing be cancelled.
                       if (closing_ || !(std::exchange(first, false) || hotkeyKeysLetGo()) || !stillWanted(asker) ||
                           !keys_.type(piece))
                           return;
                       *sent += piece.size();
                   }
               },
               asker)
        .then([sent] { return *sent; });
}

void TextInserter::selectedText(const FrontmostApp& app, QObject* context, std::function<void(Selection)> done) {
    QPointer<QObject> guard(context);
    auto finish = [guard, done = std::move(done)](Selection result) {
        if (guard) done(std::move(result));
    };
    if (!accessibility_) {
        copySelection(app, std::move(finish));
        return;
    }
    AccessibilityBackend* backend = accessibility_;
    const qint32 pid = app.pid;
    backend
        ->run([backend, pid]() -> std::optional<QString> {
            if (const AxElementPtr focused = backend->focusedElement(pid, 100))
                if (auto s = focused->selectedText(); s && !s->isEmpty()) return s;
            return std::nullopt;
        })
        .then(this, [this, app, finish = std::move(finish)](std::optional<QString> selected) mutable {
            if (selected)
                finish(std::move(*selected));
            else
                copySelection(app, std::move(finish));
        });
}

// The copy fallback: everything on the clipboard comes back afterwards, every format. In xterm
// and the rxvt family what is selected is the primary selection, read as it is: no key copies
// there (Ctrl+Shift+C would interrupt the program running in it). In other terminals only the
// copy chord they bind.
void TextInserter::copySelection(const FrontmostApp& app, std::function<void(Selection)> finish) {
    const std::optional<AppIdentity::Chord> chord = AppIdentity::chord(KeyCombo::copy, app.bundleID, app.windowClass);
    if (!chord) {
        std::optional<QString> selected = AppIdentity::pastesPrimarySelection(app.bundleID, app.windowClass)
                                              ? primarySelectionText(app)
                                              : std::nullopt;
        QMetaObject::invokeMethod(
            this,
            [finish = std::move(finish), selected = std::move(selected)] {
                finish(selected ? Selection(*selected) : std::unexpected(NoSelection::none));
            },
            Qt::QueuedConnection);
        return;
    }
    auto job = std::make_shared<CopyJob>();
    job->before = clipboard_.snapshot();
    job->count = clipboard_.changeCount();
    job->finish = std::move(finish);
    const auto poll = [this, job] { QTimer::singleShot(timing_.copyPoll_ms, this, [this, job] { copyStep(job); }); };
    if (!permissions_.eventPostingAllowed()) {
        poll();
        return;
    }
    // Written on the key thread only, read once its keys are done.
    auto pressed = std::make_shared<bool>(false);
    sendKeys([this, chord = *chord, pressed] {
        *pressed = readyToPress(chord.key) && keys_.press(chord.key, chord.modifiers);
    }).then(this, [this, job, pressed, poll] {
        // Dropped after the wait for the user's keys (or refused): nothing was copied, and why.
        if (!*pressed) {
            Paster::log(QStringLiteral("selection: the copy chord did not go out; nothing copied"));
            return job->finish(std::unexpected(NoSelection::copyNotPressed));
        }
        poll();
    });
}

std::optional<QString> TextInserter::primarySelectionText(const FrontmostApp& app) {
    if (!primary_) return std::nullopt;
    // With nothing selected in the terminal, the primary selection is another window's.
    if (!apps_.frontOwnsPrimarySelection(app)) {
        Paster::log(QStringLiteral("selection: the primary selection is not the terminal's; nothing is selected there"));
        return std::nullopt;
    }
    std::optional<QString> text = primary_->text();
    if (!text || text->isEmpty()) return std::nullopt;
    return text;
}

bool TextInserter::copyPrimarySelection(const FrontmostApp& app) {
    const std::optional<QString> selected = primarySelectionText(app);
    if (!selected) return false;
    setOwnText(*selected);
    return true;
}

bool TextInserter::pasteClipboard(bool restoreClipboard, const FrontmostApp& front) {
    const std::optional<QString> text = clipboard_.text();
    if (!text || text->isEmpty()) return false;
    paste(*text, restoreClipboard, front);
    return true;
}

void TextInserter::copyStep(const std::shared_ptr<CopyJob>& job) {
    ++job->polls;
    if (clipboard_.changeCount() == job->count) {
        if (job->polls < timing_.copyPolls) {
            QTimer::singleShot(timing_.copyPoll_ms, this, [this, job] { copyStep(job); });
            return;
        }
        job->finish(std::unexpected(NoSelection::none));
        return;
    }
    const std::optional<QString> copied = clipboard_.text();
    if (!copied || copied->isEmpty()) {
        job->finish(std::unexpected(NoSelection::none));
        return;
    }
    clipboard_.restore(job->before);
    job->finish(*copied);
}

}  // namespace voxtell
