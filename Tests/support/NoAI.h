#pragma once

#include "ai/AIService.h"

namespace voxtell::test {

// AI text services that serve nothing, for what takes them without using them here.
class NoAI final : public AIService {
public:
    bool routesToCloud(AITask) const override { return false; }
    bool usable(AITask) const override { return false; }
    void rewrite(const QString&, const QString&, AITask, Done done) override { done(std::nullopt); }
    void translate(const QString&, const QString&, Done done) override { done(std::nullopt); }
};

}  // namespace voxtell::test
