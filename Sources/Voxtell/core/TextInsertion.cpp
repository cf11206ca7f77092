#include "core/TextInsertion.h"

#include "core/AppIdentity.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QtConcurrentRun>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace voxtell {

namespace {
const char* yesNo(bool b) { return b ? "true" : "false"; }
}  // namespace

// What the key thread waits for: opened once, on the main thread, with the answer.
class TextInserter::Gate {
public:
    void open(bool answer) {
        {
            std::lock_guard lock(m_);
            if (answer_) return;
            answer_ = answer;
        }
        cv_.notify_all();
    }
    bool wait() {
        std::unique_lock lock(m_);
        cv_.wait(lock, [this] { return answer_.has_value(); });
        return *answer_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::optional<bool> answer_;
};

TextInserter::TextInserter(Clipboard& clipboard, KeyInjector& keys, InputPermissions& permissions,
                           ActiveApplication& apps, AccessibilityBackend* accessibility, QString ownPath, Timing timing,
                           QObject* parent)
    : QObject(parent),
      clipboard_(clipboard),
      keys_(keys),
      permissions_(permissions),
      apps_(apps),
      accessibility_(accessibility),
      ownPath_(std::move(ownPath)),
      timing_(timing) {
    keyThread_.setMaxThreadCount(1);  // one at a time, in the order asked
}

TextInserter::~TextInserter() {
    closing_ = true;
    for (const auto& weak : std::as_const(gates_))
        if (const auto gate = weak.lock()) gate->open(false);
    keys_.interrupt();
    keyThread_.waitForDone();
}

QFuture<void> TextInserter::sendKeys(std::function<void()> send) {
    return QtConcurrent::run(&keyThread_, [this, after = pendingPaste_, send = std::move(send)] {
        if (after != 0 && withheld_ == after) return;
        send();
    });
}

QFuture<void> TextInserter::keysSent() {
    return sendKeys([] {});
}

quint32 TextInserter::pasteModifiers(const std::optional<QString>& bundleID) const {
    return Paster::Control | (bundleID && AppIdentity::isTerminal(*bundleID) ? quint32(Paster::Shift) : 0u);
}

bool TextInserter::paste(const QString& text, bool restoreClipboard) {
    // Where the clipboard tells when others see our text (a Wayland session's, read through the
    // desktop), its old content is read first and our text goes there afterwards; the paste key
    // waits for the text: pressed before, it would paste what was there.
    const bool confirming = clipboard_.confirmsHandoff();
    auto snapshot = std::make_shared<ClipboardSnapshot>();
    if (!confirming) {
        *snapshot = clipboard_.snapshot();
        clipboard_.setText(text);
    }
    const bool posting = permissions_.eventPostingAllowed();
    // Asking the accessibility bus is a D-Bus round trip (up to a second when it hangs): the
    // log line is written on the key thread, after the keys.
    const auto logPermissions = [this, posting] {
        const bool trusted = permissions_.accessibilityTrusted();
        Paster::log(QStringLiteral("paste: AX=%1 PostEvent=%2 bundle=%3")
                        .arg(QLatin1String(yesNo(trusted)), QLatin1String(yesNo(posting)), ownPath_));
    };
    if (!posting) {
        if (confirming) clipboard_.setText(text);
        sendKeys(logPermissions);
        return false;
    }
    std::optional<QString> target;
    if (const auto app = apps_.frontmost()) target = app->bundleID;
    const quint32 modifiers = pasteModifiers(target);
    std::shared_ptr<Gate> handoff;
    if (confirming) {
        handoff = std::make_shared<Gate>();
        gates_.removeIf([](const std::weak_ptr<Gate>& g) { return g.expired(); });
        gates_.append(handoff);
        clipboard_.readSnapshot(this, [this, text, handoff, snapshot](ClipboardSnapshot before) {
            *snapshot = std::move(before);
            clipboard_.setText(text);
            clipboard_.whenOwnTextHandedOff(this, [handoff](bool handedOff) { handoff->open(handedOff); });
        });
    }
    const quint64 id = ++pastes_;
    QFuture<Delivery> sent = QtConcurrent::run(&keyThread_, [this, handoff, modifiers, text, id,
                                                             after = pendingPaste_] {
        if (after != 0 && withheld_ == after) return Delivery::withheld;
        Delivery delivery = Delivery::pasted;
        if (handoff && !handoff->wait()) {
            // No paste key without our text where the target reads it: typed, where every
            // character has a key.
            delivery = !closing_ && keys_.canType(text) && keys_.type(text) ? Delivery::typed : Delivery::withheld;
        } else {
            keys_.releaseHeldModifiers();
            if (handoff) clipboard_.pasteKeyGoing();
            if (!keys_.press(Paster::kKeyV, modifiers)) delivery = Delivery::withheld;
        }
        if (delivery == Delivery::withheld) withheld_ = id;
        return delivery;
    });
    pendingPaste_ = id;
    keyThread_.start(logPermissions);
    // The delay counts from the paste key, which may wait behind typing still going out.
    sent.then(this, [this, id, text, restoreClipboard, snapshot](Delivery delivery) {
        pasteDone(id, delivery, text, restoreClipboard, std::move(*snapshot));
    });
    return true;
}

void TextInserter::pasteDone(quint64 id, Delivery delivery, const QString& text, bool restoreClipboard,
                             ClipboardSnapshot snapshot) {
    if (pendingPaste_ == id) pendingPaste_ = 0;
    if (delivery == Delivery::withheld) {
        Paster::log(QStringLiteral("paste: no paste key pressed; the text stays on the clipboard"));
        Q_EMIT pasteWithheld(text);
        return;
    }
    if (delivery == Delivery::typed) Paster::log(QStringLiteral("paste: typed, the clipboard could not be confirmed"));
    // Typed text took nothing from the clipboard: the old content may come back at once.
    if (restoreClipboard && !snapshot.isEmpty())
        scheduleRestore(std::move(snapshot), delivery == Delivery::pasted && !timing_.restoreUnfetched);
}

struct TextInserter::RestoreJob {
    ClipboardSnapshot snapshot;
    QElapsedTimer waited;
    bool untilFetched = false;  // the old content comes back only after the target took ours
    bool toldWaiting = false;
};

struct TextInserter::CopyJob {
    ClipboardSnapshot before;
    quint64 count = 0;
    int polls = 0;
    std::function<void(std::optional<QString>)> finish;
};

// The old content comes back only while the clipboard still holds our text (whatever the
// user copied meanwhile stays), and only once the target has fetched our text, since on X11
// the target reads the clipboard when it handles the key, not when the key is sent. A target
// that never asks gets the old content back after the longer wait, unless `untilFetched`: the
// key may still be held back then, and would paste the old content when it goes out.
void TextInserter::scheduleRestore(ClipboardSnapshot snapshot, bool untilFetched) {
    auto job = std::make_shared<RestoreJob>();
    job->snapshot = std::move(snapshot);
    job->untilFetched = untilFetched;
    QTimer::singleShot(timing_.restoreDelay_ms, this, [this, job] {
        job->waited.start();
        restoreStep(job);
    });
}

void TextInserter::restoreStep(const std::shared_ptr<RestoreJob>& job) {
    if (!clipboard_.holdsOwnText()) {
        Q_EMIT clipboardRestoreFinished(false);
        return;
    }
    if (!clipboard_.ownTextFetched()) {
        if (job->waited.elapsed() < timing_.fetchWait_ms) {
            QTimer::singleShot(timing_.fetchPoll_ms, this, [this, job] { restoreStep(job); });
            return;
        }
        if (job->untilFetched) {
            // The key may be waiting for the desktop's answer: the old content comes back once
            // the target has taken ours, however long that takes, unless something else is
            // copied first.
            if (!std::exchange(job->toldWaiting, true))
                Paster::log(QStringLiteral("paste: the target has not taken the text yet; the clipboard keeps it"));
            QTimer::singleShot(std::max(timing_.fetchPoll_ms, 250), this, [this, job] { restoreStep(job); });
            return;
        }
    }
    clipboard_.restore(job->snapshot);
    Q_EMIT clipboardRestoreFinished(true);
}

QFuture<void> TextInserter::pressKey(quint32 key, quint32 modifiers) {
    if (!permissions_.eventPostingAllowed()) return QtFuture::makeReadyVoidFuture();
    return sendKeys([this, key, modifiers] {
        keys_.releaseHeldModifiers();
        keys_.press(key, modifiers);
    });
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

QFuture<void> TextInserter::typeText(const QString& text) {
    if (text.isEmpty() || !permissions_.eventPostingAllowed()) return QtFuture::makeReadyVoidFuture();
    return sendKeys([this, text] {
        keys_.releaseHeldModifiers();
        for (QStringView piece : typingPieces(text)) {
            if (closing_) return;
            keys_.type(piece);
        }
    });
}

void TextInserter::selectedText(qint32 pid, QObject* context, std::function<void(std::optional<QString>)> done) {
    QPointer<QObject> guard(context);
    auto finish = [guard, done = std::move(done)](std::optional<QString> result) {
        if (guard) done(std::move(result));
    };
    if (!accessibility_) {
        copySelection(pid, std::move(finish));
        return;
    }
    AccessibilityBackend* backend = accessibility_;
    backend
        ->run([backend, pid]() -> std::optional<QString> {
            if (const AxElementPtr focused = backend->focusedElement(pid, 100))
                if (auto s = focused->selectedText(); s && !s->isEmpty()) return s;
            return std::nullopt;
        })
        .then(this, [this, pid, finish = std::move(finish)](std::optional<QString> selected) mutable {
            if (selected)
                finish(std::move(selected));
            else
                copySelection(pid, std::move(finish));
        });
}

// The copy fallback: everything on the clipboard comes back afterwards, every format.
void TextInserter::copySelection(qint32 pid, std::function<void(std::optional<QString>)> finish) {
    auto job = std::make_shared<CopyJob>();
    job->before = clipboard_.snapshot();
    job->count = clipboard_.changeCount();
    job->finish = std::move(finish);
    const auto poll = [this, job] { QTimer::singleShot(timing_.copyPoll_ms, this, [this, job] { copyStep(job); }); };
    if (!permissions_.eventPostingAllowed()) {
        poll();
        return;
    }
    const quint32 modifiers =
        Paster::Control | (AppIdentity::isTerminal(apps_.bundleIDForPid(pid)) ? quint32(Paster::Shift) : 0u);
    sendKeys([this, modifiers] {
        keys_.releaseHeldModifiers();
        keys_.press(Paster::kKeyC, modifiers);
    }).then(this, poll);
}

void TextInserter::copyStep(const std::shared_ptr<CopyJob>& job) {
    ++job->polls;
    if (clipboard_.changeCount() == job->count) {
        if (job->polls < timing_.copyPolls) {
            QTimer::singleShot(timing_.copyPoll_ms, this, [this, job] { copyStep(job); });
            return;
        }
        job->finish(std::nullopt);
        return;
    }
    const std::optional<QString> copied = clipboard_.text();
    if (!copied || copied->isEmpty()) {
        job->finish(std::nullopt);
        return;
    }
    clipboard_.restore(job->before);
    job->finish(copied);
}

}  // namespace voxtell
