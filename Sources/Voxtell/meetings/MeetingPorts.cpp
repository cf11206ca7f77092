/*
 * Lets a Transcriber serve as a MeetingRecognizer by handing status queries and file
 * transcriptions straight to it; the Transcriber is held by reference and must outlive this
 * object.
 */
#include "MeetingPorts.h"

#include "recognition/Transcriber.h"

namespace voxtell {

TranscriberMeetings::TranscriberMeetings(Transcriber& transcriber, QObject* parent)
    : MeetingRecognizer(parent), transcriber_(transcriber) {
    // Signal to signal: listeners connect to this object alone.
    connect(&transcriber_, &Transcriber::statusChanged, this, &MeetingRecognizer::statusChanged);
}

ModelStatus TranscriberMeetings::status() const { return transcriber_.status(); }

QFuture<Outcome<TimedTranscript>> TranscriberMeetings::transcribeFileTimed(const QString& path,
                                                                           std::optional<QString> language,
                                                                           Progress onProgress) {
    return transcriber_.transcribeFileTimed(path, std::move(language), std::move(onProgress));
}

}  // namespace voxtell
