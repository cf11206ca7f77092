#pragma once

// Fakes of the desktop layers that record what they were asked.
#include "core/GlobalHotkeys.h"
#include "core/TextInsertion.h"
#include "core/VolumeDucker.h"

#include <QPointer>
#include <QPromise>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <functional>
#include <ostream>

namespace voxtell {
// Channel levels as a test failure shows them: "[39322 19661]".
inline void PrintTo(const ChannelLevels& volume, std::ostream* out) {
    *out << '[';
    for (qsizetype i = 0; i < volume.levels.size(); ++i) *out << (i ? " " : "") << volume.levels[i];
    *out << ']';
}
}  // namespace voxtell

namespace voxtell::test {

struct FakeClipboard final : Clipboard {
    ClipboardSnapshot items;
    bool own = false;
    bool fetched = false;
    quint64 changes = 0;
    int restores = 0;

    ClipboardSnapshot snapshot() override { return items; }
    void setText(const QString& text) override {
        items = {ClipboardItem{{QStringLiteral("text/plain"), text.toUtf8()}}};
        own = true;
        fetched = false;
        ++changes;
        // Whoever waited for the text set before hears it will not be handed off.
        if (auto done = std::exchange(handoffWaiter, nullptr)) done(false);
    }
    bool holdsOwnText() override { return own; }
    bool ownTextFetched() override { return own && fetched; }
    void restore(const ClipboardSnapshot& s) override {
        items = s;
        own = false;
        ++changes;
        ++restores;
    }
    std::optional<QString> text() override {
        if (items.isEmpty() || !items.front().contains(QStringLiteral("text/plain"))) return std::nullopt;
        return QString::fromUtf8(items.front().value(QStringLiteral("text/plain")));
    }
    quint64 changeCount() override { return changes; }
    // A clipboard that tells when others see our text (a Wayland session's): `handOff` answers.
    bool confirms = false;
    std::function<void(bool)> handoffWaiter;
    bool confirmsHandoff() override { return confirms; }
    void whenOwnTextHandedOff(QObject*, std::function<void(bool)> done) override { handoffWaiter = std::move(done); }
    void handOff(bool handedOff) {
        if (auto done = std::exchange(handoffWaiter, nullptr)) done(handedOff);
    }
    // Someone else puts something on the clipboard.
    void replaceWith(const ClipboardItem& item) {
        items = {item};
        own = false;
        ++changes;
    }
};

// Records the keys in the order sent, and the threads they were sent on.
struct FakeKeys final : KeyInjector {
    QStringList events;
    QList<QThread*> threads;
    std::function<void(quint32 key, quint32 modifiers)> onPress;  // called on the sending thread
    bool refused = false;                                         // the desktop lets no key through
    std::function<bool(QStringView)> typeable;                    // none: every text
    // Whether the key is up, or came up within the wait (ms); none: every key is up. Called on
    // the sending thread.
    std::function<bool(quint32 key, int wait_ms)> keyUp;
    void releaseHeldModifiers() override { record(QStringLiteral("release")); }
    bool waitUntilKeyUp(quint32 key, int wait_ms) override { return !keyUp || keyUp(key, wait_ms); }
    bool press(quint32 key, quint32 modifiers) override {
        if (refused) return false;
        record(QStringLiteral("press %1 %2").arg(key, 0, 16).arg(modifiers));
        if (onPress) onPress(key, modifiers);
        return true;
    }
    bool type(QStringView piece) override {
        if (refused || !canType(piece)) return false;
        record(QStringLiteral("type ") + piece.toString());
        return true;
    }
    bool canType(QStringView text) override { return !typeable || typeable(text); }

private:
    void record(const QString& event) {
        events << event;
        threads << QThread::currentThread();
    }
};

struct FakePermissions final : InputPermissions {
    bool posting = true;
    bool trusted = true;
    bool askable = false;  // a Wayland session's portal, whose consent can be asked
    bool mayAsk = false;   // keys through XWayland, which the desktop may ask about
    bool pending = false;  // the desktop has yet to answer about its consent
    quint64 question = 0;  // which question about it the desktop asks
    bool eventPostingAllowed() override { return posting; }
    bool consentAskable() override { return askable; }
    bool desktopMayAsk() override { return mayAsk; }
    bool desktopAnswerPending() override { return pending; }
    quint64 desktopQuestion() override { return question; }
    QThread* trustedAskedOn = nullptr;  // the thread of the last accessibilityTrusted()
    bool accessibilityTrusted() override {
        trustedAskedOn = QThread::currentThread();
        return trusted;
    }
};

// The keys of a hotkey: down as the test says, until `release`, which tells the listener.
struct FakeHotkeyKeys final : HotkeyKeys {
    std::atomic<bool> down{false};  // a key hook of the test's may press them on the key thread
    std::function<void()> up;
    bool hotkeyKeysDown() const override { return down; }
    void onHotkeyKeysUp(std::function<void()> handler) override { up = std::move(handler); }
    void release() {
        down = false;
        if (up) up();
    }
};

struct FakeApps final : ActiveApplication {
    std::optional<FrontmostApp> app;
    int looks = 0;  // how often the application in front was looked for
    // The answers of the next looks, in order, before `app` again: a bus that stops answering
    // between two looks, say.
    QList<std::optional<FrontmostApp>> next;
    std::optional<FrontmostApp> frontmost() override {
        ++looks;
        if (!next.isEmpty()) return next.takeFirst();
        return app;
    }
    // Looks asked again: answered as `frontmost` would, or, with `holdAgain`, only by the test
    // (`answerAgain`), as an accessibility bus that answers late or never.
    bool holdAgain = false;
    QList<std::function<void(std::optional<FrontmostApp>)>> askedAgain;
    void frontmostAskedAgain(QObject* context, std::function<void(std::optional<FrontmostApp>)> done) override {
        if (!holdAgain) return ActiveApplication::frontmostAskedAgain(context, std::move(done));
        askedAgain << [context = QPointer(context), done = std::move(done)](std::optional<FrontmostApp> front) {
            if (context) done(std::move(front));
        };
    }
    // The oldest look asked again gets its answer.
    void answerAgain(std::optional<FrontmostApp> front) { askedAgain.takeFirst()(std::move(front)); }
    // The user moves to another window (`move`): a mark taken before tells `changed` since. `told`:
    // what it tells where nothing moved.
    quint64 moves = 0;
    FrontSince told = FrontSince::same;
    void move() { ++moves; }
    FrontMark mark() override { return {moves}; }
    FrontSince since(const FrontMark& m, const FrontmostApp&) override {
        return m.window != moves ? FrontSince::changed : told;
    }
    QString bundleIDForPid(qint32 pid) override { return app && app->pid == pid ? app->bundleID : QString(); }
    // The process whose window owns the primary selection; none: no one's.
    std::optional<qint32> primaryOwner;
    bool frontOwnsPrimarySelection(const FrontmostApp& a) override {
        return app && app->pid == a.pid && primaryOwner == a.pid;
    }
};

// An output volume. Answers at once, or, with `holdAnswers`, only at `answerHeld()`, which
// answers every call made so far in order (reads see the level of that moment).
struct FakeVolume final : SystemVolume {
    QString device = QStringLiteral("speakers");
    std::optional<ChannelLevels> channels = ChannelLevels::uniform(60, 2);  // none: unreadable
    bool setFails = false;
    QList<int> sets;                 // the loudest channel of every change asked for, in order
    QList<ChannelLevels> setLevels;  // every change asked for, in order
    bool holdAnswers = false;
    QList<std::function<void()>> held;

    // The loudest channel, in percent; setting it sets both channels alike.
    std::optional<int> level() const { return channels ? std::optional(channels->percent()) : std::nullopt; }
    void setLevel(std::optional<int> percent) {
        channels = percent ? std::optional(ChannelLevels::uniform(*percent, 2)) : std::nullopt;
    }

    QFuture<std::optional<OutputVolume>> read() override {
        return answer<std::optional<OutputVolume>>([this]() -> std::optional<OutputVolume> {
            if (!channels) return std::nullopt;
            return OutputVolume{device, *channels};
        });
    }
    QFuture<std::optional<ChannelLevels>> read(const QString& d) override {
        return answer<std::optional<ChannelLevels>>([this, d] { return d == device ? channels : std::nullopt; });
    }
    // As the sound server: levels for another number of channels set each to their loudest.
    QFuture<bool> set(const QString& d, const ChannelLevels& levels) override {
        sets.append(levels.percent());
        setLevels.append(levels);
        return answer<bool>([this, d, levels] {
            if (setFails || d != device || !channels || levels.levels.isEmpty()) return false;
            if (levels.levels.size() == channels->levels.size())
                channels = levels;
            else
                channels = ChannelLevels{QList<quint32>(
                    channels->levels.size(), *std::max_element(levels.levels.cbegin(), levels.levels.cend()))};
            return true;
        });
    }
    // Answers until nothing is held, the calls made by the answers included.
    void answerHeld() {
        while (!held.isEmpty()) held.takeFirst()();
    }

private:
    template <typename T>
    QFuture<T> answer(std::function<T()> compute) {
        if (!holdAnswers) return QtFuture::makeReadyValueFuture(compute());
        auto promise = std::make_shared<QPromise<T>>();
        promise->start();
        held.append([promise, compute] {
            promise->addResult(compute());
            promise->finish();
        });
        return promise->future();
    }
};

}  // namespace voxtell::test
