#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace voxtell::selftest {

// The command-line self-test modes, in the order the dispatcher tests their flags.
enum class SelfTestMode {
    gigaam,           // --test-gigaam file [--srt] [--words]
    applyDict,        // --apply-dict file
    mode,             // --test-mode mode text
    whisperVariants,  // --test-whisper-variants file
    quiet,            // --test-quiet file [--scale factor]
    cloud,            // --test-cloud file
    sound,            // --test-sound
    progress,         // --test-progress file
    queue,            // --test-queue [link…]
    record,           // --test-record
    code,             // --test-code file
    voice,            // --test-voice
    smart,            // --test-smart [--builtin] [--file path]
    translate,        // --test-translate text
    subs,             // --test-subs file
    ai,               // --test-ai kind [text] [instruction] [--ai-model id]
    calls,            // --test-calls
    text,             // --test-text
    filter,           // --test-filter
    link,             // --test-link link [--no-subs]
    transcribe,       // --test-transcribe file [--model id] [--prompt text]
};

inline constexpr int kSelfTestModeCount = 21;

// The flag that asks for `mode`, such as "--test-gigaam".
QString flagOf(SelfTestMode mode);
// The number of arguments that must follow the flag for the mode to run.
int valuesOf(SelfTestMode mode);
// Whether the mode prints its lines and ends the process before the dispatcher returns.
bool isInline(SelfTestMode mode);
// What `--help` prints: every command-line option and mode, one line each.
QString usageText(const QString& program);

// The mode the command line asks for, with the whole argument list (the program path first)
// and where its flag stands.
struct SelfTestRequest {
    SelfTestMode mode = SelfTestMode::filter;
    QStringList arguments;
    qsizetype flag = 0;  // index of the first occurrence of the mode's flag in `arguments`

    // The n-th argument after the flag (n from 1); none past the end.
    std::optional<QString> argument(int n) const;
    // Every argument after the flag.
    QStringList argumentsAfterFlag() const;
    // Whether `option` stands anywhere on the command line.
    bool has(QStringView option) const;
    // The argument right after the first occurrence of `option`; none when it is absent or last.
    std::optional<QString> value(QStringView option) const;
};

// What the dispatcher asks of the world outside the argument list.
struct DispatchChecks {
    std::function<bool(const QString& path)> readable;           // a text file reads whole
    std::function<bool(const QString& word)> isDictationMode;    // a dictation mode's raw value
    std::function<bool(SelfTestMode mode)> available = nullptr;  // none: every mode is
};

// The mode the first applicable flag asks for, tested in the fixed order of `SelfTestMode`: a
// flag that needs values and has too few after its first occurrence is passed over, as is
// `--test-mode` with a word that is no dictation mode and `--apply-dict` with a file that
// does not read. None: the normal start runs.
std::optional<SelfTestRequest> dispatch(const QStringList& arguments, const DispatchChecks& checks);

// The checks as the program makes them: the file system and the dictation modes.
DispatchChecks standardChecks();

}  // namespace voxtell::selftest
