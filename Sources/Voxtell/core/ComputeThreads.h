#pragma once

#include <QProcessEnvironment>
#include <QStringList>

#include <functional>

namespace voxtell::ComputeThreads {

// ggml runs its compute threads on libgomp, for whisper.cpp and llama.cpp alike. Each thread
// that computes keeps a team of them for its next parallel work, until it ends or releases it.

// libgomp's idle threads spin for a long while before they sleep; on a machine busy with other
// work that spinning starves the threads still computing, and a dictation takes many times
// longer, while threads that sleep at once make an idle machine's dictation 2.5 times slower
// (each step between the graph's operations wakes them). This bounds the spinning to
// `kSpinRounds` rounds, unless the environment already says how the threads should wait; true
// when it set the variables. The bound holds only while the process has no more compute threads
// than processors, idle ones included: beyond that libgomp spins 100 rounds, or 1000 with the
// ACTIVE policy set here (see `release`). libgomp reads it once, when it is loaded: call at the
// start of main, before any thread exists, and start the program again when `runtimeLoaded()`
// says libgomp came in with the program's own libraries.
bool limitSpinning();
// GOMP_SPINCOUNT, with OMP_WAIT_POLICY=ACTIVE (bench/thread_sweep.py, 6 threads, seconds per
// 5 s window). On an idle machine 10000 rounds took 0.73 s, unbounded spinning 0.64 s, and
// 1000 rounds as long as sleeping at once, 1.65 s. With a busy-spinning thread on every
// processor beside it, 10000 rounds took 6.9 s, sleeping at once 3.2 s and unbounded spinning
// 37 s. Dictation mostly runs on a machine that is not saturated, so the count favours it.
inline constexpr const char* kSpinRounds = "10000";
bool runtimeLoaded();
// The variables of that setting that `environment` sets, as NAME=value, for a launcher that
// starts the program with them (the program then starts once).
QStringList settingIn(const QProcessEnvironment& environment);

// Ends the team of compute threads the calling thread keeps from its last computation; its next
// computation starts a new one (a few milliseconds). libgomp counts idle teams too: once a
// process has more compute threads than processors, every team spins at most 1000 rounds however
// the environment bounds it, as slow as sleeping at once on an idle machine, so a thread that
// keeps its team makes every other thread's computation slower. True when there was a runtime
// to ask.
bool release();

// A thread that keeps its team between computations, for its next one to start at once, lets
// it go while another thread computes: beside a dictation's kept team a rewrite's tokens took
// 1.6 to 2 times as long. A Keeper says how to ask it, for as long as the Keeper lives: `ask` may be
// called on any thread and must return at once, queuing the release on the keeping thread.
class Keeper {
public:
    explicit Keeper(std::function<void()> ask);
    ~Keeper();
    Keeper(const Keeper&) = delete;
    Keeper& operator=(const Keeper&) = delete;

private:
    std::function<void()> ask_;
    friend void askKeepersToRelease();
};

// Asks every living Keeper to let its team go; called on a thread about to compute.
void askKeepersToRelease();

}  // namespace voxtell::ComputeThreads
