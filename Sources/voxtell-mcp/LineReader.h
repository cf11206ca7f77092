#pragma once

#include <QByteArray>

namespace voxtell::mcp {

// Reads lines from a file descriptor with a bound on their length: a longer line is reported
// once and its bytes dropped up to its end, so that no input grows the memory past the bound.
// A second descriptor (a signal's pipe) ends the input when it becomes readable.
class LineReader {
public:
    enum class Status { line, tooLong, end };

    LineReader(int fd, int wakeFd, qsizetype maxLineBytes);

    // The next line without its line feed (a carriage return before it is removed too).
    Status next(QByteArray& line);

private:
    bool fill();  // false at the end of input

    int fd_;
    int wakeFd_;
    qsizetype max_;
    QByteArray buffer_;
    qsizetype start_ = 0;    // where the unread bytes begin
    qsizetype scanned_ = 0;  // how far past start_ no line feed was found
    bool dropping_ = false;  // inside a line that was too long
    bool ended_ = false;
};

}  // namespace voxtell::mcp
