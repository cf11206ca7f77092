/*
 * Makes a fixed set of promotional pictures: application pages taken from a real window, and
 * recording pills and a text bubble painted directly. A run first sets the theme, the appearance
 * and the sample jobs, then builds a list of steps and works through it one at a time on the event
 * loop. Each step hands its image to the same routine, which writes it and starts the next. Fixed
 * levels, texts and clock keep the painted pictures the same from run to run at a given pixel
 * ratio.
 */
#include "PromoAssets.h"

#include "core/Preferences.h"
#include "core/Pref.h"
#include "core/SidebarSection.h"
#include "core/Theme.h"
#include "ui/Appearance.h"
#include "ui/OverlayViews.h"
#include "ui/WindowRouter.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QTimeZone>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace voxtell::selftest {
namespace {

const QString kBubbleText = QStringLiteral("Короче, давай завтра созвонимся часа в три");
const QString kSampleFolder = QStringLiteral("/home/anna/Видео/");

// The order here is the order of the page images; the run and promoImageNames both walk this list,
// so a page added here reaches both.
constexpr SidebarSection kPages[] = {SidebarSection::home,    SidebarSection::modes,     SidebarSection::transcribe,
                                     SidebarSection::cloudAI, SidebarSection::dictation, SidebarSection::meetings};

double screenRatio() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->devicePixelRatio() : 1.0;
}

// A transparent frame of `frame` points with `paint` given the rectangle of `inner` centred in it.
QImage framed(QSize frame, QSizeF inner, double ratio, const std::function<void(QPainter&, const QRectF&)>& paint) {
    // The image is sized in device pixels while painting stays in points: a 340 by 80 frame at
    // ratio 2 is 680 by 160 pixels. The ratio is set before the painter opens so that it scales
    // the drawing.
    QImage image(QSize(qRound(frame.width() * ratio), qRound(frame.height() * ratio)),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the image is converted and returned.
        QPainter p(&image);
        const QPointF origin((frame.width() - inner.width()) / 2, (frame.height() - inner.height()) / 2);
        paint(p, QRectF(origin, inner));
    }
    return image.convertToFormat(QImage::Format_ARGB32);
}

// The fourteen images one after another: a page is given time to settle in its own window
// before its picture; the painted ones are made on the next turn of the event loop.
class PromoRun final : public QObject {
public:
    // folder_ reads err from the member, not from the moved argument. That relies on services_
    // being declared before folder_, as members are initialised in the order of declaration.
    PromoRun(const QString& folder, SnapshotServices services)
        : services_(std::move(services)), folder_(folder, services_.err) {}

    // A window is held only while a page settles; otherwise the pointer is null and the delete
    // does nothing.
    ~PromoRun() override { delete window_; }

    void start() {
        services_.prefs.set(QStringLiteral("theme"), QStringLiteral("graphite"));
        services_.prefs.set(QStringLiteral("transcribeMode"), 1);
        ui::applyAppearance(AppearanceMode::dark);
        services_.showJobs(promoSampleJobs());

        const ThemePalette palette = ThemePalette::byID(QStringLiteral("graphite"));
        const double ratio = screenRatio();
        for (SidebarSection section : kPages)
            steps_.push_back({QStringLiteral("page-") + SidebarSections::raw(section), section, {}});
        PromoLevels levels;
        // next() runs while the step is being made, not when it is painted, so the generator
        // advances in list order and each pill keeps its own levels.
        for (int i = 0; i < 6; ++i)
            steps_.push_back(
                {QStringLiteral("pill-rec-%1").arg(i), std::nullopt,
                 [levels = levels.next(), palette, ratio] { return promoPill(levels, false, palette, ratio); }});
        steps_.push_back({QStringLiteral("pill-transcribing"), std::nullopt,
                          [palette, ratio] { return promoPill({}, true, palette, ratio); }});
        steps_.push_back({QStringLiteral("live-bubble"), std::nullopt,
                          [palette, ratio] { return promoBubble(kBubbleText, palette, ratio); }});
        next();
    }

private:
    struct Step {
        QString name;
        std::optional<SidebarSection> page;
        std::function<QImage()> paint;
    };

    void next() {
        if (at_ >= steps_.size()) return services_.finish(folder_.failed() ? 1 : 0);
        // The reference stays valid in the timers below because steps_ is complete before the
        // first call and does not grow afterwards.
        const Step& step = steps_[at_++];
        if (!step.page) {
            // Going through the event loop keeps done() and next() from calling each other ever
            // deeper. Having this object as context cancels the timer if the run is destroyed.
            QTimer::singleShot(0, this, [this, &step] { done(step.name, step.paint()); });
            return;
        }
        services_.router.setSection(*step.page);
        window_ = unmappedWindow(services_.mainContent(), PromoAssets::kPageSize, QStringLiteral("graphite"));
        QTimer::singleShot(services_.promoSettle, this, [this, &step] {
            const QImage image = picture(window_);
            // The window goes and the pointer is cleared before done(), because done() calls
            // next(), which may store the following page's window in the same member.
            delete window_;
            window_ = nullptr;
            done(step.name, image);
        });
    }

    // A failed write does not stop the run; the folder remembers it and next() turns it into the
    // exit status. The flush lets a reader of the output follow the progress.
    void done(const QString& name, const QImage& image) {
        folder_.write(name, image);
        std::fprintf(services_.out, "asset %s\n", name.toUtf8().constData());
        std::fflush(services_.out);
        next();
    }

    SnapshotServices services_;
    PictureFolder folder_;
    std::vector<Step> steps_;
    std::size_t at_ = 0;
    QWidget* window_ = nullptr;
};

}  // namespace

QList<float> PromoLevels::next() {
    QList<float> levels;
    levels.reserve(kCount);
    for (int i = 0; i < kCount; ++i) {
        // Unsigned arithmetic wraps by definition, so the sequence is the same on every platform.
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        const float r = static_cast<float>((state_ >> 33) % 1000);
        // The sine makes an arch over the bars and the random part scales it between 0.35 and just
        // under 1. At i = 0 the sine is 0, so the clamp lifts that bar to 0.12; the last bar, next
        // to π, ends there too.
        const float level = std::sin(static_cast<float>(i) / 27.0f * kPi) * (r / 1000.0f * 0.65f + 0.35f);
        levels.append(std::clamp(level, 0.12f, 1.0f));
    }
    return levels;
}

QList<std::shared_ptr<FileJob>> promoSampleJobs() {
    const struct {
        QString name;
        FileStage stage;
    } samples[] = {
        {QStringLiteral("Выпуск 12 — нейросети.mp4"), FileStage::done()},
        {QStringLiteral("Интервью с режиссёром.mov"), FileStage::done()},
        {QStringLiteral("Подкаст, эпизод 4.m4a"), FileStage::transcribing(0.47)},
        {QStringLiteral("Обзор Kling 3.mp4"), FileStage::queued()},
        {QStringLiteral("Стрим 05.10.mkv"), FileStage::queued()},
    };
    QList<std::shared_ptr<FileJob>> jobs;
    for (const auto& sample : samples) {
        auto job = std::make_shared<FileJob>();
        job->path = kSampleFolder + sample.name;
        job->canonical = job->path;
        job->language = QStringLiteral("ru");
        job->saveNext = true;
        job->stage = sample.stage;
        if (sample.stage.kind == FileStage::Kind::done) {
            // Cuts at the last dot, so "Интервью с режиссёром.mov" gives "Интервью с
            // режиссёром.srt" and ".txt" beside the video. These are names in memory; no file is
            // made.
            const QString base = job->path.left(job->path.lastIndexOf(QLatin1Char('.')));
            job->outputs = TranscriptPaths{.srt = base + QStringLiteral(".srt"), .txt = base + QStringLiteral(".txt")};
        }
        jobs.append(std::move(job));
    }
    return jobs;
}

// Repeats by hand the order in which PromoRun::start adds its steps, so the two have to be changed
// together.
QStringList promoImageNames() {
    QStringList names;
    for (SidebarSection section : kPages) names << QStringLiteral("page-") + SidebarSections::raw(section);
    for (int i = 0; i < 6; ++i) names << QStringLiteral("pill-rec-%1").arg(i);
    names << QStringLiteral("pill-transcribing") << QStringLiteral("live-bubble");
    return names;
}

QDateTime promoClock() { return QDateTime(QDate(2026, 3, 14), QTime(15, 9, 26), QTimeZone::UTC); }

QImage promoPill(const QList<float>& levels, bool transcribing, const ThemePalette& palette, double pixelRatio) {
    ui::PillInputs in;
    in.levels = levels;
    in.transcribing = transcribing;
    // Start and present moment both come from the fixed clock, so a recording pill shows three
    // seconds however long the run takes. The recognising pill has no start time.
    if (!transcribing) in.started = promoClock().addSecs(-3);
    in.preview = true;
    in.now = promoClock();
    in.waveTime_s = 0;
    return framed(PromoAssets::kPillFrame, ui::pillSize(PanelStyle::glass, in), pixelRatio,
                  [&](QPainter& p, const QRectF& r) { ui::paintPill(p, PanelStyle::glass, r, in, palette); });
}

QImage promoBubble(const QString& text, const ThemePalette& palette, double pixelRatio) {
    return framed(PromoAssets::kBubbleFrame, ui::liveBubbleSize(text), pixelRatio,
                  [&](QPainter& p, const QRectF& r) { ui::paintLiveBubble(p, r, text, palette, 0.7); });
}

namespace PromoAssets {

// The caller has to keep the returned object until the run ends: destroying it cancels the pending
// timer and with it the remaining images.
std::unique_ptr<QObject> run(const QString& folder, SnapshotServices services) {
    auto run = std::make_unique<PromoRun>(folder, std::move(services));
    run->start();
    return run;
}

}  // namespace PromoAssets
}  // namespace voxtell::selftest
