// The models page without a screen: what each state of the models shows, and the page's
// actions on real services (the recogniser on scripted engines, the AI service and the Russian
// model on folders of the test's own).
#include "ai/AIAssistant.h"
#include "ai/CloudAI.h"
#include "core/Preferences.h"
#include "recognition/CloudSTT.h"
#include "recognition/GigaAM.h"
#include "recognition/Transcriber.h"
#include "settings/Bindings.h"
#include "settings/CloudRecognitionKey.h"
#include "settings/ModelsModel.h"
#include "support/Await.h"
#include "support/ModelsRig.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

#include <functional>

#include <cmath>
#include <limits>

using namespace voxtell;
using namespace voxtell::settings;

namespace {

// These ids are also the values kept under the "model" preference. kTurbo doubles as the model the
// page answers with when nothing is stored, which the removal test below relies on.
const QString kTurbo = QStringLiteral("openai_whisper-large-v3-v20240930_turbo");
const QString kSmall = QStringLiteral("openai_whisper-small");
const QString kBase = QStringLiteral("openai_whisper-base");

// NaN and the infinities need handling before the conversion, since turning them, or a value too
// large for int, into an int is undefined in C++.
TEST(ModelTexts, PercentIsCutTowardsZeroAndKeptWithin0To100) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // 0.429 gives 42.9 and shows 42. 0.999 gives 99, so 100 appears only for a fraction of 1.0 or
    // more. Below zero ends at 0, and NaN counts as no progress at all.
    const std::pair<double, int> cases[] = {{0.429, 42}, {0.999, 99}, {0.0, 0},   {1.0, 100}, {nan, 0},
                                            {-0.2, 0},   {1.7, 100},  {inf, 100}, {-inf, 0},  {0.00999, 0}};
    for (const auto& [fraction, percent] : cases) EXPECT_EQ(wholePercent(fraction), percent) << fraction;
}

TEST(ModelTexts, CardLinesFollowTheirModelsState) {
    // One row is a status together with whether the model's file is on disk, because the status
    // alone does not settle the line: notDownloaded appears twice below with different answers.
    struct Case {
        ModelStatus status;
        bool onDisk;
        CardLine line;
        bool inFront = false;  // the card of the tab shown: its failure is told below it
    };
    // A model that is on disk but not loaded still reports notDownloaded, and its card reads as
    // ready all the same. The flag in CardLine is true just for the lines that say the model can
    // be used. The same failure has two texts: a card in the background invites opening it, the
    // one in front points to the details below.
    const Case speech[] = {
        {ModelStatus::downloading(0.429), false, {"Скачиваю… 42%", false}},
        {ModelStatus::failed("сеть"), false, {"Ошибка — откройте, чтобы повторить", false}},
        {ModelStatus::failed("сеть"), false, {"Ошибка — подробности ниже", false}, true},
        {ModelStatus::loading(), true, {"Подготовка…", false}},
        {ModelStatus::ready(), true, {"Готово · Whisper Small", true}},
        {ModelStatus::notDownloaded(), true, {"Готово · Whisper Small", true}},
        {ModelStatus::notDownloaded(), false, {"Не скачана", false}},
    };
    for (const Case& c : speech)
        EXPECT_EQ(speechCard(c.status, c.onDisk, "Whisper Small", c.inFront), c.line) << c.line.text.toStdString();
    // The other states read the same in front.
    EXPECT_EQ(speechCard(ModelStatus::ready(), true, "Whisper Small", true), (CardLine{"Готово · Whisper Small", true}));

    using S = AIAssistant::Status;
    // The AI card takes no disk flag: its status alone decides the line. The flag passed to aiCard
    // is the in-front one, false throughout this table and true in the single check after the
    // loop.
    const std::pair<S, CardLine> ai[] = {
        {S::downloading(0.999), {"Скачиваю… 99%", false}},
        {S::failed("нет места"), {"Ошибка — откройте, чтобы повторить", false}},
        {S::notDownloaded(), {"Не скачан", false}},
        {S::ready(), {"Готово · Qwen3.5 4B", true}},
    };
    for (const auto& [status, line] : ai)
        EXPECT_EQ(aiCard(status, "Qwen3.5 4B", false), line) << line.text.toStdString();
    EXPECT_EQ(aiCard(S::failed("нет места"), "Qwen3.5 4B", true), (CardLine{"Ошибка — подробности ниже", false}));
}

TEST(ModelTexts, SpeechModelNamesComeFromTheCatalog) {
    // The id of the compressed model begins with the whole of kTurbo, so matching by prefix would
    // give both the same name. An id the catalog lacks, the empty one included, falls back to
    // plain "Whisper" and never to an empty card title.
    const std::pair<QString, QString> cases[] = {
        {kTurbo, "Whisper Turbo"},  {"openai_whisper-large-v3-v20240930_turbo_632MB", "Whisper Turbo (сжатая)"},
        {kSmall, "Whisper Small"},  {kBase, "Whisper Base"},
        {"ggml-custom", "Whisper"}, {"", "Whisper"},
    };
    for (const auto& [id, name] : cases) EXPECT_EQ(speechModelName(id), name) << id.toStdString();
}

// Two rules differ on purpose here. Which tab is shown must always have an answer, so anything but
// the exact "ai" falls back to speech. Which tab is highlighted needs an exact match, so a stored
// "models" shows the speech tab with neither tab highlighted.
TEST(ModelTexts, OnlyAiBringsTheAiTabAndOnlyExactValuesHighlight) {
    EXPECT_EQ(tabInFront("ai"), ModelsTab::ai);
    // "AI" is in the list because the comparison is case-sensitive: only the lower-case value
    // brings the AI tab.
    for (const QString stored : {"speech", "", "AI", "models"}) {
        EXPECT_EQ(tabInFront(stored), ModelsTab::speech) << stored.toStdString();
        EXPECT_FALSE(highlighted(ModelsTab::ai, stored));
    }
    EXPECT_TRUE(highlighted(ModelsTab::speech, "speech"));
    EXPECT_FALSE(highlighted(ModelsTab::speech, "models"));
    EXPECT_TRUE(highlighted(ModelsTab::ai, "ai"));
    EXPECT_NE(modelsSubtitle(true), modelsSubtitle(false));
    EXPECT_TRUE(modelsSubtitle(true).contains("облаке"));
}

TEST(ModelTexts, PickSwitchesOnlyToAModelOnDisk) {
    // With two different ids the disk flag decides between switching and merely selecting. With
    // equal ids the flag is ignored, so picking the model in use never starts anything, even when
    // its file is gone.
    EXPECT_EQ(pickEffect(kSmall, kTurbo, true), PickEffect::switchModel);
    EXPECT_EQ(pickEffect(kSmall, kTurbo, false), PickEffect::onlyPicked);
    EXPECT_EQ(pickEffect(kTurbo, kTurbo, true), PickEffect::nothing);
    EXPECT_EQ(pickEffect(kTurbo, kTurbo, false), PickEffect::nothing);
}

// The row serves two subjects. With an entry picked it tells about that entry and its fetch; with
// none picked it tells about the model in use, whatever else is being fetched.
TEST(ModelTexts, SpeechStateRowAgainstTheFetchAndTheStatus) {
    using L = SpeechRow::Left;
    using R = SpeechRow::Right;
    // fetchEnabled and error have defaults, so the rows that leave them out still check that the
    // button is off and that no error is shown.
    struct Case {
        const char* name;
        SpeechChoice choice;
        L left;
        QString text;
        R right;
        bool fetchEnabled = false;
        QString error = {};
    };
    // The parts that stay the same are fixed here: Turbo is in use, the fetch stands at 0.429 and
    // the model's size is 1,500,000 bytes, shown as 1.5 MB in decimal units. The fetch's progress
    // and the status's own are separate, which is how the table tells them apart: a picked entry
    // shows 42%, the model's own download 50%.
    const auto choice = [](std::optional<QString> picked, std::optional<QString> fetching, ModelStatus status,
                           bool onDisk, QString error = {}) {
        SpeechChoice c;
        c.model = kTurbo;
        c.picked = std::move(picked);
        c.fetching = std::move(fetching);
        c.fetchProgress = 0.429;
        c.status = std::move(status);
        c.modelOnDisk = onDisk;
        c.modelSize = 1'500'000;
        c.pickedFetchError = std::move(error);
        return c;
    };
    // The row names the model in use by its full title in the picker, not by the short name the
    // card uses.
    const QString working = "Не скачана · сейчас работает Whisper Large v3 Turbo (рекомендуется)";
    // A picked entry's fetch button is off while another entry is being fetched, and on again
    // after a failure so that it can be retried. For the model in use, the right side follows the
    // disk and not the failure: a failed model whose file is there offers removal, one without a
    // file offers the download.
    const Case cases[] = {
        {"picked entry downloading", choice(kSmall, kSmall, ModelStatus::ready(), true), L::progress, "42%", R::none},
        {"picked while another fetch runs", choice(kSmall, kBase, ModelStatus::ready(), true), L::notFetched, working,
         R::none},
        {"picked, no fetch", choice(kSmall, {}, ModelStatus::ready(), true), L::notFetched, working, R::none, true},
        {"picked, its fetch failed", choice(kSmall, {}, ModelStatus::ready(), true, "Ошибка 404"), L::notFetched,
         working, R::none, true, "Ошибка 404"},
        {"model ready", choice({}, {}, ModelStatus::ready(), true), L::ready, "Готова · 1.5 MB", R::remove},
        {"model on disk, not loaded", choice({}, {}, ModelStatus::notDownloaded(), true), L::onDisk, "Скачана",
         R::remove},
        {"model missing", choice({}, {}, ModelStatus::notDownloaded(), false), L::onDisk, "Не скачана", R::download},
        {"model downloading", choice({}, {}, ModelStatus::downloading(0.5), false), L::progress, "50%", R::none},
        {"model's download failed", choice({}, {}, ModelStatus::failed("сеть"), false), L::failed, "сеть", R::download},
        {"model on disk failed to load", choice({}, {}, ModelStatus::failed("битый"), true), L::failed, "битый",
         R::remove},
        {"model loading", choice({}, {}, ModelStatus::loading(), true), L::loading, "Загружаю…", R::remove},
        {"another entry being fetched, the model in use shows", choice({}, kSmall, ModelStatus::ready(), true),
         L::ready, "Готова · 1.5 MB", R::remove},
    };
    for (const Case& c : cases) {
        const SpeechRow row = speechRow(c.choice);
        EXPECT_EQ(row.left, c.left) << c.name;
        EXPECT_EQ(row.text, c.text) << c.name;
        EXPECT_EQ(row.right, c.right) << c.name;
        EXPECT_EQ(row.fetchEnabled, c.fetchEnabled) << c.name;
        EXPECT_EQ(row.error, c.error) << c.name;
    }
    // A model the catalog does not have is named as it is stored.
    SpeechChoice unknown = choice(kSmall, {}, ModelStatus::ready(), true);
    // The card's name for the same id would be "Whisper"; this row keeps the raw id, so the user
    // can see what is in fact stored.
    unknown.model = "ggml-custom";
    EXPECT_EQ(speechRow(unknown).text, "Не скачана · сейчас работает ggml-custom");
}

TEST(ModelTexts, AccurateAndRussianRowsFollowTheStatusAndTheSwitch) {
    using A = AccurateRow::Kind;
    // The last column is the switch to the accurate model, which appears only once the model is
    // ready. While it loads the row shows that it is being prepared and no switch.
    const std::tuple<ModelStatus, A, QString, bool> accurate[] = {
        {ModelStatus::notDownloaded(), A::download, "Скачать ≈3 ГБ", false},
        {ModelStatus::downloading(0.429), A::progress, "Скачиваю… 42%", false},
        {ModelStatus::loading(), A::preparing, "Готовлю модель — это один раз, пару минут…", false},
        {ModelStatus::ready(), A::installed, "Установлена · ≈3 ГБ", true},
        {ModelStatus::failed("диск полон"), A::failed, "диск полон", false},
    };
    for (const auto& [status, kind, text, switchShown] : accurate) {
        const AccurateRow row = accurateRow(status);
        EXPECT_EQ(row.kind, kind) << text.toStdString();
        EXPECT_EQ(row.text, text);
        EXPECT_EQ(row.showsSwitch, switchShown) << text.toStdString();
    }

    using R = RussianRow::Kind;
    // The switch matters only for a model that is not downloaded: on offers the download, off
    // gives the hint to turn it on. A download or a load already under way is shown even with the
    // switch off. The size in the texts is the one passed to russianRow.
    const std::tuple<ModelStatus, bool, R, QString> russian[] = {
        {ModelStatus::downloading(0.999), false, R::progress, "Скачиваю… 99%"},
        {ModelStatus::failed("Не удалось скачать модель"), true, R::failed, "Не удалось скачать модель"},
        {ModelStatus::notDownloaded(), true, R::download, "Скачать ≈843 МБ"},
        {ModelStatus::notDownloaded(), false, R::enableHint, "Включите, чтобы скачать (≈843 МБ)"},
        {ModelStatus::loading(), false, R::preparing, "Подготовка…"},
        {ModelStatus::ready(), false, R::installed, "Установлена · ≈843 МБ"},
    };
    for (const auto& [status, on, kind, text] : russian) {
        const RussianRow row = russianRow(status, on, "≈843 МБ");
        EXPECT_EQ(row.kind, kind) << text.toStdString();
        EXPECT_EQ(row.text, text);
    }
}

TEST(ModelTexts, ShownAIRowsAndTheOthersButton) {
    // The selected id and the files on disk are the only inputs; shown lists the ids in display
    // order, and others tells whether the button for deleting the unselected models appears.
    struct Case {
        QString selected;
        QStringList onDisk;
        QStringList shown;
        bool others;
    };
    // The two qwen35 models have a row in each case, and qwen3-4b gets one only when it is
    // selected or on disk. The button depends on files other than the selected model's: with only
    // qwen35-4b on disk and selected there is nothing to delete, while selecting qwen35-9b makes
    // that same file one of the others.
    const Case cases[] = {
        {"qwen35-4b", {}, {"qwen35-4b", "qwen35-9b"}, false},
        {"qwen35-4b", {"qwen35-4b"}, {"qwen35-4b", "qwen35-9b"}, false},
        {"qwen35-4b", {"qwen35-4b", "qwen3-4b"}, {"qwen35-4b", "qwen35-9b", "qwen3-4b"}, true},
        {"qwen3-4b", {}, {"qwen35-4b", "qwen35-9b", "qwen3-4b"}, false},
        {"qwen35-9b", {"qwen35-4b", "qwen35-9b"}, {"qwen35-4b", "qwen35-9b"}, true},
    };
    for (const Case& c : cases) {
        // Presence on disk comes in as a predicate, so these rules are checked without any files.
        const auto onDisk = [&c](const LLMOption& o) { return c.onDisk.contains(o.id); };
        QStringList shown;
        for (const LLMOption& o : shownLLMOptions(c.selected, onDisk)) shown << o.id;
        EXPECT_EQ(shown, c.shown) << c.selected.toStdString() << " " << c.onDisk.join(',').toStdString();
        EXPECT_EQ(othersOnDisk(c.selected, onDisk), c.others) << c.selected.toStdString();
    }
    EXPECT_EQ(llmTag("qwen35-4b"), "рекомендуется");
    EXPECT_EQ(llmTag("qwen35-9b"), "максимальное качество");
    EXPECT_EQ(llmTag("qwen3-4b"), "уже скачана");
    EXPECT_EQ(llmTag("other"), "уже скачана");
}

TEST(ModelTexts, WeakModelsByTheInstalledMemory) {
    const LLMOption big = *LLMOption::byID("qwen35-9b");
    const LLMOption small = *LLMOption::byID("qwen35-4b");
    // Memory blocks report the installed size; MemTotal (the fallback) reports less.
    const std::tuple<const char*, std::optional<qint64>, bool, bool> cases[] = {
        {"8 GiB installed", 8, true, false},
        {"16 GiB installed", 16, false, false},
        {"16 GB machine by MemTotal alone (15.5 GiB)", qint64(16'253'000'000) >> 30, true, false},
        {"7 GiB", 7, true, true},
        {"memory not known", std::nullopt, false, false},
    };
    // The limits are inclusive: 16 GiB is enough for the big model and 8 GiB for the small one.
    // The MemTotal figure is shifted down to 15 whole GiB, which falls below 16, so the big model
    // is flagged on that machine. With the memory unknown neither is flagged.
    for (const auto& [name, gib, bigWeak, smallWeak] : cases) {
        EXPECT_EQ(isWeak(big, gib), bigWeak) << name;
        EXPECT_EQ(isWeak(small, gib), smallWeak) << name;
    }
    // The same limit picks the description: below it the text gives the need and what the computer
    // has, at 16 the usual description returns.
    EXPECT_EQ(llmDetail(big, 8), "Нужно от 16 ГБ памяти, у этого компьютера 8 ГБ — будет медленно");
    EXPECT_EQ(llmDetail(big, 16), "Умнее в выжимках и переводе, но медленнее. Для компьютеров от 16 ГБ памяти");
}

TEST(ModelTexts, AIRowTrailingPart) {
    const LLMOption four = *LLMOption::byID("qwen35-4b");
    using T = LLMRow::Trailing;
    // trailing is what the row ends with, downloadEnabled whether its button can be pressed, and
    // selectable whether a click on the row would change the selection.
    struct Case {
        const char* name;
        QString selected;
        bool downloaded;
        std::optional<QString> fetching;
        T trailing;
        bool downloadEnabled, selectable;
    };
    // Only one download runs at a time, so a fetch of another model keeps this row's button but
    // disables it. A downloaded model stays selectable during that fetch; the selected one is not
    // selectable, as choosing it again would change nothing.
    const Case cases[] = {
        {"not selected, not downloaded", "qwen35-9b", false, {}, T::download, true, false},
        {"another download runs", "qwen35-9b", false, QString("qwen35-9b"), T::download, false, false},
        {"being downloaded", "qwen35-9b", false, QString("qwen35-4b"), T::progress, false, false},
        {"downloaded, not selected", "qwen35-9b", true, {}, T::downloaded, false, true},
        {"downloaded, selected", "qwen35-4b", true, {}, T::downloaded, false, false},
        {"downloaded while another downloads", "qwen35-9b", true, QString("qwen35-9b"), T::downloaded, false, true},
    };
    for (const Case& c : cases) {
        const LLMRow row = llmRow(four, c.selected, c.downloaded, c.fetching, 0.999, 16);
        EXPECT_EQ(row.trailing, c.trailing) << c.name;
        EXPECT_EQ(row.downloadEnabled, c.downloadEnabled) << c.name;
        EXPECT_EQ(row.selectable, c.selectable) << c.name;
        // The fraction of 0.999 is passed for all rows, but the percentage is checked only where
        // progress is shown. It is cut to 99 and carries no percent sign here, unlike the speech
        // row.
        if (row.trailing == T::progress) {
            EXPECT_EQ(row.percent, "99");
        }
    }
}

// ---- The page's model on real services ----

using Services = test::ModelsRig;

TEST(ModelsModel, PickingSwitchesToAModelOnDiskAndOnlySelectsOneThatIsNot) {
    Services s;
    s.present(kSmall);
    ModelsModel model(s.services());
    model.pick(kSmall);
    EXPECT_EQ(s.prefs.stringValue("model"), kSmall);
    EXPECT_EQ(model.picked(), std::nullopt);
    // The load has begun by the time pick returns, but becoming ready takes longer, hence the wait
    // before the row's text is read.
    EXPECT_EQ(s.loads, 1);
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return s.transcriber->status().isReady(); }, 5000));
    EXPECT_TRUE(model.speechRow().text.startsWith("Готова · 2.4 MB"));

    // Base is not on disk, so the selection moves to it while the stored model stays Small and
    // nothing is loaded. selection() and the preference may differ in this state, and code that
    // needs the working model must not read the selection.
    model.pick(kBase);
    EXPECT_EQ(s.prefs.stringValue("model"), kSmall);
    EXPECT_EQ(model.selection(), kBase);
    EXPECT_EQ(model.speechRow().left, SpeechRow::Left::notFetched);
    EXPECT_TRUE(model.note().startsWith("Самая лёгкая"));
    EXPECT_EQ(s.loads, 1);

    // Going back to the model in use drops the picked entry, and the unchanged count shows that
    // the model is not loaded a second time.
    model.pick(kSmall);  // the model in use again
    EXPECT_EQ(model.picked(), std::nullopt);
    EXPECT_EQ(s.loads, 1);
}

TEST(ModelsModel, APickedModelIsFetchedFromTheHubThenUsedAndAFailedFetchKeepsTheModelInUse) {
    Services s;
    s.present(kBase);
    s.prefs.set("model", kBase);
    // Base has to be loaded and ready first; otherwise the checks after the failed fetch could not
    // show that the working model was left alone.
    s.transcriber->prepare(kBase);
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return s.transcriber->status().isReady(); }, 5000));
    ModelsModel model(s.services());

    // The hub has no such file: the failure shows beside the picked entry; base still works.
    s.hub.serve("/ggerganov/whisper.cpp/resolve/main/ggml-small.bin", Services::missing());
    model.pick(kSmall);
    model.fetchPicked();
    // fetchingID empties on failure as well as on success, so it marks the end of the fetch and
    // not its result. The result is read from the row afterwards.
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return !s.transcriber->fetchingID(); }, 10'000));
    SpeechRow row = model.speechRow();
    EXPECT_EQ(row.left, SpeechRow::Left::notFetched);
    EXPECT_FALSE(row.error.isEmpty());
    EXPECT_TRUE(row.fetchEnabled);
    EXPECT_EQ(s.prefs.stringValue("model"), kBase);
    EXPECT_TRUE(s.transcriber->status().isReady());
    EXPECT_EQ(model.speechCardLine().text, "Готово · Whisper Base");

    // Served: the row follows the download, then the model is in use and loaded.
    s.serveWhisper(kSmall, QByteArray(3 << 20, 's'));
    // There is no second pick: the failed fetch left Small picked, so the retry works on the same
    // entry.
    model.fetchPicked();
    // No events are processed between the call and this check, so the fetch must be marked as
    // running before fetchPicked returns.
    EXPECT_EQ(model.speechRow().left, SpeechRow::Left::progress);
    // The preference changes only after the download has been accepted, and loading follows as a
    // step of its own, so each gets its own wait.
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return s.prefs.stringValue("model") == kSmall; }, 10'000));
    EXPECT_EQ(model.picked(), std::nullopt);
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return s.transcriber->loadedModelID() == kSmall; }, 5000));
    EXPECT_EQ(model.speechRow().left, SpeechRow::Left::ready);
    EXPECT_EQ(model.speechRow().error, "");
}

TEST(ModelsModel, BadDownloadsSayWhyInTheirOwnRowAndLeaveNothingBehind) {
    struct Case {
        const char* name;
        // Sets up the hub's answer for the case; it has to run before fetchPicked sends its
        // request.
        std::function<void(Services&)> serve;
    };
    const QByteArray data(300'000, 'w');
    const QString path = "/ggerganov/whisper.cpp/resolve/main/ggml-small.bin";
    const Case cases[] = {
        {"an HTML page with status 200",
         [&](Services& s) {
             // The status is 200, so a check of the status alone would take this page for the
             // model.
             s.hub.serve(path, {200, "<html><body>Sign in</body></html>", {}, -1});
         }},
        {"a body that is not the declared file",
         [&](Services& s) {
             // The declared file is 300,000 bytes of 'w' and the answer 300,000 bytes of 'x'. The
             // lengths agree, so only a check of the content can refuse it.
             s.serveWhisper(kSmall, data, test::LocalHub::Answer{200, QByteArray(300'000, 'x'), {}, -1});
         }},
        {"a dropped connection",
         [&](Services& s) {
             s.serveWhisper(kSmall, data, test::LocalHub::Answer{200, {}, {}, 100'000});
         }},
    };
    for (const Case& c : cases) {
        // Each case gets fresh services, so a file or an error left by one cannot decide the next.
        Services s;
        s.present(kBase);
        s.prefs.set("model", kBase);
        c.serve(s);
        ModelsModel model(s.services());
        model.pick(kSmall);
        model.fetchPicked();
        ASSERT_TRUE(voxtell::test::waitUntil([&] { return !s.transcriber->fetchingID(); }, 10'000)) << c.name;
        const SpeechRow row = model.speechRow();
        EXPECT_EQ(row.left, SpeechRow::Left::notFetched) << c.name;
        EXPECT_FALSE(row.error.isEmpty()) << c.name;
        EXPECT_EQ(s.prefs.stringValue("model"), kBase) << c.name;
        // Nothing of the download stays: no file in place, no hidden part file.
        const QDir folder(s.whisperFolder(kSmall));
        // Without QDir::Hidden the listing would leave out dot files, and a leftover part file
        // would go unnoticed. A folder that does not exist gives an empty list too, so the check
        // holds whether or not the folder was created.
        EXPECT_TRUE(folder.entryList(QDir::Files | QDir::Hidden).isEmpty())
            << c.name << ": " << folder.entryList(QDir::Files | QDir::Hidden).join(' ').toStdString();
    }

    // A local AI model that is not a GGUF file: the selected model's failure shows in its row's
    // place (the download prompt), the file it would replace stays whole.
    Services s;
    const LLMOption four = *LLMOption::byID("qwen35-4b");
    test::writeFile(four.path(s.root + "/LLM"), "GGUF-old");
    // The assignment destroys any assistant held before, so it must come before services() is
    // called for the page's model. The folder is the one the old file was just written to.
    s.ai = std::make_unique<AIAssistant>(s.prefs, s.cloudAI, AIAssistant::Options{.llmFolder = s.root + "/LLM"});
    // The body begins with "<html>" where a GGUF file begins with "GGUF"; the 5,000 bytes after it
    // keep it from being refused merely for being tiny.
    s.serve(four.repo, four.file, QByteArray("<html>truncated") + QByteArray(5000, 'h'));
    ModelsModel model(s.services());
    model.downloadLLM(four.id);
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return !s.ai->fetchingID(); }, 10'000));
    EXPECT_FALSE(model.aiFetchError().isEmpty());
    // The old bytes survive only if the download stays apart from the final file until it has been
    // accepted. That is also why the AI still counts as ready after the failure.
    EXPECT_EQ(test::readFile(four.path(s.root + "/LLM")), "GGUF-old");
    EXPECT_TRUE(model.aiReady());
    EXPECT_EQ(QDir(s.root + "/LLM").entryList(QDir::Files | QDir::Hidden), QStringList{four.file});
}

TEST(ModelsModel, RemovingTheModelInUseAsksAndIsRefusedWhileADictationRuns) {
    Services s;
    s.present(kTurbo);
    const QString folder = s.transcriber->folderFor(kTurbo);
    ModelsModel model(s.services());

    // The refusal comes before the question: nothing is asked, a notice is shown instead, and the
    // files stay.
    s.phase = DictationPhase::transcribing;
    model.removeModel();
    EXPECT_TRUE(s.asked.isEmpty());
    EXPECT_FALSE(model.speechNotice().isEmpty());
    EXPECT_TRUE(QFileInfo::exists(folder + "/config.json"));

    s.phase = DictationPhase::idle;
    // Now the question is asked and answered with no. The earlier notice goes away, as its reason
    // no longer holds, and the model stays on disk.
    s.answer = false;
    model.removeModel();
    EXPECT_EQ(s.asked.size(), 1);
    EXPECT_TRUE(model.speechNotice().isEmpty());
    EXPECT_TRUE(QFileInfo::exists(folder + "/config.json"));

    s.answer = true;
    model.removeModel();
    EXPECT_FALSE(QFileInfo::exists(folder));
    // Deleting the files does not choose another model. Nothing is stored under "model", so Turbo
    // remains the one in use by default and its row offers the download again.
    EXPECT_EQ(model.model(), kTurbo);
    EXPECT_FALSE(s.prefs.value("model").has_value());
    const SpeechRow row = model.speechRow();
    EXPECT_EQ(row.text, "Не скачана");
    EXPECT_EQ(row.right, SpeechRow::Right::download);
}

TEST(ModelsModel, RussianSwitchPreparesOnlyWhenTurnedOnAndADeleteTurnsItOff) {
    Services s;
    ModelsModel model(s.services());
    EXPECT_EQ(model.russianRow().kind, RussianRow::Kind::enableHint);
    model.setRussianOn(true);
    EXPECT_EQ(s.russianUpdates, 1);
    EXPECT_EQ(model.russianRow().kind, RussianRow::Kind::download);
    model.setRussianOn(false);
    // The count stays at 1: turning the switch off calls for no preparation.
    EXPECT_EQ(s.russianUpdates, 1);
    // An explicit false is stored, which is not the same as a missing value that would leave the
    // answer to a default.
    EXPECT_TRUE(s.prefs.isStoredFalse("gigaamEnabled"));

    model.setRussianOn(true);
    // Gives the removal something to delete, so that the folder's presence tells a declined
    // question from an accepted one.
    test::writeFile(s.root + "/GigaAM/gigaam.onnx", "onnx");
    s.answer = false;
    model.removeRussian();
    EXPECT_TRUE(s.prefs.boolValue("gigaamEnabled", false));
    EXPECT_TRUE(QFileInfo::exists(s.root + "/GigaAM"));
    s.answer = true;
    // Accepting does both things: the folder goes and the switch turns off. With the switch left
    // on, the row would offer the download straight away.
    model.removeRussian();
    EXPECT_TRUE(s.prefs.isStoredFalse("gigaamEnabled"));
    EXPECT_FALSE(QFileInfo::exists(s.root + "/GigaAM"));
    // The size is the sum of the service's file table, not a fixed label.
    EXPECT_EQ(model.russianSize(), approximateSize(s.russian->downloadBytes()));
}

TEST(ModelsModel, TheOtherAIModelsAreReadAgainFromDiskAfterTheirDeletion) {
    Services s;
    // The cast comes before the shift because 8 << 30 is 8,589,934,592, more than a 32-bit int can
    // hold.
    s.memory = qint64(8) << 30;
    for (const LLMOption& o : LLMOption::all()) test::writeFile(o.path(s.root + "/LLM"), "GGUF");
    ModelsModel model(s.services());
    // The third row is there only because its file is on disk. Once the file is deleted, and as
    // that model is not selected, the list shrinks to two.
    EXPECT_EQ(model.llmRows().size(), 3);
    EXPECT_TRUE(model.othersOnDisk());
    QSignalSpy changed(&model, &ModelsModel::changed);
    model.deleteOtherLLMs();
    // Several files go, but the views are told once, after the whole deletion.
    EXPECT_EQ(changed.size(), 1);
    EXPECT_FALSE(model.othersOnDisk());
    const QList<LLMRow> rows = model.llmRows();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_TRUE(rows[0].downloaded);
    EXPECT_FALSE(rows[1].downloaded);
    // 8 GiB installed: the 9B model is flagged.
    EXPECT_TRUE(rows[1].weak);
}

TEST(ModelsModel, ServiceChangesReachTheViewsAtMostTenTimesASecond) {
    Services s;
    ModelsModel model(s.services());
    QSignalSpy changed(&model, &ModelsModel::changed);
    QElapsedTimer clock;
    clock.start();
    // A download's thousandths, as fast as they come.
    while (clock.elapsed() < 500) {
        Q_EMIT s.transcriber->fetchChanged();
        // The limit works through a timer, which can fire only while events are processed; without
        // this call no change would get through during the loop.
        QCoreApplication::processEvents();
    }
    // Longer than one refresh interval, so that a change still held back when the loop ends has
    // time to come out.
    QTest::qWait(150);
    // At least the last change reaches the views, and never more than ten a second (a busy
    // machine fires the timer late, which only spaces them more).
    EXPECT_GE(changed.size(), 1);
    // The clock is read after the wait, so it covers every signal counted. At an interval of 100
    // ms, 650 ms allows 6 + 1 = 7 signals; the extra one is for a change passed on at the very
    // start.
    EXPECT_LE(changed.size(), clock.elapsed() / ModelsModel::kRefreshIntervalMs + 1);
}

}  // namespace
