// The general page's "Стереть всё аудио" and the dictation controller over one library, as the
// program holds them: the recording of a dictation kept for a missing model stays, its entry
// still waits for it, and the model that comes later recognises it.
#include "dictation/ControllerRig.h"
#include "core/Library.h"
#include "dictation/DictationAudio.h"
#include "pages/GeneralPage.h"
#include "pages/SettingsParts.h"
#include "settings/About.h"
#include "settings/Bindings.h"
#include "settings/ProblemReport.h"
#include "support/FakeKeyStore.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

using namespace voxtell;
using namespace voxtell::test;
using namespace std::chrono_literals;

namespace {

TEST(KeptRecordings, ErasingTheAudioLeavesWhatDictationsWaitOn) {
    ControllerRig rig;
    // A dictation with no model: its recording is kept with an entry that waits for one.
    rig.recognizer.ready = false;
    rig.recordAndStop();
    rig.recognizer.requests.last().held.answer(std::unexpected(RecognitionError::notReady()));
    rig.settle();
    ASSERT_EQ(rig.history().size(), 1);
    const Transcript kept = rig.history().front();
    ASSERT_TRUE(kept.waitsForModel());
    const QString keptFile = *rig.fx.library->keptRecording(kept);
    ASSERT_TRUE(QFile::exists(keptFile));
    // A recording saved with "Сохранять аудиозаписи", which the erase is for.
    const QString saved = rig.fx.library->audioFolder() + QStringLiteral("/2026-12-13_10-00-00.wav");
    DictationAudio::saveWAV(std::vector<float>(16'000, 0.1f), saved);

    // The general page as the program builds it, over the controller's library.
    settings::Bindings bindings(rig.fx.prefs);
    FakeKeyStore keys;
    settings::ProblemReport report({.prefs = rig.fx.prefs,
                                    .keys = keys,
                                    .appVersion = settings::appVersion(QStringLiteral("0.1.0"), QStringLiteral("abc")),
                                    .logPath = rig.fx.folder + QStringLiteral("/diagnostics.log"),
                                    .llmFolder = rig.fx.folder + QStringLiteral("/LLM")});
    QList<Confirmation> asked;
    bool answer = false;
    pages::SettingsServices services{
        .bindings = bindings,
        .localizer = rig.fx.localizer,
        .library = *rig.fx.library,
        .report = report,
        .delivery = {},
        .autostart = settings::Autostart(rig.fx.folder + QStringLiteral("/config"), QStringLiteral("/usr/bin/voxtell")),
        .openFolder = {},
        .applyAppearance = {},
        .confirm =
            [&](const Confirmation& c) {
                asked << c;
                return answer;
            },
        .preview = {},
        .showText = {},
        .appVersion = report.appVersion(),
        .dataFolder = rig.fx.folder,
    };
    pages::GeneralPage page(services, nullptr, {}, {});
    // A window lower than the page, turned until the button shows at its bottom edge, where the
    // user presses it.
    page.resize(900, 420);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    QWidget* viewport = page.scrollArea()->viewport();
    const auto inView = [&](QWidget* w) {
        return viewport->rect().contains(QRect(w->mapTo(viewport, QPoint()), w->size()));
    };
    ASSERT_FALSE(inView(page.eraseAudioButton()));
    page.scrollArea()->ensureWidgetVisible(page.eraseAudioButton(), 0, 0);

    // The question names what stays; "Отмена" keeps everything.
    page.eraseAudioButton()->click();
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].message, QStringLiteral("Удалить все аудиозаписи?"));
    EXPECT_EQ(asked[0].informative, QStringLiteral("Записи диктовок, которые ещё не распознаны (1), останутся."));
    EXPECT_TRUE(asked[0].destructive);
    EXPECT_TRUE(QFile::exists(saved));
    answer = true;
    page.eraseAudioButton()->click();
    EXPECT_EQ(page.recordingsNote()->text(), QStringLiteral("Удалено аудиозаписей: 1. Записи диктовок, которые ещё "
                                                           "не распознаны (1), останутся."));
    // What was done shows where the user looks, and the button still does.
    EXPECT_TRUE(inView(page.recordingsNote()));
    EXPECT_TRUE(inView(page.eraseAudioButton()));
    EXPECT_FALSE(QFile::exists(saved));
    EXPECT_TRUE(QFile::exists(keptFile));
    EXPECT_TRUE(rig.history().front().waitsForModel());

    // The model comes: the kept recording is recognised into its entry.
    const auto before = rig.recognizer.requests.size();
    rig.recognizer.ready = true;
    rig.c().speechModelChanged();
    ASSERT_TRUE(waitUntil([&] { return rig.recognizer.requests.size() > before; }));
    rig.answer(QStringLiteral("привет мир"));
    ASSERT_TRUE(waitUntil([&] { return !rig.history().front().pendingAudio; }));
    EXPECT_EQ(rig.history().front().id, kept.id);
    EXPECT_EQ(rig.history().front().text, QStringLiteral("Привет мир"));
    EXPECT_FALSE(rig.history().front().recognitionFailure);

    // With nothing waiting, the question names nothing more.
    DictationAudio::saveWAV(std::vector<float>(16'000, 0.1f), saved);
    page.eraseAudioButton()->click();
    EXPECT_EQ(asked.last().informative, QString());
}

}  // namespace
