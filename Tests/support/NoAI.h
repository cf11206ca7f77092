#pragma once

#include "ai/AIService.h"

namespace voxtell::test {

// AI text services that serve nothing, for what takes them without using them here.
class NoAI final : public AIService {
public:
    bool routesToCloud(AITask) const override { return false; }
    bool usable(AITask) const override { return false; }
    void rewrite(const QString&, const QString&, AITask, Done done) override { done(refused()); }
    void translate(const QString&, const QString&, Done done) override { done(refused()); }
    void summarize(const QString&, Progress, Done done) override { done(refused()); }

private:
    static AIResult refused() { return std::unexpected(AIError{QStringLiteral("no AI here")}); }
};

}  // namespace voxtell::test
