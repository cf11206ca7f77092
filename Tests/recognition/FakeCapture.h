/*
 * Stands in for a sound server in tests, answering device queries from a plain list and creating
 * capture sessions without hardware. Audio moves only when the test calls `deliver`, which hands
 * bytes to the handler of the session created last, while it exists. One mutex guards the gate
 * that can hold session requests; the other guards the pointer to that session and stays locked
 * during each delivery. Sessions refer back to the fake, so it must outlive them.
 */
#pragma once

#include "recognition/AudioDevices.h"
#include "recognition/CaptureBackend.h"
#include "support/ManualClock.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace voxtell::test {

// A sound server held in memory: sources for the device list, and capture sessions whose
// buffers the test delivers itself (from any thread).
class FakeCapture : public AudioDeviceSource, public CaptureBackend {
public:
    struct Session : CaptureSession {
        Session(FakeCapture& owner, CaptureDevice device, BufferHandler handler)
            : owner(owner), device(std::move(device)), handler(std::move(handler)) {}
        ~Session() override {
            // Destruction waits here for a handler still running on another thread. The pointer is
            // cleared only if it is this session, so dropping an older one leaves the newer in
            // place. The mutex is not recursive: a handler must not destroy its own session.
            std::lock_guard guard(owner.deliveryLock);
            if (owner.current == this) owner.current = nullptr;
        }
        void startRunning() override {
            ++starts;
            running = true;
        }
        void stopRunning() override {
            ++stops;
            running = false;
        }
        // `deliver` keeps this lock for the whole handler call, so acquiring it once means a
        // delivery in progress has ended. Calling this from inside a handler would deadlock.
        void drain() override { std::lock_guard guard(owner.deliveryLock); }

        FakeCapture& owner;
        CaptureDevice device;
        BufferHandler handler;
        std::atomic<bool> running{false};
        int starts = 0;
        int stops = 0;
    };

    // AudioDeviceSource
    std::optional<std::vector<AudioSourceInfo>> sources() override {
        if (unreadable) return std::nullopt;
        return list;
    }
    std::optional<QString> defaultSourceName() override {
        if (defaultName.isEmpty()) return std::nullopt;
        return defaultName;
    }

    // CaptureBackend
    std::optional<CaptureDevice> device(const QString& uid) override {
        // The source name serves as the uid, and the first match wins. `unreadable` does not
        // affect this lookup.
        for (const auto& s : list)
            if (s.name == uid) return CaptureDevice{s.name, s.description};
        return std::nullopt;
    }
    std::optional<CaptureDevice> defaultDevice() override {
        return defaultName.isEmpty() ? std::nullopt : device(defaultName);
    }
    std::expected<std::unique_ptr<CaptureSession>, RecorderError> makeSession(const CaptureDevice& d,
                                                                              BufferHandler handler) override {
        {
            // A held request waits here, as on a server that does not answer (3 s at most).
            std::unique_lock guard(holdLock);
            ++sessionsRequested;
            // With nothing held, the wait below returns at once without unlocking, so other
            // threads see `waiting` above zero only when a request was really blocked.
            ++waiting;
            holdChanged.notify_all();
            holdChanged.wait_for(guard, std::chrono::seconds(3), [&] { return !holding; });
            --waiting;
        }
        if (failNextSessions > 0) {
            // Each refusal uses up one count: 2 makes two requests fail and the third succeed.
            // Refused requests still count in `sessionsRequested` but add nothing to
            // `devicesOfSessions`.
            --failNextSessions;
            return std::unexpected(RecorderError{RecorderError::Kind::platform, "device busy"});
        }
        auto session = std::make_unique<Session>(*this, d, std::move(handler));
        std::lock_guard guard(deliveryLock);
        current = session.get();
        devicesOfSessions.push_back(d.uid);
        return session;
    }

    // Session requests wait in `makeSession` from `hold()` until `release()`.
    void hold() {
        std::lock_guard guard(holdLock);
        holding = true;
    }
    void release() {
        {
            std::lock_guard guard(holdLock);
            holding = false;
        }
        holdChanged.notify_all();
    }
    // Waits (5 s at most) until a request is held; true when one is.
    bool waitUntilHeld() {
        std::unique_lock guard(holdLock);
        return holdChanged.wait_for(guard, std::chrono::seconds(5), [&] { return waiting > 0; });
    }
    int requests() {
        std::lock_guard guard(holdLock);
        return sessionsRequested;
    }

    // Delivers raw bytes to the newest session, as the capture thread would.
    void deliver(const void* data, std::size_t bytes) {
        std::lock_guard guard(deliveryLock);
        // `running` is not consulted, so bytes arrive even before `startRunning` or after
        // `stopRunning`; with no session they are dropped.
        if (current) current->handler(data, bytes);
    }
    void deliver(const std::vector<float>& samples) { deliver(samples.data(), samples.size() * sizeof(float)); }

    std::vector<AudioSourceInfo> list;
    QString defaultName;
    bool unreadable = false;
    int failNextSessions = 0;
    int sessionsRequested = 0;  // read through requests() while a warm-up may run
    std::mutex holdLock;
    std::condition_variable holdChanged;
    bool holding = false;
    int waiting = 0;
    std::vector<QString> devicesOfSessions;
    std::mutex deliveryLock;
    Session* current = nullptr;
};

// Unless told otherwise, the entry is a one-channel USB hardware source without a form factor.
inline AudioSourceInfo mic(std::uint32_t index, const QString& name, const QString& description,
                           const QString& formFactor = {}, const QString& bus = "usb", const QString& api = "alsa") {
    AudioSourceInfo s;
    s.index = index;
    s.name = name;
    s.description = description;
    s.channels = 1;
    s.isHardware = true;
    s.deviceApi = api;
    s.bus = bus;
    s.formFactor = formFactor;
    return s;
}

}  // namespace voxtell::test
