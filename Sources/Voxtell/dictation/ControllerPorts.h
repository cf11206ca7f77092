#pragma once

#include "recognition/RecognitionTypes.h"

#include <QFuture>
#include <QHash>
#include <QObject>
#include <QRect>
#include <QString>

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <vector>

namespace voxtell {

// Time for the dictation controller: a monotonic clock and one-shot actions on the main
// thread. Tests move a manual clock instead of waiting.
class ControllerClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using TimerId = quint64;

    virtual ~ControllerClock() = default;
    virtual TimePoint now() const = 0;
    // Runs `action` on the main thread once `delay` has passed; the id cancels it.
    virtual TimerId after(std::chrono::milliseconds delay, std::function<void()> action) = 0;
    // Cancelling a timer that has run or was cancelled does nothing.
    virtual void cancel(TimerId id) = 0;
};

// The steady clock and Qt timers.
class QtControllerClock final : public QObject, public ControllerClock {
public:
    using QObject::QObject;
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
    TimerId after(std::chrono::milliseconds delay, std::function<void()> action) override;
    void cancel(TimerId id) override;

private:
    TimerId next_ = 0;
    QHash<TimerId, QObject*> timers_;
};

// The local recogniser, as dictation uses it. Futures finish on the main thread. A raised
// `cancel` ends that request alone, soon, with a `cancelled` error.
class SpeechRecognizer {
public:
    virtual ~SpeechRecognizer() = default;
    virtual QFuture<Outcome<QString>> transcribe(std::vector<float> samples, std::optional<QString> language,
                                                 std::optional<QString> prompt, bool quiet, CancelFlag cancel = {}) = 0;
    // Some model can recognise a dictation now.
    virtual bool anyReady() const = 0;
    // The speech model's state, for what the user is told while none is ready.
    virtual ModelStatus status() const = 0;
    // Loads the speech model of that id (downloading it when it is missing).
    virtual void prepare(const QString& modelID) = 0;
};

// The cloud recogniser. Futures finish on the main thread; a failure carries the text the
// user would be shown.
class CloudRecognizer {
public:
    virtual ~CloudRecognizer() = default;
    virtual QFuture<bool> hasKey() = 0;
    virtual QFuture<std::expected<QString, QString>> transcribe(std::vector<float> samples,
                                                                std::optional<QString> language,
                                                                std::optional<QString> prompt) = 0;
    // The model named in the log ("engine=OpenAI <model>").
    virtual QString modelName() const = 0;
};

// The floating recorder panel and the live-text bubble at the caret. The views read the
// controller's published state; these calls only show and hide them. Main thread.
class DictationOverlays {
public:
    virtual ~DictationOverlays() = default;
    // With the hidden panel style and `force` false nothing is shown.
    virtual void showPanel(bool force) = 0;
    virtual void hidePanel() = 0;
    // The caret rectangle in global desktop coordinates.
    virtual void showBubble(const QRect& caret) = 0;
    virtual void hideBubble() = 0;
};

// The meeting store, as the dictation controller's start and its hotkey reach it.
class MeetingControls {
public:
    virtual ~MeetingControls() = default;
    virtual void startDetection() = 0;
    virtual bool isRecording() const = 0;
    virtual void start(const QString& title) = 0;
    virtual void stop() = 0;
};

}  // namespace voxtell
