#include "selftest/SelfTestOutput.h"

#include <cstdio>
#include <unistd.h>

namespace voxtell::selftest {

namespace {

void writeLine(std::FILE* stream, const QString& text) {
    const QByteArray bytes = text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream);
    std::fflush(stream);
}

}  // namespace

void StandardOutput::print(const QString& item) { writeLine(stdout, item); }

void StandardOutput::warn(const QString& text) { writeLine(stderr, text); }

void StandardOutput::finish(int status) {
    for (const auto& step : atExit_) step();
    std::fflush(stdout);
    std::fflush(stderr);
    // The application's objects are not torn down: a mode ends the process where it stands,
    // with recognition or a download perhaps still running on other threads.
    ::_exit(statusFor(status));
}

void CapturedOutput::finish(int status) {
    if (status_) return;
    status_ = statusFor(status);
    if (onFinish) onFinish(*status_);
}

QString CapturedOutput::text() const {
    QString all;
    for (const QString& item : items_) all += item + QLatin1Char('\n');
    return all;
}

QStringList CapturedOutput::lines() const {
    QStringList lines = text().split(QLatin1Char('\n'));
    lines.removeLast();
    return lines;
}

}  // namespace voxtell::selftest
