#pragma once

// The local Russian recogniser: a CTC model run on log-mel features, its output decoded
// greedily with the model's token vocabulary. Long audio is cut into pieces of at most 24 s at
// the quietest point. The pure steps (chunking, decoding, clean-up, segments) are here; the
// features and the model session come from the onnx module (GigaAMEngine.h).

#include "recognition/GigaAMEngine.h"
#include "recognition/RecognitionSeams.h"
#include "recognition/RecognitionTypes.h"

#include <QString>
#include <QStringList>

#include <expected>
#include <memory>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

namespace voxtell {

// The errors of the Russian model.
enum class GigaAMError { download, badTables, badOutput };
// The user text of an error, through L.
QString gigaamErrorText(GigaAMError error);

class GigaAMRecognizer {
public:
    // The files of the model folder.
    static constexpr const char* windowFile = "gigaam-window.f32";
    static constexpr const char* melFile = "gigaam-melfb.f32";
    static constexpr const char* vocabFile = "gigaam-vocab.txt";
    static constexpr const char* modelFile = "gigaam.onnx";
    static constexpr int blankId = 256;

    struct Config {
        int threads = 0;            // threads inside one model operator; 0: the runtime's choice
        QStringList moduleFolders;  // where the onnx module is looked for; empty: the default
    };

    // Reads the tables of `folder`, checks their sizes and opens the model file of the same
    // folder, loading the onnx module on the first call. Blocking: call it off the main thread.
    // Error: the user text (a file that cannot be read, or the damaged-files text).
    static std::expected<std::shared_ptr<GigaAMRecognizer>, QString> load(const QString& folder, const Config& config);
    static std::expected<std::shared_ptr<GigaAMRecognizer>, QString> load(const QString& folder) {
        return load(folder, Config{});
    }

    // Recognises 16 kHz samples of any length. Blocking, any thread; several calls may run at
    // once (features in parallel, one model call at a time). Error kind: russian.
    Outcome<RussianModel::Result> transcribe(std::span<const float> samples) const;

    // The pieces of `samples`: (start, end) sample indices, end exclusive.
    static std::vector<std::pair<std::size_t, std::size_t>> chunks(std::span<const float> samples);

    // Greedy CTC decoding of `frames` rows of `scores` (frames × classes, row-major), the piece
    // starting `offset` seconds into the whole.
    static RussianModel::Result decode(std::span<const float> scores, std::int64_t classes, std::int64_t frames,
                                       double offset, const QStringList& vocab);

    // "feature_lengths" of a piece of `samples` samples.
    static std::int64_t validFeatureFrames(std::size_t samples);

    // The tables, as read: window, filter bank and vocabulary, sizes checked. Error: the user text.
    struct Tables {
        std::vector<float> window;
        std::vector<float> melFB;
        QStringList vocab;
    };
    static std::expected<Tables, QString> readTables(const QString& folder);

    GigaAMRecognizer(Tables tables, std::unique_ptr<GigaAMFeatures> features, std::unique_ptr<GigaAMSession> session);

private:
    Outcome<RussianModel::Result> run(std::span<const float> piece, double offset) const;

    const QStringList vocab_;
    const std::unique_ptr<GigaAMFeatures> features_;
    const std::unique_ptr<GigaAMSession> session_;
    mutable std::mutex lock_;  // one model call at a time
};

namespace GigaAMText {
// Punctuation and spacing of decoded text cleaned up.
QString tidy(const QString& text);
// Timed words grouped into subtitle-sized segments.
std::vector<TimedSegment> segments(const std::vector<TimedWord>& words);
}  // namespace GigaAMText

}  // namespace voxtell
