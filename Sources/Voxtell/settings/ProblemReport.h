#pragma once

#include <QDateTime>
#include <QFuture>
#include <QObject>
#include <QString>
#include <QStringList>

#include <expected>
#include <functional>
#include <optional>

namespace voxtell {
class KeyStore;
class Preferences;
}  // namespace voxtell

namespace voxtell::settings {

// What a problem report states about the machine and the settings, read at the moment of the
// report.
struct ReportFacts {
    QString appVersion;
    QString system;     // PRETTY_NAME of os-release
    QString processor;  // the first "model name" of /proc/cpuinfo
    std::optional<qint64> memoryBytes;
    QString model;     // `model`, or the default model's id
    QString language;  // `language` as stored, or "-"
    bool accurateFiles = true;
    bool gigaam = false;
    bool cloud = false;  // `cloudSTT` and an OpenAI key stored
    QString aiModel;
    QString mode;
    QString microphone;     // the chosen input's name, or "system default"
    QString systemDefault;  // the server's default input, or "-"
    bool accessibility = false;
    QString liveMode;  // `liveMode` as stored, or "-"
};

// The report's text, as pure functions.
namespace ReportText {

inline constexpr int kLogLines = 300;
inline constexpr QStringView kKeyMask = u"<ключ>";

// The last `count` lines of the log that are not empty, oldest first.
QStringList lastLogLines(const QString& log, int count = kLogLines);

// The report: the facts, the note when it has any character, the log's last lines; lines
// joined by line feeds, none after the last. The log writes "<N симв.>" where user text was
// left out; the report says it in the interface language, as the person sending it reads it.
QString compose(const ReportFacts& facts, const QString& note, const QString& log);

// Every stored key, and everything shaped like a key or an authorisation header (sk-…,
// AIza…, "Bearer …", "x-api-key: …"), becomes "<ключ>" in the interface language.
QString withoutKeys(QString text, const QStringList& storedKeys);

// PRETTY_NAME of `<etc>/os-release`, else of `/usr/lib/os-release` under the same root's
// parent; "Linux" when neither names one.
QString systemName(const QString& osRelease, const QString& fallbackOsRelease);
// The first "model name" of a cpuinfo text; empty when there is none.
QString processorName(const QByteArray& cpuinfo);

// "Voxtell-отчёт-yyyy-MM-dd_HH-mm.txt", local time.
QString fileName(const QDateTime& local);
// The user's Downloads folder when it exists, else the home folder.
QString folder();

}  // namespace ReportText

// Where a report's facts come from. The device list and the accessibility test may wait for
// the sound server and the session bus, so they are called off the main thread.
struct ReportSources {
    Preferences& prefs;
    KeyStore& keys;
    QString appVersion;
    QString logPath;    // diagnostics.log; empty: the data folder's
    QString llmFolder;  // the local models, for the selected one; empty: the data folder's LLM
    // The chosen input's name (none: the system default) and the server's default input.
    std::function<std::pair<std::optional<QString>, std::optional<QString>>()> microphones;
    std::function<bool()> accessibility;
    QString sysRoot = QStringLiteral("/sys");
    QString procRoot = QStringLiteral("/proc");
    QString etcRoot = QStringLiteral("/etc");
};

// Builds the report off the main thread: the keys come from the key store, the rest from a
// worker; the future finishes on the main thread. Main thread.
class ProblemReport : public QObject {
    Q_OBJECT
public:
    explicit ProblemReport(ReportSources sources, QObject* parent = nullptr);

    QFuture<QString> text(const QString& note);

    // "Voxtell <version>: проблема".
    QString subject() const;
    const QString& appVersion() const { return sources_.appVersion; }

    // Writes the text into `folder` (0600, replacing a report of the same minute); the file's
    // path, or why it could not be written.
    static std::expected<QString, QString> save(const QString& text, const QString& folder, const QDateTime& local);

private:
    ReportFacts gather() const;

    ReportSources sources_;
};

}  // namespace voxtell::settings
