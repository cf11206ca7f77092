#pragma once

#include "HomeModel.h"
#include "HomeServices.h"
#include "Page.h"
#include "core/Theme.h"

#include <QAbstractButton>
#include <QLabel>
#include <QList>
#include <QTimer>
#include <QVariantAnimation>

#include <functional>
#include <memory>
#include <optional>

class QPushButton;
class QVBoxLayout;

namespace voxtell::ui {
class Keycaps;
}

namespace voxtell::pages {

class ProgressMeter;

// One status card: its symbol, title, detail, progress bar and action.
class BannerCard : public QWidget {
public:
    BannerCard(const Banner& banner, std::function<void(Banner::Action)> act, QWidget* parent = nullptr);
    const Banner& banner() const { return banner_; }
    // The same card with new texts or progress (same symbol and action).
    void refresh(const Banner& banner);
    bool sameKind(const Banner& banner) const {
        return banner.icon == banner_.icon && banner.action == banner_.action && banner.tint == banner_.tint;
    }

    QLabel* titleLabel() const { return title_; }
    QLabel* detailLabel() const { return detail_; }
    ProgressMeter* bar() const { return bar_; }
    QAbstractButton* button() const { return button_; }

private:
    Banner banner_;
    QLabel* title_;
    QLabel* detail_;
    ProgressMeter* bar_;
    QAbstractButton* button_ = nullptr;
};

// The column of status cards at the top of the home page; it follows the models, the
// microphone, key posting and the controller's last error live.
class BannerColumn : public QWidget {
public:
    BannerColumn(HomeServices& services, QWidget* parent = nullptr);

    QList<BannerCard*> cards() const { return cards_; }
    BannerInputs inputs() const;

private:
    void refresh();
    void act(Banner::Action action);

    HomeServices& services_;
    QVBoxLayout* layout_;
    QList<BannerCard*> cards_;
};

// The round dictation button: the logo, the level ring while recording, a spinner while
// recognising; a press starts or finishes a dictation.
class BigMic : public QAbstractButton {
public:
    explicit BigMic(DictationDesk& desk, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {180, 180}; }

    // The ring's side as drawn now (0 when there is none).
    double ringShown() const;
    bool spinning() const { return spin_.isActive(); }
    double hoverProgress() const { return hover_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    void follow();
    void animateHover(bool in);

    DictationDesk& desk_;
    double level_ = 0;  // as drawn, easing toward the published level
    double hover_ = 0;  // 0…1, easing
    int angle_ = 0;
    QVariantAnimation levelEase_;
    QVariantAnimation hoverEase_;
    QTimer spin_;
};

// The home page: the banners, the big microphone with the headline, the instruction and the
// dictation hotkey, and the newest history entry with a copy button.
class HomePage : public Page {
public:
    HomePage(HomeServices& services, std::function<void()> assignHotkey, QWidget* parent = nullptr);

    // How long "Скопировано" stays after a copy; each copy schedules its own return.
    static inline int copiedMs = 1500;

    BannerColumn* banners() const { return banners_; }
    BigMic* mic() const { return mic_; }
    QLabel* headline() const { return headline_; }
    ui::Keycaps* keycaps() const { return keycaps_; }
    QPushButton* assignButton() const { return assign_; }
    QWidget* lastCard() const { return lastCard_; }
    QLabel* lastText() const { return lastText_; }
    QAbstractButton* copyButton() const { return copy_; }
    bool copied() const { return copied_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void showLast();
    void copy(const QString& text);
    void showCopied();

    HomeServices& services_;
    BannerColumn* banners_;
    BigMic* mic_;
    QLabel* headline_;
    ui::Keycaps* keycaps_ = nullptr;
    QPushButton* assign_ = nullptr;
    QWidget* lastCard_;
    QLabel* lastText_;
    QAbstractButton* copy_;
    QString fullText_;
    bool copied_ = false;
    std::shared_ptr<void> watch_;  // the system checks, while the page shows
};

// A text shown in at most `lines` lines of its width, the rest cut off with "…"; selectable.
class ClampedText : public QLabel {
public:
    ClampedText(int lines, QWidget* parent = nullptr);
    void setFullText(const QString& text);
    const QString& fullText() const { return full_; }
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QString clamped(int width) const;

    int lines_;
    QString full_;
};

}  // namespace voxtell::pages
