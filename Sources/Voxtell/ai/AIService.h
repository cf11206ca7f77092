#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace voxtell {

// The task an AI request serves; each has its own cloud switch.
enum class AITask { prompts, modes, summaries, translation };

// What dictation needs of the AI text services: whether a request would be served and
// where, and the two requests. Results come back on the main thread; none means failure.
class AIService {
public:
    using Done = std::function<void(std::optional<QString> result)>;

    virtual ~AIService() = default;
    // True when the request would go to a cloud provider (switch on, key stored, task on).
    virtual bool routesToCloud(AITask task) const = 0;
    // True when some model would serve the task: the cloud route, or a ready local model.
    virtual bool usable(AITask task) const = 0;
    virtual void rewrite(const QString& text, const QString& instruction, AITask task, Done done) = 0;
    virtual void translate(const QString& text, const QString& language, Done done) = 0;
};

}  // namespace voxtell
