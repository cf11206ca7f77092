/*
 * Builds the text of a problem report and saves it to a file. text() requests the stored API keys,
 * then a worker thread waits for them, gathers the facts, reads the log, composes everything and
 * masks keys in the result. ReportText holds the steps that depend only on their arguments or on
 * the files and folders they look up, apart from the object that knows the sources. Saving is a
 * separate call that takes the finished text.
 */
#include "ProblemReport.h"

#include "InstalledMemory.h"
#include "ai/LLMOption.h"
#include "core/DictationMode.h"
#include "core/KeyStore.h"
#include "core/Localizer.h"
#include "core/Preferences.h"
#include "core/Storage.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

namespace voxtell::settings {
namespace ReportText {
namespace {

QString truth(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// A file that cannot be opened reads as empty, so a missing source leaves a gap or a fallback in
// the report instead of stopping it. `limit` is in bytes.
QByteArray readFile(const QString& path, qint64 limit) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.read(limit);
}

}  // namespace

// Empty lines are dropped and do not count towards `count`; the kept ones stay in their original
// order.
QStringList lastLogLines(const QString& log, int count) {
    QStringList kept;
    // From the end backwards, so a large log is not split whole.
    qsizetype end = log.size();
    // `end` is the position just past the line being cut. For "a\nb\n" it starts at 4 and yields
    // an empty line, then at 3 yields "b", then at 1 finds no newline (start is -1), yields "a"
    // and becomes 0, which ends the loop.
    while (end > 0 && kept.size() < count) {
        const qsizetype start = log.lastIndexOf(u'\n', end - 1);
        const QString line = log.mid(start + 1, end - start - 1);
        if (!line.isEmpty()) kept.prepend(line);
        end = start < 0 ? 0 : start;
    }
    return kept;
}

QString compose(const ReportFacts& f, const QString& note, const QString& log) {
    const QString dot = QStringLiteral(" · ");
    // Memory that could not be read shows as "? GB", so the line keeps its shape.
    const QString memory =
        f.memoryBytes ? QString::number(wholeGiB(*f.memoryBytes)) + QStringLiteral(" GB") : QStringLiteral("? GB");
    QStringList lines{
        QStringLiteral("Voxtell ") + f.appVersion,
        QStringLiteral("Linux ") + f.system + dot + f.processor + dot + memory,
        QStringLiteral("Speech model: ") + f.model + QStringLiteral(" · language: ") + f.language,
        QStringLiteral("Accurate files: ") + truth(f.accurateFiles) + QStringLiteral(" · GigaAM: ") + truth(f.gigaam) +
            QStringLiteral(" · cloud: ") + truth(f.cloud),
        QStringLiteral("AI: ") + f.aiModel + QStringLiteral(" · mode: ") + f.mode,
        QStringLiteral("Mic: ") + f.microphone + QStringLiteral(" · system default: ") + f.systemDefault,
        QStringLiteral("Accessibility: ") + truth(f.accessibility) + QStringLiteral(" · live text: ") + f.liveMode,
    };
    // The headings in the interface language, as the person who sends the report reads them.
    if (!note.isEmpty()) lines << QString() << L(QStringLiteral("Описание:")) << note;
    lines << QString() << L(QStringLiteral("--- журнал (последние 300 строк) ---"));
    QStringList tail = lastLogLines(log);
    // Matches the log's placeholder for withheld text, such as "<42 симв.>", so that it can be
    // shown in the interface language with its number kept.
    static const QRegularExpression redacted(QStringLiteral("<([0-9]+) симв\\.>"));
    for (QString& line : tail) {
        for (qsizetype at = 0;;) {
            const QRegularExpressionMatch m = redacted.match(line, at);
            if (!m.hasMatch()) break;
            const QString shown = L(QStringLiteral("<%@ симв.>"), m.captured(1));
            line.replace(m.capturedStart(), m.capturedLength(), shown);
            // The search goes on after the inserted text. When the translation equals the
            // original, searching from the same place would find it again for ever: a placeholder
            // of 10 characters at position 2 moves `at` to 12.
            at = m.capturedStart() + shown.size();
        }
    }
    lines << tail;
    return lines.join(u'\n');
}

// Masks in three passes: the exact stored keys, then strings shaped like a key, then whatever
// follows an authorisation word. The later passes catch keys that are not in the store or whose
// store did not answer.
QString withoutKeys(QString text, const QStringList& storedKeys) {
    const QString mask = kKeyMask.toString();
    // Keys are trimmed so that a stray newline in the store does not prevent a match. A blank one
    // must be skipped: QString::replace with an empty search string would insert the mask around
    // every character.
    for (const QString& key : storedKeys)
        if (!key.trimmed().isEmpty()) text.replace(key.trimmed(), mask);
    // The lookbehind keeps ordinary words intact: in "risk-assessment" the "sk-" follows a letter
    // and is left. The minimum lengths spare short strings, so "sk-short" stays while
    // "sk-abc12345" is masked.
    static const QRegularExpression shaped(
        QStringLiteral(R"((?<![A-Za-z0-9])(sk-[A-Za-z0-9_\-]{8,}|AIza[A-Za-z0-9_\-]{20,}))"));
    text.replace(shaped, mask);
    // The token after an authorisation word; "Authorization: Bearer …" keeps both words and
    // masks the token after the scheme.
    static const QRegularExpression header(
        QStringLiteral(
            R"(\b(Bearer|Basic|x-api-key|x-goog-api-key|api-key|Authorization)(\s*[:=]?\s*)(?!<ключ>)(?!Bearer\b)(?!Basic\b)[^\s"',;:=][^\s"',;]*)"),
        QRegularExpression::CaseInsensitiveOption);
    // The word and its separator are put back and only the token goes: "x-api-key: abc" keeps
    // "x-api-key: ". A token ends at a space, quote, comma or semicolon, so the rest of the line
    // survives.
    text.replace(header, QStringLiteral("\\1\\2") + mask);
    // Translated last, because the header rule looks for the literal "<ключ>" to skip what is
    // already masked; a mask translated earlier would be taken for a token.
    return text.replace(mask, L(mask));
}

// Tries the two files in order and takes the first PRETTY_NAME that is not empty; a missing file
// or an empty value moves the search on, and "Linux" is the last resort.
QString systemName(const QString& osRelease, const QString& fallbackOsRelease) {
    for (const QString& path : {osRelease, fallbackOsRelease}) {
        const QByteArray content = readFile(path, 64 * 1024);
        for (const QByteArray& raw : content.split('\n')) {
            const QByteArray line = raw.trimmed();
            if (!line.startsWith("PRETTY_NAME=")) continue;
            // 12 is the length of "PRETTY_NAME=". One matching pair of quotes is then removed, so
            // "Foo 12" in quotes becomes plain Foo 12; the size check keeps a lone quote character
            // from being treated as a pair.
            QString value = QString::fromUtf8(line.mid(12)).trimmed();
            if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front())
                value = value.mid(1, value.size() - 2);
            value.replace(QStringLiteral("\\\""), QStringLiteral("\""));
            if (!value.isEmpty()) return value;
        }
    }
    return QStringLiteral("Linux");
}

// cpuinfo repeats its block for each logical processor, so the first "model name" is enough. Some
// architectures have no such line, and the result is then empty.
QString processorName(const QByteArray& cpuinfo) {
    for (const QByteArray& line : cpuinfo.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon < 0 || line.left(colon).trimmed() != "model name") continue;
        return QString::fromUtf8(line.mid(colon + 1)).trimmed();
    }
    return {};
}

QString fileName(const QDateTime& local) {
    return L(QStringLiteral("Voxtell-отчёт-%@.txt"), local.toString(QStringLiteral("yyyy-MM-dd_HH-mm")));
}

// The downloads location is only a configured path and may not exist, so it is checked before use;
// the home folder stands in for it.
QString folder() {
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (!downloads.isEmpty() && QFileInfo(downloads).isDir()) return downloads;
    return QDir::homePath();
}

}  // namespace ReportText

namespace {

// Waits off the main thread for a key store answer; a store that does not answer in time
// (a keyring waiting to be unlocked) gives none, and the shape rules still apply.
std::optional<QString> awaitKey(QFuture<std::optional<QString>> future) {
    // Each key gets its own 5 seconds. The three are awaited one after another, so silent stores
    // can hold the report back for about 15 seconds.
    const QDeadlineTimer deadline(5000);
    while (!future.isFinished() && !deadline.hasExpired()) QThread::msleep(5);
    // A cancelled future is finished too but holds no result, and asking it for one is not
    // allowed, hence the count check.
    return future.isFinished() && future.resultCount() > 0 ? future.result() : std::nullopt;
}

}  // namespace

ProblemReport::ProblemReport(ReportSources sources, QObject* parent) : QObject(parent), sources_(std::move(sources)) {}

QString ProblemReport::subject() const {
    return L(QStringLiteral("Voxtell %@: проблема"), sources_.appVersion);
}

ReportFacts ProblemReport::gather() const {
    const Preferences& prefs = sources_.prefs;
    ReportFacts f;
    f.appVersion = sources_.appVersion;
    // The fallback is found beside etcRoot, so a replaced root stays self-contained: "/r/etc"
    // leads to "/r/usr/lib/os-release".
    f.system = ReportText::systemName(sources_.etcRoot + QStringLiteral("/os-release"),
                                      QFileInfo(sources_.etcRoot).path() + QStringLiteral("/usr/lib/os-release"));
    f.processor =
        ReportText::processorName(ReportText::readFile(sources_.procRoot + QStringLiteral("/cpuinfo"), 1 << 20));
    f.memoryBytes = installedMemoryBytes(sources_.sysRoot, sources_.procRoot);
    f.model = prefs.stringValue(QStringLiteral("model"), QStringLiteral("openai_whisper-large-v3-v20240930_turbo"));
    f.language = prefs.stringValue(QStringLiteral("language"), QStringLiteral("-"));
    const auto accurate = prefs.value(QStringLiteral("accurateFiles"));
    // A value that is missing or not a boolean counts as on here and as off for gigaamEnabled
    // below, the defaults the models page uses.
    f.accurateFiles = accurate && accurate->isBool() ? accurate->toBool() : true;
    const auto giga = prefs.value(QStringLiteral("gigaamEnabled"));
    f.gigaam = giga && giga->isBool() && giga->toBool();
    const QString llm =
        sources_.llmFolder.isEmpty() ? Storage::dataFolder() + QStringLiteral("/LLM") : sources_.llmFolder;
    f.aiModel = LLMOption::current(prefs, llm).id;
    f.mode = DictationModes::raw(DictationModes::current(prefs));
    if (sources_.microphones) {
        const auto [chosen, fallback] = sources_.microphones();
        // No chosen microphone means that the system default is in use; the actual default device
        // is reported separately.
        f.microphone = chosen.value_or(QStringLiteral("system default"));
        f.systemDefault = fallback.value_or(QStringLiteral("-"));
    } else {
        f.microphone = QStringLiteral("system default");
        f.systemDefault = QStringLiteral("-");
    }
    f.accessibility = sources_.accessibility && sources_.accessibility();
    const auto live = prefs.storedValue(QStringLiteral("liveMode"));
    // Shows what is stored rather than a default, so "-" tells the reader that no usable choice
    // was saved.
    f.liveMode = live && live->isString() ? live->toString() : QStringLiteral("-");
    return f;
}

QFuture<QString> ProblemReport::text(const QString& note) {
    // The requests start on the caller's thread and run side by side; only the waiting moves to
    // the worker. The order matters, as the loop below takes index 1 for the OpenAI key.
    QList<QFuture<std::optional<QString>>> keys{sources_.keys.apiKey(QString::fromLatin1(KeyServices::anthropic)),
                                                sources_.keys.apiKey(QString::fromLatin1(KeyServices::openAI)),
                                                sources_.keys.apiKey(QString::fromLatin1(KeyServices::gemini))};
    QFuture<QString> built = QtConcurrent::run([this, note, keys] {
        QStringList stored;
        std::optional<QString> openAIKey;
        for (int i = 0; i < keys.size(); ++i) {
            const auto key = awaitKey(keys[i]);
            if (key && !key->isEmpty()) stored << *key;
            if (i == 1) openAIKey = key;
        }
        ReportFacts facts = gather();
        // Set here and not in gather(), because it needs the key: cloud recognition counts as on
        // only with the switch on and a key received. A store that did not answer in time
        // therefore reports false.
        facts.cloud = sources_.prefs.boolValue(QStringLiteral("cloudSTT"), false) && openAIKey && !openAIKey->isEmpty();
        const QString logPath =
            sources_.logPath.isEmpty() ? Storage::dataFolder() + QStringLiteral("/diagnostics.log") : sources_.logPath;
        const QByteArray log = ReportText::readFile(logPath, 8 << 20);
        // Masking runs over the composed text, so a key pasted into the note is covered as well as
        // one in the log.
        return ReportText::withoutKeys(ReportText::compose(facts, note, QString::fromUtf8(log)), stored);
    });
    // Hands the text over on this object's thread, so continuations attached by the caller need
    // not deal with the worker.
    return built.then(this, [](const QString& text) { return text; });
}

// Returns the path written, or the storage error as the unexpected value. The file mode 0600 lets
// only its owner read the report.
std::expected<QString, QString> ProblemReport::save(const QString& text, const QString& folder,
                                                    const QDateTime& local) {
    const QString path = QDir(folder).filePath(ReportText::fileName(local));
    QString error;
    if (!Storage::writeAtomically(path, text.toUtf8(), 0600, &error)) return std::unexpected(error);
    return path;
}

}  // namespace voxtell::settings
