#pragma once

#include <QString>
#include <QStringList>

namespace voxtell {
class ModelStatus;
struct LinkStage;
struct RecognitionError;
struct RecorderError;
}  // namespace voxtell

// The texts the self-tests print for values: lists, numbers, states and errors, each in one
// fixed form so scripts can read them.
namespace voxtell::selftest::ValueText {

// A text between straight double quotes, with backslash, quote, line feed, carriage return,
// tab and NUL escaped as \\ \" \n \r \t \0 and other control characters as \u{hex}.
QString quoted(const QString& text);
// A list of texts: ["a", "b"], each element quoted; [] when empty.
QString list(const QStringList& items);

// The shortest decimal text that reads back as the same value, always with a fraction or an
// exponent: 1.0, 0.0125, 1e-05, 1.6777216e+07; "nan", "inf", "-inf". Plain decimals from
// 0.0001 up to 2^24 (float) or 2^53 (double), exponents outside.
QString number(float value);
QString number(double value);

// A case of an enumeration with its values: name(v1, v2).
QString caseText(const QString& name, const QStringList& values = {});

// A model's state: notDownloaded, downloading(0.25), loading, ready, failed("…").
QString status(const ModelStatus& status);
// A link job's stage: idle, installingTool, fetching, downloading(0.25), queued, transcribing,
// done, failed("…").
QString stage(const LinkStage& stage);

// The diagnostic description of our errors: the case name with the values it carries.
QString diagnostic(const RecognitionError& error);  // notReady, engine("…"), audio("…"), …
QString diagnostic(const RecorderError& error);     // noInput, platform("…")

}  // namespace voxtell::selftest::ValueText
