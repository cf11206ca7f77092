#pragma once

// What the composition root binds where a subsystem has not landed yet.
#include "ai/AIService.h"

namespace voxtell {

// The AI text services are not built: no task is served, every request fails.
class UnavailableAI final : public AIService {
public:
    bool routesToCloud(AITask) const override { return false; }
    bool usable(AITask) const override { return false; }
    void rewrite(const QString&, const QString&, AITask, Done done) override { done(std::nullopt); }
    void translate(const QString&, const QString&, Done done) override { done(std::nullopt); }
};

}  // namespace voxtell
