#pragma once

// What the composition root binds where a subsystem has not landed yet.
#include "ai/AIService.h"
#include "core/DiagnosticsLog.h"
#include "core/GlobalHotkeys.h"

namespace voxtell {

// The AI text services are not built: no task is served, every request fails.
class UnavailableAI final : public AIService {
public:
    bool routesToCloud(AITask) const override { return false; }
    bool usable(AITask) const override { return false; }
    void rewrite(const QString&, const QString&, AITask, Done done) override { done(std::nullopt); }
    void translate(const QString&, const QString&, Done done) override { done(std::nullopt); }
};

// No global hotkeys are grabbed until the X11 registry is built; the status menu still
// starts and ends dictations.
class NoGlobalHotkeys final : public HotkeyRegistry {
public:
    void onKeyDown(const QString&, Handler) override {}
    void onKeyUp(const QString&, Handler) override {}
    void enable(const QString&) override {}
    void disable(const QString&) override {}
    void onConflict(ConflictHandler) override {}
};

class NoHoldKeyMonitor final : public HoldKeyMonitor {
public:
    void watch(HoldKey, Handlers) override { Paster::log(QStringLiteral("hotkey: the hold key is not watched here")); }
    void stop() override {}
};

}  // namespace voxtell
