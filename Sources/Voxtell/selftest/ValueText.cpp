/*
 * Turns values, states and errors into the fixed texts that the self-tests print. The functions
 * build on one another: `quoted` and `number` render single values, `caseText` puts them in
 * parentheses after a case name, and the status, stage and diagnostic functions choose the name.
 * Nothing is stored between calls.
 */
#include "selftest/ValueText.h"

#include "recognition/CaptureBackend.h"
#include "recognition/RecognitionTypes.h"
#include "transcription/LinkTranscriber.h"

#include <charconv>
#include <cmath>
#include <string>

namespace voxtell::selftest::ValueText {

namespace {

// The shortest round-trip text of `value`, plain or with an exponent as the range asks.
template <typename T>
QString shortest(T value, T plainLimit) {
    if (std::isnan(value)) return QStringLiteral("nan");
    if (std::isinf(value)) return value < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
    // Negative zero compares equal to zero, so only `signbit` tells them apart. Zero is settled
    // here because it lies below 0.0001 and would otherwise get an exponent.
    if (value == 0) return std::signbit(value) ? QStringLiteral("-0.0") : QStringLiteral("0.0");
    const T magnitude = std::fabs(value);
    char buffer[64];
    // The lower limit is included and the upper one is not: as floats, 16777215 gives 16777215.0
    // while 16777216 gives 1.6777216e+07.
    if (magnitude >= T(0.0001) && magnitude < plainLimit) {
        const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
        std::string text(buffer, end);
        // The fixed form of a whole number has no point, so 3 comes out as "3" and is completed to
        // "3.0".
        if (text.find('.') == std::string::npos) text += ".0";
        return QString::fromStdString(text);
    }
    // Exponent form: digits of the shortest form, at least two exponent digits (1e-05, 1e+16).
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string text(buffer, end);
    // For 0.00001 the text is "1e-05": the mantissa is "1" and the exponent "-05", which splits
    // into the sign and "05". Leading zeros go only while more than two digits remain, so an
    // exponent of 100 keeps all three.
    const std::size_t e = text.find('e');
    std::string mantissa = text.substr(0, e);
    std::string exponent = text.substr(e + 1);
    const char sign = exponent.front() == '-' ? '-' : '+';
    if (exponent.front() == '-' || exponent.front() == '+') exponent.erase(0, 1);
    while (exponent.size() > 2 && exponent.front() == '0') exponent.erase(0, 1);
    if (exponent.size() < 2) exponent.insert(0, "0");
    return QString::fromStdString(mantissa + 'e' + sign + exponent);
}

}  // namespace

QString quoted(const QString& text) {
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char('"');
    // Walks whole code points instead of UTF-16 units, so a character stored as a surrogate pair
    // is copied in one piece.
    for (const char32_t c : text.toUcs4()) {
        switch (c) {
        case U'\\': out += QStringLiteral("\\\\"); break;
        case U'"': out += QStringLiteral("\\\""); break;
        case U'\n': out += QStringLiteral("\\n"); break;
        case U'\r': out += QStringLiteral("\\r"); break;
        case U'\t': out += QStringLiteral("\\t"); break;
        case U'\0': out += QStringLiteral("\\0"); break;
        default:
            if (c < 0x20 || c == 0x7F)
                out += QStringLiteral("\\u{%1}").arg(uint(c), 0, 16);
            else
                out += QString::fromUcs4(&c, 1);
        }
    }
    out += QLatin1Char('"');
    return out;
}

QString list(const QStringList& items) {
    QStringList parts;
    parts.reserve(items.size());
    // Quoting each element before joining keeps a comma inside a text apart from the separators:
    // ["a, b", "c"].
    for (const QString& item : items) parts.append(quoted(item));
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// The float has its own instantiation because widening it first would show digits it never had:
// 0.1f prints as 0.1, not 0.10000000149011612.
QString number(float value) { return shortest<float>(value, 16777216.0f); }
QString number(double value) { return shortest<double>(value, 9007199254740992.0); }

// The values are inserted as they come, so callers pass them through `quoted` or `number` first.
// Without values the parentheses are left out too.
QString caseText(const QString& name, const QStringList& values) {
    if (values.isEmpty()) return name;
    return name + QLatin1Char('(') + values.join(QStringLiteral(", ")) + QLatin1Char(')');
}

QString status(const ModelStatus& status) {
    if (status.isDownloading()) return caseText(QStringLiteral("downloading"), {number(status.fraction())});
    if (status.isFailed()) return caseText(QStringLiteral("failed"), {quoted(status.message())});
    if (status.isLoading()) return QStringLiteral("loading");
    if (status.isReady()) return QStringLiteral("ready");
    // Also what a status gets when none of the tests above claims it.
    return QStringLiteral("notDownloaded");
}

QString stage(const LinkStage& stage) {
    switch (stage.kind) {
    case LinkStage::Kind::idle: return QStringLiteral("idle");
    case LinkStage::Kind::installingTool: return QStringLiteral("installingTool");
    case LinkStage::Kind::fetching: return QStringLiteral("fetching");
    case LinkStage::Kind::downloading: return caseText(QStringLiteral("downloading"), {number(stage.fraction)});
    case LinkStage::Kind::queued: return QStringLiteral("queued");
    case LinkStage::Kind::transcribing: return QStringLiteral("transcribing");
    case LinkStage::Kind::done: return QStringLiteral("done");
    case LinkStage::Kind::failed: return caseText(QStringLiteral("failed"), {quoted(stage.message)});
    }
    // Reached only by a kind that the switch does not name.
    return QStringLiteral("idle");
}

QString diagnostic(const RecognitionError& error) {
    switch (error.kind) {
    case RecognitionError::Kind::notReady: return QStringLiteral("notReady");
    // The message is quoted, so one with line breaks still prints on a single line.
    case RecognitionError::Kind::engine: return caseText(QStringLiteral("engine"), {quoted(error.message)});
    case RecognitionError::Kind::download: return caseText(QStringLiteral("download"), {quoted(error.message)});
    case RecognitionError::Kind::audio: return caseText(QStringLiteral("audio"), {quoted(error.message)});
    case RecognitionError::Kind::russian: return caseText(QStringLiteral("russian"), {quoted(error.message)});
    case RecognitionError::Kind::cancelled: return QStringLiteral("cancelled");
    }
    // Fallback for an unnamed kind. It has no parentheses, unlike the `engine` case above, which
    // carries its message even when that is empty.
    return QStringLiteral("engine");
}

QString diagnostic(const RecorderError& error) {
    switch (error.kind) {
    case RecorderError::Kind::noInput: return QStringLiteral("noInput");
    case RecorderError::Kind::platform: return caseText(QStringLiteral("platform"), {quoted(error.detail)});
    }
    return QStringLiteral("noInput");
}

}  // namespace voxtell::selftest::ValueText
