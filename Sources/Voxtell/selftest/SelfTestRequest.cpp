/*
 * Turns the command line into a self-test request and writes the usage text, both from one table
 * of modes. dispatch looks for the flag of each row, checks its arguments and returns a request
 * that records where the flag stands. The starters then read their operands by distance from that
 * position and their options by name. A flag that fails a check is passed over as if it were
 * absent, and the search goes on with the next row.
 */
#include "selftest/SelfTestRequest.h"

#include "core/DictationMode.h"

#include <QFile>
#include <QFileInfo>

#include <array>

namespace voxtell::selftest {

namespace {

struct Row {
    SelfTestMode mode;
    const char* flag;
    // The least number of arguments that must follow the flag; optional ones appear only in
    // operands.
    int values;
    bool inlineMode;
    const char* operands;  // what follows the flag, for the usage text
    const char* purpose;
};

// The rows must stand in the order of the SelfTestMode values, because rowOf uses the value as an
// index. The order also sets precedence in dispatch and the order of the usage text.
constexpr std::array<Row, kSelfTestModeCount> kRows{{
    {SelfTestMode::gigaam, "--test-gigaam", 1, false,
     "file [--srt] [--words]", "the Russian model alone on a file: load and recognition times"},
    {SelfTestMode::applyDict, "--apply-dict", 1, true, "file", "the user dictionary on a text file"},
    {SelfTestMode::mode, "--test-mode", 2, false,
     "mode text", "a dictation mode (plain, message, email, tasks, promptChat, promptMedia, code) on a text"},
    {SelfTestMode::whisperVariants, "--test-whisper-variants", 1, false,
     "file", "a file through the speech gates and four recognition variants"},
    {SelfTestMode::quiet, "--test-quiet", 1, false, "file [--scale factor]", "the quiet-speech gain on a file"},
    {SelfTestMode::cloud, "--test-cloud", 1, false,
     "file", "the file as cloud recognition would send it, and the key check"},
    {SelfTestMode::sound, "--test-sound", 0, false, "", "plays the start cue and watches it play"},
    {SelfTestMode::progress, "--test-progress", 1, false, "file", "file recognition with its progress"},
    {SelfTestMode::queue, "--test-queue", 0, false, "[link…]", "video links through the link queue"},
    {SelfTestMode::record, "--test-record", 0, false, "", "the microphones, and how long the recorder takes to start"},
    {SelfTestMode::code, "--test-code", 1, true, "file", "code mode on a text file"},
    {SelfTestMode::voice, "--test-voice", 0, true, "", "the spoken edit commands on sample phrases"},
    {SelfTestMode::smart, "--test-smart", 0, true,
     "[--builtin] [--file path]", "the smart dictionary on sample phrases"},
    {SelfTestMode::translate, "--test-translate", 1, false, "text", "the translator on a text, into English"},
    {SelfTestMode::subs, "--test-subs", 1, false, "file", "a WebVTT file's subtitles in both styles"},
    {SelfTestMode::ai, "--test-ai", 1, false,
     "summary|rewrite|translate text [instruction] [--ai-model id]", "the AI services on a text"},
    {SelfTestMode::calls, "--test-calls", 0, true, "", "the programs now recording, as call detection sees them"},
    {SelfTestMode::text, "--test-text", 0, true, "", "the text clean-up on sample phrases"},
    {SelfTestMode::filter, "--test-filter", 0, true, "", "the hallucination filter on sample phrases"},
    {SelfTestMode::link, "--test-link", 1, false,
     "link [--no-subs]", "one video link: subtitles or audio, then the text"},
    {SelfTestMode::transcribe, "--test-transcribe", 1, false,
     "file [--model id] [--prompt text]", "recognition of a file with the speech model"},
}};

const Row& rowOf(SelfTestMode mode) { return kRows[std::size_t(mode)]; }

}  // namespace

QString flagOf(SelfTestMode mode) { return QString::fromLatin1(rowOf(mode).flag); }
int valuesOf(SelfTestMode mode) { return rowOf(mode).values; }
bool isInline(SelfTestMode mode) { return rowOf(mode).inlineMode; }

QString usageText(const QString& program) {
    QString text = QStringLiteral(
                       "Usage: %1 [option]\n"
                       "Voxtell turns speech into text on this computer. Without an option it starts (or shows the\n"
                       "running copy's window) and lives in the tray.\n\n"
                       "Options:\n")
                       .arg(program);
    const auto line = [&text](const QString& usage, const QString& purpose) {
        // The negative width pads the usage on the right to 44 characters, which lines up the
        // purposes; a longer usage is not cut and pushes its purpose to the right.
        text += QStringLiteral("  %1  %2\n").arg(usage, -44).arg(purpose);
    };
    line(QStringLiteral("--help"), QStringLiteral("this text"));
    line(QStringLiteral("--version"), QStringLiteral("the version"));
    line(QStringLiteral("--lang code"),
         QStringLiteral("the interface language: en, ru, es, de, fr, pt-BR, ja, zh-Hans"));
    line(QStringLiteral("--snapshots folder [--theme id] [--light]"),
         QStringLiteral("every page to a PNG file, then exit"));
    line(QStringLiteral("--promo-assets folder"), QStringLiteral("the promotional pictures, then exit"));
    text += QStringLiteral("\nChecks (each prints its result and exits; status 1 after an ERROR or FAILED line):\n");
    // Rows without operands would end in a blank after the flag, hence the trimming before the
    // padding.
    for (const Row& row : kRows)
        line((QString::fromLatin1(row.flag) + QLatin1Char(' ') + QString::fromUtf8(row.operands)).trimmed(),
             QString::fromUtf8(row.purpose));
    text += QStringLiteral("\nAny option beginning with \"--\" keeps the update check from running.\n");
    return text;
}

std::optional<QString> SelfTestRequest::argument(int n) const {
    // Counted from the flag, not from the program path. For "voxtell --test-mode email hello" the
    // flag is at 1, so argument(1) is "email", argument(2) is "hello" and argument(3) is none.
    const qsizetype at = flag + n;
    if (n < 1 || at >= arguments.size()) return std::nullopt;
    return arguments.at(at);
}

QStringList SelfTestRequest::argumentsAfterFlag() const { return arguments.mid(flag + 1); }

// Searches the whole command line, so an option counts before the flag as well as after it.
bool SelfTestRequest::has(QStringView option) const {
    // The program path is no option.
    for (qsizetype i = 1; i < arguments.size(); ++i)
        if (arguments.at(i) == option) return true;
    return false;
}

std::optional<QString> SelfTestRequest::value(QStringView option) const {
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments.at(i) != option) continue;
        // The option is the last argument and has no value; the caller gets the same answer as for
        // an absent option.
        if (i + 1 >= arguments.size()) return std::nullopt;
        return arguments.at(i + 1);
    }
    return std::nullopt;
}

std::optional<SelfTestRequest> dispatch(const QStringList& arguments, const DispatchChecks& checks) {
    // The table decides, not the command line: with "--test-subs a --test-gigaam b" the gigaam
    // mode is chosen, as its row comes first.
    for (const Row& row : kRows) {
        const QString flag = QString::fromLatin1(row.flag);
        // The search starts at 1 to skip the program path, and only the first occurrence of a flag
        // is considered.
        const qsizetype at = arguments.indexOf(flag, 1);
        if (at < 0) continue;
        SelfTestRequest request{.mode = row.mode, .arguments = arguments, .flag = at};
        // The left side is the number of arguments after the flag. "voxtell --test-mode email" has
        // 3 - 1 - 1 = 1 where 2 are needed, so the row is passed over. The checks below
        // dereference argument(1) and depend on this one coming first.
        if (arguments.size() - 1 - at < row.values) continue;
        if (row.mode == SelfTestMode::applyDict && !(checks.readable && checks.readable(*request.argument(1))))
            continue;
        if (row.mode == SelfTestMode::mode && !(checks.isDictationMode && checks.isDictationMode(*request.argument(1))))
            continue;
        // Without an availability check every mode counts as available, whereas a missing readable
        // or isDictationMode check rules out the mode that needs it.
        if (checks.available && !checks.available(row.mode)) continue;
        return request;
    }
    return std::nullopt;
}

DispatchChecks standardChecks() {
    return {
        .readable =
            [](const QString& path) {
                QFile file(path);
                // A folder is turned down by isFile, and readability is found out by really
                // opening the file, which closes again when the local QFile goes.
                return QFileInfo(path).isFile() && file.open(QIODevice::ReadOnly);
            },
        .isDictationMode = [](const QString& word) { return DictationModes::fromRaw(word).has_value(); },
    };
}

}  // namespace voxtell::selftest
