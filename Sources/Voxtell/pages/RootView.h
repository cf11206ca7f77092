#pragma once

#include "StatusLineModel.h"
#include "core/SidebarSection.h"

#include <QAbstractButton>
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
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    SidebarSection section_;
    ui::WindowRouter& router_;
    bool hover_ = false;
};

// The fixed-width column at the left: logo, product name, status line, then the rows in
// their groups.
class Sidebar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 224;

    Sidebar(ui::WindowRouter& router, StatusFeed& feed, QWidget* parent = nullptr);

    QList<SidebarItem*> items() const { return items_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QList<SidebarItem*> items_;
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
