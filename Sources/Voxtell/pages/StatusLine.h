#pragma once

#include "StatusLineModel.h"

#include <QPointer>
#include <QWidget>

namespace voxtell::pages {

// The sidebar's status line: a 6 pt dot in the state's colour and the state's text in
// 11 pt, wrapping when long. Redrawn whenever the feed changes.
class StatusLine : public QWidget {
    Q_OBJECT
public:
    explicit StatusLine(StatusFeed& feed, QWidget* parent = nullptr);

    QString text() const;
    StatusTone tone() const;
    QColor dotColor() const;

    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    static constexpr int kDot = 6;
    static constexpr int kSpacing = 5;
    static constexpr int kDefaultWidth = 140;  // its width in the sidebar's header
    QFont font() const;

    QPointer<StatusFeed> feed_;
};

}  // namespace voxtell::pages
