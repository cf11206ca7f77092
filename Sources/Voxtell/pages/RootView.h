#pragma once

#include "StatusLineModel.h"
#include "core/SidebarSection.h"

#include <QAbstractButton>
#include <QVariantAnimation>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>

class QPainter;

namespace voxtell {
struct ThemePalette;
namespace ui {
class WindowRouter;
}
}  // namespace voxtell

namespace voxtell::pages {

// The themed background of the main window, the wizard and the typing test: a diagonal
// gradient from `bgTop` to `bgBottom`, a `glow` at the bottom-trailing corner and an
// `accent2` glow at the top-leading corner.
void paintWindowBackground(QPainter& p, const QRectF& rect, const ThemePalette& palette);

// One sidebar row: the section's symbol and title, highlighted while its section (or, for
// the general row, the advanced page) is shown; pressing it switches the window there.
class SidebarItem : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kHeight = 32;

    SidebarItem(SidebarSection section, ui::WindowRouter& router, QWidget* parent = nullptr);

    SidebarSection section() const { return section_; }
    bool selected() const;
    bool hovered() const { return hover_; }
    // How far the hover's fill has come in: it eases in and out over 0.18 s.
    double hoverLevel() const { return hoverLevel_; }
    const QVariantAnimation* hoverEase() const { return &hoverEase_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    void easeHover(bool in);

    SidebarSection section_;
    ui::WindowRouter& router_;
    bool hover_ = false;
    double hoverLevel_ = 0;
    QVariantAnimation hoverEase_;
};

// The fixed-width column at the left: logo, product name, status line, then the rows in
// their groups.
class Sidebar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 224;
    // How long the selection takes to move to a row clicked: the spring is at rest then.
    static constexpr double kGlideSeconds = 0.52;

    Sidebar(ui::WindowRouter& router, StatusFeed& feed, QWidget* parent = nullptr);

    QList<SidebarItem*> items() const { return items_; }
    // A row's shape, and where the selection's fill stands now (empty: none), in the rows'
    // column.
    QRectF rowShape(const SidebarItem* item) const;
    QRectF selectionShape() const;
    const QVariantAnimation* selectionGlide() const { return &glide_; }
    // The way a spring of response 0.38 s and damping 0.8 has gone after `seconds` (0 to 1, a
    // little past it on the way); 1 from the time it rests.
    static double springProgress(double seconds);
    // The next change of the selection moves it over to its row (a row's click).
    void glideNextSelection() { glideNext_ = true; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void selectionChanged();
    SidebarItem* selectedItem() const;

    QList<SidebarItem*> items_;
    QWidget* rows_ = nullptr;  // the rows' column, which paints the selection below them
    QPointer<SidebarItem> selected_;
    QRectF glideFrom_;
    QVariantAnimation glide_;  // 0 to 1 over kGlideSeconds, on the spring's curve
    bool glideNext_ = false;
};

// The main window's content: the sidebar, a 1 pt divider and the page of the router's
// section, over the window background. The page is built anew by `makePage` at every
// section change, so a page's view state ends when the user leaves it.
//
// The keyboard focus stays in the page when what held it goes away: a switch from a control
// of the page gives the new page the focus, and a control that is hidden, removed or
// disabled hands it to the next control of the page, else to the page itself. It never
// falls past the page's end onto the sidebar, whose first control is Quit.
class RootView : public QWidget {
    Q_OBJECT
public:
    using PageFactory = std::function<QWidget*(SidebarSection)>;

    RootView(ui::WindowRouter& router, StatusFeed& feed, PageFactory makePage, QWidget* parent = nullptr);

    Sidebar* sidebar() const { return sidebar_; }
    QWidget* page() const { return page_; }
    // The next page fades in over the one shown now (a sidebar click).
    void fadeNextPage();

protected:
    void paintEvent(QPaintEvent*) override;
    void hideEvent(QHideEvent*) override;
    bool focusNextPrevChild(bool next) override;

private:
    void showPage(SidebarSection section);
    void focusPage();

    ui::WindowRouter& router_;
    PageFactory makePage_;
    Sidebar* sidebar_;
    QWidget* pageArea_;
    QPointer<QWidget> page_;
    QPointer<QWidget> pageFade_;
    QTimer giveBack_;  // the memory of dropped pages, given back once switching stops
    QPixmap background_;
    QString backgroundTheme_;
    bool backgroundDark_ = false;
};

}  // namespace voxtell::pages
