// The home page's banners and the first-run window's steps and model rows, as tables of the
// states they are decided from.
#include "pages/HomeModel.h"
#include "pages/OnboardingModel.h"
#include "pages/SetupChecks.h"
#include "support/Await.h"
#include "support/InterfaceLanguage.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <thread>

using namespace voxtell;
using namespace voxtell::pages;

namespace {

using Mic = MicrophoneCheck::State;
// Shared by the banner and the wizard tables. The device name matters: the wizard's subtitle is
// later expected to quote it as «Built-in Audio», so renaming it here means changing that text
// too.
const MicrophoneCheck kFound{Mic::found, QStringLiteral("Built-in Audio")};

// The cards as "icon: title [action]" lines, for one look at the whole column.
QStringList summary(const QList<Banner>& cards) {
    QStringList out;
    for (const Banner& b : cards) {
        QString line = b.icon + QStringLiteral(": ") + b.title;
        // The brackets appear only for a non-empty button title, so an expected line without them
        // also asserts that the card offers no button text.
        if (!b.actionTitle.isEmpty()) line += QStringLiteral(" [") + b.actionTitle + QLatin1Char(']');
        // The cross is taken from the action, not from a title. Detail, tint and progress never
        // enter the line, which is why they are checked card by card after the table.
        if (b.action == Banner::Action::dismissError) line += QStringLiteral(" [×]");
        out << line;
    }
    return out;
}

// One all-ready state is the base, and a row changes only the fields it is about, so a card that
// turns up unexpectedly points at those fields. The table compares whole columns; the single cases
// after it look at what the summary leaves out.
TEST(Banners, EachCardFollowsItsOwnState) {
    // Fields not named here (the last error, the unsaved files, the key route, the sound settings
    // flag) keep their defaults, and the first row proves that this state gives no card.
    const BannerInputs ready{.speech = ModelStatus::ready(),
                             .russian = ModelStatus::ready(),
                             .ai = ModelStatus::ready(),
                             .microphone = kFound,
                             .keysPostable = true};
    struct Row {
        const char* name;
        BannerInputs in;
        QStringList cards;
    };
    // Works on its own copy of the ready state, so one row's change can't leak into the next.
    const auto with = [&](auto change) {
        BannerInputs in = ready;
        change(in);
        return in;
    };
    // Lists are compared in order, so a row fixes the sequence of cards as well as their texts.
    // Percentages are cut, not rounded: 0.999 gives 99% and 0.427 gives 42%, so a download doesn't
    // read 100% before it is complete.
    const Row rows[] = {
        {"everything ready: no card", ready, {}},
        {"first start: no model, no microphone, no keys",
         with([](BannerInputs& in) {
             in.speech = ModelStatus::notDownloaded();
             in.microphone = {Mic::noSource, {}};
             in.keysPostable = false;
             // This flag is what gives the microphone card its "Открыть" button; rows that leave
             // it at its default expect the same card without one. The keys card has no button in
             // either case.
             in.soundSettings = true;
         }),
         {"arrow.down.circle: Скачайте модель распознавания речи [Скачать]", "mic.slash: Микрофон не найден [Открыть]",
          "keyboard: Автоматическая вставка недоступна"}},
        {"the speech model downloading",
         with([](BannerInputs& in) { in.speech = ModelStatus::downloading(0.999); }),
         {"arrow.down.circle: Скачиваю модель распознавания… 99%"}},
        {"at 0",
         with([](BannerInputs& in) { in.speech = ModelStatus::downloading(0); }),
         {"arrow.down.circle: Скачиваю модель распознавания… 0%"}},
        {"loading",
         with([](BannerInputs& in) { in.speech = ModelStatus::loading(); }),
         {"cpu: Загружаю модель в память…"}},
        {"failed",
         with([](BannerInputs& in) { in.speech = ModelStatus::failed("диск полон"); }),
         {"exclamationmark.triangle: Модель не загрузилась [Повторить]"}},
        {"the Russian model downloading",
         with([](BannerInputs& in) { in.russian = ModelStatus::downloading(0.427); }),
         {"character.book.closed: Скачиваю русскую модель GigaAM… 42%"}},
        {"a failed Russian model shows nothing",
         with([](BannerInputs& in) { in.russian = ModelStatus::failed("сеть"); }),
         {}},
        {"a failed AI module shows nothing", with([](BannerInputs& in) { in.ai = ModelStatus::failed("сеть"); }), {}},
        {"the AI module downloading",
         with([](BannerInputs& in) { in.ai = ModelStatus::downloading(0.5); }),
         {"sparkles: Скачиваю ИИ-модуль… 50%"}},
        {"no sound settings program: no button",
         with([](BannerInputs& in) {
             // The sound settings flag stays at its default here, so the card only informs. The
             // title also differs from the one for a missing source.
             in.microphone = {Mic::noServer, {}};
         }),
         {"mic.slash: Звуковой сервер не отвечает"}},
        {"not asked yet: no microphone card", with([](BannerInputs& in) { in.microphone = {}; }), {}},
        {"an error and the microphone: the error last",
         with([](BannerInputs& in) {
             // The error is set before the microphone on purpose: the expected order comes from
             // banners(), not from the order in which the inputs were filled.
             in.lastError = QStringLiteral("Микрофон ничего не записал");
             in.microphone = {Mic::noSource, {}};
         }),
         {"mic.slash: Микрофон не найден", "info.circle: Микрофон ничего не записал [×]"}},
        {"two files not saved: a card each, until they are, before the last error",
         with([](BannerInputs& in) {
             // Each entry is the path, the kind of trouble and the system's own message. The title
             // takes only the last part of the path: "/d/Voxtell/history.json" becomes
             // "history.json". Two files with the same trouble are not merged into one card.
             in.unsaved = {{"/d/Voxtell/history.json", Storage::WriteTrouble::diskFull, "No space left on device"},
                           {"/d/Voxtell/meetings.json", Storage::WriteTrouble::diskFull, "No space left on device"}};
             in.lastError = QStringLiteral("Микрофон ничего не записал");
         }),
         {"exclamationmark.triangle: Не удалось сохранить history.json",
          "exclamationmark.triangle: Не удалось сохранить meetings.json",
          "info.circle: Микрофон ничего не записал [×]"}},
    };
    // A failed comparison doesn't stop the loop, and the row's name in the message tells which
    // state broke.
    for (const Row& r : rows) EXPECT_EQ(summary(banners(r.in)), r.cards) << r.name;

    // The failure's own words stand under the title; the bar follows the fraction.
    const auto failed = banners(with([](BannerInputs& in) { in.speech = ModelStatus::failed("диск полон"); }));
    EXPECT_EQ(failed.front().detail, "диск полон");
    EXPECT_EQ(failed.front().action, Banner::Action::loadModel);
    const auto loading = banners(with([](BannerInputs& in) { in.speech = ModelStatus::downloading(0.25); }));
    // An exact comparison works because 0.25 has an exact binary form and the card carries the
    // fraction itself, not the whole percent written in its title.
    EXPECT_EQ(loading.front().progress, 0.25);
    // Why, in the user's words, and what becomes of the change; nothing to press: the card goes
    // once the file is written.
    const auto unsaved = banners(with([](BannerInputs& in) {
        // The system's English message is absent from the expected detail: the reason is worded
        // from the kind of trouble, and the folder is the path without its file name.
        in.unsaved = {{"/d/Voxtell/history.json", Storage::WriteTrouble::readOnlyDisk, "Read-only file system"}};
    }));
    // Must stop the test on a wrong count, because front() on an empty list is not allowed.
    ASSERT_EQ(unsaved.size(), 1);
    EXPECT_EQ(unsaved.front().detail,
              "Причина: папка /d/Voxtell на диске, доступном только для чтения. Изменения пока только в памяти: "
              "Voxtell сохранит их сам, как только это станет возможно. Если выйти раньше, они пропадут.");
    EXPECT_EQ(unsaved.front().tint, Banner::Tint::danger);
    EXPECT_EQ(unsaved.front().action, Banner::Action::none);
    // No X11: no settings program can give the keys, so the card offers no button.
    const auto noKeys = banners(with([](BannerInputs& in) { in.keysPostable = false; }));
    ASSERT_EQ(noKeys.size(), 1);
    EXPECT_EQ(noKeys.front().action, Banner::Action::none);
    EXPECT_TRUE(noKeys.front().actionTitle.isEmpty());
    EXPECT_TRUE(noKeys.front().detail.contains("Войдите в сеанс X11")) << noKeys.front().detail.toStdString();

    // A Wayland session: the card asks for the desktop's consent until it is given; through
    // XWayland alone (no portal to ask) there is none to ask for.
    const struct {
        // The route and the postable flag are given separately because they can disagree: while
        // the desktop is asking, keys count as postable, yet the card stays until the answer is a
        // grant.
        KeyRoute route;
        bool keysPostable;
        QStringList cards;
    } routes[] = {
        {KeyRoute::notAsked, false, {"keyboard: Разрешите автоматическую вставку [Разрешить]"}},
        {KeyRoute::refused, false, {"keyboard: Разрешите автоматическую вставку [Разрешить]"}},
        {KeyRoute::asking, true, {"keyboard: Разрешите автоматическую вставку"}},
        {KeyRoute::granted, true, {}},
        {KeyRoute::xwayland, true, {}},
    };
    for (const auto& r : routes) {
        const auto cards = banners(with([&r](BannerInputs& in) {
            // Capturing the row by reference is fine here, since the change is applied inside the
            // call and the lambda is not kept.
            in.keyRoute = r.route;
            in.keysPostable = r.keysPostable;
        }));
        EXPECT_EQ(summary(cards), r.cards) << int(r.route);
        // Granted and XWayland expect no card, so there is nothing to look into; the comparison
        // above has already checked that their lists are empty.
        if (!cards.isEmpty()) {
            // The wizard's hint is checked against the same function further down, which keeps the
            // home page and the first-run window from explaining a refused consent differently.
            EXPECT_EQ(cards.front().detail, Home::consentDetail(r.route));
            EXPECT_EQ(cards.front().action,
                      r.route == KeyRoute::asking ? Banner::Action::none : Banner::Action::askKeyConsent);
        }
    }
    EXPECT_TRUE(Home::consentDetail(KeyRoute::refused).contains("спросить снова"));
}

// The phase decides first: recording says "Слушаю…" even with no model at all. Only when idle do
// the two models and the cloud flag (the last argument) choose between ready and waiting.
TEST(Home, HeadlinePressRingAndPercent) {
    using P = DictationPhase;
    const ModelStatus ready = ModelStatus::ready(), none = ModelStatus::notDownloaded();
    EXPECT_EQ(Home::headline(P::idle, ready, none, false), "Готов к диктовке");
    EXPECT_EQ(Home::headline(P::idle, none, ready, false), "Готов к диктовке");  // the Russian model serves
    // Never "ready" under a failed or missing model, unless cloud recognition serves.
    const ModelStatus failed = ModelStatus::failed("нет сети"), downloading = ModelStatus::downloading(0.4);
    EXPECT_EQ(Home::headline(P::idle, failed, none, false), "Диктовка ждёт модель распознавания");
    EXPECT_EQ(Home::headline(P::idle, downloading, none, false), "Диктовка ждёт модель распознавания");
    // With the cloud flag set the state of the speech model no longer counts, so failed,
    // downloading and missing all read as ready.
    for (const ModelStatus& speech : {failed, downloading, none})
        EXPECT_EQ(Home::headline(P::idle, speech, none, true), "Готов к диктовке");
    EXPECT_EQ(Home::headline(P::recording, none, none, false), "Слушаю…");
    EXPECT_EQ(Home::headline(P::transcribing, ready, none, false), "Распознаю…");
    EXPECT_EQ(Home::press(P::idle), Home::Press::begin);
    EXPECT_EQ(Home::press(P::recording), Home::Press::finish);
    // A press during recognition is ignored: it neither starts a second recording nor ends the
    // current work.
    EXPECT_EQ(Home::press(P::transcribing), Home::Press::nothing);
    EXPECT_EQ(Home::micTooltip(P::recording), "Остановить");
    // The tooltip has two texts for three phases: only recording says "Остановить", and
    // recognition keeps the starting text although a press then does nothing.
    EXPECT_EQ(Home::micTooltip(P::transcribing), "Начать диктовку");
    // The three expected values lie on one line, 120 + 50 × level: silence gives 120, 0.4 gives
    // 120 + 20 = 140, and full level gives 170.
    EXPECT_DOUBLE_EQ(Home::ringDiameter(0), 120);
    // Needs a tolerance because 0.4f is not exactly 0.4: the float's error, multiplied by 50, is
    // far larger than EXPECT_DOUBLE_EQ allows.
    EXPECT_NEAR(Home::ringDiameter(0.4f), 140, 1e-5);
    EXPECT_DOUBLE_EQ(Home::ringDiameter(1), 170);
    // Only the first pair is spelled out, since the loop deduces its element type from it and the
    // other braces convert to that type. Not-a-number and negative fractions give 0 instead of
    // reaching the text, and 0.427 is cut to 42.
    for (const auto& [fraction, text] :
         {std::pair{0.427, "42"}, {0.999, "99"}, {1.0, "100"}, {0.0, "0"}, {std::nan(""), "0"}, {-0.5, "0"}})
        EXPECT_EQ(Home::percent(fraction), text) << fraction;
}

TEST(ModelsStep, RowsFollowTheirService) {
    using K = RowState::Kind;
    // One status is fed to both functions, so a row shows where the two models' rows agree and
    // where they part.
    struct Row {
        ModelStatus status;
        RowState speech, russian;
    };
    // The two busy states differ only in their words. A model not downloaded leaves the speech row
    // idle but the Russian row queued; loading reads "Подготовка…" in both.
    const RowState queued{K::busy, 0, "В очереди"};
    const RowState preparing{K::busy, 0, "Подготовка…"};
    const Row rows[] = {
        {ModelStatus::downloading(0.427), {K::progress, 0.427, {}}, {K::progress, 0.427, {}}},
        // A failure carries its reason for the row to show beside "Повторить".
        {ModelStatus::failed("x"), {K::failed, 0, "x"}, {K::failed, 0, "x"}},
        {ModelStatus::notDownloaded(), {K::idle, 0, {}}, queued},
        {ModelStatus::loading(), preparing, preparing},
        {ModelStatus::ready(), {K::done, 0, {}}, {K::done, 0, {}}},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(ModelsStep::speech(r.status), r.speech);
        EXPECT_EQ(ModelsStep::russian(r.status), r.russian);
    }
    // The step says what is true of the speech model: never "downloading" after a failure.
    EXPECT_TRUE(ModelsStep::subtitle(ModelStatus::downloading(0.1)).contains("уже скачиваются"));
    // The dash is part of the searched text: it picks out the phrase that claims a running
    // download, so other uses of the word would not fail the check.
    for (const ModelStatus& s : {ModelStatus::failed("x"), ModelStatus::notDownloaded(), ModelStatus::ready()})
        EXPECT_FALSE(ModelsStep::subtitle(s).contains("скачиваются —")) << ModelsStep::subtitle(s).toStdString();
    EXPECT_TRUE(ModelsStep::subtitle(ModelStatus::failed("x")).contains("«Повторить»"));
    // Both conditions are needed: the language must be exactly "ru" and the flag set. "auto"
    // doesn't count, even though the speech may turn out to be Russian.
    EXPECT_TRUE(ModelsStep::russianShown("ru", true));
    EXPECT_FALSE(ModelsStep::russianShown("ru", false));
    EXPECT_FALSE(ModelsStep::russianShown("en", true));
    EXPECT_FALSE(ModelsStep::russianShown("auto", true));
}

// The AI module's row says what is true of it now: its own download once it has one; before,
// queued only behind a speech model that downloads or loads, waiting (nothing runs) behind one
// that failed or is not downloaded, and offered by hand once the speech model is ready or when
// its automatic download is off. The tick and the tag agree with the state.
TEST(ModelsStep, TheAIRowSaysWhatItWaitsFor) {
    using K = RowState::Kind;
    const RowState queued{K::busy, 0, "В очереди"};
    const RowState waits{K::waiting, 0, "Ждёт модель распознавания"};
    const RowState offer{K::offer, 0, {}};
    const char* next = "скачается следом";
    const char* optional = "по желанию";
    const ModelStatus none = ModelStatus::notDownloaded();
    const struct {
        const char* name;
        // Once the module has a state of its own, that state decides the row; the speech model
        // matters only while the module is not downloaded. That is why the first three rows keep
        // the speech model ready.
        ModelStatus ai, speech;
        // Whether the module downloads by itself after the speech model. When false, a module not
        // yet downloaded is offered at once, whatever the speech model is doing.
        bool follows;
        RowState state;
        // The expected tick: set when the module is there, on its way or going to follow, and
        // clear when it failed or is only offered.
        bool checked;
        // "Скачается следом" goes with the queued and waiting states alone; a module already
        // downloading is back to "по желанию".
        const char* tag;
    } rows[] = {
        {"downloading", ModelStatus::downloading(0.4), ModelStatus::ready(), true, {K::progress, 0.4, {}}, true,
         optional},
        {"failed", ModelStatus::failed("x"), ModelStatus::ready(), true, {K::failed, 0, "x"}, false, optional},
        {"ready", ModelStatus::ready(), ModelStatus::ready(), true, {K::done, 0, {}}, true, optional},
        {"behind a download", none, ModelStatus::downloading(0.2), true, queued, true, next},
        {"behind a load", none, ModelStatus::loading(), true, queued, true, next},
        {"behind a failure", none, ModelStatus::failed("x"), true, waits, true, next},
        {"behind no download", none, none, true, waits, true, next},
        {"speech ready", none, ModelStatus::ready(), true, offer, false, optional},
        {"by hand, behind a download", none, ModelStatus::downloading(0.2), false, offer, false, optional},
        {"by hand, behind a failure", none, ModelStatus::failed("x"), false, offer, false, optional},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // The state, the tick and the tag come from three separate functions given the same
        // inputs. Checking them together catches a change made to one and forgotten in the others.
        EXPECT_EQ(ModelsStep::ai(r.ai, r.speech, r.follows), r.state);
        EXPECT_EQ(ModelsStep::aiChecked(r.ai, r.speech, r.follows), r.checked);
        EXPECT_EQ(ModelsStep::aiTag(r.ai, r.speech, r.follows), r.tag);
    }
}

// The speech row names the size of the model the preferences name: on disk when it is in place,
// its download's (the catalog's) when it is not.
TEST(ModelsStep, TheSpeechRowNamesTheSizeOfItsModel) {
    // The locale is passed in, so the decimal comma doesn't depend on the machine that runs the
    // test.
    const QLocale ru(QLocale::Russian);
    const QString turbo = QStringLiteral("openai_whisper-large-v3-v20240930_turbo");
    // A size on disk is a fact, so it has no "≈". Units are decimal: 77 654 321 bytes is 77.65
    // million, shown as 77,7 МБ.
    EXPECT_EQ(ModelsStep::speechDetail(turbo, 77'654'321, ru), "77,7 МБ · превращает голос в текст");
    EXPECT_EQ(ModelsStep::speechDetail(turbo, std::nullopt, ru), "≈1,6 ГБ · превращает голос в текст");
    EXPECT_EQ(ModelsStep::speechDetail("openai_whisper-small", std::nullopt, ru), "≈480 МБ · превращает голос в текст");
    // With neither a size on disk nor a catalog entry the size and the dot are dropped, and the
    // sentence begins with a capital letter.
    EXPECT_EQ(ModelsStep::speechDetail("not-a-model", std::nullopt, ru), "Превращает голос в текст");
}

TEST(ModelsStep, FreeSpaceInTheInterfaceLanguagesUnits) {
    const QLocale ru(QLocale::Russian);
    const QLocale en(QLocale::English);
    // The units step by 1000, not 1024. The expected precision grows with the unit: 15 400 gives
    // "15 КБ", 2 400 000 gives "2,4 МБ" and 52 834 000 000 gives "52,83 ГБ". A zero after the
    // comma is dropped, so 3 000 000 is "3 МБ".
    const struct {
        qint64 bytes;
        QString russian;
    } rows[] = {
        {-1, "0 байт"},  // unknown counts as nothing free
        {0, "0 байт"},
        {999, "999 байт"},
        {15'400, "15 КБ"},
        {2'400'000, "2,4 МБ"},
        {3'000'000, "3 МБ"},
        {52'834'000'000, "52,83 ГБ"},
        {1'500'000'000'000, "1,5 ТБ"},
    };
    for (const auto& r : rows) EXPECT_EQ(ModelsStep::byteCount(r.bytes, ru), r.russian) << r.bytes;
    // "While the model downloads" only while one does.
    EXPECT_EQ(ModelsStep::diskText(-1, ru, true),
              "Свободно на диске: 0 байт. Пока модель качается, проверьте шаги ниже.");
    EXPECT_EQ(ModelsStep::diskText(2'400'000, ru, false), "Свободно на диске: 2,4 МБ.");

    // Comes after the Russian checks because from here on the unit words are expected in English;
    // the decimal point comes with the English locale passed to the call.
    test::InterfaceLanguage english(QStringLiteral("en"));
    EXPECT_EQ(ModelsStep::byteCount(52'834'000'000, en), "52.83 GB");
    EXPECT_EQ(ModelsStep::byteCount(512, en), "512 bytes");
}

// The four steps are separate functions of one set of inputs, so each row lists all of them. This
// shows which steps can be active together and which ones wait for others.
TEST(Wizard, StepsFollowTheModelMicrophoneKeysAndHistory) {
    struct Row {
        const char* name;
        // The two numbers are the history's size now and its size when the window opened. 3 and 3
        // means nothing was dictated yet, while 4 and 3 completes the last step; older entries
        // alone don't.
        WizardInputs in;
        StepState models, microphone, keys, tryIt;
        // Depends on the first three steps only: it is true while the trial step is still active,
        // so the window can be finished without a dictation.
        bool allDone;
    };
    // The pair is done and active; a dimmed step is neither.
    const StepState done{true, false}, active{false, true}, dimmed{false, false};
    // The model and the microphone can be active side by side. Keys stay dimmed until the
    // microphone answers, unless they already work: the last row has them done with no microphone.
    // The trial step is dimmed until the other three are done.
    const Row rows[] = {
        {"first start, nothing known yet",
         {ModelStatus::downloading(0.1), {}, false, 0, 0},
         active,
         active,
         dimmed,
         dimmed,
         false},
        {"the microphone answers, no X session",
         {ModelStatus::downloading(0.1), kFound, false, 0, 0},
         active,
         done,
         active,
         dimmed,
         false},
        {"all there but the model", {ModelStatus::loading(), kFound, true, 0, 0}, active, done, done, dimmed, false},
        {"everything ready: try it", {ModelStatus::ready(), kFound, true, 3, 3}, done, done, done, active, true},
        {"a new entry while the window lives",
         {ModelStatus::ready(), kFound, true, 4, 3},
         done,
         done,
         done,
         done,
         true},
        {"no microphone", {ModelStatus::ready(), {Mic::noServer, {}}, true, 0, 0}, done, active, done, dimmed, false},
    };
    // A Wayland session: keys wait for the desktop's consent, whatever can be posted meanwhile.
    const auto wayland = [](KeyRoute route, bool keysPostable) {
        // Model and microphone are fixed as ready and the history is unchanged, so only the route
        // and the postable flag can move a result.
        return WizardInputs{ModelStatus::ready(), kFound, keysPostable, 0, 0, route};
    };
    const Row waylandRows[] = {
        {"consent not asked", wayland(KeyRoute::notAsked, false), done, done, active, dimmed, false},
        {"the desktop's dialog is up", wayland(KeyRoute::asking, true), done, done, active, dimmed, false},
        {"consent refused", wayland(KeyRoute::refused, false), done, done, active, dimmed, false},
        {"consent given", wayland(KeyRoute::granted, true), done, done, done, active, true},
        {"through XWayland", wayland(KeyRoute::xwayland, true), done, done, done, active, true},
    };
    // Compares only the steps that the route can influence; the model and microphone steps are
    // covered by the general table below.
    for (const Row& r : waylandRows) {
        EXPECT_EQ(Wizard::keys(r.in), r.keys) << r.name;
        EXPECT_EQ(Wizard::tryIt(r.in), r.tryIt) << r.name;
        EXPECT_EQ(Wizard::allDone(r.in), r.allDone) << r.name;
    }
    EXPECT_EQ(Wizard::keysTitle(KeyRoute::x11), "Вставка текста");
    EXPECT_EQ(Wizard::keysTitle(KeyRoute::xwayland), "Вставка текста");
    EXPECT_EQ(Wizard::keysTitle(KeyRoute::notAsked), "Управление компьютером");
    for (const KeyRoute route : {KeyRoute::notAsked, KeyRoute::refused})
        EXPECT_TRUE(Wizard::keysAskButton(route)) << int(route);
    for (const KeyRoute route : {KeyRoute::x11, KeyRoute::xwayland, KeyRoute::asking, KeyRoute::granted})
        EXPECT_FALSE(Wizard::keysAskButton(route)) << int(route);
    // The subtitle sends the user to the button only while it shows, and to the desktop's
    // window only while it is up.
    for (const KeyRoute route :
         {KeyRoute::x11, KeyRoute::xwayland, KeyRoute::notAsked, KeyRoute::asking, KeyRoute::refused, KeyRoute::granted}) {
        const QString subtitle = Wizard::keysSubtitle(route);
        EXPECT_EQ(subtitle.contains(QStringLiteral("«Разрешить»")), Wizard::keysAskButton(route)) << int(route);
        // Besides the dialog being up, the desktop's window is also named while consent is not
        // asked or was refused, the two routes that show the button. X11, XWayland and granted
        // mention neither.
        EXPECT_EQ(subtitle.contains(QStringLiteral("окне рабочего стола")),
                  route == KeyRoute::notAsked || route == KeyRoute::refused || route == KeyRoute::asking)
            << int(route);
    }
    EXPECT_EQ(Wizard::keysSubtitle(KeyRoute::granted), Wizard::keysSubtitle(KeyRoute::x11));

    for (const Row& r : rows) {
        EXPECT_EQ(Wizard::models(r.in), r.models) << r.name;
        EXPECT_EQ(Wizard::microphone(r.in), r.microphone) << r.name;
        EXPECT_EQ(Wizard::keys(r.in), r.keys) << r.name;
        EXPECT_EQ(Wizard::tryIt(r.in), r.tryIt) << r.name;
        EXPECT_EQ(Wizard::allDone(r.in), r.allDone) << r.name;
    }
    EXPECT_EQ(Wizard::microphoneSubtitle(kFound),
              "Voxtell записывает с «Built-in Audio». Запись не покидает этот компьютер.");
    EXPECT_FALSE(Wizard::microphoneRetry(kFound));
    // A microphone not asked about yet is no failure, so no retry is offered; only an answer of no
    // source or no server brings the button.
    EXPECT_FALSE(Wizard::microphoneRetry({}));
    EXPECT_TRUE(Wizard::microphoneRetry({Mic::noSource, {}}));
    EXPECT_TRUE(Wizard::microphoneRetry({Mic::noServer, {}}));
}

TEST(Wizard, TheHintSaysWhatEachSwitchIsAndWhatBecameOfIt) {
    using O = Wizard::SwitchOutcome;
    EXPECT_TRUE(Wizard::keysLine(true).ok);
    const auto noKeys = Wizard::keysLine(false);
    EXPECT_FALSE(noKeys.ok);
    EXPECT_FALSE(noKeys.button);  // nothing here fixes a session without X
    EXPECT_TRUE(noKeys.text.contains("X11"));

    // The button needs a definite "off" and no attempt under way. A known "on", an unknown answer
    // and a pending request each hide it.
    EXPECT_TRUE(Wizard::readingLine(false, O::none).button);
    EXPECT_FALSE(Wizard::readingLine(false, O::asking).button);
    EXPECT_FALSE(Wizard::readingLine(true, O::none).button);
    EXPECT_FALSE(Wizard::readingLine(std::nullopt, O::none).button);
    // The outcome outranks the answer: reading is already on here, yet the line still asks for a
    // restart.
    EXPECT_TRUE(Wizard::readingLine(true, O::switchedOn).text.contains("перезапустить"));
    EXPECT_TRUE(Wizard::readingLine(false, O::settingsOpened).text.contains("Открыты настройки"));
    EXPECT_TRUE(Wizard::readingLine(false, O::howTo).text.contains("в настройках рабочего стола"));

    EXPECT_FALSE(Wizard::hintShown(true, true, O::none));
    // An unknown reading state doesn't bring up the hint by itself, so it can't appear before the
    // first answer and vanish again.
    EXPECT_FALSE(Wizard::hintShown(true, std::nullopt, O::none));
    EXPECT_TRUE(Wizard::hintShown(false, true, O::none));
    EXPECT_TRUE(Wizard::hintShown(true, false, O::none));
    EXPECT_TRUE(Wizard::hintShown(true, true, O::switchedOn));  // the restart note stays

    // A Wayland session: the line says where the desktop's consent stands; the desktop that may
    // ask on its own at the first key (XWayland) is named before it does.
    EXPECT_TRUE(Wizard::keysLine(true, KeyRoute::granted).ok);
    EXPECT_FALSE(Wizard::keysLine(false, KeyRoute::notAsked).ok);
    EXPECT_EQ(Wizard::keysLine(false, KeyRoute::refused).text, Home::consentDetail(KeyRoute::refused));
    EXPECT_TRUE(Wizard::keysLine(true, KeyRoute::xwayland).text.contains("может спросить"));
    // XWayland shows the hint even though keys work and reading is on, because the desktop may
    // still ask at the first key.
    EXPECT_TRUE(Wizard::hintShown(true, true, O::none, KeyRoute::xwayland));
    EXPECT_TRUE(Wizard::hintShown(true, true, O::none, KeyRoute::asking));
    EXPECT_FALSE(Wizard::hintShown(true, true, O::none, KeyRoute::granted));
}

// The checks run off the main thread, only while watched, and a refresh during a question
// asks once more after it.
TEST(SetupChecks, AskOffTheMainThreadWhileWatched) {
    // The callbacks run on another thread while the test reads these values, hence the atomics.
    // They are declared before the checks, so they are destroyed after them and the captured
    // references stay valid.
    std::atomic<int> asked{0};
    std::atomic<bool> onMain{false};
    const auto main = std::this_thread::get_id();
    std::atomic<bool> hold{false};
    SetupChecks checks({.microphone =
                            [&] {
                                while (hold) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                if (std::this_thread::get_id() == main) onMain = true;
                                // Counts after the wait on hold, so a question that is being held
                                // has not been counted yet. The last part of the test relies on
                                // this.
                                ++asked;
                                return MicrophoneCheck{Mic::found, QStringLiteral("Mic %1").arg(asked.load())};
                            },
                        .readingFields = [] { return true; },
                        .freeSpace = [] { return qint64(1234); },
                        .keysPostable = [] { return false; }},
                       std::chrono::milliseconds(50));
    EXPECT_FALSE(checks.keysPostable());
    // Before the first question the answers are unknown rather than negative, which keeps "not
    // asked" apart from "not found".
    EXPECT_EQ(checks.microphone().state, Mic::unknown);
    EXPECT_EQ(checks.readingFields(), std::nullopt);
    // Longer than two of the 50 ms intervals, so a timer running without a watcher would be
    // noticed.
    QTest::qWait(120);
    EXPECT_EQ(asked, 0);  // nobody watches

    // Created before the watch starts, so the first change can't slip past it.
    QSignalSpy changed(&checks, &SetupChecks::changed);
    // The checks repeat for as long as this handle is held; resetting it further down ends the
    // watching.
    auto watch = checks.watch();
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return checks.microphone().state == Mic::found; }, 5000));
    EXPECT_FALSE(onMain);
    EXPECT_EQ(checks.readingFields(), true);
    EXPECT_EQ(checks.freeSpace(), 1234);
    EXPECT_GE(changed.size(), 1);
    // Three answers need repeats after the first one, and nothing here calls refresh(), so they
    // can come only from the interval.
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return asked >= 3; }, 5000));  // repeated while watched

    watch.reset();
    // Gives a question already started time to finish before the count is taken. The next wait
    // spans four intervals, in which a timer still running would add more than the one allowed.
    QTest::qWait(80);
    const int after = asked;
    QTest::qWait(200);
    EXPECT_LE(asked - after, 1);  // a question under way may still end; no new ones

    // A refresh while a question waits is asked again once it is answered.
    hold = true;
    // The first call starts a question that stays blocked on hold; the next two arrive while it is
    // pending and fold into a single follow-up. Nobody watches now, so an explicit refresh works
    // without a watcher.
    checks.refresh();
    checks.refresh();
    checks.refresh();
    // Stable while the question is held, since the count rises only after the hold is released.
    const int before = asked;
    hold = false;
    // With a count of N before the release, the held question makes N + 1 and the one follow-up N
    // + 2. Three separate questions would make N + 3.
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return asked == before + 2; }, 5000));
    // The wait above ends as soon as the count fits, so this pause is what would reveal a further
    // question.
    QTest::qWait(100);
    EXPECT_EQ(asked, before + 2);
}

}  // namespace
