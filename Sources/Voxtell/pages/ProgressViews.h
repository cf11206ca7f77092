#pragma once

#include "ai/AIAssistant.h"

#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;

namespace voxtell::pages {

class AIModule;

// A small indeterminate spinner: an arc turning while it is shown.
class Spinner : public QWidget {
public:
    explicit Spinner(int side = 14, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {side_, side_}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    int side_;
    int angle_ = 0;
    QTimer turn_;
};

// A determinate progress indicator in the theme's accent: a ring, or a bar of a fixed width.
// It repaints only when a new value moves what it paints by a whole device pixel.
class ProgressMeter : public QWidget {
public:
    enum class Shape { ring, bar };
    ProgressMeter(Shape shape, int length, QWidget* parent = nullptr);
    void setValue(double value);
    double value() const { return value_; }
    QSize sizeHint() const override;
    // What `value` paints, in device pixels: the bar's filled width, or the ring's arc length.
    int paintedLength(double value) const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QRectF ringRect() const;

    Shape shape_;
    int length_;
    double value_ = 0;
};

// How far a transcription has come: a bar and "Распознаю… N%", or a spinner with "loading the
// model" while the model loads, or with the caller's text while no progress is known.
class TranscribeProgressLabel : public QWidget {
public:
    explicit TranscribeProgressLabel(QWidget* parent = nullptr);
    void setProgress(std::optional<double> progress, const QString& fallback);

    QLabel* textLabel() const { return text_; }
    ProgressMeter* bar() const { return bar_; }
    Spinner* spinner() const { return spinner_; }

private:
    ProgressMeter* bar_;
    Spinner* spinner_;
    QLabel* text_;
};

// The invitation to download the local AI module, its download with a cancel button, or its
// failure with a retry button; it follows the module's status live. A download reports every
// thousandth: its progress shows at most every `kProgressIntervalMs` (the latest when the
// interval ends), and then only what changed repaints. A change of state shows at once.
class AIDownloadHint : public QWidget {
public:
    explicit AIDownloadHint(AIModule& module, QWidget* parent = nullptr);

    QLabel* textLabel() const { return text_; }
    QPushButton* button() const { return button_; }
    ProgressMeter* bar() const { return bar_; }

    static constexpr int kProgressIntervalMs = 100;

private:
    void refresh();
    void showStatus(const AIAssistant::Status& status);

    AIModule& module_;
    QLabel* text_;
    ProgressMeter* bar_;
    QPushButton* button_;
    AIAssistant::Status::Kind shown_ = AIAssistant::Status::Kind::notDownloaded;
    QTimer pending_;  // the progress held back until the interval ends
    QElapsedTimer sinceShown_;
};

}  // namespace voxtell::pages
