#pragma once

#include "core/ComputeThreadsSetting.h"

#include <functional>

namespace voxtell::ComputeThreads {

// ggml runs its compute threads on libgomp, for whisper.cpp and llama.cpp alike. Each thread
// that computes keeps a team of them for its next parallel work, until it ends or releases it.
// How their idle threads wait is set as the program is loaded (core/ComputeThreadsSetting.h).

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
