/*
 * Puts the recorder panel and the cursor bubble into floating windows, and places, shapes and
 * fades them. Each controller builds its window at the first show and keeps it for later ones.
 * Every show reads the desktop anew, moves the window, cuts it to its content if no compositor
 * runs, and only then starts the fade. The window owns its view, so a controller's plain view
 * pointer stays good as long as its window does.
 */
#include "OverlayWindows.h"

#include "core/Preferences.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

namespace voxtell::ui {

DesktopGeometry DesktopGeometry::current() {
    DesktopGeometry g;
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (QScreen* s : screens) g.screens << ScreenArea{s->geometry(), s->availableGeometry()};
    // With no primary screen among them the index is -1, so users of the geometry have to allow
    // for that.
    g.primaryIndex = static_cast<int>(screens.indexOf(QGuiApplication::primaryScreen()));
    g.pointer = QCursor::pos();
    return g;
}

QWidget* makeOverlayWindow(QWidget* content, QSize size) {
    // Bypassing the window manager leaves the position to the application, which is why the
    // controllers move the window themselves before each show.
    auto* window = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                            Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput |
                                            Qt::X11BypassWindowManagerHint);
    window->setAttribute(Qt::WA_TranslucentBackground);
    window->setAttribute(Qt::WA_ShowWithoutActivating);
    window->setAttribute(Qt::WA_X11DoNotAcceptFocus);
    window->setAttribute(Qt::WA_X11NetWmWindowTypeNotification);
    window->setFocusPolicy(Qt::NoFocus);
    // The window keeps one size; the pill or bubble grows and shrinks inside it, and the rest
    // stays transparent or is cut away.
    window->setFixedSize(size);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    content->setParent(window);
    content->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(content);
    return window;
}

namespace {

bool composited(const Compositing* compositing) { return !compositing || compositing->running(); }

// The view cuts its window to what it draws while no compositor runs: at every show, and at
// every change (a compositor started or stopped while the window shows).
void shapeWithCompositing(OverlayWidget* view, const Compositing* compositing) {
    // The view is the connection's context, so the connection ends with the view. The signal
    // reports changes only; callers set the present state themselves.
    if (compositing)
        QObject::connect(compositing, &Compositing::changed, view,
                         [view](bool running) { view->setShapedToContent(!running); });
}

}  // namespace

void OverlayFader::fadeIn(QWidget* window, int duration_ms) {
    // Moving the number on makes the end of an earlier fade-out stale, so it cannot hide the
    // window shown here.
    ++generation_;
    if (animation_) animation_->stop();
    // Opacity drops to zero before the window is shown, or it would flash at its previous opacity.
    // A show while the window is already visible starts again from zero too.
    window->setWindowOpacity(0.0);
    window->show();
    window->raise();
    auto* animation = new QPropertyAnimation(window, "windowOpacity", window);
    animation->setDuration(duration_ms);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation_ = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void OverlayFader::fadeOut(QWidget* window, int duration_ms) {
    const quint64 generation = ++generation_;
    if (animation_) animation_->stop();
    auto* animation = new QPropertyAnimation(window, "windowOpacity", window);
    animation->setDuration(duration_ms);
    // Starting from the present opacity avoids a jump when a hide interrupts a fade-in: stopped at
    // 0.4, it goes from 0.4 to 0.
    animation->setStartValue(window->windowOpacity());
    animation->setEndValue(0.0);
    // Say this fade-out took number 5: a show or another hide makes generation_ 6, and this
    // handler then does nothing.
    QObject::connect(animation, &QPropertyAnimation::finished, window, [this, window, generation] {
        // A show that came after this hide owns the window now.
        if (generation == generation_) window->hide();
    });
    animation_ = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

RecorderPanelController::RecorderPanelController(OverlayState& state, Preferences& prefs,
                                                 std::function<DesktopGeometry()> desktop)
    : state_(state), prefs_(prefs), desktop_(std::move(desktop)) {}

RecorderPanelController::~RecorderPanelController() = default;

void RecorderPanelController::show(bool force) {
    const PanelStyle style = OverlayLayout::storedStyle(prefs_.stringValue(QStringLiteral("panelStyle")));
    // A panel already on screen is left as it is by this return.
    if (style == PanelStyle::hidden && !force) return;
    if (!panel_) {
        view_ = new RecorderPanelView(state_, prefs_);
        panel_.reset(makeOverlayWindow(view_, kRecorderPanelSize));
        shapeWithCompositing(view_, compositing_);
    }
    const DesktopGeometry desktop = desktop_();
    // If no screen is found the window keeps its last position and is still shown.
    if (const auto screen = OverlayLayout::screenForPointer(desktop.screens, desktop.pointer, desktop.primaryIndex))
        panel_->move(OverlayLayout::panelOrigin(*screen, style));
    // The state is read at each show, before the window appears, so that its first frame already
    // has the right shape.
    view_->setShapedToContent(!composited(compositing_));
    fader_.fadeIn(panel_.get(), 150);
}

void RecorderPanelController::setCompositing(const Compositing* compositing) {
    compositing_ = compositing;
    // Before the first show there is no view to connect, so only the pointer is kept and show
    // makes the connection. The object is not owned here.
    if (view_) {
        shapeWithCompositing(view_, compositing_);
        view_->setShapedToContent(!composited(compositing_));
    }
}

void RecorderPanelController::hide() {
    // During a fade-out the window still counts as visible, so a second hide begins a new fade
    // from the opacity reached so far.
    if (!panel_ || !panel_->isVisible()) return;
    fader_.fadeOut(panel_.get(), 150);
}

CursorBubbleController::CursorBubbleController(OverlayState& state, Preferences& prefs,
                                               std::function<DesktopGeometry()> desktop)
    : state_(state), prefs_(prefs), desktop_(std::move(desktop)) {}

CursorBubbleController::~CursorBubbleController() = default;

void CursorBubbleController::show(const QRect& caret) {
    if (!panel_) {
        view_ = new CursorBubbleView(bubble_, state_, prefs_);
        panel_.reset(makeOverlayWindow(view_, kCursorBubbleSize));
        shapeWithCompositing(view_, compositing_);
    }
    const DesktopGeometry desktop = desktop_();
    // Clears the side left from the last show, which would otherwise remain when no screen is
    // found for the caret.
    bubble_.setAbove(false);
    if (const auto screen = OverlayLayout::screenForCaret(desktop.screens, caret, desktop.primaryIndex)) {
        // The placement is worked out within the screen's available area, and the view must learn
        // the side as well as the window its origin, since both come from the same decision.
        const auto placement = OverlayLayout::bubblePlacement(screen->visible, caret);
        bubble_.setAbove(placement.above);
        panel_->move(placement.origin);
    }
    view_->setShapedToContent(!composited(compositing_));
    fader_.fadeIn(panel_.get(), 150);
}

void CursorBubbleController::setCompositing(const Compositing* compositing) {
    compositing_ = compositing;
    if (view_) {
        shapeWithCompositing(view_, compositing_);
        view_->setShapedToContent(!composited(compositing_));
    }
}

void CursorBubbleController::hide() {
    if (!panel_ || !panel_->isVisible()) return;
    fader_.fadeOut(panel_.get(), 120);
}

}  // namespace voxtell::ui
