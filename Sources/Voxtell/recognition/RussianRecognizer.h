#pragma once

// The loaded Russian recogniser and the names of its files, as the model object (which
// downloads and loads it) and the recogniser (which reads the files and runs the network)
// both see them.

#include "recognition/GigaAMRecognizer.h"
#include "recognition/RecognitionSeams.h"
#include "recognition/RecognitionTypes.h"

#include <QString>

#include <functional>
#include <memory>
#include <span>

namespace voxtell {

// The files of the model folder that the recogniser reads.
namespace GigaAMFiles {
inline const QString melBank = QLatin1String(GigaAMRecognizer::melFile);    // 161 × 64 floats, little-endian
inline const QString window = QLatin1String(GigaAMRecognizer::windowFile);  // 320 floats, little-endian
inline const QString vocabulary = QLatin1String(GigaAMRecognizer::vocabFile);
inline const QString model = QLatin1String(GigaAMRecognizer::modelFile);
}  // namespace GigaAMFiles

// A loaded recogniser. Usable from any thread; it runs one model call at a time by itself.
class RussianRecognizer {
public:
    virtual ~RussianRecognizer() = default;
    virtual Outcome<RussianModel::Result> recognize(std::span<const float> samples) = 0;
};

// Builds a recogniser from the files in `folder`. Called off the main thread; the error's
// localised description is what the model's status shows.
using RussianRecognizerLoader = std::function<Outcome<std::shared_ptr<RussianRecognizer>>(const QString& folder)>;

}  // namespace voxtell
