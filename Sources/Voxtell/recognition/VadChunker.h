#pragma once

#include "recognition/RecognitionSeams.h"

#include <span>
#include <vector>

namespace voxtell {

// Voice-activity chunking: the stretches of a recording that hold sound, packed into pieces
// of at most 30 seconds (one decoding window each) and cut at pauses. Silence longer than
// half a second between pieces is skipped; a stretch without any pause longer than 30 s is
// cut at its quietest tenth of a second in the last 10 s before the limit when that is a dip,
// else at the limit.
struct SampleRange {
    size_t begin = 0;
    size_t end = 0;
    bool operator==(const SampleRange&) const = default;
};

struct VadChunkerConfig {
    int windowSamples = 1600;         // 0.1 s
    float silenceRMS = 0.01f;         // about -40 dBFS; lower for quiet recordings
    float silenceFloorRMS = 0.0005f;  // about -66 dBFS
    int minPauseWindows = 5;          // 0.5 s
    int padWindows = 2;               // 0.2 s kept around sound
    int maxChunkWindows = 300;        // 30 s
    int searchCutWindows = 100;       // look for a cut in the last 10 s
    float dipRatio = 0.5f;            // a cut needs a window this much quieter than the median there
};

std::vector<SampleRange> planVoiceChunks(std::span<const float> samples, SpeechGate& gate,
                                         const VadChunkerConfig& config = {});

}  // namespace voxtell
