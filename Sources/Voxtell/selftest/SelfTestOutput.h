#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace voxtell::selftest {

// Where a self-test mode writes its lines and how it ends the process.
class SelfTestOutput {
public:
    virtual ~SelfTestOutput() = default;
    // One printed item followed by a line feed; an item holding line feeds spans several lines.
    // What a check echoes (a file's text, a model's answer) goes out here, whatever it holds.
    virtual void print(const QString& item) = 0;
    // An item that tells the check's own failure (an "ERROR: " or "FAILED: " line, a row that
    // says "ERR", a failed link's stage, a recorder that did not start…), printed as `print`
    // prints it; the mode then ends with status 1 even when it asks for 0, so that a script can
    // tell a failed check from a passed one.
    void printFailure(const QString& item) {
        failed_ = true;
        print(item);
    }
    // An item that tells the check's outcome either way: `printFailure` when it failed.
    void printOutcome(const QString& item, bool failed) { failed ? printFailure(item) : print(item); }
    // A diagnostic for the person running the test, on the error stream.
    virtual void warn(const QString& text) = 0;
    // Ends the mode with the process's exit status. The standard output ends the process here,
    // without the application's termination steps; every line printed has been written.
    virtual void finish(int status) = 0;

protected:
    int statusFor(int asked) const { return asked == 0 && failed_ ? 1 : asked; }

private:
    bool failed_ = false;
};

// Standard output, each item written and flushed at once, so that every line reaches a pipe
// or a file before the process ends.
class StandardOutput final : public SelfTestOutput {
public:
    void print(const QString& item) override;
    void warn(const QString& text) override;
    [[noreturn]] void finish(int status) override;

    // Runs right before the process ends, in the order added (such as removing a private folder).
    void atExit(std::function<void()> step) { atExit_.push_back(std::move(step)); }

private:
    std::vector<std::function<void()>> atExit_;
};

// Keeps what a mode prints, for tests.
class CapturedOutput final : public SelfTestOutput {
public:
    void print(const QString& item) override { items_.append(item); }
    void warn(const QString& text) override { warnings_.append(text); }
    void finish(int status) override;

    // The items as standard output would hold them: each followed by a line feed.
    QString text() const;
    const QStringList& items() const { return items_; }
    // The lines of `text()`, without the final empty one.
    QStringList lines() const;
    const QStringList& warnings() const { return warnings_; }
    std::optional<int> status() const { return status_; }
    bool finished() const { return status_.has_value(); }

    // Called once, when the mode finishes.
    std::function<void(int)> onFinish;

private:
    QStringList items_;
    QStringList warnings_;
    std::optional<int> status_;
};

}  // namespace voxtell::selftest
