#pragma once

#include <QMargins>
#include <QWidget>

class QScrollArea;
class QSpacerItem;
class QVBoxLayout;

namespace voxtell::pages {

// A vertical scroll area over the window's background, the content as wide as the area, no
// scroll bars shown (wheel, touchpad and keys scroll). Tab passes it by.
QScrollArea* quietScrollArea(QWidget* content);

// The content column every page of the main window uses: 14 pt between its views, insets
// of 36 pt left and right and 44 pt at the top, at most 820 pt wide and aligned leading.
// A scrolling page keeps 36 pt at the bottom and scrolls vertically (no scroll bars shown);
// one that does not keeps 28 pt and fills the height.
class Page : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 820;
    static constexpr int kSpacing = 14;
    static QMargins insets(bool scroll) { return {36, 44, 36, scroll ? 36 : 28}; }

    explicit Page(bool scroll, QWidget* parent = nullptr);

    // The views stand at the top; a view added with a stretch takes the height left over.
    void addContent(QWidget* view, int stretch = 0);

    bool scrolls() const { return scroll_; }
    QWidget* column() const { return column_; }
    QScrollArea* scrollArea() const { return scrollArea_; }

private:
    bool scroll_;
    QWidget* column_;
    QVBoxLayout* layout_;
    QSpacerItem* filler_;
    QScrollArea* scrollArea_ = nullptr;
};

}  // namespace voxtell::pages
