#pragma once

// How the compute runtime's idle threads wait, in the C library's terms only: the libraries that
// set it as the program is loaded (platform/early) link nothing else.

#include <cstdlib>

namespace voxtell::ComputeThreads {

// ggml runs its compute threads on libgomp, for whisper.cpp and llama.cpp alike. libgomp's idle
// threads spin for a long while before they sleep; on a machine busy with other work that
// spinning starves the threads still computing, and a dictation takes many times longer, while
// threads that sleep at once make an idle machine's dictation 2.5 times slower (each step
// between the graph's operations wakes them). So the spinning is bounded to `kSpinRounds` rounds
// with the ACTIVE policy (without it libgomp spins only 100 rounds once the process has more
// compute threads than processors; see `release` in core/ComputeThreads.h).
//
// GOMP_SPINCOUNT, with OMP_WAIT_POLICY=ACTIVE (bench/thread_sweep.py, 6 threads, seconds per
// 5 s window). On an idle machine 10000 rounds took 0.73 s, unbounded spinning 0.64 s, and
// 1000 rounds as long as sleeping at once, 1.65 s. With a busy-spinning thread on every
// processor beside it, 10000 rounds took 6.9 s, sleeping at once 3.2 s and unbounded spinning
// 37 s. Dictation mostly runs on a machine that is not saturated, so the count favours it.
inline constexpr const char* kWaitPolicy = "ACTIVE";
inline constexpr const char* kSpinRounds = "10000";

// Sets the two variables unless the environment already says how the threads should wait
// (either of them); true when it set them. libgomp reads them once, as it initialises, which
// is before main: the program sets them from a library's initialiser that runs before
// libgomp's (platform/early/ComputeSettingAtLoad.cpp).
inline bool setWaitUnlessChosen() {
    if (std::getenv("OMP_WAIT_POLICY") || std::getenv("GOMP_SPINCOUNT")) return false;
    ::setenv("OMP_WAIT_POLICY", kWaitPolicy, 1);
    ::setenv("GOMP_SPINCOUNT", kSpinRounds, 1);
    return true;
}

}  // namespace voxtell::ComputeThreads

// Whether the libraries that make the setting as the program loads (platform/early, linked by
// the program and the model benches) set it there; false when the environment said it already.
// A call also keeps them linked.
extern "C" __attribute__((visibility("default"))) bool voxtell_compute_setting_1();
