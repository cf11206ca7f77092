#pragma once

#include <QDateTime>
#include <QMutex>
#include <QString>

#include <functional>

namespace voxtell {

class Preferences;

// diagnostics.log in the data folder: one line per event, "<UTC time> <message>\n". Before
// a write, a file larger than 1,000,000 bytes becomes diagnostics.old.log (replacing the
// older one). Safe from several threads at once: writes are serialised, so lines never mix
// and a rotation never loses one. A line the folder does not take (read-only, full, gone) goes
// to the standard error instead, after "voxtell: "; when it took part of it, the next line
// written starts on a line of its own.
class DiagnosticsLog {
public:
    static constexpr qint64 kRotateAboveBytes = 1'000'000;

    explicit DiagnosticsLog(QString folder, std::function<QDateTime()> clock = {});

    void write(const QString& message);

    QString currentPath() const { return folder_ + QStringLiteral("/diagnostics.log"); }
    QString oldPath() const { return folder_ + QStringLiteral("/diagnostics.old.log"); }

private:
    QString folder_;
    std::function<QDateTime()> clock_;
    QMutex lock_;
    // The last write stopped part-way through its line (a full disk): the file ends inside it.
    bool cut_ = false;
};

// The log and the one way user text may reach it.
namespace Paster {

// Appends a line to the data folder's log. Never fails; any thread.
void log(const QString& message);

// The text itself when the preference `debugLogging` is on, else "<N симв.>" with N the
// number of user-perceived characters.
QString redact(QStringView text, const Preferences& prefs);

// The same rule for callers that hold no preferences, on the log's own copy of `debugLogging`,
// which the composition root keeps current. Until it is set, user text is redacted.
QString redact(QStringView text);
void setDebugLogging(bool on);

}  // namespace Paster
}  // namespace voxtell
