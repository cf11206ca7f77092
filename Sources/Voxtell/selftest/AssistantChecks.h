#pragma once

// The AI and link self-tests: one dictation mode's rewrite, the translator, the AI service's
// summary, rewrite or translation, one video link from start to end, and links through the
// page's link queue. Each prints its lines and ends the process with status 0 (1 only after
// "FAILED: ", when the speech model the link modes wait for fails to load).
#include "transcription/LinkTranscriber.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace voxtell::selftest {

class SelfTestStarters;
struct SelfTestRequest;

// Adds the starters of --test-mode, --test-translate, --test-ai, --test-link and --test-queue.
void addAssistantChecks(SelfTestStarters& starters);

namespace AssistantChecks {

// The links --test-queue runs: the arguments right after its flag up to the first option, or
// its two sample videos when none stand there.
QStringList queueLinks(const SelfTestRequest& request);

// The word --test-queue shows for a job's stage.
QString queueWord(const LinkStage& stage);
// One word per job, joined by "  |  ".
QString queueLine(const QList<LinkStage>& stages);
// Whether a job is over for --test-queue: idle, done or failed.
bool finished(const LinkStage& stage);

// Lines that are printed only when they differ from the last one printed.
class ChangedLines {
public:
    // `line` when it differs from the last one returned, else none.
    std::optional<QString> next(const QString& line);

private:
    std::optional<QString> last_;
};

}  // namespace AssistantChecks
}  // namespace voxtell::selftest
