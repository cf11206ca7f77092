#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>

#include <sys/types.h>

#include <QString>

struct pa_threaded_mainloop;
struct pa_context;
struct pa_operation;
struct pa_time_event;

namespace voxtell {

// A text the sound server's library hands out (UTF-8, or null for none).
QString pulseText(const char* s);

// The one connection of this program to the sound server (PulseAudio, or PipeWire's PulseAudio
// service): a context on a threaded main loop, thread "voxtell.pulse". The context is made on
// first use and made again when the server went away.
//
// Two ways in:
// - `post` queues work for the loop's thread and returns at once; results go back to the
//   caller by future or callback. The main thread uses only this, so it never waits on the
//   server.
// - `Locked` with `contextLocked` and `waitLocked` wait on the calling thread for the server's
//   answer, up to the time limit (capture streams and the device lists).
class PulseConnection {
public:
    explicit PulseConnection(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Lets work and operations under way finish (up to the time limit), then disconnects.
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    // Capture buffers are delivered on the loop's thread: the capture backend has it run above
    // ordinary work, so that a busy machine does not make it miss deliveries. Call it on a
    // thread with an event loop (the answer of the desktop's RealtimeKit is logged there).
    void raisePriority();

    using Work = std::function<void(pa_context* context)>;
    // Runs `work` on the loop's thread, with the loop's lock held, once the context is ready;
    // with null when the server cannot be reached within the time limit. Work runs in the
    // order it was posted. Callable from any thread, the loop's own included.
    void post(Work work);
    // On the loop's thread: follows an operation to its end and calls `ended` there once,
    // with true when it completed, false when it failed, was cancelled (the server went away)
    // or did not complete within the time limit (it is cancelled then). Takes over the
    // caller's reference; null reads as a failure.
    void watch(pa_operation* op, std::function<void(bool completed)> ended);

    // Holds the loop's lock for a scope.
    class Locked {
    public:
        explicit Locked(PulseConnection& pulse);
        ~Locked();
        Locked(const Locked&) = delete;
        Locked& operator=(const Locked&) = delete;

    private:
        PulseConnection& pulse_;
    };
    // Lock held, off the loop's thread: the ready context, connecting first and waiting for
    // the server when needed; null when it cannot be reached within the time limit.
    pa_context* contextLocked();
    // Lock held, off the loop's thread: waits until `done()` or the time limit. Callbacks that
    // change what `done` reads call `signalLocked`.
    bool waitLocked(const std::function<bool()>& done);
    void signalLocked();

    std::chrono::milliseconds timeout() const { return timeout_; }

private:
    struct Watch;
    struct Callbacks;  // the C callbacks of the loop, which reach the members below
    void ensureContextLocked();
    void dropContextLocked();
    void runPendingLocked(pa_context* context);
    void endWatchLocked(Watch* watch, bool completed);
    void stopConnectTimerLocked();
    void missingLocked(const QString& why);  // the server cannot be reached (now)
    void answeredLocked();                   // a context became ready
    void finishedLocked();  // one piece of posted work or one watch less in flight

    std::chrono::milliseconds timeout_;
    pa_threaded_mainloop* loop_ = nullptr;
    bool running_ = false;
    pid_t loopThread_ = 0;
    bool raised_ = false;
    pa_context* context_ = nullptr;
    pa_time_event* connectTimer_ = nullptr;
    std::deque<Work> pending_;  // posted, in order, waiting for the loop and the context
    bool kickScheduled_ = false;
    std::size_t inFlight_ = 0;  // posted work not yet run, and watched operations
    // Whether the server answered when last asked; what the log last told of it.
    enum class Reach { unknown, answers, missing } reach_ = Reach::unknown;
};

}  // namespace voxtell
