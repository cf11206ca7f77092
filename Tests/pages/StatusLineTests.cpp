// The sidebar's status line and the download line, from the states they read; the logo's
// geometry. No screen.
#include "pages/LogoMark.h"
#include "pages/StatusLineModel.h"
#include "support/InterfaceLanguage.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <cmath>
#include <limits>

using namespace voxtell;
using namespace voxtell::pages;

namespace {

using MS = ModelStatus;
constexpr auto idle = DictationPhase::idle;
constexpr auto recording = DictationPhase::recording;
constexpr auto transcribing = DictationPhase::transcribing;

// Each row fills the inputs in order: phase, speech model, Russian model, AI module, cloud flag.
// The phase wins over the models: recording comes first, then transcribing, then the speech
// model's state, and other downloads are named only after "Готов".
TEST(StatusLine, TextAndToneByPriority) {
    const struct {
        const char* name;
        StatusInputs in;
        const char* text;
        StatusTone tone;
    } cases[] = {
        {"recording while the model downloads",
         {recording, MS::downloading(0.3), {}, {}},
         "Слушаю…",
         StatusTone::danger},
        {"recording, model ready", {recording, MS::ready(), {}, {}}, "Слушаю…", StatusTone::danger},
        {"transcribing, model ready", {transcribing, MS::ready(), {}, {}}, "Распознаю…", StatusTone::accent},
        {"transcribing on the Russian model",
         {transcribing, MS::notDownloaded(), MS::ready(), {}},
         "Распознаю…",
         StatusTone::warning},
        {"transcribing, model failed", {transcribing, MS::failed("x"), {}, {}}, "Распознаю…", StatusTone::danger},
        {"downloading", {idle, MS::downloading(0.456), {}, {}}, "Загрузка 45%", StatusTone::warning},
        {"failed", {idle, MS::failed("disk full"), {}, {}}, "Ошибка модели", StatusTone::danger},
        {"not downloaded", {idle, MS::notDownloaded(), {}, {}}, "Нет модели", StatusTone::warning},
        {"loading", {idle, MS::loading(), {}, {}}, "Загружаю модель…", StatusTone::warning},
        {"ready, Russian and AI downloading",
         {idle, MS::ready(), MS::downloading(0.2), MS::downloading(0.7)},
         "Готов · Скачиваю русскую модель… 20%",
         StatusTone::accent},
        {"ready, AI downloading",
         {idle, MS::ready(), MS::loading(), MS::downloading(0.999)},
         "Готов · Скачиваю ИИ-модуль… 99%",
         StatusTone::accent},
        {"ready, nothing downloading",
         {idle, MS::ready(), MS::failed("x"), MS::notDownloaded()},
         "Готов",
         StatusTone::accent},
        // Cloud recognition recognises every dictation: no model is waited for, and its download
        // is one among the others.
        {"cloud, model failed", {idle, MS::failed("нет сети"), {}, {}, true}, "Готов", StatusTone::accent},
        {"cloud, no model", {idle, MS::notDownloaded(), {}, {}, true}, "Готов", StatusTone::accent},
        {"cloud, model loading", {idle, MS::loading(), {}, {}, true}, "Готов", StatusTone::accent},
        {"cloud, model downloading",
         {idle, MS::downloading(0.456), {}, {}, true},
         "Готов · Скачиваю распознавание речи… 45%",
         StatusTone::accent},
        {"cloud, transcribing", {transcribing, MS::failed("x"), {}, {}, true}, "Распознаю…", StatusTone::accent},
        {"cloud, recording", {recording, MS::failed("x"), {}, {}, true}, "Слушаю…", StatusTone::danger},
    };
    for (const auto& c : cases) {
        // The fraction is cut, not rounded: 0.456 gives 45% and 0.999 gives 99%.
        EXPECT_EQ(StatusLineModel::text(c.in), QString::fromUtf8(c.text)) << c.name;
        // The tone is checked apart from the text because one text comes in several tones.
        // "Распознаю…" is accent with a ready model, warning when the speech model is not
        // downloaded even though the Russian one is ready, danger after a failure, and accent
        // again with the cloud flag.
        EXPECT_EQ(StatusLineModel::tone(c.in), c.tone) << c.name;
    }
}

// The order is speech, Russian, AI. A download at 1.0 still counts as running, so row two shows
// the Russian model at 100% and not the AI module at 50%; failed and loading models are passed
// over.
TEST(StatusLine, DownloadLineTakesTheFirstDownload) {
    const struct {
        MS speech, russian, ai;
        std::optional<QString> line;
    } cases[] = {
        {MS::downloading(0.05), MS::downloading(0.5), MS::downloading(0.5), "Скачиваю распознавание речи… 5%"},
        {MS::ready(), MS::downloading(1.0), MS::downloading(0.5), "Скачиваю русскую модель… 100%"},
        {MS::failed("x"), MS::ready(), MS::downloading(0), "Скачиваю ИИ-модуль… 0%"},
        {MS::ready(), MS::loading(), MS::ready(), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(DownloadProgress::line(c.speech, c.russian, c.ai), c.line);
}

// A fraction outside 0…1 or not a number never reaches the integer conversion.
TEST(StatusLine, PercentagesAreTruncatedAndClamped) {
    // Converting a double that is out of range or not a number to an integer is undefined in C++.
    // NaN also fails every ordered comparison, so bounds alone do not catch it; it must come out
    // as 0.
    constexpr double inf = std::numeric_limits<double>::infinity();
    const struct {
        double fraction;
        const char* shown;
    } cases[] = {
        {0.456, "45"}, {0.999, "99"}, {1.0, "100"}, {0.0, "0"},  {0.05, "5"},
        {1.7, "100"},  {-0.2, "0"},   {inf, "100"}, {-inf, "0"}, {std::nan(""), "0"},
    };
    for (const auto& c : cases) {
        // The same fraction goes through both public texts, so the status line and the download
        // line cannot drift apart in how they cut it.
        EXPECT_EQ(StatusLineModel::text({idle, MS::downloading(c.fraction), {}, {}}),
                  QStringLiteral("Загрузка %1%").arg(QString::fromUtf8(c.shown)))
            << c.fraction;
        // Speech and Russian are ready here, which lets the line reach the AI module's fraction.
        EXPECT_EQ(DownloadProgress::line(MS::ready(), MS::ready(), MS::downloading(c.fraction)),
                  QStringLiteral("Скачиваю ИИ-модуль… %1%").arg(QString::fromUtf8(c.shown)))
            << c.fraction;
    }
}

TEST(StatusLine, TextsAreTranslated) {
    // The object is named so that it lives to the end of the test; a temporary would be destroyed
    // before the first text is asked for.
    test::InterfaceLanguage english(QStringLiteral("en"));
    EXPECT_EQ(StatusLineModel::text({idle, MS::downloading(0.456), {}, {}}), QStringLiteral("Downloading 45%"));
    // Both halves of the joined line must be translated, the state and the download after the dot.
    EXPECT_EQ(StatusLineModel::text({idle, MS::ready(), MS::downloading(0.2), {}}),
              QStringLiteral("Ready · Downloading the Russian model… 20%"));
}

TEST(StatusFeed, AnnouncesOnlyChanges) {
    StatusFeed feed;
    // The spy is attached before the first call, so an announcement of unchanged default inputs
    // would be counted.
    QSignalSpy changed(&feed, &StatusFeed::changed);
    feed.setInputs({});
    EXPECT_EQ(changed.size(), 0);
    feed.setInputs({recording, {}, {}, {}});
    feed.setInputs({recording, {}, {}, {}});
    // Of the two equal calls the first differs from the defaults and announces; the second does
    // not.
    EXPECT_EQ(changed.size(), 1);
    feed.setInputs({recording, MS::downloading(0.1), {}, {}});
    feed.setInputs({recording, MS::downloading(0.2), {}, {}});
    // The feed compares inputs, not the text they give: while recording, both fractions read
    // "Слушаю…", yet each adds a signal, 1 + 2 = 3.
    EXPECT_EQ(changed.size(), 3);
}

TEST(LogoMark, GeometryAtThirtyPoints) {
    // At side 30 the radius is 0.28 of the side, a bar and a gap 0.07 each. Five bars and four
    // gaps take 9 × 2.1 = 18.9, leaving 5.55 on either side.
    const LogoGeometry g = logoGeometry(30);
    EXPECT_EQ(g.square, QRectF(0, 0, 30, 30));
    EXPECT_NEAR(g.cornerRadius, 8.4, 1e-9);
    // An assertion that stops the test, since the loop below indexes five bars.
    ASSERT_EQ(g.bars.size(), 5);
    const double heights[] = {6.51, 13.02, 18.6, 11.16, 5.58};
    for (int i = 0; i < 5; ++i) {
        const QRectF bar = g.bars[i];
        EXPECT_NEAR(bar.width(), 2.1, 1e-9) << i;
        EXPECT_NEAR(bar.height(), heights[i], 1e-9) << i;
        EXPECT_NEAR(bar.center().y(), 15, 1e-9) << i;  // centred on each other and in the square
        if (i > 0) {
            EXPECT_NEAR(bar.left() - g.bars[i - 1].right(), 2.1, 1e-9) << i;
        }
    }
    // The row of bars is centred.
    EXPECT_NEAR(g.bars.front().left(), 30 - g.bars.back().right(), 1e-9);
}

}  // namespace
