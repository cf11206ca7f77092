#pragma once

#include "core/Accessibility.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QTimer>

#include <expected>
#include <mutex>
#include <optional>

namespace voxtell {

// Other applications' user interface through the AT-SPI 2 accessibility bus, spoken over
// Qt D-Bus (blocking calls with per-call time-outs, usable from any thread; libatspi is
// neither), on reader threads of its own. An application that does not export its tree
// gives nothing.
class AtspiAccessibility final : public AccessibilityBackend {
public:
    // Connects to the accessibility bus of the session bus, when there is one, at the first
    // read (on a reader thread: asking the session bus for its address waits for an answer).
    AtspiAccessibility();
    // For tests: an explicit connection.
    explicit AtspiAccessibility(QDBusConnection bus);
    ~AtspiAccessibility() override;  // waits for the reads under way (each has its time limit)

    // Connects first when no read has yet. Blocking.
    bool connected() const { return bus().isConnected(); }

    AxElementPtr focusedElement(qint32 pid, int timeout_ms) override;
    AxElementPtr focusedWindow(qint32 pid, int timeout_ms) override;

    // The application whose window is active (the compositor gave it the focus), other than
    // this process: its process and the name its toolkit gave it. None when no application says
    // so, and none when two do (one has not taken in that it lost the focus, and which cannot be
    // told: a text then waits on the clipboard rather than going into the wrong one). Every
    // application is asked, in rounds of calls sent at once, so that applications that answer
    // slowly or not at all cost one time-out between them. Blocking, `timeout_ms` per call and
    // `budget_ms` in all.
    struct ActiveApp {
        qint32 pid = 0;
        QString name;
        QString service;  // its name on the accessibility bus
    };
    std::optional<ActiveApp> activeApplication(int timeout_ms, int budget_ms);

    // The session's accessibility bus answers and has accessibility switched on.
    static bool busEnabled();

    // The connection to the bus (not connected where there is none). Blocking: the first call
    // connects.
    QDBusConnection connection() const { return bus(); }
    // Has the applications send news of their windows activated and deactivated: the registry
    // passes the ask on to them. What the registry said where it did not take it (or that it did not
    // answer). Blocking: from a reader thread.
    std::expected<void, QString> askForActivationNews();

protected:
    QThreadPool& readers() override { return readers_; }

private:
    const QDBusConnection& bus() const;

    mutable std::once_flag connectOnce_;
    mutable std::optional<QDBusConnection> bus_;
    QThreadPool readers_;
};

// The news of windows activated and deactivated that the applications send on the accessibility
// bus. It comes from them, not through the bus's registry, so a registry too busy to answer a
// look at the window in front does not hold it up: it tells whether the front changed while the
// look waited. Applications that export nothing (foot, say) send none. Main thread.
class ActivationNews final : public QObject {
    Q_OBJECT
public:
    // Starts listening, on a reader thread of `accessibility`, which outlives this. The registry is
    // asked again while it does not take the asks (not there yet, or too busy to answer at log-in),
    // and again whenever another registry takes its name: a new one knows no earlier asks.
    explicit ActivationNews(AtspiAccessibility& accessibility, QObject* parent = nullptr);
    // The registry took the asks: the applications that export their windows send the news.
    bool listening() const { return listening_; }
    // Grows with every piece of news, from any application.
    quint64 count() const { return count_; }
    // The bus name of the application that the last news said was activated; empty when none, or
    // when it was deactivated since.
    const QString& activated() const { return activated_; }

private Q_SLOTS:
    void windowActivated(const QDBusMessage& message);
    void windowDeactivated(const QDBusMessage& message);

private:
    void ask();
    void registryChanged(const QString& owner);

    AtspiAccessibility& accessibility_;
    QTimer again_;  // the next ask, after one the registry did not take
    int again_ms_;  // doubles with every ask not taken, up to a minute
    bool asking_ = false;
    bool askedAnother_ = false;  // another registry took the name while the ask went out
    bool listening_ = false;
    quint64 count_ = 0;
    QString activated_;
};

}  // namespace voxtell
