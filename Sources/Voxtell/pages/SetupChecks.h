#pragma once

#include "recognition/MicrophoneCheck.h"

#include <QObject>
#include <QThreadPool>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace voxtell::pages {

// How synthetic keys reach other windows, as the pages tell it.
enum class KeyRoute {
    x11,       // XTest on X11 (or none, without an X server: `keysPostable` says)
    xwayland,  // a Wayland session whose portal gives no keys: XTest through XWayland, which the
               // desktop may ask about on its own at the first key
    notAsked,  // a Wayland session: the desktop's consent, never asked
    asking,    //   its dialog is up
    granted,   //   given
    refused,   //   refused, revoked, or the portal failed
};

// What the home page and the first-run window check of the system, beyond the dictation
// controller's flags: the microphone the recorder would open, whether keys can be posted and
// whether the session's accessibility switch is on. The microphone and the switch wait for
// other processes (and the free space a file system), so they are asked on a thread of this
// object's own and answered on the main thread; they are asked only while a view watches,
// every `interval`, and at `refresh`.
class SetupChecks : public QObject {
    Q_OBJECT
public:
    struct Probes {
        std::function<MicrophoneCheck()> microphone;  // off the main thread
        std::function<bool()> readingFields;          // off the main thread
        std::function<qint64()> freeSpace;            // off the main thread; below 0: unknown
        std::function<bool()> keysPostable;           // on the main thread, at once
        std::function<KeyRoute()> keyRoute;           // on the main thread, at once; none: X11
    };

    explicit SetupChecks(Probes probes, std::chrono::milliseconds interval = std::chrono::seconds(2),
                         QObject* parent = nullptr);
    // Waits for a question under way.
    ~SetupChecks() override;

    const MicrophoneCheck& microphone() const { return microphone_; }
    // None until the first answer.
    std::optional<bool> readingFields() const { return readingFields_; }
    bool keysPostable() const { return keysPostable_; }
    KeyRoute keyRoute() const { return keyRoute_; }
    // Bytes free for the user on the home folder's file system; none until the first answer,
    // below 0 when it cannot be told.
    std::optional<qint64> freeSpace() const { return freeSpace_; }

    // Asks now (once more after the question under way, when there is one).
    void refresh();
    // While the handle lives, the checks are repeated; the first handle asks at once.
    std::shared_ptr<void> watch();

Q_SIGNALS:
    void changed();

private:
    struct Answer {
        MicrophoneCheck microphone;
        bool readingFields = false;
        qint64 freeSpace = -1;
    };
    void ask();
    void unwatch();

    Probes probes_;
    MicrophoneCheck microphone_;
    std::optional<bool> readingFields_;
    std::optional<qint64> freeSpace_;
    bool keysPostable_ = true;
    KeyRoute keyRoute_ = KeyRoute::x11;
    bool asking_ = false;
    bool again_ = false;
    int watchers_ = 0;
    QTimer repeat_;
    QThreadPool pool_;  // one thread; last member, so it is waited for first
};

}  // namespace voxtell::pages
