#pragma once

#include <QString>

namespace voxtell {

// Tells the user something that needs no answer (a start that cannot go on as usual, a file
// that was kept aside): a desktop notification, or a small window where the desktop shows
// none. Returns at once. Main thread.
class UserNotices {
public:
    virtual ~UserNotices() = default;
    virtual void show(const QString& text) = 0;
};

}  // namespace voxtell
