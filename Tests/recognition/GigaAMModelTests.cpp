// The Russian recogniser on ONNX Runtime, loaded through the onnx module, on the generated
// stand-in model: its tone recordings decode to the planted words, and damaged or foreign
// exports fail with the damaged-files text.
#include "recognition/GigaAMRecognizer.h"
#include "core/WavFile.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

using namespace voxtell;

namespace {

const QString kFixture = QStringLiteral(VOXTELL_RUSSIAN_FIXTURE_DIR);
const QString kDamaged = QStringLiteral("Файлы модели повреждены — удалите её и скачайте заново");

// A copy of the model folder, with `model` (a file of the fixture) as its model file.
QString modelFolder(const QString& model = QStringLiteral("model/gigaam.onnx")) {
    const QString dir = test::freshFolder(QStringLiteral("GigaAM"));
    for (const char* name : {GigaAMRecognizer::windowFile, GigaAMRecognizer::melFile, GigaAMRecognizer::vocabFile})
        EXPECT_TRUE(QFile::copy(kFixture + QStringLiteral("/model/") + QLatin1String(name),
                                dir + QLatin1Char('/') + QLatin1String(name)));
    EXPECT_TRUE(QFile::copy(kFixture + QLatin1Char('/') + model, dir + QStringLiteral("/gigaam.onnx")));
    return dir;
}

std::vector<float> recording(const char* name) {
    auto samples = WavFile::read(kFixture + QLatin1Char('/') + QLatin1String(name));
    EXPECT_TRUE(samples.has_value());
    return samples.value_or(std::vector<float>{});
}

std::shared_ptr<GigaAMRecognizer> load(const QString& folder) {
    auto r = GigaAMRecognizer::load(folder, {.threads = 1});
    EXPECT_TRUE(r.has_value()) << (r ? std::string() : r.error().toStdString());
    return r.value_or(nullptr);
}

TEST(GigaAMModel, TheToneRecordingDecodesToThePlantedWords) {
    for (const char* variant : {"model/gigaam.onnx", "variants/lengths64.onnx", "variants/nocount.onnx"}) {
        const auto recognizer = load(modelFolder(QString::fromLatin1(variant)));
        ASSERT_TRUE(recognizer) << variant;
        const auto r = recognizer->transcribe(recording("tones.wav"));
        ASSERT_TRUE(r.has_value()) << variant;
        EXPECT_EQ(r->text, QStringLiteral("привет мир")) << variant;
        ASSERT_EQ(r->words.size(), 2u) << variant;
        EXPECT_EQ(r->words[0].text, QStringLiteral(" привет"));
        // Bursts at 0.3 s ("при", then "вет" from 0.54 s) and 1.4 s ("мир"); a word ends one
        // output frame (0.04 s) after its last piece began.
        EXPECT_NEAR(r->words[0].start, 0.32, 0.041);
        EXPECT_NEAR(r->words[0].end, 0.60, 0.041);
        EXPECT_NEAR(r->words[1].start, 1.40, 0.041);
        EXPECT_NEAR(r->words[1].end, 1.44, 0.041);
    }
}

TEST(GigaAMModel, FortySecondsAcrossTheCut) {
    const auto recognizer = load(modelFolder());
    ASSERT_TRUE(recognizer);
    const std::vector<float> audio = recording("tones-long.wav");
    ASSERT_EQ(GigaAMRecognizer::chunks(audio).size(), 3u);  // cuts at 15.1 s and in the next 24 s
    const auto r = recognizer->transcribe(audio);
    ASSERT_TRUE(r.has_value());
    // Sentences every 2.5 s from 0.5 s, cycling through three.
    const QString sentences[] = {QStringLiteral("привет мир."), QStringLiteral("как дела"), QStringLiteral("хорошо.")};
    QStringList expected;
    for (int i = 0; i < 15; ++i) expected.append(sentences[i % 3]);
    EXPECT_EQ(r->text, expected.join(QLatin1Char(' ')));
    for (std::size_t i = 1; i < r->words.size(); ++i) EXPECT_GE(r->words[i].start, r->words[i - 1].end);
    ASSERT_FALSE(r->words.empty());
    EXPECT_NEAR(r->words.back().start, 0.5 + 14 * 2.5, 0.05);  // "хорошо." of the last sentence

    // Each sentence is a segment: a sentence mark or a pause of more than 1 s ends it.
    const auto segments = GigaAMText::segments(r->words);
    ASSERT_EQ(segments.size(), 15u);
    for (int i = 0; i < 15; ++i) EXPECT_EQ(segments[std::size_t(i)].text, sentences[i % 3]) << i;
    for (const auto& s : segments) EXPECT_LE(s.start, s.end);
}

TEST(GigaAMModel, DamagedForeignAndMissingFiles) {
    // Without a three-dimensional output, truncated, or not a model at all.
    for (const char* variant :
         {"variants/no3d.onnx", "variants/truncated.onnx", "model/gigaam-vocab.txt", "model/gigaam-melfb.f32"}) {
        const auto r = GigaAMRecognizer::load(modelFolder(QString::fromLatin1(variant)), {.threads = 1});
        ASSERT_FALSE(r.has_value()) << variant;
        EXPECT_EQ(r.error(), kDamaged) << variant;
    }
    // Tables of the wrong size: the damaged-files text, and the files stay.
    QString dir = modelFolder();
    QFile window(dir + QStringLiteral("/gigaam-window.f32"));
    ASSERT_TRUE(window.resize(1276));
    auto r = GigaAMRecognizer::load(dir);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), kDamaged);
    EXPECT_EQ(QDir(dir).entryList(QDir::Files).size(), 4);

    // A missing model file is named.
    dir = modelFolder();
    QFile::remove(dir + QStringLiteral("/gigaam.onnx"));
    r = GigaAMRecognizer::load(dir);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().startsWith(QStringLiteral("gigaam.onnx: "))) << r.error().toStdString();
}

}  // namespace
