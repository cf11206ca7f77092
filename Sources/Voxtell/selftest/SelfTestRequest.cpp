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
    int values;
    bool inlineMode;
};

constexpr std::array<Row, kSelfTestModeCount> kRows{{
    {SelfTestMode::gigaam, "--test-gigaam", 1, false},
    {SelfTestMode::applyDict, "--apply-dict", 1, true},
    {SelfTestMode::mode, "--test-mode", 2, false},
    {SelfTestMode::whisperVariants, "--test-whisper-variants", 1, false},
    {SelfTestMode::quiet, "--test-quiet", 1, false},
    {SelfTestMode::cloud, "--test-cloud", 1, false},
    {SelfTestMode::sound, "--test-sound", 0, false},
    {SelfTestMode::progress, "--test-progress", 1, false},
    {SelfTestMode::queue, "--test-queue", 0, false},
    {SelfTestMode::record, "--test-record", 0, false},
    {SelfTestMode::code, "--test-code", 1, true},
    {SelfTestMode::voice, "--test-voice", 0, true},
    {SelfTestMode::smart, "--test-smart", 0, true},
    {SelfTestMode::translate, "--test-translate", 1, false},
    {SelfTestMode::subs, "--test-subs", 1, false},
    {SelfTestMode::ai, "--test-ai", 1, false},
    {SelfTestMode::calls, "--test-calls", 0, true},
    {SelfTestMode::text, "--test-text", 0, true},
    {SelfTestMode::filter, "--test-filter", 0, true},
    {SelfTestMode::link, "--test-link", 1, false},
    {SelfTestMode::transcribe, "--test-transcribe", 1, false},
}};

const Row& rowOf(SelfTestMode mode) { return kRows[std::size_t(mode)]; }

}  // namespace

QString flagOf(SelfTestMode mode) { return QString::fromLatin1(rowOf(mode).flag); }
int valuesOf(SelfTestMode mode) { return rowOf(mode).values; }
bool isInline(SelfTestMode mode) { return rowOf(mode).inlineMode; }

std::optional<QString> SelfTestRequest::argument(int n) const {
    const qsizetype at = flag + n;
    if (n < 1 || at >= arguments.size()) return std::nullopt;
    return arguments.at(at);
}

QStringList SelfTestRequest::argumentsAfterFlag() const { return arguments.mid(flag + 1); }

bool SelfTestRequest::has(QStringView option) const {
    // The program path is no option.
    for (qsizetype i = 1; i < arguments.size(); ++i)
        if (arguments.at(i) == option) return true;
    return false;
}

std::optional<QString> SelfTestRequest::value(QStringView option) const {
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments.at(i) != option) continue;
        if (i + 1 >= arguments.size()) return std::nullopt;
        return arguments.at(i + 1);
    }
    return std::nullopt;
}

std::optional<SelfTestRequest> dispatch(const QStringList& arguments, const DispatchChecks& checks) {
    for (const Row& row : kRows) {
        const QString flag = QString::fromLatin1(row.flag);
        const qsizetype at = arguments.indexOf(flag, 1);
        if (at < 0) continue;
        SelfTestRequest request{.mode = row.mode, .arguments = arguments, .flag = at};
        if (arguments.size() - 1 - at < row.values) continue;
        if (row.mode == SelfTestMode::applyDict && !(checks.readable && checks.readable(*request.argument(1))))
            continue;
        if (row.mode == SelfTestMode::mode && !(checks.isDictationMode && checks.isDictationMode(*request.argument(1))))
            continue;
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
                return QFileInfo(path).isFile() && file.open(QIODevice::ReadOnly);
            },
        .isDictationMode = [](const QString& word) { return DictationModes::fromRaw(word).has_value(); },
    };
}

}  // namespace voxtell::selftest
