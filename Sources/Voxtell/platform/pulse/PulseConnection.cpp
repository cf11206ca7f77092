/*
 * Runs posted work on the loop's own thread and lets other threads wait there for the server's
 * answers. Posted work is queued, and one kick event runs it once the context is ready or has
 * failed; blocking callers take the loop's lock and wait for its signal. Both ways share one
 * context and one lock, and the loop also holds that lock while it runs callbacks. The counter
 * inFlight_ rises with posted work and with each watch and falls as they end, which tells the
 * destructor when it may disconnect.
 */
#include "platform/pulse/PulseConnection.h"

#include "core/DiagnosticsLog.h"
#include "platform/ThreadPriority.h"

#include <pulse/pulseaudio.h>

#include <memory>
#include <optional>

namespace voxtell {

QString pulseText(const char* s) { return s ? QString::fromUtf8(s) : QString(); }

namespace {

// Gives wall-clock time, the clock that the loop's time events and the comparison in waitLocked
// use. A span of 5000 ms adds 5,000,000 microseconds.
timeval deadlineAfter(std::chrono::milliseconds span) {
    timeval at{};
    pa_gettimeofday(&at);
    pa_timeval_add(&at, pa_usec_t(std::chrono::microseconds(span).count()));
    return at;
}

}  // namespace

// One followed operation. It holds the operation's reference and its timer until endWatchLocked
// releases both and deletes it; a null timer means that it has fired and is freed already.
struct PulseConnection::Watch {
    PulseConnection* pulse;
    pa_operation* op;
    pa_time_event* timer = nullptr;
    std::function<void(bool)> ended;
};

struct PulseConnection::Callbacks {
    // Posted work is waiting: run it once the context is ready (or cannot be).
    static void kick(pa_mainloop_api*, void* data) {
        auto* pulse = static_cast<PulseConnection*>(data);
        // Cleared before any work runs, so that work which posts more work schedules a new kick.
        // Otherwise the new entry would stay in the queue.
        pulse->kickScheduled_ = false;
        pulse->ensureContextLocked();
        // Without a context no state callback will come, so this counts as failed and the queue
        // runs with null.
        const pa_context_state_t state = pulse->context_ ? pa_context_get_state(pulse->context_) : PA_CONTEXT_FAILED;
        if (state == PA_CONTEXT_READY)
            pulse->runPendingLocked(pulse->context_);
        else if (!PA_CONTEXT_IS_GOOD(state))
            pulse->runPendingLocked(nullptr);
        // else: the context's state callback runs it
    }

    static void contextState(pa_context* context, void* data) {
        auto* pulse = static_cast<PulseConnection*>(data);
        if (context != pulse->context_) return;
        const pa_context_state_t state = pa_context_get_state(context);
        if (state == PA_CONTEXT_READY) {
            pulse->stopConnectTimerLocked();
            pulse->answeredLocked();
            pulse->runPendingLocked(context);
        } else if (!PA_CONTEXT_IS_GOOD(state)) {
            // The dead context stays in context_ until the next use, when ensureContextLocked
            // replaces it. Work queued by now gets null instead of waiting for a new attempt.
            pulse->missingLocked(pulseText(pa_strerror(pa_context_errno(context))));
            pulse->stopConnectTimerLocked();
            pulse->runPendingLocked(nullptr);
        }
        // Wakes contextLocked, which tests the state again.
        pulse->signalLocked();
    }

    // The server did not answer the connection in time: this context is given up.
    static void connectTimeout(pa_mainloop_api* api, pa_time_event* timer, const timeval*, void* data) {
        auto* pulse = static_cast<PulseConnection*>(data);
        // Freed and forgotten first, because dropContextLocked below would otherwise free the same
        // timer a second time.
        api->time_free(timer);
        pulse->connectTimer_ = nullptr;
        if (pulse->context_ && pa_context_get_state(pulse->context_) != PA_CONTEXT_READY) {
            pulse->missingLocked(QStringLiteral("it did not answer"));
            pulse->dropContextLocked();
            pulse->runPendingLocked(nullptr);
        }
        pulse->signalLocked();
    }

    static void watchState(pa_operation* op, void* data) {
        auto* watch = static_cast<Watch*>(data);
        const pa_operation_state_t state = pa_operation_get_state(op);
        // A cancelled operation is neither running nor done, so it ends the watch with false.
        if (state != PA_OPERATION_RUNNING) watch->pulse->endWatchLocked(watch, state == PA_OPERATION_DONE);
    }

    static void watchTimeout(pa_mainloop_api* api, pa_time_event* timer, const timeval*, void* data) {
        auto* watch = static_cast<Watch*>(data);
        api->time_free(timer);
        // Must be null before the cancel: endWatchLocked runs inside that call, frees a timer that
        // is still set and deletes the watch. Nothing may touch the watch afterwards.
        watch->timer = nullptr;
        pa_operation_cancel(watch->op);  // ends the watch through its state callback
    }
};

PulseConnection::PulseConnection(std::chrono::milliseconds timeout) : timeout_(timeout) {
    loop_ = pa_threaded_mainloop_new();
    pa_threaded_mainloop_set_name(loop_, "voxtell.pulse");
    running_ = pa_threaded_mainloop_start(loop_) >= 0;
    if (!running_) {
        Paster::log(QStringLiteral("audio: sound server thread did not start"));
        return;
    }
    struct Probe {
        pa_threaded_mainloop* loop;
        pid_t tid = 0;
    } probe{loop_};
    {
        Locked lock(*this);
        // Only the thread itself can tell its id, so a one-time event reads it there. The probe
        // lives on this stack, which holds because the constructor does not go on until the id is
        // written.
        pa_mainloop_api_once(
            pa_threaded_mainloop_get_api(loop_),
            [](pa_mainloop_api*, void* data) {
                auto* p = static_cast<Probe*>(data);
                p->tid = ThreadPriority::currentThread();
                pa_threaded_mainloop_signal(p->loop, 0);
            },
            &probe);
        while (probe.tid == 0) pa_threaded_mainloop_wait(loop_);
    }
    loopThread_ = probe.tid;
}

void PulseConnection::raisePriority() {
    if (!running_ || raised_) return;
    raised_ = true;
    ThreadPriority::raise(loopThread_, ThreadPriority::kAudioNice, QStringLiteral("audio: voxtell.pulse"));
}

PulseConnection::~PulseConnection() {
    if (running_) {
        Locked lock(*this);
        // A volume put back at quit must reach the server before the connection closes.
        waitLocked([this] { return inFlight_ == 0; });
        dropContextLocked();  // cancels what is left; the watches end with false
        // Work still queued runs with null, so its callers get an answer before the loop goes.
        runPendingLocked(nullptr);
    }
    // Stopping joins the loop's thread, which may need the lock to finish, so the scope above must
    // have released it.
    if (running_) pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
}

PulseConnection::Locked::Locked(PulseConnection& pulse) : pulse_(pulse) { pa_threaded_mainloop_lock(pulse_.loop_); }
PulseConnection::Locked::~Locked() { pa_threaded_mainloop_unlock(pulse_.loop_); }

void PulseConnection::signalLocked() { pa_threaded_mainloop_signal(loop_, 0); }

void PulseConnection::post(Work work) {
    // Without a loop thread the work gets null at once, on the caller's thread.
    if (!running_) {
        work(nullptr);
        return;
    }
    // From the loop's own thread (a callback's continuation) the lock is held already.
    std::optional<Locked> lock;
    if (!pa_threaded_mainloop_in_thread(loop_)) lock.emplace(*this);
    // Counted from the moment of posting, so the destructor also waits for work that has not
    // started.
    ++inFlight_;
    pending_.push_back(std::move(work));
    // One event for all work posted meanwhile: the loop's own events do not keep their order.
    if (!kickScheduled_) {
        kickScheduled_ = true;
        pa_mainloop_api_once(pa_threaded_mainloop_get_api(loop_), &Callbacks::kick, this);
    }
}

void PulseConnection::finishedLocked() {
    --inFlight_;
    if (inFlight_ == 0) signalLocked();
}

void PulseConnection::runPendingLocked(pa_context* context) {
    std::deque<Work> ready;
    // Work may post more while this runs; that goes into the emptied queue. With A and B queued
    // and A posting C, A and B run now and C runs with the next kick.
    ready.swap(pending_);
    for (Work& work : ready) {
        work(context);
        // Counted down only after the work returns. If it starts a watch, the count goes 1, 2, 1
        // and does not touch 0 in between, which would let the destructor disconnect early.
        finishedLocked();
    }
}

void PulseConnection::watch(pa_operation* op, std::function<void(bool completed)> ended) {
    if (!op) {
        ended(false);
        return;
    }
    ++inFlight_;
    auto* w = new Watch{this, op, nullptr, std::move(ended)};
    pa_operation_set_state_callback(op, &Callbacks::watchState, w);
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    const timeval at = deadlineAfter(timeout_);
    w->timer = api->time_new(api, &at, &Callbacks::watchTimeout, w);
    // The operation may have ended before the callback was set.
    if (pa_operation_get_state(op) != PA_OPERATION_RUNNING)
        endWatchLocked(w, pa_operation_get_state(op) == PA_OPERATION_DONE);
}

void PulseConnection::endWatchLocked(Watch* watch, bool completed) {
    std::unique_ptr<Watch> owned(watch);
    // Removed first, so the operation cannot report again to a watch that is about to be deleted.
    pa_operation_set_state_callback(watch->op, nullptr, nullptr);
    if (watch->timer) {
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
        api->time_free(watch->timer);
    }
    pa_operation_unref(watch->op);
    // Runs before the count falls, so work or watches begun by this continuation are counted in
    // time.
    watch->ended(completed);
    finishedLocked();
}

// Every use asks the server again while it is away (the microphone check, every few hundred
// milliseconds): the log tells the lasting state once as it begins and once as it ends.
void PulseConnection::missingLocked(const QString& why) {
    if (reach_ != Reach::missing) Paster::log(QStringLiteral("audio: no sound server (%1)").arg(why));
    reach_ = Reach::missing;
}

void PulseConnection::answeredLocked() {
    // A first answer, coming from unknown, is not logged.
    if (reach_ == Reach::missing) Paster::log(QStringLiteral("audio: the sound server answers again"));
    reach_ = Reach::answers;
}

void PulseConnection::stopConnectTimerLocked() {
    if (!connectTimer_) return;
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    api->time_free(connectTimer_);
    connectTimer_ = nullptr;
}

void PulseConnection::dropContextLocked() {
    stopConnectTimerLocked();
    if (!context_) return;
    pa_context* context = context_;
    // Cleared before the disconnect, because that cancels running operations and their
    // continuations may come back into this object.
    context_ = nullptr;
    // Without this the disconnect would call contextState for a context being given up.
    pa_context_set_state_callback(context, nullptr, nullptr);
    if (PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) pa_context_disconnect(context);
    pa_context_unref(context);
}

// A context that is ready or on its way there; a failed one is replaced.
void PulseConnection::ensureContextLocked() {
    if (!running_) return;
    // A context still connecting counts as good, so further callers join the attempt under way.
    if (context_ && PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) return;
    dropContextLocked();
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Voxtell");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "com.tarvick.voxtell");
    context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), "Voxtell", props);
    pa_proplist_free(props);
    if (!context_) return;
    pa_context_set_state_callback(context_, &Callbacks::contextState, this);
    // A null server name means the default server, and the flag keeps the library from starting
    // one itself.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        missingLocked(pulseText(pa_strerror(pa_context_errno(context_))));
        dropContextLocked();
        return;
    }
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    const timeval at = deadlineAfter(timeout_);
    connectTimer_ = api->time_new(api, &at, &Callbacks::connectTimeout, this);
}

pa_context* PulseConnection::contextLocked() {
    ensureContextLocked();
    if (!context_) return nullptr;
    waitLocked([this] {
        // The connect timeout may drop the context during the wait, so the pointer is read anew
        // each time.
        if (!context_) return true;
        const pa_context_state_t s = pa_context_get_state(context_);
        return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
    });
    return context_ && pa_context_get_state(context_) == PA_CONTEXT_READY ? context_ : nullptr;
}

// A timer event wakes the wait when the server stays silent.
bool PulseConnection::waitLocked(const std::function<bool()>& done) {
    if (done()) return true;
    if (!running_) return false;
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    const timeval deadline = deadlineAfter(timeout_);
    pa_time_event* timer = api->time_new(
        api, &deadline,
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* loop) {
            pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
        },
        loop_);
    bool finished = false;
    while (!(finished = done())) {
        timeval now{};
        pa_gettimeofday(&now);
        // The signal is shared by all waiters, so a wake may be meant for another one and the time
        // is checked after each. The condition is tested first, so an answer that arrives right at
        // the deadline still counts.
        if (pa_timeval_cmp(&now, &deadline) >= 0) break;
        pa_threaded_mainloop_wait(loop_);
    }
    api->time_free(timer);
    return finished;
}

}  // namespace voxtell
