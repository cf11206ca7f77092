#include "WindowRouter.h"

#include "Appearance.h"
#include "Controls.h"
#include "FocusRing.h"
#include "LanguageViews.h"
#include "core/DiagnosticsLog.h"
#include "core/Preferences.h"

#include <algorithm>

#include <QEvent>
#include <QKeySequence>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

namespace voxtell::ui {
namespace {

constexpr const char* kGeometryKey = "windowGeometry.VoxtellMain";
// What a window manager's title bar and frame take above and below a window.
constexpr int kTitleBarRoom = 40;

QWidget* host(QWidget* content) {
    auto* w = new QWidget;
    auto* layout = new QVBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    if (content) layout->addWidget(content);
    return w;
}

}  // namespace

WindowRouter::WindowRouter(Preferences& prefs, QObject* parent) : QObject(parent), prefs_(prefs) {
    // Both windows show where the keyboard focus is.
    FocusRing::install();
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
        prepareWindow(w);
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
        const QScreen* screen = w->screen();
        const QRect area = screen ? screen->availableGeometry() : QRect();
        w->setFixedSize(onboardingSize(area));
        if (screen) {
            // Centred in the free area with its title bar: a move places the window's frame.
            const int framed = w->height() + kTitleBarRoom;
            w->move(area.center().x() - w->width() / 2, area.top() + std::max(0, (area.height() - framed) / 2));
        }
        prepareWindow(w);
        onboarding_ = w;
    }
    bringForward(onboarding_);
}

void WindowRouter::requestQuit() {
    if (quit) quit();
}

// Ctrl+Q quits from either window; their closes are watched.
void WindowRouter::prepareWindow(QWidget* w) {
    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), w);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, &WindowRouter::requestQuit);
    w->installEventFilter(this);
}

QSize WindowRouter::onboardingSize(const QRect& available) {
    constexpr QSize designed(680, 760);
    if (!available.isValid()) return designed;
    // Below this the step cards are a sliver; a screen that small scrolls them regardless.
    constexpr int smallest = 420;
    return {std::min(designed.width(), available.width()),
            std::max(smallest, std::min(designed.height(), available.height() - kTitleBarRoom))};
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
    QTimer::singleShot(0, this, [timer = paintTimer_, what = paintWhat_] {
        Paster::log(
            QStringLiteral("window: %1 painted in %2 ms").arg(what).arg(double(timer.nsecsElapsed()) / 1e6, 0, 'f', 1));
    });
    paintTimer_.invalidate();
}

bool WindowRouter::eventFilter(QObject* watched, QEvent* event) {
    // The main window's size and place persist between starts.
    if (watched == window_ && (event->type() == QEvent::Close || event->type() == QEvent::Hide))
        prefs_.set(QString::fromLatin1(kGeometryKey), QString::fromLatin1(window_->saveGeometry().toBase64()));
    // Without a tray host the last window's close ends the program: otherwise it would go on
    // running with nothing on screen to show it or to quit it. The user is told why, once.
    if (event->type() == QEvent::Close && (watched == window_ || watched == onboarding_) && trayShown &&
        !trayShown()) {
        QWidget* closing = static_cast<QWidget*>(watched);
        const bool another = (window_ && window_ != closing && window_->isVisible()) ||
                             (onboarding_ && onboarding_ != closing && onboarding_->isVisible());
        if (!another) {
            // After the close: the first-run window closes itself just before it opens the
            // main window, which then stays.
            QTimer::singleShot(0, this, [this, closing = QPointer<QWidget>(closing)] {
                if ((window_ && window_->isVisible()) || (onboarding_ && onboarding_->isVisible())) return;
                if (beforeQuitWithoutTray) beforeQuitWithoutTray(closing);
                requestQuit();
            });
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace voxtell::ui
