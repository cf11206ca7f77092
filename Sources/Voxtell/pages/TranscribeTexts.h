#pragma once

#include "ai/AIAssistant.h"
#include "transcription/FileQueue.h"
#include "transcription/LinkTranscriber.h"

#include <QString>
#include <QUrl>

#include <optional>

// What the video and files page and the views it shares with other pages show for a state:
// pure functions, so every state is checked without a screen.
namespace voxtell::pages {

// The whole percent of a fraction, truncated toward zero ("45" for 0.457, "99" for 0.999).
// A fraction outside 0…1 counts as its nearest end, and one that is not a number as 0.
QString percentOf(double fraction);

// What stands left of a job's name.
enum class RowIcon { clock, spinner, progress, done, failed, cancelled };

struct RowStatus {
    RowIcon icon = RowIcon::clock;
    double value = 0;  // progress: 0…1
    QString text;      // shown as it stands
    bool danger = false;
    bool operator==(const RowStatus&) const = default;
};

RowStatus fileRowStatus(const FileJob& job);
RowStatus linkRowStatus(const LinkStage& stage, bool usedSubtitles, std::optional<double> progress);

// A transcription's progress: a bar with its percentage, or a spinner with a text.
struct ProgressLook {
    bool bar = false;
    double value = 0;
    QString text;
    bool operator==(const ProgressLook&) const = default;
};
// `fallback` is shown as it stands while no progress is known; a negative progress means the
// recognition model is still loading.
ProgressLook progressLook(std::optional<double> progress, const QString& fallback);

// What the invitation to download the local AI module shows for its status.
struct HintLook {
    enum class Kind { downloading, failed, invitation };
    Kind kind = Kind::invitation;
    double value = 0;  // downloading
    QString text;
    QString button;
    bool operator==(const HintLook&) const = default;
};
HintLook hintLook(const AIAssistant::Status& status, const QString& sizeText);

// What a page says when nothing showed a folder it asked the file manager for: that, and
// where the folder is.
QString folderNotShownText(const QString& folder);

// The file name a save proposes: the title, the suffix, "." and the extension, as every disk
// takes it (Text::portableFileName). An empty title takes a name of its own, so the file is
// never hidden (".txt").
QString proposedFileName(const QString& title, const QString& suffix, const QString& ext);

// An AI summary (of a file, a link or a meeting), read as Markdown of inline syntax only (bold,
// italics, code, strike-through, links), as rich text for a label: a link to a web address is a
// link, one to anything else shows as its text; everything else, HTML included, shows as the
// characters it is, and line breaks and runs of blanks stay.
QString inlineMarkdownHtml(const QString& markdown);
// Whether a summary's link is opened: web addresses only (http and https, with a host).
bool opensFromSummary(const QUrl& url);

}  // namespace voxtell::pages
