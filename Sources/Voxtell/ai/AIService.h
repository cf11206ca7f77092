#pragma once

#include <QString>

#include <expected>
#include <functional>

namespace voxtell {

// The task an AI request serves; each has its own cloud switch.
enum class AITask { prompts, modes, summaries, translation };

// Why a request failed: the text the user is shown, already translated.
struct AIError {
    QString message;
    bool operator==(const AIError&) const = default;
};
// The answer of a request, or why there is none.
using AIResult = std::expected<QString, AIError>;

// What the rest of the program needs of the AI text services: whether a request would be
// served and where, and the requests. Results come back on the main thread.
class AIService {
public:
    using Done = std::function<void(AIResult result)>;
    // A text for the interface on the way to a summary ("reading part 2 of 3…").
    using Progress = std::function<void(const QString& text)>;

    virtual ~AIService() = default;
    // True when the request would go to a cloud provider (switch on, key stored, task on).
    virtual bool routesToCloud(AITask task) const = 0;
    // True when some model would serve the task: the cloud route, or a ready local model.
    virtual bool usable(AITask task) const = 0;
    virtual void rewrite(const QString& text, const QString& instruction, AITask task, Done done) = 0;
    // `language` is the target's name as the prompt shows it (its native name).
    virtual void translate(const QString& text, const QString& language, Done done) = 0;
    // The summary of a conversation; `onProgress` (may be empty) gets texts on the way.
    virtual void summarize(const QString& text, Progress onProgress, Done done) = 0;
};

}  // namespace voxtell
