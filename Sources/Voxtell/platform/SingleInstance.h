#pragma once

#include "core/UserNotices.h"

#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class QSocketNotifier;

namespace voxtell {

// One running copy per user. The first copy holds a lock and listens on a local socket in
// the user's runtime folder; a later copy asks it to open its window and exits. The socket is
// a plain Unix socket (Qt's local sockets would load Qt Network and all it links at start).
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // `folder`: $XDG_RUNTIME_DIR (private to the user), else the temporary folder.
    explicit SingleInstance(QString folder = defaultFolder(), QObject* parent = nullptr);
    ~SingleInstance() override;

    static QString defaultFolder();

    enum class Role { primary, handedOver, failed };
    // What a later start asks of the running copy: to show its window, or only to go on
    // running (a start in the background, for an agent).
    enum class Ask { open, run };
    // Becomes the primary copy, or hands the request over to the running one.
    Role claim(int wait_ms = 3000, Ask ask = Ask::open);

    // Claims as `claim` does and gives the exit status of a copy that has to end: 0 when the
    // running copy took the request over, 1 when it does not answer (the user is told through
    // `notices`, since nothing else would show); none when this copy is the one that runs.
    std::optional<int> claimOrExit(UserNotices& notices, int wait_ms = 3000, Ask ask = Ask::open);

    QString socketPath() const;

Q_SIGNALS:
    // Another start asked this copy to show itself.
    void activationRequested();

private:
    bool listen();
    void acceptAll();
    void serve(int connection);

    QString folder_;
    std::unique_ptr<QLockFile> lock_;
    int listener_ = -1;
    QSocketNotifier* incoming_ = nullptr;
};

}  // namespace voxtell
