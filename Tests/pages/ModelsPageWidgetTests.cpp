// The models page offscreen over real services (support/ModelsRig.h): the tab cards, each
// section's rows against its service, the cloud key check outliving the page, the AI tab, and
// screenshots of both tabs in their states, in Russian and English, light and dark.
#include "CutText.h"
#include "PageShots.h"
#include "ScreenReader.h"
#include "pages/AIModule.h"
#include "pages/ModelsPage.h"
#include "pages/PageSwitch.h"
#include "pages/ProgressViews.h"
#include "pages/SymbolIcons.h"
#include "support/Await.h"
#include "support/InterfaceLanguage.h"
#include "support/ModelsRig.h"
#include "support/RecordingHttpServer.h"
#include "ui/Controls.h"
#include "ui/Paint.h"
#include "ui/WindowRouter.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTest>

using namespace voxtell;
using namespace voxtell::pages;
using test::shown;

namespace {

const QString kTurbo = QStringLiteral("openai_whisper-large-v3-v20240930_turbo");
const QString kSmall = QStringLiteral("openai_whisper-small");

struct PageRig {
    explicit PageRig(const QString& code = QStringLiteral("ru")) : language(code), router(language.prefs) {
        models.prefs.set(QStringLiteral("openAIBaseURL"), provider.baseUrl());
    }

    // The AI service made again, reading the model files now on disk.
    void remakeAI() {
        models.ai = std::make_unique<AIAssistant>(models.prefs, models.cloudAI,
                                                  AIAssistant::Options{.llmFolder = models.root + "/LLM"});
    }

    std::unique_ptr<ModelsPage> open() {
        modules.push_back(std::make_unique<AssistantModule>(*models.ai, models.prefs));
        AIModule* module = modules.back().get();
        const PageContext context{.prefs = models.prefs,
                                  .router = router,
                                  .openURL = [this](const QUrl& url) { opened << url; },
                                  .aiHint = [module]() -> QWidget* { return new AIDownloadHint(*module); },
                                  .models = models.services()};
        std::unique_ptr<QWidget> page(makePage(SidebarSection::ai, context));
        auto* typed = qobject_cast<ModelsPage*>(page.get());
        EXPECT_NE(typed, nullptr);
        page.release();
        return std::unique_ptr<ModelsPage>(typed);
    }

    // Lets the page's views catch up with the services.
    static void settle() { QTest::qWait(settings::ModelsModel::kRefreshIntervalMs + 30); }

    test::InterfaceLanguage language;
    test::ModelsRig models;
    test::RecordingHttpServer provider;
    ui::WindowRouter router;
    std::vector<std::unique_ptr<AssistantModule>> modules;
    QList<QUrl> opened;
};

TEST(ModelsPage, TheStoredTabIsInFrontAndOnlyItsExactValueHighlightsACard) {
    PageRig rig;
    {
        auto page = rig.open();
        EXPECT_TRUE(shown(page->speechTab()));
        EXPECT_FALSE(shown(page->aiTab()));
        EXPECT_TRUE(page->speechCard()->highlighted());
        EXPECT_FALSE(page->aiCard()->highlighted());
        QTest::mouseClick(page->aiCard(), Qt::LeftButton);
        EXPECT_EQ(rig.models.prefs.stringValue("modelsTab"), "ai");
        EXPECT_TRUE(shown(page->aiTab()));
        EXPECT_FALSE(shown(page->speechTab()));
        EXPECT_TRUE(page->aiCard()->highlighted());
    }
    rig.models.prefs.set("modelsTab", QStringLiteral("weird"));
    auto page = rig.open();
    EXPECT_TRUE(shown(page->speechTab()));
    EXPECT_FALSE(page->speechCard()->highlighted());
    EXPECT_FALSE(page->aiCard()->highlighted());
    QTest::mouseClick(page->speechCard(), Qt::LeftButton);
    EXPECT_EQ(rig.models.prefs.stringValue("modelsTab"), "speech");
}

TEST(ModelsPage, TheSpeechSectionsFollowTheirServices) {
    PageRig rig;
    rig.models.present(kTurbo);
    auto page = rig.open();
    EXPECT_EQ(page->speechCard()->line().text, "Готово · Whisper Turbo");
    EXPECT_TRUE(page->speechCard()->line().ok);
    EXPECT_EQ(page->speechText()->text(), "Скачана");
    EXPECT_TRUE(shown(page->removeButton()));
    EXPECT_FALSE(shown(page->downloadButton()));
    // The accurate model: only its download, no switch.
    EXPECT_FALSE(shown(page->accurateSwitch()));
    EXPECT_EQ(page->accurateButton()->text(), "Скачать ≈3 ГБ");
    // The Russian model switched off: the hint with the size of its files.
    EXPECT_FALSE(page->russianSwitch()->isChecked());
    EXPECT_TRUE(page->russianText()->text().startsWith("Включите, чтобы скачать (≈"));
    EXPECT_FALSE(shown(page->russianDownload()));

    // Choosing a model that is not on disk: its note, the model in use named, its download.
    page->modelPicker()->setCurrentIndex(page->modelPicker()->findData(kSmall));
    Q_EMIT page->modelPicker()->activated(page->modelPicker()->currentIndex());
    EXPECT_TRUE(page->modelNote()->text().startsWith("Легче и быстрее"));
    EXPECT_TRUE(page->speechDetail()->text().startsWith("Не скачана · сейчас работает Whisper Large v3 Turbo"));
    EXPECT_TRUE(shown(page->speechDetail()));
    EXPECT_TRUE(shown(page->fetchButton()));
    EXPECT_TRUE(page->fetchButton()->isEnabled());
    EXPECT_FALSE(shown(page->removeButton()));

    // The Russian switch stores first, then the controller prepares it.
    QTest::mouseClick(page->russianSwitch(), Qt::LeftButton);
    EXPECT_TRUE(rig.models.prefs.boolValue("gigaamEnabled", false));
    EXPECT_EQ(rig.models.russianUpdates, 1);
    PageRig::settle();
    EXPECT_TRUE(shown(page->russianDownload()));
}

// A screen reader names each card's switch by the card's title and tells every control apart:
// the accurate model's, the Russian model's and cloud recognition's switches all shown (the
// accurate model ready, a key stored).
TEST(ModelsPage, AScreenReaderNamesEachSwitchByItsCard) {
    PageRig rig;
    rig.models.present(kTurbo);
    rig.models.serveWhisper(WhisperModels::accurateModelID, QByteArray(50'000, 'a'));
    rig.models.transcriber->downloadAccurate();
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return rig.models.transcriber->accurateStatus().isReady(); }));
    rig.models.keys.items.insert(QString::fromLatin1(KeyServices::openAI), QStringLiteral("sk-stored"));
    auto page = rig.open();
    page->resize(860 - 225, 1500);
    page->show();
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return shown(page->accurateSwitch()) && shown(page->cloudSwitch()); }));
    EXPECT_EQ(test::namingFaults(page.get()).join('\n').toStdString(), "");
    EXPECT_EQ(page->accurateSwitch()->accessibleName(), "Максимальная точность для встреч и файлов");
    EXPECT_EQ(page->russianSwitch()->accessibleName(), "Быстрый режим для русского · GigaAM-v3");
    EXPECT_EQ(page->cloudSwitch()->accessibleName(), "Облачное распознавание · OpenAI");
}

TEST(ModelsPage, RemovingTheModelInUseAsksFirstAndIsRefusedMidDictation) {
    PageRig rig;
    rig.models.present(kTurbo);
    auto page = rig.open();
    rig.models.phase = DictationPhase::recording;
    QTest::mouseClick(page->removeButton(), Qt::LeftButton);
    EXPECT_TRUE(rig.models.asked.isEmpty());
    EXPECT_TRUE(shown(page->speechMessage()));
    EXPECT_TRUE(QFileInfo::exists(rig.models.whisperFolder(kTurbo)));

    rig.models.phase = DictationPhase::idle;
    QTest::mouseClick(page->removeButton(), Qt::LeftButton);
    ASSERT_EQ(rig.models.asked.size(), 1);
    EXPECT_FALSE(QFileInfo::exists(rig.models.whisperFolder(kTurbo)));
    EXPECT_EQ(page->speechText()->text(), "Не скачана");
    EXPECT_TRUE(shown(page->downloadButton()));
    EXPECT_FALSE(shown(page->speechMessage()));
}

TEST(ModelsPage, AKeyCheckOutlivesThePageAndShowsOnTheNextOne) {
    PageRig rig;
    QPointer<ModelsPage> first = rig.open().release();
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return shown(first->cloudEntry()); }, 5000));
    EXPECT_FALSE(shown(first->cloudSwitch()));
    EXPECT_EQ(first->keyField()->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(first->checkButton()->isEnabled());
    first->keyField()->setText(QStringLiteral("   "));
    EXPECT_FALSE(first->checkButton()->isEnabled());

    // A slow answer: the window is rebuilt (a language change) while the check runs.
    rig.provider.script = {{200, R"({"data":[]})", "application/json", 2, 100}};
    first->keyField()->setText(QStringLiteral(" sk-proj-late \n"));
    QTest::mouseClick(first->checkButton(), Qt::LeftButton);
    EXPECT_EQ(first->checkButton()->text(), "Проверяю…");
    delete first;
    auto second = rig.open();
    EXPECT_EQ(second->checkButton()->text(), "Проверяю…");
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return shown(second->cloudKeyed()); }, 10'000));
    EXPECT_EQ(second->cloudStatus()->text(), "Ключ работает — облачное распознавание включено");
    EXPECT_TRUE(second->cloudSwitch()->isChecked());
    EXPECT_EQ(rig.models.keys.items.value(QString::fromLatin1(KeyServices::openAI)), "sk-proj-late");
    EXPECT_TRUE(second->keyField()->text().isEmpty());
    EXPECT_TRUE(second->subtitle()->text().contains("облаке"));

    QTest::mouseClick(second->deleteKeyButton(), Qt::LeftButton);
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return shown(second->cloudEntry()); }, 5000));
    EXPECT_FALSE(rig.models.prefs.boolValue("cloudSTT", true));

    // The key page's link opens the configured host.
    Q_EMIT second->keyPageLink()->linkActivated(QStringLiteral("x"));
    ASSERT_EQ(rig.opened.size(), 1);
    EXPECT_EQ(rig.opened[0], QUrl("https://platform.openai.com/api-keys"));
}

TEST(ModelsPage, TheAITabPicksDownloadsAndRemoves) {
    PageRig rig;
    rig.models.memory = qint64(8) << 30;
    test::writeFile(rig.models.root + "/LLM/Qwen3.5-4B-Q4_K_M.gguf", "GGUF");
    test::writeFile(rig.models.root + "/LLM/Qwen3-4B-Instruct-2507-Q4_K_M.gguf", "GGUF");
    rig.models.prefs.set("modelsTab", QStringLiteral("ai"));
    rig.remakeAI();
    auto page = rig.open();
    page->show();

    const QList<LLMRowView*>& rows = page->llmRows();
    ASSERT_TRUE(shown(rows[2]));
    EXPECT_EQ(rows[1]->detailLabel()->text(), "Нужно от 16 ГБ памяти, у этого компьютера 8 ГБ — будет медленно");
    EXPECT_TRUE(shown(rows[1]->downloadButton()));
    EXPECT_EQ(rows[1]->toolTip(), "Сначала скачайте модель");
    EXPECT_TRUE(shown(rows[0]->sizeLabel()));
    // A downloaded model carries the filled download arrow in the success colour.
    QLabel* mark = rows[0]->downloadedMark();
    ASSERT_TRUE(shown(mark));
    EXPECT_EQ(mark->toolTip(), "Скачана");
    const QPixmap arrow = SymbolIcons::pixmap("arrow.down.circle.fill", 14, ui::color(UI::success()),
                                              mark->devicePixelRatioF());
    ASSERT_FALSE(arrow.isNull());
    EXPECT_EQ(mark->pixmap().toImage(), arrow.toImage());
    EXPECT_TRUE(shown(page->removeAIButton()));
    EXPECT_FALSE(shown(page->aiHint()));
    EXPECT_TRUE(shown(page->deleteOthersButton()));

    // A click on a downloaded row selects it; on one that is not, nothing happens.
    QTest::mouseClick(rows[1], Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_EQ(rig.models.ai->option().id, "qwen35-4b");
    QTest::mouseClick(rows[2], Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_EQ(rig.models.ai->option().id, "qwen3-4b");
    QTest::mouseClick(rows[0], Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_EQ(rig.models.ai->option().id, "qwen35-4b");

    QTest::mouseClick(page->deleteOthersButton(), Qt::LeftButton);
    EXPECT_FALSE(shown(page->deleteOthersButton()));
    EXPECT_FALSE(shown(rows[2]));

    rig.models.answer = false;
    QTest::mouseClick(page->removeAIButton(), Qt::LeftButton);
    EXPECT_EQ(rig.models.asked.size(), 1);
    EXPECT_TRUE(rig.models.ai->isDownloaded(*LLMOption::byID("qwen35-4b")));
    rig.models.answer = true;
    QTest::mouseClick(page->removeAIButton(), Qt::LeftButton);
    PageRig::settle();
    EXPECT_FALSE(rig.models.ai->isDownloaded(*LLMOption::byID("qwen35-4b")));
    EXPECT_TRUE(shown(page->aiHint()));
    EXPECT_FALSE(shown(page->removeAIButton()));
    EXPECT_EQ(page->aiCard()->line().text, "Не скачан");
}

// ---- Screenshots ----

// Nothing downloaded: every section's first state.
// With a key stored: where it is kept, the model picker and the delete button on one line where
// the page's column has room for the three; elsewhere the picker goes under that line. The
// column is at most 820 px wide: the Russian, English and Japanese lines need more (their
// picker alone takes some 450 px), the Chinese one fits.
TEST(ModelsPage, TheStoredKeyLineHoldsTheModelPickerWhereItFits) {
    const struct {
        const char* code;
        int width;  // of the page
        bool oneLine;
    } rows[] = {
        {"ja", 1400, false}, {"zh-Hans", 1400, true}, {"ru", 1400, false},
        {"en", 1400, false}, {"ru", 860 - 225, false}, {"zh-Hans", 860 - 225, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.code) + " " + std::to_string(row.width));
        PageRig rig{QString::fromLatin1(row.code)};
        rig.models.keys.items.insert(QString::fromLatin1(KeyServices::openAI), QStringLiteral("sk-stored"));
        auto page = rig.open();
        page->resize(row.width, 1500);
        page->show();
        ASSERT_TRUE(voxtell::test::waitUntil([&] { return shown(page->cloudKeyed()); }, 5000));
        PageRig::settle();
        for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
        const QList<QLabel*> labels = page->cloudKeyed()->findChildren<QLabel*>();
        const auto where = std::find_if(labels.begin(), labels.end(), [](const QLabel* l) {
            return l->text() == L(QStringLiteral("Ключ сохранён в связке ключей"));
        });
        ASSERT_NE(where, labels.end());
        const auto box = [&](const QWidget* w) { return QRect(w->mapTo(page->cloudKeyed(), QPoint()), w->size()); };
        const QRect text = box(*where), picker = box(page->cloudModelPicker()), remove = box(page->deleteKeyButton());
        EXPECT_NEAR(remove.center().y(), text.center().y(), 1) << "the delete button is on the key's line";
        EXPECT_LT(text.right(), remove.left());
        if (row.oneLine) {
            EXPECT_LT(text.right(), picker.left());
            EXPECT_LT(picker.right(), remove.left());
            EXPECT_NEAR(picker.center().y(), text.center().y(), 1);
        } else {
            EXPECT_GT(picker.top(), std::max(text.bottom(), remove.bottom()));
        }
        const QStringList cut = test::cutTexts(page.get());
        EXPECT_TRUE(cut.isEmpty()) << cut.join(QLatin1Char('\n')).toStdString();
        QWidget* card = page->cloudKeyed();
        while (card && !dynamic_cast<ui::Card*>(card)) card = card->parentWidget();
        ASSERT_NE(card, nullptr);
        QDir().mkpath(QStringLiteral(VOXTELL_SHOTS_DIR));
        EXPECT_TRUE(card->grab().save(
            QStringLiteral(VOXTELL_SHOTS_DIR "/models-cloud-key-%1-%2.png").arg(QLatin1String(row.code)).arg(row.width)));
    }
}

bool fresh(PageRig&) { return true; }

// Downloads under way and failures: the speech model downloading, the accurate model failed,
// the Russian model downloading, a key stored, the 9B model downloading on a small machine.
bool busy(PageRig& rig) {
    test::ModelsRig& m = rig.models;
    m.serveWhisper(kTurbo, QByteArray(1'000'000, 't'), test::ModelsRig::stalledAt(429'000));
    m.transcriber->prepare(kTurbo);
    m.hub.serve("/ggerganov/whisper.cpp/resolve/main/" + WhisperModels::file(WhisperModels::accurateModelID)->name,
                test::ModelsRig::missing());
    m.transcriber->downloadAccurate();
    m.prefs.set("gigaamEnabled", true);
    m.serve(GigaAM::defaultRepository, "gigaam.onnx", QByteArray(3000, 'g'), test::ModelsRig::stalledAt(1990));
    m.russian->prepare();
    m.keys.items.insert(QString::fromLatin1(KeyServices::openAI), QStringLiteral("sk-stored"));
    m.prefs.set("cloudSTT", true);
    m.memory = qint64(8) << 30;
    m.serve("unsloth/Qwen3.5-9B-GGUF", "Qwen3.5-9B-Q4_K_M.gguf", QByteArray(100'000, 'q'),
            test::ModelsRig::stalledAt(61'000));
    m.ai->download(*LLMOption::byID("qwen35-9b"));
    return voxtell::test::waitUntil(
        [&] {
            return m.transcriber->status().isDownloading() && m.transcriber->status().fraction() > 0.4 &&
                   m.transcriber->accurateStatus().isFailed() && m.russian->status().isDownloading() &&
                   m.ai->fetchProgress() > 0.6;
        },
        10'000);
}

// Everything in place: the speech model ready (with a picked entry whose fetch failed), the
// accurate and Russian models ready, no key store; two AI models on disk.
bool done(PageRig& rig) {
    test::ModelsRig& m = rig.models;
    m.present(kTurbo);
    m.transcriber->prepare(kTurbo);
    m.serveWhisper(WhisperModels::accurateModelID, QByteArray(50'000, 'a'));
    m.transcriber->downloadAccurate();
    m.prefs.set("gigaamEnabled", true);
    m.serve(GigaAM::defaultRepository, "gigaam.onnx", QByteArray(3000, 'g'));
    m.russian->prepare();
    m.keys.unreachable = KeyStoreError{KeyStoreError::Kind::noService, {}};
    for (const char* file : {"Qwen3.5-4B-Q4_K_M.gguf", "Qwen3-4B-Instruct-2507-Q4_K_M.gguf"})
        test::writeFile(m.root + "/LLM/" + file, "GGUF");
    rig.remakeAI();
    return voxtell::test::waitUntil(
        [&] {
            return m.transcriber->status().isReady() && m.transcriber->accurateStatus().isReady() &&
                   m.russian->status().isReady();
        },
        10'000);
}

// Every download failed: the speech model in use, the accurate and the Russian model, the AI model.
bool failed(PageRig& rig) {
    test::ModelsRig& m = rig.models;
    m.serveWhisper(kTurbo, QByteArray(1000, 't'), test::ModelsRig::missing());
    m.transcriber->prepare(kTurbo);
    m.hub.serve("/ggerganov/whisper.cpp/resolve/main/" + WhisperModels::file(WhisperModels::accurateModelID)->name,
                test::ModelsRig::missing());
    m.transcriber->downloadAccurate();
    m.prefs.set("gigaamEnabled", true);
    m.serve(GigaAM::defaultRepository, "gigaam.onnx", QByteArray(3000, 'g'), test::ModelsRig::missing());
    m.russian->prepare();
    const LLMOption chosen = m.ai->option();
    m.serve(chosen.repo, chosen.file, QByteArray(1000, 'q'), test::ModelsRig::missing());
    m.ai->download(chosen);
    const bool all = voxtell::test::waitUntil(
        [&] {
            return m.transcriber->status().isFailed() && m.transcriber->accurateStatus().isFailed() &&
                   m.russian->status().isFailed() && !m.ai->fetchingID();
        },
        10'000);
    EXPECT_TRUE(all) << "speech " << m.transcriber->status().isFailed() << ", accurate "
                     << m.transcriber->accurateStatus().isFailed() << ", Russian " << m.russian->status().isFailed()
                     << ", AI " << bool(m.ai->fetchingID());
    return all;
}

// Every download failed: the card of the tab shown sends the reader to the message below it,
// not to open what is open, while the other card asks to be opened; the speech model's message
// takes the card's width under the state row rather than a narrow column beside its button.
TEST(ModelsPage, AFailureShowsItsMessageAcrossTheCardOfTheTabShown) {
    PageRig rig;
    ASSERT_TRUE(failed(rig));
    for (const bool ai : {false, true}) {
        SCOPED_TRACE(ai ? "ai" : "speech");
        rig.models.prefs.set("modelsTab", QLatin1String(ai ? "ai" : "speech"));
        auto page = rig.open();
        page->resize(860 - 225, 900);
        page->show();
        PageRig::settle();
        const std::string ask = "Ошибка — откройте, чтобы повторить", below = "Ошибка — подробности ниже";
        EXPECT_EQ(page->speechCard()->line().text.toStdString(), ai ? ask : below);
        EXPECT_EQ(page->aiCard()->line().text.toStdString(), ai ? below : ask);
        if (ai) continue;
        QLabel* message = page->speechMessage();
        ASSERT_TRUE(test::shown(message));
        EXPECT_EQ(message->text().toStdString(), page->model().speechRow().text.toStdString());
        EXPECT_FALSE(test::shown(page->speechText())) << "the message once more, beside the button";
        EXPECT_TRUE(test::shown(page->downloadButton()));
        // As wide as the card's content: the row's caption starts where the message does.
        const int cardContent = page->speechTab()->width() - 2 * 18;
        EXPECT_GE(message->width(), cardContent - 2) << "of " << cardContent;
        EXPECT_LE(message->height(), 2 * message->fontMetrics().lineSpacing() + 4);
    }
}

// In the narrowest main window (860 wide: 635 for the page), in every interface language and
// every state of both tabs, nothing on the page is cut: a failure's message, the tab cards'
// lines and the rows' texts wrap instead, and the failed speech model's message and the speech
// card's state line show whole.
TEST(ModelsPage, NothingIsCutInTheNarrowestWindowInAnyLanguage) {
    struct State {
        const char* name;
        bool (*prepare)(PageRig&);
    };
    const State states[] = {{"fresh", fresh}, {"busy", busy}, {"done", done}, {"failed", failed}};
    for (const char* code : {"ru", "en", "de", "es", "fr", "pt-BR", "ja", "zh-Hans"}) {
        for (const State& state : states) {
            SCOPED_TRACE(std::string(code) + " " + state.name);
            PageRig rig{QString::fromLatin1(code)};
            ASSERT_TRUE(state.prepare(rig));
            for (const char* tab : {"speech", "ai"}) {
                SCOPED_TRACE(tab);
                rig.models.prefs.set("modelsTab", QString::fromLatin1(tab));
                auto page = rig.open();
                page->resize(860 - 225, 680);
                page->show();
                // The key store's answer and the model's refresh, then the layout.
                EXPECT_TRUE(voxtell::test::waitUntil(
                    [&] {
                        return page->model().services().cloudKey.keyState() !=
                               settings::CloudRecognitionKey::KeyState::unknown;
                    },
                    5'000));
                PageRig::settle();
                for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
                const QStringList cut = test::cutTexts(page.get());
                EXPECT_TRUE(cut.isEmpty()) << cut.join(QLatin1Char('\n')).toStdString();
                const settings::CardLine card = page->speechCard()->line();
                EXPECT_TRUE(test::showsWholeText(page->speechCard(), card.text)) << card.text.toStdString();
                if (std::string(state.name) == "failed" && std::string(tab) == "speech") {
                    EXPECT_TRUE(test::shown(page->speechMessage()));
                    EXPECT_EQ(page->speechMessage()->text().toStdString(), page->model().speechRow().text.toStdString());
                }
            }
        }
    }
}

TEST(ModelsPageShots, BothTabsInEveryStateInTwoLanguagesLightAndDark) {
    struct State {
        const char* name;
        bool (*prepare)(PageRig&);
    };
    const State states[] = {{"fresh", fresh}, {"busy", busy}, {"done", done}, {"failed", failed}};
    for (const char* code : {"ru", "en"}) {
        for (const bool dark : {false, true}) {
            for (const State& state : states) {
                PageRig rig{QString::fromLatin1(code)};
                ASSERT_TRUE(state.prepare(rig)) << state.name;
                ui::applyAppearance(dark ? AppearanceMode::dark : AppearanceMode::light);
                for (const char* tab : {"speech", "ai"}) {
                    rig.models.prefs.set("modelsTab", QString::fromLatin1(tab));
                    ModelsPage* page = rig.open().release();
                    if (std::string(state.name) == "done" && std::string(tab) == "speech") {
                        // A picked model the hub does not have.
                        rig.models.hub.serve("/ggerganov/whisper.cpp/resolve/main/ggml-small.bin",
                                             test::ModelsRig::missing());
                        page->model().pick(kSmall);
                        page->model().fetchPicked();
                        EXPECT_TRUE(voxtell::test::waitUntil([&] { return !rig.models.transcriber->fetchingID(); }, 10'000));
                    }
                    QTest::qWait(400);  // the key store's answer and the last refresh
                    test::shoot(page,
                                QStringLiteral("models-%1-%2-%3-%4")
                                    .arg(QLatin1String(tab), QLatin1String(state.name), QLatin1String(code),
                                         QLatin1String(dark ? "dark" : "light")),
                                std::string(tab) == "speech" ? 1500 : 900);
                    delete page;
                }
                ui::applyAppearance(AppearanceMode::system);
            }
        }
    }
}

}  // namespace
