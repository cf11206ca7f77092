#include "WindowRouter.h"

#include "Appearance.h"
#include "Controls.h"
#include "LanguageViews.h"
#include "core/DiagnosticsLog.h"
#include "core/Preferences.h"

#include <QEvent>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace voxtell::ui {
namespace {

constexpr const char* kGeometryKey = "windowGeometry.VoxtellMain";

QWidget* host(QWidget* content) {
    auto* w = new QWidget;
    auto* layout = new QVBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    if (content) layout->addWidget(content);
    return w;
}

}  // namespace

WindowRouter::WindowRouter(Preferences& prefs, QObject* parent) : QObject(parent), prefs_(prefs) {
    // The hosts carry the chosen palette to everything inside them; a change of palette, or
    // of light or dark, repaints both windows at once.
    connect(&prefs_, &Preferences::changed, this, [this](const QString& key) {
        const bool appearance = key == QLatin1String("appearance");
        if (key != QLatin1String("theme") && !appearance) return;
        Q_EMIT themeChanging();
        if (appearance) applyAppearance(AppearanceModes::current(prefs_));
        for (QWidget* w : {window_.data(), onboarding_.data()})
            if (w) setTheme(w, prefs_.stringValue(QStringLiteral("theme"), QStringLiteral("graphite")));
        if (appearance) Q_EMIT appearanceChanged();
    });
}

WindowRouter::~WindowRouter() {
    delete window_;
    delete onboarding_;
}

void WindowRouter::setSection(SidebarSection section) {
    if (section_ == section) return;
    if (window_ && window_->isVisible()) timeNextPaint(QStringLiteral("switch to ") + SidebarSections::raw(section));
    section_ = section;
    Q_EMIT sectionChanged(section);
}

void WindowRouter::open(std::optional<SidebarSection> section) {
    const bool first = !window_;
    const bool hidden = window_ && !window_->isVisible();
    if (section) setSection(*section);
    if (first || hidden)
        timeNextPaint(
            QStringLiteral("%1 of %2")
                .arg(first ? QStringLiteral("first show") : QStringLiteral("show"), SidebarSections::raw(section_)));
    if (!window_) {
        // The whole content is built anew when the interface language changes.
        QWidget* w = host(new LanguageReloading(prefs_, [this] { return mainContent ? mainContent(*this) : nullptr; }));
        w->setWindowTitle(QStringLiteral("Voxtell"));
        setTheme(w, prefs_.stringValue(QStringLiteral("theme"), QStringLiteral("graphite")));
        w->setMinimumSize(860, 560);
        w->resize(1000, 680);
        const QByteArray saved =
            QByteArray::fromBase64(prefs_.stringValue(QString::fromLatin1(kGeometryKey)).toLatin1());
        if (saved.isEmpty() || !w->restoreGeometry(saved)) {
            if (const QScreen* screen = w->screen()) w->move(screen->availableGeometry().center() - w->rect().center());
        }
        w->installEventFilter(this);
        window_ = w;
    }
    bringForward(window_);
}

void WindowRouter::openOnboarding() {
    if (!onboarding_) {
        QWidget* w = host(
            new LanguageReloading(prefs_, [this] { return onboardingContent ? onboardingContent(*this) : nullptr; }));
        w->setWindowTitle(QStringLiteral("Voxtell"));
        setTheme(w, prefs_.stringValue(QStringLiteral("theme"), QStringLiteral("graphite")));
        w->setWindowFlag(Qt::WindowMinimizeButtonHint, false);
        w->setWindowFlag(Qt::WindowMaximizeButtonHint, false);
        w->setFixedSize(680, 760);
        if (const QScreen* screen = w->screen()) w->move(screen->availableGeometry().center() - w->rect().center());
        onboarding_ = w;
    }
    bringForward(onboarding_);
}

void WindowRouter::bringForward(QWidget* w) {
    // show() and raise() leave a minimized window minimized.
    if (w->isMinimized()) w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
    w->show();
    w->raise();
    w->activateWindow();
}

void WindowRouter::timeNextPaint(const QString& what) {
    paintTimer_.start();
    paintWhat_ = what;
}

void WindowRouter::notePainted() {
    if (!paintTimer_.isValid()) return;
    // Once the paint has run and reached the screen, after the event that painted.
    QTimer::singleShot(0, this, [this, timer = paintTimer_, what = paintWhat_] {
        Paster::log(
            QStringLiteral("window: %1 painted in %2 ms").arg(what).arg(double(timer.nsecsElapsed()) / 1e6, 0, 'f', 1));
    });
    paintTimer_.invalidate();
}

bool WindowRouter::eventFilter(QObject* watched, QEvent* event) {
    // The main window's size and place persist between starts.
    if (watched == window_ && (event->type() == QEvent::Close || event->type() == QEvent::Hide))
        prefs_.set(QString::fromLatin1(kGeometryKey), QString::fromLatin1(window_->saveGeometry().toBase64()));
    return QObject::eventFilter(watched, event);
}

}  // namespace voxtell::ui
