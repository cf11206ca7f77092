#pragma once

#include <QByteArray>

#include <mutex>

namespace voxtell::mcp {

// Where answers go: whole lines, each written at once under one lock, so that answers sent from
// several threads never interleave within a line.
class Output {
public:
    virtual ~Output() = default;
    virtual void send(const QByteArray& line) = 0;
};

// Standard output. A reader that has gone away (a broken pipe) ends the writing quietly; the
// server goes on until its input ends.
class FdOutput : public Output {
public:
    explicit FdOutput(int fd) : fd_(fd) {}
    void send(const QByteArray& line) override;

private:
    std::mutex lock_;
    int fd_;
    bool broken_ = false;
};

}  // namespace voxtell::mcp
