/*
 * Binds the recognition interfaces to their implementations and manages the life of converted
 * audio copies. `playablePath` converts on a worker thread and parks a temporary copy in `held_`
 * under its path; `loadSamples` reads that path and then gives the copy up through `release`. The
 * map is shared between threads, so its lock guards each access. The filter and the gate only
 * forward to free-standing helpers.
 */
#include "recognition/RecognitionSeams.h"

#include "core/WavFile.h"
#include "recognition/GigaAM.h"
#include "recognition/HallucinationFilter.h"
#include "recognition/SampleMath.h"

#include <QtConcurrent>

#include <cmath>

namespace voxtell {

// The one place where recognition meets its neighbours: the audio subsystem's media loader
// and hallucination filter, and the Russian model.
RecognitionSeams RecognitionSeams::standard(Preferences& prefs) {
    return RecognitionSeams{
        .audioFiles = std::make_shared<MediaAudioFiles>(),
        .phantomFilter = std::make_shared<HallucinationPhantomFilter>(),
        .speechGate = std::make_shared<PlainSpeechGate>(),
        .russianModel = std::make_shared<GigaAM>(prefs),
    };
}

namespace {

RecognitionError audioError(const QString& message) { return RecognitionError{RecognitionError::Kind::audio, message}; }

}  // namespace

QFuture<Outcome<QString>> MediaAudioFiles::playablePath(const QString& path) {
    // The continuation holds only a weak reference to `held_`, so a conversion still running does
    // not keep the map alive after the loader is gone.
    return QtConcurrent::run([path] { return AudioFileLoader::playablePath(path); })
        .then([owner =
                   std::weak_ptr<Held>(held_)](std::expected<PlayableAudio, MediaError> playable) -> Outcome<QString> {
            if (!playable) return std::unexpected(audioError(playable.error().description));
            auto copy = std::make_shared<PlayableAudio>(std::move(*playable));
            // The path is taken now because `copy` may be moved into the map below. For media that
            // needed no conversion nothing is stored.
            const QString file = copy->path();
            // When the loader is gone nobody will read or release the copy: it goes now.
            if (const auto held = owner.lock(); held && copy->isTemporary()) {
                std::lock_guard guard(held->lock);
                held->copies[file] = std::move(copy);
            }
            return file;
        });
}

Outcome<std::vector<float>> MediaAudioFiles::loadSamples(const QString& path) {
    // Both reads must precede `release`, which may delete the file. The error is examined only
    // afterwards, so an unreadable copy is released too.
    auto samples = WavFile::read(path);
    const auto format = WavFile::probe(path);
    release(path);  // read once: a converted copy is not needed any more
    if (!samples) return std::unexpected(audioError(samples.error()));
    if (!format || format->sampleRate == kSampleRate) return std::move(*samples);
    // Linear interpolation to 16 kHz.
    const std::vector<float>& in = *samples;
    // `step` is the distance in input samples between two outputs: 48 000 Hz gives 3, so 48 000
    // samples become 16 000.
    const double step = double(format->sampleRate) / kSampleRate;
    const size_t outCount = in.empty() ? 0 : size_t(double(in.size()) / step);
    std::vector<float> out(outCount);
    for (size_t i = 0; i < outCount; ++i) {
        const double x = double(i) * step;
        const size_t i0 = size_t(x);
        // At 8000 Hz the step is 0.5, so four samples give eight outputs. The last has x = 3.5 and
        // would need `in[4]`; the clamp repeats `in[3]` instead. Empty input never gets here, as
        // `outCount` is 0, so `in.size() - 1` cannot wrap around.
        const size_t i1 = std::min(i0 + 1, in.size() - 1);
        const float t = float(x - double(i0));
        out[i] = in[i0] * (1 - t) + in[i1] * t;
    }
    return out;
}

// A path that is not held, such as an original file or one already released, is ignored, so
// calling this twice does no harm.
void MediaAudioFiles::release(const QString& path) {
    std::shared_ptr<PlayableAudio> copy;
    {
        std::lock_guard guard(held_->lock);
        if (const auto it = held_->copies.find(path); it != held_->copies.end()) {
            copy = std::move(it->second);
            held_->copies.erase(it);
        }
    }
    // The copy is deleted here, outside the lock.
}

std::optional<double> MediaAudioFiles::duration(const QString& path) {
    const auto format = WavFile::probe(path);
    if (!format) return std::nullopt;
    return format->durationSeconds();
}

QString HallucinationPhantomFilter::text(const std::vector<WhisperResult>& results) {
    return HallucinationFilter::text(results);
}

QString HallucinationPhantomFilter::clean(const QString& text) { return HallucinationFilter::clean(text); }

std::vector<float> PlainSpeechGate::windowRMS(std::span<const float> samples, int windowSamples) {
    // Checked before the cast below, where a negative length would turn into a huge unsigned one.
    if (windowSamples <= 0) return {};
    // The qualified name is needed: inside the class, plain `windowRMS` finds this member and
    // hides the free function.
    return voxtell::windowRMS(samples, std::size_t(windowSamples), ShortTail::kept);
}

}  // namespace voxtell
