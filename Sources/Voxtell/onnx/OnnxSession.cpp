// The Russian model's session on ONNX Runtime and the module's entries
// (recognition/GigaAMEngine.h).
#include "core/PluginModule.h"
#include "onnx/LogMelFeatures.h"
#include "recognition/GigaAMEngine.h"

#include <onnxruntime_cxx_api.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <iostream>
#include <mutex>
#include <streambuf>
#include <optional>
#include <string>

// Opens a model file, checks that its declared inputs and outputs are ones this code can feed and
// read, and runs it on one piece of features at a time. `open` makes the session, notes whether
// the length input is 32 or 64 bits wide and collects the output names; `run` relies on both.
// Outputs are told apart by shape, not by name: the scores by their three dimensions, the count of
// valid frames by being a single element. Exceptions of the runtime are caught in `open` and `run`
// and returned as error values.
VOXTELL_MODULE_DEFINE_ABI()

namespace voxtell::onnx {

namespace {

using namespace gigaam;

// Made on first use and shared by the sessions; it has to outlive them, which its static lifetime
// provides up to the program's exit.
Ort::Env& environment() {
    static Ort::Env env(ORT_LOGGING_LEVEL_ERROR, "voxtell");
    return env;
}

// The packaged runtime registers the ONNX operator schemas that its libonnx has registered
// already, and the process's first session prints one "Schema error" line per schema (some 600)
// to std::cerr. Those lines are dropped: std::cerr writes nowhere until a session has been
// made. (Nothing else of the program writes to std::cerr.)
class Discard : public std::streambuf {
protected:
    // Without a put area each character arrives here. Returning it reports success; the base class
    // would return end-of-file and put the stream into a bad state.
    int overflow(int c) override { return c; }
};

// The lock covers the whole construction because `std::cerr`'s buffer is global: two first
// attempts at once could save each other's `Discard` and restore a pointer to a dead one. Later
// sessions are also made one at a time.
Ort::Session makeSession(const QString& modelFile, const Ort::SessionOptions& options) {
    static std::mutex lock;
    static bool made = false;  // until a session has been made, a failed attempt may not have printed
    std::lock_guard hold(lock);
    if (made) return Ort::Session(environment(), modelFile.toStdString().c_str(), options);
    Discard discard;
    // Puts the old buffer back also when the constructor below throws. It is declared after
    // `discard`, so it is destroyed first and `std::cerr` is not left on a buffer that is gone.
    struct Restore {
        std::streambuf* buffer;
        ~Restore() { std::cerr.rdbuf(buffer); }
    } restore{std::cerr.rdbuf(&discard)};
    Ort::Session session(environment(), modelFile.toStdString().c_str(), options);
    made = true;
    return session;
}

GigaAMSessionError failure(GigaAMSessionError::Kind kind, const QString& detail) { return {kind, detail}; }

// A declared dimension fits when the export leaves it open or it equals ours.
bool fits(const std::vector<int64_t>& declared, const std::vector<int64_t>& ours) {
    // The rank has to match even where sizes are open: [-1, 64, -1] fits [1, 64, 2499], but [64,
    // 2499] does not.
    if (declared.size() != ours.size()) return false;
    for (std::size_t i = 0; i < ours.size(); ++i)
        if (declared[i] >= 0 && declared[i] != ours[i]) return false;
    return true;
}

// Every element of a tensor as single precision; false for element types scores cannot have.
bool toFloats(const Ort::Value& value, std::size_t count, std::vector<float>& out) {
    const auto type = value.GetTensorTypeAndShapeInfo().GetElementType();
    // `count` must be the tensor's own element count, as the copies below read that many.
    out.resize(count);
    switch (type) {
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT: {
        const float* p = value.GetTensorData<float>();
        std::copy(p, p + count, out.begin());
        return true;
    }
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE: {
        const double* p = value.GetTensorData<double>();
        for (std::size_t i = 0; i < count; ++i) out[i] = float(p[i]);
        return true;
    }
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16: {
        const Ort::Float16_t* p = value.GetTensorData<Ort::Float16_t>();
        for (std::size_t i = 0; i < count; ++i) out[i] = p[i].ToFloat();
        return true;
    }
    default: return false;
    }
}

// Reads the first element without looking at the count, so the caller must know there is one.
// Empty for other element types and for a float that is infinite or not a number.
std::optional<int64_t> countOf(const Ort::Value& value) {
    switch (value.GetTensorTypeAndShapeInfo().GetElementType()) {
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32: return *value.GetTensorData<int32_t>();
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64: return *value.GetTensorData<int64_t>();
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT: {
        const float v = *value.GetTensorData<float>();
        // Clamped before the cast, since converting a float outside the integer's range is
        // undefined: 3e12 gives 1000000000. Fractions are cut, so 624.9 gives 624.
        return std::isfinite(v) ? std::optional<int64_t>(int64_t(std::clamp(v, -1e9f, 1e9f))) : std::nullopt;
    }
    default: return std::nullopt;
    }
}

class OnnxGigaAMSession final : public GigaAMSession {
public:
    OnnxGigaAMSession(Ort::Session session, bool lengths64, std::vector<std::string> outputs)
        : session_(std::move(session)), lengths64_(lengths64), outputs_(std::move(outputs)) {
        // These pointers lead into the strings of `outputs_`, which must therefore stay unchanged
        // for the life of the session.
        for (const std::string& name : outputs_) outputNames_.push_back(name.c_str());
    }

    std::expected<GigaAMScores, GigaAMSessionError> run(std::span<const float> features,
                                                        std::int64_t validFrames) override {
        try {
            const Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
            const std::array<int64_t, 3> featureShape{1, kBands, kFrames};
            const std::array<int64_t, 1> lengthShape{1};
            int32_t length32 = int32_t(validFrames);
            int64_t length64 = validFrames;
            // The tensors borrow their memory: `features` and both length variables must live
            // until `Run` returns. The const is cast away only because the API takes a mutable
            // pointer; `Run` reads its inputs. The features have to fill the whole shape, 1 × 64 ×
            // 2499 = 159936 floats.
            std::array<Ort::Value, 2> inputs{
                Ort::Value::CreateTensor<float>(memory, const_cast<float*>(features.data()), features.size(),
                                                featureShape.data(), featureShape.size()),
                lengths64_ ? Ort::Value::CreateTensor<int64_t>(memory, &length64, 1, lengthShape.data(), 1)
                           : Ort::Value::CreateTensor<int32_t>(memory, &length32, 1, lengthShape.data(), 1)};
            const std::array<const char*, 2> inputNames{"features", "feature_lengths"};
            // The results come in the order of `outputNames_`, which is the order the model
            // declares them in.
            std::vector<Ort::Value> results = session_.Run(Ort::RunOptions{nullptr}, inputNames.data(), inputs.data(),
                                                           inputs.size(), outputNames_.data(), outputNames_.size());
            GigaAMScores scores;
            bool found = false;
            for (const Ort::Value& value : results) {
                if (!value.IsTensor()) continue;
                const auto info = value.GetTensorTypeAndShapeInfo();
                const std::vector<int64_t> shape = info.GetShape();
                const std::size_t count = info.GetElementCount();
                // The first tensor with three dimensions is taken as the scores, and its rank is
                // checked here because `open` also lets through outputs whose rank is left open.
                if (!found && shape.size() == 3) {
                    if (!toFloats(value, count, scores.values))
                        return std::unexpected(failure(GigaAMSessionError::Kind::badOutput,
                                                       QStringLiteral("scores of an unexpected element type")));
                    // The first dimension is the batch of one; further batches are ignored.
                    scores.frames = shape[1];
                    scores.classes = shape[2];
                    // Makes sure that frames × classes values can be read: shape [1, 625, 34]
                    // needs 21250 elements, and a batch of two with 42500 passes too. Zero frames
                    // are accepted, zero classes are not.
                    if (scores.frames < 0 || scores.classes <= 0 || count < std::size_t(scores.frames * scores.classes))
                        return std::unexpected(
                            failure(GigaAMSessionError::Kind::badOutput, QStringLiteral("empty scores")));
                    found = true;
                } else if (count == 1 && !scores.validFrames) {
                    // Stays empty when the element type is not a count, and then the next
                    // single-element output is tried. The value is not compared with
                    // `scores.frames`.
                    scores.validFrames = countOf(value);
                }
            }
            if (!found)
                return std::unexpected(
                    failure(GigaAMSessionError::Kind::badOutput, QStringLiteral("no three-dimensional output")));
            return scores;
        } catch (const std::exception& e) {
            return std::unexpected(failure(GigaAMSessionError::Kind::runtime, QString::fromUtf8(e.what())));
        }
    }

private:
    Ort::Session session_;
    bool lengths64_;
    std::vector<std::string> outputs_;
    std::vector<const char*> outputNames_;
};

// Every failure here is reported as `damaged`, including one the runtime throws while loading the
// file.
std::expected<std::unique_ptr<GigaAMSession>, GigaAMSessionError> open(const QString& modelFile, int threads) {
    using Kind = GigaAMSessionError::Kind;
    try {
        Ort::SessionOptions options;
        options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
        options.SetExecutionMode(ExecutionMode::ORT_SEQUENTIAL);
        // Zero, which negative values become too, lets ONNX Runtime choose the number of threads.
        // Operators run one after another, so the parallel work is inside each of them.
        options.SetIntraOpNumThreads(std::max(threads, 0));
        options.SetInterOpNumThreads(1);
        Ort::Session session = makeSession(modelFile, options);

        // The inputs, by name and element type as the export declares them.
        bool features = false, lengths = false, lengths64 = false;
        Ort::AllocatorWithDefaultOptions allocator;
        for (std::size_t i = 0; i < session.GetInputCount(); ++i) {
            // Copied into a string, because the allocated name is freed at the end of this
            // statement.
            const std::string name = session.GetInputNameAllocated(i, allocator).get();
            // Kept in a variable, since `tensor` below is only a view into it.
            const Ort::TypeInfo type = session.GetInputTypeInfo(i);
            if (type.GetONNXType() != ONNX_TYPE_TENSOR)
                return std::unexpected(
                    failure(Kind::damaged, QStringLiteral("input %1 is no tensor").arg(QString::fromStdString(name))));
            const auto tensor = type.GetTensorTypeAndShapeInfo();
            const auto element = tensor.GetElementType();
            if (name == "features") {
                features =
                    element == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT && fits(tensor.GetShape(), {1, kBands, kFrames});
            } else if (name == "feature_lengths") {
                // Remembered for `run`, which builds the length tensor in the width the model
                // declares.
                lengths64 = element == ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64;
                lengths = (lengths64 || element == ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32) && fits(tensor.GetShape(), {1});
            } else {
                // `run` feeds exactly two inputs, so a model that asks for another could not be
                // run.
                return std::unexpected(
                    failure(Kind::damaged, QStringLiteral("unexpected input %1").arg(QString::fromStdString(name))));
            }
        }
        if (!features || !lengths)
            return std::unexpected(failure(
                Kind::damaged,
                QStringLiteral("no float input \"features\" [1, 64, 2499] and integer \"feature_lengths\" [1]")));

        // The outputs: one of three dimensions (or of a rank left open) must hold the scores.
        std::vector<std::string> outputs;
        bool scores = false;
        for (std::size_t i = 0; i < session.GetOutputCount(); ++i) {
            // Each output is requested in `run`, also one that is no tensor, which is skipped
            // there.
            outputs.emplace_back(session.GetOutputNameAllocated(i, allocator).get());
            const Ort::TypeInfo type = session.GetOutputTypeInfo(i);
            if (type.GetONNXType() != ONNX_TYPE_TENSOR) continue;
            const std::size_t rank = type.GetTensorTypeAndShapeInfo().GetDimensionsCount();
            scores = scores || rank == 3 || rank == 0;
        }
        if (!scores) return std::unexpected(failure(Kind::damaged, QStringLiteral("no three-dimensional output")));
        return std::make_unique<OnnxGigaAMSession>(std::move(session), lengths64, std::move(outputs));
    } catch (const std::exception& e) {
        return std::unexpected(failure(Kind::damaged, QString::fromUtf8(e.what())));
    }
}

}  // namespace

}  // namespace voxtell::onnx

extern "C" Q_DECL_EXPORT std::unique_ptr<voxtell::GigaAMFeatures> voxtell_gigaam_features(
    std::span<const float> window, std::span<const float> melFB) {
    // Both spans are copied, so they need to live only for this call. The window holds one weight
    // per sample of a frame, the filter bank one row of bands for each bin.
    return std::make_unique<voxtell::onnx::LogMelFeatures>(window, melFB);
}

extern "C" Q_DECL_EXPORT std::expected<std::unique_ptr<voxtell::GigaAMSession>, voxtell::GigaAMSessionError>
voxtell_gigaam_session_open(const QString& modelFile, int threads) {
    return voxtell::onnx::open(modelFile, threads);
}
