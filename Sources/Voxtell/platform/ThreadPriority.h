#pragma once

#include <QDBusConnection>
#include <QString>

#include <optional>

#include <sys/types.h>

namespace voxtell::ThreadPriority {

// The nice level of threads that must keep up with the sound card (PulseAudio's own choice
// for its audio threads).
inline constexpr int kAudioNice = -11;

// Raises a thread of this process to `nice`: directly when this process may (a privileged
// user or a raised RLIMIT_NICE), else by asking the desktop's RealtimeKit service on `bus`
// (none: the system bus), which is how unprivileged programs get there. Returns at once;
// the answer is logged under `label`. Call it on a thread with an event loop.
void raise(pid_t tid, int nice, const QString& label, std::optional<QDBusConnection> bus = std::nullopt);

// The calling thread's kernel id.
pid_t currentThread();

}  // namespace voxtell::ThreadPriority
