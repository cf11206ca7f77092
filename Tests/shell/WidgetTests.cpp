#include "core/Preferences.h"
#include "support/TestSupport.h"
#include "ui/OverlayViews.h"
#include "ui/OverlayWindows.h"
#include "ui/WindowRouter.h"
#include "support/Await.h"
#include "support/Contrast.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QStyleHints>
#include <QDir>
#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QPropertyAnimation>
#include <QSet>
#include <QTest>

using namespace voxtell;
using namespace voxtell::ui;

namespace {

QList<float> sampleLevels() {
    QList<float> levels;
    for (int i = 0; i < 28; ++i) levels << float(0.15 + 0.8 * std::abs(std::sin(i * 0.55)));
    return levels;
}

// Pixels that are not fully transparent, and the number of distinct colours among them.
std::pair<int, int> ink(const QImage& image) {
    int painted = 0;
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb px = image.pixel(x, y);
            if (qAlpha(px) > 0) {
                ++painted;
                colours.insert(px);
            }
        }
    return {painted, int(colours.size())};
}

QString shotPath(const QString& name) {
    QDir().mkpath(QStringLiteral(VOXTELL_SHOTS_DIR));
    return QStringLiteral(VOXTELL_SHOTS_DIR) + "/" + name + ".png";
}

// Renders a view on a dark backdrop like a desktop would show it, and writes it to the
// build folder so it can be looked at.
QImage shoot(QWidget& view, QSize size, const QString& name) {
    view.resize(size);
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    QImage onDesk(size, QImage::Format_ARGB32);
    onDesk.fill(QColor(70, 90, 120));
    QPainter(&onDesk).drawImage(0, 0, image);
    EXPECT_TRUE(onDesk.save(shotPath(name)));
    return image;
}

class OverlayShots : public ::testing::TestWithParam<const char*> {};

TEST_P(OverlayShots, PanelInEachStyleIsDrawn) {
    Preferences prefs(test::freshFolder("widgets") + "/prefs.json");
    prefs.set("panelStyle", QString::fromLatin1(GetParam()));
    prefs.set("theme", "ocean");
    const QDateTime now = QDateTime::currentDateTime();
    const struct {
        const char* suffix;
        DictationPhase phase;
        QString live;
        std::optional<QString> notice;
    } looks[] = {
        {"recording", DictationPhase::recording, {}, {}},
        {"live",
         DictationPhase::recording,
         QStringLiteral("Это длинный живой текст, который должен занять больше трёх строк, чтобы было видно, как "
                        "начало обрезается многоточием, а последние слова остаются на виду у пользователя, "
                        "пока он продолжает диктовать свою мысль до самого конца"),
         {}},
        {"transcribing", DictationPhase::transcribing, {}, {}},
        {"notice", DictationPhase::idle, {}, QStringLiteral("Текст скопирован — вставьте его через Ctrl+V")},
    };
    for (const auto& look : looks) {
        OverlayState state;
        state.phase = look.phase;
        state.levels = sampleLevels();
        state.level = 0.6f;
        state.recordingStarted = now.addSecs(-67);
        state.liveText = look.live;
        state.livePanelVisible = true;
        state.panelNotice = look.notice;
        RecorderPanelView view(state, prefs);
        view.freezeClock(now, 1.0);
        const QString name = QStringLiteral("panel-%1-%2").arg(GetParam(), look.suffix);
        const QImage image = shoot(view, kRecorderPanelSize, name);
        const auto [painted, colours] = ink(image);
        EXPECT_EQ(image.size(), kRecorderPanelSize) << name.toStdString();
        EXPECT_GT(painted, 1500) << name.toStdString();
        EXPECT_GT(colours, 20) << name.toStdString();
        // The pill sits at the bottom centre, the notch pill hangs from the top.
        const bool top = QString::fromLatin1(GetParam()) == "notch" && !look.notice;
        const int row = top ? 5 : kRecorderPanelSize.height() - 10 - 20;
        EXPECT_GT(qAlpha(image.pixel(kRecorderPanelSize.width() / 2, row)), 0) << name.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Styles, OverlayShots, ::testing::Values("glass", "classic", "mini", "notch", "hidden"));

TEST(OverlayShots, CursorBubbleHugsTheCaretSide) {
    Preferences prefs(test::freshFolder("widgets") + "/prefs.json");
    prefs.set("theme", "graphite");
    OverlayState state;
    state.phase = DictationPhase::recording;
    state.levels = sampleLevels();
    CursorBubbleState bubble;
    for (bool above : {false, true}) {
        bubble.setAbove(above);
        state.liveText = above ? QString() : QStringLiteral("Привет, это живой текст у курсора");
        CursorBubbleView view(bubble, state, prefs);
        view.freezeClock(0.5);
        const QImage image = shoot(view, kCursorBubbleSize, above ? "bubble-above-listening" : "bubble-below-live");
        EXPECT_EQ(image.size(), kCursorBubbleSize);
        EXPECT_GT(ink(image).first, 1000);
        // Content on the side facing the caret, nothing on the far side.
        const int nearRow = above ? kCursorBubbleSize.height() - 5 : 5;
        const int farRow = above ? 5 : kCursorBubbleSize.height() - 5;
        EXPECT_GT(qAlpha(image.pixel(40, nearRow)), 0) << above;
        EXPECT_EQ(qAlpha(image.pixel(40, farRow)), 0) << above;
    }
}

TEST(OverlayShots, StylePreviews) {
    for (PanelStyle style : Enum<PanelStyle>::allCases()) {
        PanelPreview preview(style, sampleLevels());
        const QImage image = shoot(preview, QSize(200, 90), "preview-" + Enum<PanelStyle>::raw(style));
        EXPECT_GT(ink(image).first, 150) << Enum<PanelStyle>::raw(style).toStdString();
    }
}

TEST(RecorderPanel, PreviewMeterIsLivelyWhateverTheRecordedLevels) {
    // While the transparency slider moves, the preview shows a meter of random levels
    // (0.2 to 0.9), not the levels the microphone last delivered (zeros before the first
    // recording). Measured as the pixels the bars add to a panel without bars.
    Preferences prefs(test::freshFolder("widgets") + "/prefs.json");
    prefs.set("panelStyle", "glass");
    prefs.set("theme", "graphite");
    const QDateTime now = QDateTime::currentDateTime();
    const auto render = [&](QList<float> levels, bool preview) {
        OverlayState state;
        state.phase = DictationPhase::idle;
        state.levels = std::move(levels);
        state.panelPreview = preview;
        RecorderPanelView view(state, prefs);
        view.freezeClock(now, 1.0);
        view.resize(kRecorderPanelSize);
        QImage image(kRecorderPanelSize, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    };
    const auto changed = [](const QImage& a, const QImage& b) {
        int n = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x) n += a.pixel(x, y) != b.pixel(x, y);
        return n;
    };
    const QImage noBars = render({}, false);
    const int fullBars = changed(render(QList<float>(28, 1.0f), false), noBars);
    const int previewBars = changed(render(QList<float>(28, 0.0f), true), noBars);
    ASSERT_GT(fullBars, 1000);
    EXPECT_GT(previewBars, fullBars * 35 / 100) << "preview " << previewBars << ", full " << fullBars;
    EXPECT_LT(previewBars, fullBars * 95 / 100) << "preview " << previewBars << ", full " << fullBars;
}

TEST(RecorderPanel, HiddenStyleMakesNoWindowUnlessForced) {
    Preferences prefs(test::freshFolder("widgets") + "/prefs.json");
    prefs.set("panelStyle", "hidden");
    OverlayState state;
    const DesktopGeometry desk{{ScreenArea{QRect(0, 0, 1280, 800), QRect(0, 0, 1280, 760)}}, 0, QPoint(10, 10)};
    RecorderPanelController panel(state, prefs, [desk] { return desk; });
    panel.hide();  // never shown: nothing happens
    panel.show(false);
    EXPECT_EQ(panel.window(), nullptr);
    panel.show(true);
    ASSERT_NE(panel.window(), nullptr);
    EXPECT_TRUE(panel.window()->isVisible());
    EXPECT_EQ(panel.window()->pos(), QPoint(640 - 280, 760 - 40 - 240));
    EXPECT_TRUE(panel.window()->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(panel.window()->windowFlags().testFlag(Qt::WindowTransparentForInput));
}

// Every fade of the window has ended: each animation deletes itself when it stops.
bool fadesEnded(QWidget* window) {
    return window->findChildren<QPropertyAnimation*>(Qt::FindDirectChildrenOnly).isEmpty();
}

TEST(RecorderPanel, ShowDuringFadeOutStaysVisible) {
    Preferences prefs(test::freshFolder("widgets") + "/prefs.json");
    prefs.set("panelStyle", "glass");
    OverlayState state;
    RecorderPanelController panel(state, prefs);
    panel.show(false);
    QWidget* window = panel.window();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return fadesEnded(window); }));
    panel.hide();
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return window->windowOpacity() < 1.0; }));
    panel.show(true);  // a notice arrives while the panel fades out
    // Once every fade has ended, a late end of the fade-out would have hidden the window.
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return fadesEnded(window); }));
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowOpacity(), 1.0);
    panel.hide();
    EXPECT_TRUE(voxtell::test::waitUntil([&] { return !window->isVisible(); }));
}

TEST(WindowRouter, EachWindowIsMadeOnceAndKeepsItsPage) {
    Preferences prefs(test::freshFolder("router") + "/prefs.json");
    WindowRouter router(prefs);
    router.open(SidebarSection::history);
    QWidget* first = router.window();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->size(), QSize(1000, 680));
    first->close();
    EXPECT_FALSE(first->isVisible());
    router.open();  // reopening keeps the page last shown
    EXPECT_EQ(router.window(), first);
    EXPECT_EQ(router.section(), SidebarSection::history);
    router.open(SidebarSection::dictation);
    EXPECT_EQ(router.window(), first);
    EXPECT_EQ(router.section(), SidebarSection::dictation);

    router.openOnboarding();
    QWidget* wizard = router.onboarding();
    ASSERT_NE(wizard, nullptr);
    EXPECT_EQ(wizard->size(), QSize(680, 760));
    router.openOnboarding();
    EXPECT_EQ(router.onboarding(), wizard);
}

TEST(WindowRouter, OpeningBringsBackAMinimizedWindow) {
    // "Open Voxtell" in the tray menu, or a second start, while the window sits minimized.
    Preferences prefs(test::freshFolder("router") + "/prefs.json");
    WindowRouter router(prefs);
    router.open();
    router.openOnboarding();
    for (QWidget* w : {router.window(), router.onboarding()}) w->showMinimized();
    QApplication::processEvents();
    ASSERT_TRUE(router.window()->isMinimized());
    router.open(SidebarSection::history);
    router.openOnboarding();
    for (QWidget* w : {router.window(), router.onboarding()}) {
        EXPECT_FALSE(w->isMinimized());
        EXPECT_TRUE(w->isVisible());
    }
}

}  // namespace

#include "ui/Controls.h"
#include "ui/FocusRing.h"
#include "ui/Paint.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

namespace {

// Where the ring goes: Tab rings a button, a click does not, but a click into a text field
// does; a button that hides itself on its click hands the focus on without a ring, one pressed
// with Space hands it on with it; a container given the focus gets none.
TEST(FocusRing, GoesWhereTheKeyboardActsAndAroundTextFields) {
    FocusRing::install();
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* once = new QPushButton(QStringLiteral("Один раз"));
    auto* next = new QPushButton(QStringLiteral("Дальше"));
    auto* field = new QLineEdit;
    auto* holder = new QWidget;
    for (QWidget* w : {static_cast<QWidget*>(once), static_cast<QWidget*>(next), static_cast<QWidget*>(field), holder})
        layout->addWidget(w);
    QObject::connect(once, &QPushButton::clicked, once, &QWidget::hide);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, test::scaled(5000)));

    QTest::mouseClick(field, Qt::LeftButton);
    EXPECT_EQ(QApplication::focusWidget(), field);
    EXPECT_EQ(FocusRing::target(), field) << "a clicked text field shows no ring";
    holder->setFocus(Qt::OtherFocusReason);
    EXPECT_EQ(FocusRing::target(), nullptr) << "a ring around a container";

    QTest::mouseClick(once, Qt::LeftButton);
    EXPECT_FALSE(once->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), next);
    EXPECT_EQ(FocusRing::target(), nullptr) << "a ring after a click";

    once->show();
    once->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(FocusRing::target(), once);
    QTest::keyClick(once, Qt::Key_Space);
    EXPECT_FALSE(once->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), next);
    EXPECT_EQ(FocusRing::target(), next) << "the keyboard's ring was lost";
}

TEST(Controls, SettingRowGeometryDividerAndHint) {
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    auto* plain = new SettingRow("Звук", {}, false, new ThemedToggle);
    auto* last = new SettingRow("Подсказка", "Пояснение", true, new QLabel("x"));
    layout->addWidget(plain);
    layout->addWidget(last);
    host.resize(400, 10);
    host.show();
    QApplication::processEvents();
    EXPECT_GE(plain->height(), 52);
    EXPECT_TRUE(plain->hasDivider());
    EXPECT_FALSE(last->hasDivider());
    EXPECT_EQ(plain->hintSymbol(), nullptr);
    ASSERT_NE(last->hintSymbol(), nullptr);
    EXPECT_EQ(last->hintSymbol()->toolTip(), "Пояснение");
}

TEST(Paint, HeadTruncationNeverCutsACharacterInTwo) {
    // Live text keeps its last words; the cut at its head must fall between characters
    // as the user sees them, never inside an emoji or before a combining mark.
    QString text;
    for (int i = 0; i < 60; ++i) text += QStringLiteral("слово 👍🏽 e\u0301 😀");
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    const QFont font = systemFont(14, QFont::Medium);
    for (int width = 120; width <= 440; width += 3) {
        const QString shown = headTruncated(text, font, width, 3);
        ASSERT_TRUE(shown.startsWith(QStringLiteral("…"))) << width;
        const QString tail = shown.mid(1);
        ASSERT_TRUE(text.endsWith(tail)) << width;
        graphemes.setPosition(text.size() - tail.size());
        EXPECT_TRUE(graphemes.isAtBoundary()) << "width " << width << ": " << tail.left(4).toStdString();
    }
}

// A paint device that keeps the text each line of a drawing puts down, by baseline.
class TextRecorder : public QPaintDevice {
public:
    QStringList lines() const { return lines_.values(); }
    QPaintEngine* paintEngine() const override { return &engine_; }

protected:
    int metric(PaintDeviceMetric m) const override {
        switch (m) {
        case PdmWidth: return 800;
        case PdmHeight: return 400;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY: return 96;
        case PdmDepth: return 32;
        case PdmDevicePixelRatio: return 1;
        case PdmDevicePixelRatioScaled: return int(devicePixelRatioFScale());
        default: return 0;
        }
    }

private:
    class Engine : public QPaintEngine {
    public:
        explicit Engine(QMap<int, QString>& lines) : QPaintEngine(AllFeatures), lines_(lines) {}
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState&) override {}
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        void drawPath(const QPainterPath&) override {}
        void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
        void drawTextItem(const QPointF& at, const QTextItem& item) override {
            lines_[qRound(painter()->transform().map(at).y())] += item.text();
        }
        Type type() const override { return User; }

    private:
        QMap<int, QString>& lines_;
    };
    QMap<int, QString> lines_;
    mutable Engine engine_{lines_};
};

TEST(Paint, LiveTextWrapsBetweenWordsAndBreaksOnlyAWordTooLongForALine) {
    const QString text = QStringLiteral("Завтра обсудим сроки проекта на meeting в понедельник");
    const QStringList words = text.split(QLatin1Char(' '));
    const ThemePalette& palette = ThemePalette::graphite();
    for (int width = 170; width <= 420; width += 9) {
        SCOPED_TRACE(width);
        TextRecorder device;
        {
            QPainter p(&device);
            paintLiveBubble(p, QRectF(0, 0, width, 200), text, palette, 0.7);
        }
        const QStringList lines = device.lines();
        ASSERT_GE(lines.size(), 2);  // the widths all wrap
        for (const QString& line : lines)
            for (const QString& word : line.trimmed().split(QLatin1Char(' ')))
                if (!word.startsWith(QStringLiteral("…"))) {
                    EXPECT_TRUE(words.contains(word)) << word.toStdString();
                }
    }
    // A word wider than the line alone is broken, and nothing of it is lost.
    const QString longWord = QStringLiteral("Электроэнцефалографический");
    TextRecorder device;
    {
        QPainter p(&device);
        paintNotice(p, QRectF(0, 0, 200, 120), longWord, palette, 0.7);
    }
    EXPECT_GE(device.lines().size(), 2);
    EXPECT_EQ(device.lines().join(QString()), longWord);
}

TEST(Controls, KeycapsAndLabels) {
    // One cap per key of the registry's text, split at "+", not one per character.
    const struct {
        const char* text;
        QStringList caps;
    } cases[] = {
        {"", {}},
        {"Ctrl+Alt+Space", {"Ctrl", "Alt", "Space"}},
        {"Tab", {"Tab"}},
        {"Super+K", {"Super", "K"}},
        {"Ctrl++", {"Ctrl", "+"}},  // the plus key
        {"Shift+Alt+M", {"Shift", "Alt", "M"}},
        {"F5", {"F5"}},
    };
    for (const auto& c : cases) EXPECT_EQ(Keycaps::caps(QString::fromUtf8(c.text)), c.caps) << c.text;
    EXPECT_EQ(Keycaps("Ctrl+Alt+Space").capCount(), 3);
    EXPECT_EQ(Keycaps("").sizeHint().height(), 0);
    EXPECT_EQ(SectionLabel("Диктовка и звук").text(), "ДИКТОВКА И ЗВУК");
}

TEST(Controls, AccentButtonOpacityAndTheme) {
    EXPECT_DOUBLE_EQ(AccentButton::opacity(false, false), 0.4);
    EXPECT_DOUBLE_EQ(AccentButton::opacity(false, true), 0.4);
    EXPECT_DOUBLE_EQ(AccentButton::opacity(true, true), 0.8);
    EXPECT_DOUBLE_EQ(AccentButton::opacity(true, false), 1.0);

    QWidget host;
    auto* inner = new QWidget(&host);
    auto* button = new AccentButton("OK", inner);
    EXPECT_EQ(themeOf(button), ThemePalette::graphite());  // no host theme: graphite
    setTheme(&host, "sunset");
    EXPECT_EQ(themeOf(button), ThemePalette::sunset());
}

TEST(Controls, GalleryScreenshot) {
    QWidget page;
    page.setAutoFillBackground(true);
    QPalette pal = page.palette();
    pal.setColor(QPalette::Window, color(ThemePalette::mint().bgTop));
    page.setPalette(pal);
    setTheme(&page, "mint");
    auto* layout = new QVBoxLayout(&page);
    layout->addWidget(new PageTitle("Диктовка", "Как Voxtell слушает и вставляет текст"));
    layout->addWidget(new SectionLabel("Основное"));
    auto* card = new Card(0);
    auto* toggle = new ThemedToggle;
    toggle->setChecked(true);
    card->addContent(new SettingRow("Восстанавливать буфер обмена", "Пояснение", false, toggle));
    card->addContent(new SettingRow("Горячая клавиша", {}, true, new Keycaps("Ctrl+Shift+D")));
    layout->addWidget(card);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(new AccentButton("Сохранить"));
    auto* disabled = new AccentButton("Недоступно");
    disabled->setEnabled(false);
    buttons->addWidget(disabled);
    buttons->addWidget(new GhostButton("Удалить", UI::danger()));
    buttons->addStretch();
    layout->addLayout(buttons);
    layout->addWidget(new Footnote("Сноска мелким шрифтом."));
    page.resize(560, 420);
    page.show();
    QApplication::processEvents();
    const QImage image = page.grab().toImage();
    EXPECT_TRUE(image.save(shotPath("controls-gallery")));
    EXPECT_EQ(image.size(), QSize(560, 420));
    EXPECT_GT(ink(image).second, 50);
}

}  // namespace

#include "ui/StatusTray.h"

#include <QSignalSpy>

namespace {

TEST(StatusTray, MenuAndIconFollowTheModel) {
    DictationPhase phase = DictationPhase::idle;
    QStringList calls;
    StatusMenuModel model({
        .phase = [&] { return phase; },
        .beginRecording = [&] { calls << "begin"; },
        .finishRecording = [&] { calls << "finish"; },
        .pasteLast = [&] { calls << "paste"; },
    });
    StatusTray tray(model);
    const auto firstAction = [&] { return tray.menu().actions().first(); };
    EXPECT_EQ(firstAction()->text(), "Начать диктовку");
    // Entries whose operations nothing performs yet are shown, disabled.
    QStringList disabled;
    for (const QAction* a : tray.menu().actions())
        if (!a->isSeparator() && !a->isEnabled()) disabled << a->text();
    EXPECT_EQ(disabled,
              QStringList({"Вставить последнюю транскрипцию", "Новая заметка", "Записать встречу", "Открыть Voxtell",
                           "Встречи", "Заметки", "История", "Настройки", "Мастер настройки…", "Выйти"}));

    phase = DictationPhase::recording;
    StatusMenuState state = model.state();
    state.phase = phase;
    state.nothingToPaste = false;
    model.setState(state);
    EXPECT_EQ(firstAction()->text(), "Остановить и вставить");
    EXPECT_TRUE(tray.menu().actions().at(1)->isEnabled());  // the paste entry once there is history
    firstAction()->trigger();
    EXPECT_EQ(calls, QStringList({"finish"}));

    // The recording icon differs from the idle one.
    const QColor ink(235, 235, 235);
    const QImage idle = trayIcon(DictationPhase::idle, ink).pixmap(22).toImage();
    const QImage recording = trayIcon(DictationPhase::recording, ink).pixmap(22).toImage();
    EXPECT_NE(idle, recording);
    EXPECT_EQ(trayIcon(DictationPhase::transcribing, ink).pixmap(22).toImage(), idle);
}

// The icon reads on a light and on a dark panel whatever the desktop reports of its colour
// scheme: no tray protocol names the panel's colour, and many desktops report no scheme, or a
// light one over a dark panel. Read means: pixels standing out from the panel by 3:1 or more
// (the contrast asked of graphics) cover at least three quarters of the waveform's area (its
// antialiased rims stand out less). Pictures of the icons on both panels, with no scheme
// reported, go to the screenshots folder.
TEST(StatusTray, TheIconReadsOnLightAndDarkPanels) {
    const QColor panels[] = {QColor(255, 255, 255), voxtell::test::kLightPanel, QColor(214, 214, 214),
                             QColor(60, 60, 60), voxtell::test::kDarkPanel, QColor(0, 0, 0)};
    const Qt::ColorScheme schemes[] = {Qt::ColorScheme::Unknown, Qt::ColorScheme::Light, Qt::ColorScheme::Dark};
    const char* desktops[] = {"", "XFCE", "KDE", "ubuntu:GNOME"};
    for (const Qt::ColorScheme scheme : schemes)
        for (const char* desktop : desktops)
            for (const QColor& panel : panels)
                for (const int size : {16, 22, 32}) {
                    const QColor ink = trayInk(scheme, QString::fromLatin1(desktop));
                    for (const DictationPhase phase : {DictationPhase::idle, DictationPhase::recording}) {
                        QImage on(size, size, QImage::Format_ARGB32);
                        on.fill(panel);
                        QPainter p(&on);
                        p.drawPixmap(0, 0, trayIcon(phase, ink).pixmap(size));
                        p.end();
                        // The five bars, 2 px wide at 24 px, 4 + 9 + 14 + 9 + 4 long (70 % of that
                        // while recording).
                        const double scale = size / 24.0;
                        const int waveform =
                            int(0.75 * 2 * scale * 40 * scale * (phase == DictationPhase::idle ? 1.0 : 0.49));
                        EXPECT_GE(test::pixelsStandingOut(on, panel, 3.0), waveform)
                            << "scheme " << int(scheme) << ", desktop '" << desktop << "', panel "
                            << panel.name().toStdString() << ", " << size << " px, "
                            << (phase == DictationPhase::idle ? "idle" : "recording");
                    }
                }
    // Above, the icons with no scheme reported (light ink); below, with a light scheme (dark ink).
    QDir().mkpath(QStringLiteral(VOXTELL_SHOTS_DIR));
    for (const auto& [name, panel] : {std::pair{"tray-light-panel", voxtell::test::kLightPanel},
                                      std::pair{"tray-dark-panel", voxtell::test::kDarkPanel}}) {
        QImage strip(120, 60, QImage::Format_ARGB32);
        strip.fill(panel);
        QPainter p(&strip);
        for (const auto& [scheme, top] :
             {std::pair{Qt::ColorScheme::Unknown, 5}, std::pair{Qt::ColorScheme::Light, 33}}) {
            const QColor ink = trayInk(scheme, QString());
            p.drawPixmap(20, top + 3, trayIcon(DictationPhase::idle, ink).pixmap(16));
            p.drawPixmap(49, top, trayIcon(DictationPhase::idle, ink).pixmap(22));
            p.drawPixmap(80, top, trayIcon(DictationPhase::recording, ink).pixmap(22));
        }
        p.end();
        strip.scaled(480, 240).save(QStringLiteral(VOXTELL_SHOTS_DIR "/%1.png").arg(QLatin1String(name)));
    }
}

TEST(StatusTray, APlainClickOpensTheMenu) {
    // StatusNotifier hosts call Activate on a left click (the item is not menu-only), and
    // XEmbed trays report the click the same way: the menu opens as on a right click.
    StatusMenuModel model({});
    StatusTray tray(model);
    QSignalSpy clicked(&tray, &StatusTray::activated);
    Q_EMIT tray.icon().activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(tray.menu().isVisible());
    EXPECT_EQ(clicked.size(), 1);
    tray.menu().hide();
    Q_EMIT tray.icon().activated(QSystemTrayIcon::Context);
    EXPECT_FALSE(tray.menu().isVisible());  // the tray shows the context menu itself
}

TEST(StatusTray, RebuildingTheMenuKeepsOneModeSubmenu) {
    // The menu is built again on every change of the state (each dictation changes the
    // phase three times); what the old menu held must go with it.
    StatusMenuModel* self = nullptr;
    StatusMenuModel model({.setMode = [&](DictationMode mode) {
        StatusMenuState state = self->state();
        state.mode = mode;
        self->setState(state);  // rebuilds the menu inside the submenu entry's trigger
    }});
    self = &model;
    StatusTray tray(model);
    const qsizetype objects = tray.menu().findChildren<QObject*>().size();
    for (int i = 0; i < 20; ++i) {
        StatusMenuState state = model.state();
        state.phase = i % 2 ? DictationPhase::recording : DictationPhase::idle;
        model.setState(state);
    }
    QMenu* modes = tray.menu().findChildren<QMenu*>(Qt::FindDirectChildrenOnly).constLast();
    modes->actions().constLast()->trigger();
    EXPECT_EQ(model.state().mode, DictationModes::allCases().back());
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(tray.menu().findChildren<QMenu*>().size(), 1);
    EXPECT_EQ(tray.menu().findChildren<QObject*>().size(), objects);
}

}  // namespace

#include "ui/Appearance.h"

#include <QCheckBox>

namespace {

TEST(Appearance, OverrideDecidesTheSchemeOfEveryColour) {
    const QColor darkText = toQColor(UI::text().dark);
    const QColor lightText = toQColor(UI::text().light);
    applyAppearance(AppearanceMode::dark);
    EXPECT_TRUE(darkScheme());
    EXPECT_EQ(color(UI::text()), darkText);
    applyAppearance(AppearanceMode::light);
    EXPECT_FALSE(darkScheme());
    EXPECT_EQ(color(ThemePalette::graphite().bgTop), QColor(0xF5, 0xF6, 0xF2));
    EXPECT_EQ(color(UI::text()), lightText);
    applyAppearance(AppearanceMode::system);
    EXPECT_EQ(darkScheme(), QGuiApplication::styleHints()->colorScheme() == Qt::ColorScheme::Dark);
}

// The standard controls (check boxes, lists, selected text) take the theme's accent, in its
// light or dark value, and follow a change of either.
TEST(Appearance, StandardControlsTakeTheThemeAccent) {
    QWidget host;
    auto* box = new QCheckBox(QStringLiteral("Сохранять в заметки"), &host);
    const auto shows = [&](const ThemePalette& theme, bool dark) -> ::testing::AssertionResult {
        const QColor accent = toQColor(theme.accent.resolve(dark));
        const QPalette palette = box->palette();
        const QColor shown[] = {palette.color(QPalette::Active, QPalette::Highlight),
                                palette.color(QPalette::Active, QPalette::Accent),
                                palette.color(QPalette::Inactive, QPalette::Highlight)};
        for (const QColor& c : shown)
            if (c != accent)
                return ::testing::AssertionFailure()
                       << c.name().toStdString() << " for " << accent.name().toStdString();
        if (palette.color(QPalette::Active, QPalette::HighlightedText) != toQColor(theme.onAccent.resolve(dark)))
            return ::testing::AssertionFailure() << "the text on the accent";
        return ::testing::AssertionSuccess();
    };
    // A new application palette reaches the widgets through the event loop.
    applyAppearance(AppearanceMode::light);
    setTheme(&host, QStringLiteral("mint"));
    ASSERT_TRUE(test::runQueued());
    EXPECT_TRUE(shows(ThemePalette::mint(), false));
    setTheme(&host, QStringLiteral("sunset"));
    ASSERT_TRUE(test::runQueued());
    EXPECT_TRUE(shows(ThemePalette::sunset(), false));
    applyAppearance(AppearanceMode::dark);
    ASSERT_TRUE(test::runQueued());
    EXPECT_TRUE(shows(ThemePalette::sunset(), true));
    applyAppearance(AppearanceMode::system);
    setTheme(&host, QStringLiteral("graphite"));
}

// Qt's own controls follow the scheme too: a combo box is dark in the dark scheme, not white.
TEST(Appearance, QtControlsFollowTheScheme) {
    for (const bool dark : {true, false}) {
        applyAppearance(dark ? AppearanceMode::dark : AppearanceMode::light);
        QComboBox box;
        box.addItems({QStringLiteral("Русский"), QStringLiteral("English")});
        box.resize(160, 30);
        const QImage picture = box.grab().toImage();
        qint64 sum = 0;  // the average grey: the face, with its text and frame in it
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x) sum += qGray(picture.pixel(x, y));
        const int middle = int(sum / (picture.width() * picture.height()));
        if (dark)
            EXPECT_LT(middle, 100) << "a light combo box in the dark scheme";
        else
            EXPECT_GT(middle, 160);
        EXPECT_EQ(QApplication::palette().color(QPalette::Base).lightness() < 128, dark);
    }
    applyAppearance(AppearanceMode::system);
}

}  // namespace

namespace {

TEST(OverlayShots, PanelFollowsTheScheme) {
    Preferences prefs(test::freshFolder("widgets") + "/prefs.json");
    prefs.set("panelStyle", "glass");
    prefs.set("theme", "graphite");
    OverlayState state;
    state.phase = DictationPhase::recording;
    state.levels = sampleLevels();
    state.liveText = QStringLiteral("Тёмная тема");
    state.livePanelVisible = true;
    QImage shots[2];
    int i = 0;
    for (AppearanceMode mode : {AppearanceMode::dark, AppearanceMode::light}) {
        applyAppearance(mode);
        RecorderPanelView view(state, prefs);
        view.freezeClock(QDateTime::currentDateTime(), 0);
        shots[i++] = shoot(view, kRecorderPanelSize, "panel-glass-" + AppearanceModes::raw(mode));
    }
    applyAppearance(AppearanceMode::system);
    EXPECT_NE(shots[0], shots[1]);
}

// The clipboard symbol stands beside a notice about the clipboard, not beside an error or any
// other notice; the symbol is the one thing the notice draws in the accent's colours.
TEST(OverlayShots, TheClipboardSymbolStandsBesideClipboardNoticesAlone) {
    Preferences prefs(test::freshFolder("widgets") + "/prefs.json");
    prefs.set("panelStyle", "glass");
    prefs.set("theme", "ocean");
    const auto coloured = [](const QImage& image) {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = QColor::fromRgba(image.pixel(x, y));
                n += c.alpha() > 200 && c.hsvSaturation() > 90 && c.value() > 90;
            }
        return n;
    };
    const struct {
        const char* name;
        QString text;
        bool clipboard;
    } rows[] = {
        {"clipboard", QStringLiteral("Скопировано — нажмите Ctrl+V"), true},
        {"error", QStringLiteral("Не удалось включить микрофон"), false},
        {"saved", QStringLiteral("Сохранено в Заметки"), false},
    };
    for (const auto& row : rows) {
        OverlayState state;
        state.panelNotice = row.text;
        state.noticeAboutClipboard = row.clipboard;
        RecorderPanelView view(state, prefs);
        view.freezeClock(QDateTime::currentDateTime(), 0);
        const QImage image = shoot(view, kRecorderPanelSize, QStringLiteral("panel-notice-") + row.name);
        if (row.clipboard)
            EXPECT_GT(coloured(image), 30) << row.name;
        else
            EXPECT_EQ(coloured(image), 0) << row.name;
    }
}

// Without a speech model: what the panel says while the user speaks, read from its start however
// long the reason (a failed download says where it failed), and at the stop; in Russian and
// English.
TEST(OverlayShots, ThePanelSaysWhenNoModelCanRecognise) {
    const struct {
        const char* code;
        QString recording, stop;
    } rows[] = {
        {"ru",
         QStringLiteral("Модель распознавания не скачалась: сервер huggingface.co не найден — проверьте подключение к "
                        "интернету. Запись сохранится и распознается позже."),
         QStringLiteral("Модель распознавания не скачалась: сервер huggingface.co не найден — проверьте подключение к "
                        "интернету. Запись сохранена в истории и распознается, когда модель будет готова.")},
        {"en",
         QStringLiteral("The speech model did not download: the server huggingface.co was not found — check the "
                        "internet connection. The recording will be kept and recognised later."),
         QStringLiteral("The speech model did not download: the server huggingface.co was not found — check the "
                        "internet connection. The recording is kept in the history and will be recognised once the "
                        "model is ready.")},
    };
    for (const auto& row : rows) {
        Preferences prefs(test::freshFolder("widgets") + "/prefs.json");
        prefs.set("panelStyle", "classic");
        OverlayState state;
        state.phase = DictationPhase::recording;
        state.levels = sampleLevels();
        state.liveText = row.recording;
        state.liveIsMessage = true;
        state.livePanelVisible = true;
        RecorderPanelView view(state, prefs);
        view.freezeClock(QDateTime::currentDateTime(), 0);
        const QString code = QString::fromLatin1(row.code);
        const QImage recording = shoot(view, kRecorderPanelSize, "panel-no-model-recording-" + code);
        // The message keeps its first words; live words would keep their last.
        const QFont font = systemFont(14, QFont::Medium);
        const QString shown = bubbleText(row.recording, true, font, 480 - 36);
        EXPECT_TRUE(shown == row.recording || shown.startsWith(row.recording.left(20))) << shown.toStdString();
        EXPECT_FALSE(shown.startsWith(QStringLiteral("…"))) << shown.toStdString();
        EXPECT_TRUE(bubbleText(row.recording, false, font, 200).startsWith(QStringLiteral("…")));
        state.phase = DictationPhase::idle;
        state.liveText.clear();
        state.livePanelVisible = false;
        state.panelNotice = row.stop;
        RecorderPanelView after(state, prefs);  // the bubble gone, as it is a moment after the stop
        after.freezeClock(QDateTime::currentDateTime(), 0);
        const QImage notice = shoot(after, kRecorderPanelSize, "panel-no-model-notice-" + code);
        EXPECT_NE(recording, notice);
    }
}

}  // namespace

#include "core/Localizer.h"
#include "support/TestSupport.h"
#include "ui/LanguageViews.h"

#include <QLabel>
#include <QSignalSpy>

namespace {

using namespace voxtell;
using namespace voxtell::ui;

struct LanguageRig {
    LanguageRig() : localizer(prefs, Localizer::Options{.preferredLanguages = {"ru-RU"}}) {
        Localizer::setShared(&localizer);
    }
    ~LanguageRig() { Localizer::setShared(nullptr); }
    Preferences prefs{voxtell::test::freshFolder("language") + "/prefs.json"};
    Localizer localizer;
};

TEST(LanguageViews, PickerListsEveryLanguageByItsOwnNameAndAnnouncesChanges) {
    LanguageRig rig;
    AppLanguagePicker picker(rig.prefs, rig.localizer, QStringLiteral("uiLanguage"), 180);
    QStringList names, raws;
    for (int i = 0; i < picker.count(); ++i) {
        names << picker.itemText(i);
        raws << picker.itemData(i).toString();
    }
    EXPECT_EQ(raws, (QStringList{"system", "en", "ru", "es", "de", "fr", "pt-BR", "ja", "zh-Hans"}));
    EXPECT_EQ(names.first(), QStringLiteral("Как в системе"));
    EXPECT_EQ(names.at(4), QStringLiteral("Deutsch"));
    EXPECT_EQ(picker.width(), 180);
    EXPECT_EQ(picker.currentData().toString(), "system");  // nothing stored

    QSignalSpy announced(&rig.localizer, &Localizer::languageChangedSignal);
    picker.setCurrentIndex(4);
    EXPECT_EQ(rig.prefs.stringValue("uiLanguage"), "de");
    EXPECT_EQ(rig.prefs.stringValue("uiLanguageResolved"), "de");
    EXPECT_EQ(announced.size(), 1);
    rig.prefs.set("uiLanguage", "ja");  // changed elsewhere: the picker follows
    EXPECT_EQ(picker.currentData().toString(), "ja");
}

TEST(LanguageViews, ContentIsBuiltAnewInTheNewLanguage) {
    LanguageRig rig;
    rig.prefs.set("uiLanguage", "ru");
    int builds = 0;
    QPointer<AppLanguagePicker> picker;
    LanguageReloading reloading(rig.prefs, [&] {
        ++builds;
        auto* box = new QWidget;
        auto* layout = new QVBoxLayout(box);
        layout->addWidget(new QLabel(L("Автоопределение")));
        picker = new AppLanguagePicker(rig.prefs, rig.localizer);
        layout->addWidget(picker);
        return box;
    });
    auto label = [&] { return reloading.content()->findChild<QLabel*>()->text(); };
    EXPECT_EQ(label(), QStringLiteral("Автоопределение"));

    // A change made by the picker inside the content itself rebuilds it safely.
    picker->setCurrentIndex(picker->findData("en"));
    EXPECT_TRUE(voxtell::test::waitUntil([&] { return builds == 2; }, 2000));
    EXPECT_EQ(label(), QStringLiteral("Auto-detect"));
    rig.prefs.set("uiLanguage", "ru");
    EXPECT_TRUE(voxtell::test::waitUntil([&] { return builds == 3; }, 2000));
    EXPECT_EQ(label(), QStringLiteral("Автоопределение"));
    rig.prefs.set("theme", "mint");  // other keys leave the content alone
    ASSERT_TRUE(test::runQueued());
    EXPECT_EQ(builds, 3);
}

}  // namespace
