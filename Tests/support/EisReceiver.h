#pragma once

// The compositor's end of an emulated-input connection (libeis), in the test: it offers a
// keyboard seat with a keymap of its own, lets the keyboard through once it is bound, and
// records every key event the client sends, in order. Served on the thread that made it (a
// socket notifier), so the test's event loop must run while keys are sent.
#include <QList>
#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

struct eis;
struct eis_device;
struct eis_seat;
struct eis_client;

namespace voxtell::test {

class EisReceiver : public QObject {
    Q_OBJECT
public:
    struct Key {
        quint32 evdev = 0;
        bool down = false;
        bool operator==(const Key&) const = default;
    };

    // `layouts`: xkeyboard-config layout names, comma-separated ("us,ru"); `hold`: the
    // keyboard is let through only at `resume`.
    explicit EisReceiver(const QString& layouts = QStringLiteral("us"), bool hold = false);
    ~EisReceiver() override;

    // A new client's end of a connection, for the portal to hand out; -1 on failure.
    int newConnection();
    // Lets a held keyboard through.
    void resume();
    // Holds the keyboard back again, as a desktop does while it may not take emulated input.
    void pause();
    // Removes the keyboard and offers a new one in its place, as a desktop whose devices change.
    void renewKeyboard();
    // The active layout, as the compositor tells the keyboard.
    void setGroup(quint32 group);
    // The modifier keys down (an XKB mask: Control 4, Mod1 8) and the active layout, as the
    // compositor tells the keyboard: the user's keys on any keyboard change them.
    void setModifiers(quint32 depressed, quint32 group);
    // Ends the connection, as a desktop whose user revoked it.
    void disconnect();
    // Whether the client has read all that was sent to it so far: it is asked for a round trip,
    // and the event loop runs until its answer.
    bool heardAll();

    // Called with each key event as it arrives.
    std::function<void(const Key&)> onKey;
    const QList<Key>& keys() const { return keys_; }
    void clear() { keys_.clear(); }
    bool keyboardBound() const { return device_ != nullptr; }
    // The connections made to it so far; the latest is served.
    int connections() const { return connections_; }
    // The keys as text: "29↓ 47↓ 47↑ 29↑".
    static QString describe(const QList<Key>& keys);

private:
    void dispatch();
    void addKeyboard(eis_seat* seat);
    void dropClient();

    QString layouts_;
    bool hold_;
    eis* eis_ = nullptr;
    std::unique_ptr<QSocketNotifier> notifier_;
    eis_client* client_ = nullptr;
    eis_seat* seat_ = nullptr;
    eis_device* device_ = nullptr;
    int connections_ = 0;
    int pongs_ = 0;
    QList<Key> keys_;
};

}  // namespace voxtell::test
