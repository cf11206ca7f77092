#include "RootView.h"

#include "LogoMark.h"
#include "Page.h"
#include "SidebarFont.h"
#include "StatusLine.h"
#include "SymbolIcons.h"
#include "core/FreedMemory.h"
#include "core/Localizer.h"
#include "ui/Controls.h"
#include "ui/FocusRing.h"
#include "ui/Paint.h"
#include "ui/WindowRouter.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPaintEvent>
#include <QRadialGradient>
#include <QScrollArea>
#include <QThreadPool>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include <cmath>
#include <numbers>
#include <utility>

namespace voxtell::pages {
namespace {

// A group's header: upper-cased, 10 pt semibold with 0.8 pt between letters, faint.
class GroupHeader : public QWidget {
public:
    explicit GroupHeader(QString text, QWidget* parent = nullptr) : QWidget(parent), text_(std::move(text)) {
        setFixedHeight(12 + QFontMetrics(headerFont()).height() + 4);
    }

    static QFont headerFont() {
        QFont f = sidebarFont(10, QFont::DemiBold);
        f.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
        return f;
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setFont(headerFont());
        p.setPen(ui::color(UI::textFaint()));
        p.drawText(QRectF(12, 12, width() - 24, height() - 16), Qt::AlignLeft | Qt::AlignVCenter, text_.toUpper());
    }

private:
    QString text_;
};

// The rows' column. The selection's fill and marker are painted here, below the rows, so that
// they can move from one row to another.
class SidebarRows : public QWidget {
public:
    explicit SidebarRows(std::function<QRectF()> selection) : selection_(std::move(selection)) {}

protected:
    void paintEvent(QPaintEvent*) override {
        const QRectF row = selection_();
        if (row.isEmpty()) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const QColor accent = ui::color(ui::themeOf(this).accent);
        p.setBrush(ui::withAlpha(accent, 0.13));
        p.drawRoundedRect(row, 10, 10);
        // The marker: 3 × 16 at the leading edge, 1 pt left of the row's shape.
        p.setBrush(accent);
        p.drawRoundedRect(QRectF(row.left() - 1, row.center().y() - 8, 3, 16), 1.5, 1.5);
    }

private:
    std::function<QRectF()> selection_;
};

// The 1 pt line between the sidebar and the page.
class SidebarDivider : public QWidget {
public:
    SidebarDivider() { setFixedWidth(1); }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), ui::color(UI::stroke())); }
};

// The product name beside the logo, in every language the same.
class ProductName : public QWidget {
public:
    ProductName() { setFixedHeight(QFontMetrics(nameFont()).height()); }
    static QFont nameFont() { return sidebarFont(15, QFont::Bold); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setFont(nameFont());
        p.setPen(ui::color(UI::text()));
        p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Voxtell"));
    }
};

// Quit, a power symbol at the end of the product name's line: in reach whatever the window's
// height, taking no row's room (Ctrl+Q anywhere in the window does the same).
class SidebarQuitButton : public QAbstractButton {
public:
    SidebarQuitButton() {
        setText(L(QStringLiteral("Выйти")));
        setAccessibleName(text());
        setToolTip(L(QStringLiteral("Завершить Voxtell (Ctrl+Q)")));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        setFixedSize(20, 20);
    }

protected:
    void enterEvent(QEnterEvent*) override {
        hover_ = true;
        update();
    }
    void leaveEvent(QEvent*) override {
        hover_ = false;
        update();
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (hover_ || isDown()) {
            p.setPen(Qt::NoPen);
            p.setBrush(ui::color(UI::surfaceHover()));
            p.drawEllipse(QRectF(rect()));
        }
        const int side = 14;
        p.drawPixmap(QPointF((width() - side) / 2.0, (height() - side) / 2.0),
                     SymbolIcons::pixmap(QStringLiteral("power"), side, ui::color(hover_ ? UI::text() : UI::textDim()),
                                         devicePixelRatioF()));
    }

private:
    bool hover_ = false;
};

// The picture of what was shown, laid over the area and faded out while the new content
// shows through; it takes no input.
class FadeCover : public QWidget {
public:
    FadeCover(QPixmap picture, QWidget* area) : QWidget(area), picture_(std::move(picture)) {
        setObjectName(QStringLiteral("fadeCover"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setGeometry(area->rect());
    }
    void setOpacity(double opacity) {
        opacity_ = opacity;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setOpacity(opacity_);
        p.drawPixmap(rect(), picture_);
    }

private:
    QPixmap picture_;
    double opacity_ = 1;
};

// Fades what `area` shows now into what it shows next, over `ms` with an ease-out curve.
QWidget* crossFade(QWidget* area, int ms) {
    if (!area->isVisible() || area->size().isEmpty()) return nullptr;
    // From the window, so the picture holds the background behind the area as well.
    QWidget* window = area->window();
    auto* cover = new FadeCover(window->grab(QRect(area->mapTo(window, QPoint(0, 0)), area->size())), area);
    cover->show();
    cover->raise();
    auto* animation = new QVariantAnimation(cover);
    animation->setStartValue(1.0);
    animation->setEndValue(0.0);
    animation->setDuration(ms);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    QObject::connect(animation, &QVariantAnimation::valueChanged, cover,
                     [cover](const QVariant& v) { cover->setOpacity(v.toDouble()); });
    QObject::connect(animation, &QVariantAnimation::finished, cover, &QObject::deleteLater);
    animation->start();
    return cover;
}

}  // namespace

void paintWindowBackground(QPainter& p, const QRectF& rect, const ThemePalette& palette) {
    p.save();
    QLinearGradient base(rect.topLeft(), rect.bottomRight());
    base.setColorAt(0, ui::color(palette.bgTop));
    base.setColorAt(1, ui::color(palette.bgBottom));
    p.fillRect(rect, base);
    QRadialGradient glow(rect.bottomRight(), 620);
    glow.setColorAt(0, ui::withAlpha(ui::color(palette.glow), 0.16));
    glow.setColorAt(1, Qt::transparent);
    p.fillRect(rect, glow);
    QRadialGradient accent(rect.topLeft(), 500);
    accent.setColorAt(0, ui::withAlpha(ui::color(palette.accent2), 0.07));
    accent.setColorAt(1, Qt::transparent);
    p.fillRect(rect, accent);
    p.restore();
}

SidebarItem::SidebarItem(SidebarSection section, ui::WindowRouter& router, QWidget* parent)
    : QAbstractButton(parent), section_(section), router_(router) {
    setText(SidebarSections::title(section));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setProperty(ui::FocusRing::kOwnFocusRing, true);  // drawn in the row's own shape, below
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [this] {
        // A click fades the page over and moves the selection; other ways to a section switch
        // at once.
        if (section_ != router_.section()) {
            for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
                if (auto* sidebar = qobject_cast<Sidebar*>(w)) sidebar->glideNextSelection();
                if (auto* root = qobject_cast<RootView*>(w)) root->fadeNextPage();
            }
        }
        router_.setSection(section_);
    });
    connect(&router_, &ui::WindowRouter::sectionChanged, this, [this] { update(); });
    hoverEase_.setDuration(180);
    hoverEase_.setEasingCurve(QEasingCurve::OutCubic);
    connect(&hoverEase_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        hoverLevel_ = v.toDouble();
        update();
    });
}

bool SidebarItem::selected() const { return SidebarSections::rowSelected(section_, router_.section()); }

QSize SidebarItem::sizeHint() const { return {Sidebar::kWidth - 24, kHeight}; }

void SidebarItem::enterEvent(QEnterEvent*) { easeHover(true); }

void SidebarItem::leaveEvent(QEvent*) { easeHover(false); }

// From where the fill stands now, so that a quick pass of the pointer never jumps.
void SidebarItem::easeHover(bool in) {
    hover_ = in;
    hoverEase_.stop();
    hoverEase_.setStartValue(hoverLevel_);
    hoverEase_.setEndValue(in ? 1.0 : 0.0);
    hoverEase_.start();
}

void SidebarItem::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ThemePalette& theme = ui::themeOf(this);
    const bool isSelected = selected();
    // The row's shape starts 1 pt in, so that the marker can stand 1 pt left of it. The
    // selection's fill and marker are the sidebar's (they move between rows); the hover's
    // fill is the row's own.
    const QRectF row = QRectF(rect()).adjusted(1, 0, 0, 0);
    if (!isSelected && hoverLevel_ > 0) {
        QColor fill = ui::color(UI::surface());
        fill.setAlphaF(fill.alphaF() * hoverLevel_);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(row, 10, 10);
    }
    if (hasFocus()) {
        p.setPen(QPen(ui::color(theme.accent), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(row.adjusted(1, 1, -1, -1), 10, 10);
    }
    const QColor tint = isSelected ? ui::color(theme.accent) : ui::color(UI::textDim());
    const int iconSide = 15;
    const QRectF iconFrame(row.left() + 10, 0, 20, height());
    const QPixmap icon = SymbolIcons::pixmap(SidebarSections::symbol(section_), iconSide, tint, devicePixelRatioF());
    if (!icon.isNull())
        p.drawPixmap(QPointF(iconFrame.center().x() - iconSide / 2.0, iconFrame.center().y() - iconSide / 2.0), icon);
    p.setFont(sidebarFont(13, isSelected ? QFont::DemiBold : QFont::Normal));
    p.setPen(isSelected ? ui::color(UI::text()) : ui::color(UI::textDim()));
    const QRectF textRect(iconFrame.right() + 11, 0, row.right() - 10 - (iconFrame.right() + 11), height());
    p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
               p.fontMetrics().elidedText(text(), Qt::ElideRight, int(textRect.width())));
}

Sidebar::Sidebar(ui::WindowRouter& router, StatusFeed& feed, QWidget* parent) : QWidget(parent) {
    setFixedWidth(kWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 0, 12, 0);
    column->setSpacing(4);

    // Header: logo, then the name and the quit button over the status line. The window's own
    // title bar sits above the content here, so the header needs no room for its buttons.
    auto* header = new QWidget;
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(10, 16, 10, 12);
    headerRow->setSpacing(10);
    headerRow->addWidget(new LogoMark(30), 0, Qt::AlignVCenter);
    auto* nameColumn = new QVBoxLayout;
    nameColumn->setSpacing(1);
    auto* nameRow = new QHBoxLayout;
    nameRow->setSpacing(6);
    nameRow->addWidget(new ProductName, 1, Qt::AlignVCenter);
    auto* quit = new SidebarQuitButton;
    connect(quit, &QAbstractButton::clicked, &router, &ui::WindowRouter::requestQuit);
    nameRow->addWidget(quit, 0, Qt::AlignVCenter);
    nameColumn->addLayout(nameRow);
    nameColumn->addWidget(new StatusLine(feed));
    headerRow->addLayout(nameColumn, 1);
    column->addWidget(header);

    auto* rows = new SidebarRows([this] { return selectionShape(); });
    rows_ = rows;
    auto* rowsColumn = new QVBoxLayout(rows);
    // Little room under the last row: in a window of 680 pixels every row shows without
    // scrolling, even under a status line of three lines.
    rowsColumn->setContentsMargins(0, 0, 0, 4);
    rowsColumn->setSpacing(2);
    for (const SidebarGroup& group : SidebarSections::groups()) {
        if (!group.headerKey.isEmpty()) rowsColumn->addWidget(new GroupHeader(group.header()));
        for (const SidebarSection section : group.sections) {
            auto* item = new SidebarItem(section, router);
            items_ << item;
            rowsColumn->addWidget(item);
        }
    }
    rowsColumn->addStretch(1);
    column->addWidget(quietScrollArea(rows), 1);

    // The spring's curve over the glide's time, as the animation's easing.
    glide_.setStartValue(0.0);
    glide_.setEndValue(1.0);
    glide_.setDuration(int(std::lround(kGlideSeconds * 1000)));
    // Made as a plain curve, then given its function: a curve made of type Custom warns.
    QEasingCurve spring;
    spring.setCustomType([](qreal progress) { return springProgress(progress * kGlideSeconds); });
    glide_.setEasingCurve(spring);
    connect(&glide_, &QVariantAnimation::valueChanged, rows_, qOverload<>(&QWidget::update));
    selected_ = selectedItem();
    connect(&router, &ui::WindowRouter::sectionChanged, this, &Sidebar::selectionChanged);
}

SidebarItem* Sidebar::selectedItem() const {
    for (SidebarItem* item : items_)
        if (item->selected()) return item;
    return nullptr;
}

// From where the selection stands (part of the way, when it was still moving), to the row now
// selected: moved there by a row's click, put there at once by any other switch.
void Sidebar::selectionChanged() {
    const QRectF from = selectionShape();
    selected_ = selectedItem();
    const bool glide = std::exchange(glideNext_, false) && !from.isEmpty() && selected_;
    glide_.stop();
    if (glide) {
        glideFrom_ = from;
        glide_.start();
    }
    rows_->update();
}

void Sidebar::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), ui::color(UI::sidebar())); }

QRectF Sidebar::rowShape(const SidebarItem* item) const { return QRectF(item->geometry()).adjusted(1, 0, 0, 0); }

QRectF Sidebar::selectionShape() const {
    if (!selected_) return {};
    const QRectF to = rowShape(selected_);
    if (glide_.state() != QAbstractAnimation::Running) return to;
    const double t = glide_.currentValue().toDouble();
    return {glideFrom_.topLeft() + (to.topLeft() - glideFrom_.topLeft()) * t,
            glideFrom_.size() + (to.size() - glideFrom_.size()) * t};
}

double Sidebar::springProgress(double seconds) {
    if (seconds <= 0) return 0;
    if (seconds >= kGlideSeconds) return 1;
    const double natural = 2 * std::numbers::pi / 0.38, damping = 0.8;
    const double decay = damping * natural, swing = natural * std::sqrt(1 - damping * damping);
    return 1 - std::exp(-decay * seconds) * (std::cos(swing * seconds) + decay / swing * std::sin(swing * seconds));
}

RootView::RootView(ui::WindowRouter& router, StatusFeed& feed, PageFactory makePage, QWidget* parent)
    : QWidget(parent), router_(router), makePage_(std::move(makePage)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    sidebar_ = new Sidebar(router, feed);
    row->addWidget(sidebar_);
    row->addWidget(new SidebarDivider);
    pageArea_ = new QWidget;
    auto* pageLayout = new QVBoxLayout(pageArea_);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    row->addWidget(pageArea_, 1);
    showPage(router.section());
    connect(&router, &ui::WindowRouter::sectionChanged, this, [this](SidebarSection s) { showPage(s); });
    // A page and the picture its fade drew free megabytes that stay resident inside the heap;
    // a second after the last switch (the fade is over) they go back, off the main thread.
    giveBack_.setSingleShot(true);
    giveBack_.setInterval(1000);
    connect(&giveBack_, &QTimer::timeout, this, [] { QThreadPool::globalInstance()->start(&FreedMemory::giveBack); });
    connect(&router, &ui::WindowRouter::themeChanging, this, [this] { crossFade(this, 250); });
    // Labels of the shared controls take their colours when built.
    connect(&router, &ui::WindowRouter::appearanceChanged, this, [this] { showPage(router_.section()); });
}

void RootView::showPage(SidebarSection section) {
    QWidget* focus = QApplication::focusWidget();
    const bool focusInPage = page_ && focus && (focus == page_ || page_->isAncestorOf(focus));
    if (focusInPage) pageArea_->setFocus(Qt::OtherFocusReason);  // kept here until the new page shows
    if (page_) {
        // Later: the switch may come from a control on the old page.
        page_->hide();
        pageArea_->layout()->removeWidget(page_);
        page_->deleteLater();
        giveBack_.start();
    }
    page_ = makePage_ ? makePage_(section) : nullptr;
    if (page_) {
        pageArea_->layout()->addWidget(page_);
        pageArea_->layout()->activate();
        page_->show();
        if (focusInPage) focusPage();
    }
    if (pageFade_) pageFade_->raise();
}

void RootView::focusPage() {
    // The page, not a control of it: Tab goes on to its first control. A scrolling page's area
    // takes it, so that the keys scroll it.
    auto* page = qobject_cast<Page*>(page_);
    QWidget* holder = page && page->scrollArea() ? page->scrollArea() : page_.data();
    holder->setFocus(Qt::OtherFocusReason);
}

bool RootView::focusNextPrevChild(bool next) {
    // Qt moves the focus on from a control that is hidden or disabled while it has it, past
    // the end of the page to the window's first control: Quit.
    QWidget* gone = QApplication::focusWidget();
    const bool inPage = page_ && gone && page_->isAncestorOf(gone);
    if (!inPage || (gone->isVisibleTo(window()) && gone->isEnabled())) return QWidget::focusNextPrevChild(next);
    // The window's chain begins at the window: what follows `gone` up to it comes after it.
    for (QWidget* w = next ? gone->nextInFocusChain() : gone->previousInFocusChain(); w && w != window() && w != gone;
         w = next ? w->nextInFocusChain() : w->previousInFocusChain()) {
        if (page_->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy() && w->isEnabled() &&
            w->isVisibleTo(window())) {
            w->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    }
    focusPage();
    return true;
}

void RootView::fadeNextPage() { pageFade_ = crossFade(pageArea_, 200); }

void RootView::hideEvent(QHideEvent*) {
    // A closed window keeps its content but not the picture of its background.
    background_ = QPixmap();
}

void RootView::paintEvent(QPaintEvent* event) {
    // The three gradients over the whole window cost more than everything else on it: they
    // are drawn once per size, palette and scheme, and copied where the window repaints.
    const ThemePalette& palette = ui::themeOf(this);
    const bool dark = ui::darkScheme();
    const double ratio = devicePixelRatioF();
    if (background_.size() != size() * ratio || background_.devicePixelRatio() != ratio ||
        backgroundTheme_ != palette.id || backgroundDark_ != dark) {
        background_ = QPixmap(size() * ratio);
        background_.setDevicePixelRatio(ratio);
        QPainter b(&background_);
        paintWindowBackground(b, rect(), palette);
        backgroundTheme_ = palette.id;
        backgroundDark_ = dark;
    }
    QPainter p(this);
    const QRect r = event->rect();
    p.drawPixmap(r, background_, QRectF(r.topLeft() * ratio, r.size() * ratio));
    router_.notePainted();
}

}  // namespace voxtell::pages
