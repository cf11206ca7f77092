#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

namespace voxtell {
class Preferences;
}

namespace voxtell::pages {

// The typing-speed test: a sentence to type, timed from the first character typed, scored in
// words per minute weighted by how many characters stand where the sentence has them. The
// result is kept in `typingWPM`, which nothing else writes. Main thread.
class TypingTestModel : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // A number from 0 to n − 1; the system's random generator by default.
    using Pick = std::function<int(int n)>;

    explicit TypingTestModel(Preferences& prefs, Clock clock = {}, Pick pick = {}, QObject* parent = nullptr);

    // The five sentences in the interface language, looked up at each call.
    static QStringList phrases();

    // Words typed per minute times the share of characters (as the user perceives them) that
    // match the sentence position by position, truncated. Under 0.6 s counts as 0.6 s.
    static qint64 speed(const QString& typed, const QString& phrase, double seconds);

    const QString& phrase() const { return phrase_; }
    const QString& typed() const { return typed_; }
    bool timing() const { return startedAt_.has_value(); }
    std::optional<qint64> result() const { return result_; }
    bool canFinish() const { return !typed_.isEmpty(); }

    // The field changed: the clock starts with the first character and is never restarted.
    void setTyped(const QString& text);
    // Return or "Готово": measures up to now and stores the speed; nothing before a character.
    void finish();
    // "Другая фраза": a sentence picked afresh (maybe the same), the field and clock cleared.
    void anotherPhrase();

    // The line under the field: this test's result, else the stored one, else nothing.
    enum class LineKind { none, result, previous };
    LineKind lineKind() const;
    QString line() const;

Q_SIGNALS:
    void changed();

private:
    Preferences& prefs_;
    Clock clock_;
    Pick pick_;
    QString phrase_;
    QString typed_;
    std::optional<std::chrono::steady_clock::time_point> startedAt_;
    std::optional<qint64> result_;
};

}  // namespace voxtell::pages
