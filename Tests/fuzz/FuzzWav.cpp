// The WAV reader on any bytes, as a file given for transcription: it answers with samples or
// an error, never a crash or a huge allocation, and what it reports agrees with itself. The
// samples it gives, written again as 32-bit float, read back bit for bit; as 16-bit PCM, to
// the nearest step.
#include "fuzz/FuzzSupport.h"

#include "core/WavFile.h"

#include <QBuffer>
#include <QTemporaryFile>

#include <cmath>

using voxtell::fuzz::check;
namespace WavFile = voxtell::WavFile;

namespace {

// One file for every input, rewritten each time.
QString put(const QByteArray& bytes) {
    static QTemporaryFile file;
    if (!file.isOpen() && !file.open()) voxtell::fuzz::fail("no temporary file");
    file.resize(0);
    file.seek(0);
    if (file.write(bytes) != bytes.size() || !file.flush()) voxtell::fuzz::fail("cannot write the temporary file");
    return file.fileName();
}

bool sameSample(float a, float b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input = voxtell::fuzz::bytes(data, size);
    QBuffer buffer;
    buffer.setData(input);
    buffer.open(QIODevice::ReadOnly);
    const auto layout = WavFile::layout(buffer);
    if (layout) {
        check(layout->dataOffset >= 0 && layout->dataSize >= 0 && layout->dataOffset + layout->dataSize <= input.size(),
              "the data chunk lies outside the file", input.toHex());
        check(layout->format.frames >= 0, "a negative frame count", input.toHex());
    }

    const auto samples = WavFile::read(put(input));
    check(samples.has_value() == layout.has_value(), "the reader and the layout disagree", input.toHex());
    if (!samples) return 0;
    check(qint64(samples->size()) == layout->format.frames, "the reader gives another frame count", input.toHex());

    for (const auto encoding : {WavFile::Encoding::float32, WavFile::Encoding::pcm16}) {
        const auto encoded = WavFile::encode(*samples, layout->format.sampleRate, encoding);
        check(encoded.has_value(), "samples the reader gave cannot be written");
        const auto again = WavFile::read(put(*encoded));
        check(again && again->size() == samples->size(), "a written file does not read back", encoded->toHex());
        for (size_t i = 0; i < samples->size(); ++i) {
            const float was = (*samples)[i], is = (*again)[i];
            if (encoding == WavFile::Encoding::float32) {
                check(sameSample(was + 0.0f, is + 0.0f), "a float sample changed on a round trip", encoded->toHex());
            } else {
                const float clipped = std::isnan(was) ? 1.0f : std::clamp(was, -1.0f, 1.0f);
                check(std::abs(clipped - is) <= 2.0f / 32767, "a 16-bit sample is off by more than a step",
                      encoded->toHex());
            }
        }
    }
    return 0;
}
