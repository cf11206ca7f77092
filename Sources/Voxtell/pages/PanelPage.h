#pragma once

#include "Page.h"
#include "PageParts.h"
#include "core/Pref.h"
#include "settings/PanelModel.h"

#include <QAbstractButton>

class QLabel;
class QSlider;

namespace voxtell::pages {

// One panel style: its miniature on a dark rounded field, bordered in the accent when chosen,
// over its title.
class StyleTile : public QAbstractButton {
    Q_OBJECT
public:
    StyleTile(PanelStyle style, const QString& title, QWidget* parent = nullptr);
    void setSelected(bool selected);
    bool selected() const { return selected_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent*) override;

private:
    QWidget* field_;
    QWidget* preview_;
    bool selected_ = false;
};

// One live-text mode: a radio mark, the title (with the "experiment" badge for inline) and the
// subtitle, on a rounded field tinted in the accent when chosen.
class LiveModeRow : public ChoiceRow {
    Q_OBJECT
public:
    LiveModeRow(LiveMode mode, QWidget* parent = nullptr);
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    LiveMode mode_;
};

// "Панель записи": the panel style, the glass's transparency (the real panel shows while the
// slider is held) and where live text appears; over a `PanelModel` it owns.
class PanelPage : public Page {
    Q_OBJECT
public:
    PanelPage(settings::Bindings& bindings, settings::PanelModel::Services services, QWidget* parent = nullptr);

    settings::PanelModel& model() { return *model_; }

    // The parts the tests press and read.
    const QList<StyleTile*>& tiles() const { return tiles_; }
    QWidget* transparencyCard() const { return card_; }
    QSlider* transparencySlider() const { return slider_; }
    QLabel* transparencyNote() const { return note_; }
    const QList<LiveModeRow*>& liveModeRows() const { return rows_; }
    QLabel* inlineNote() const { return inlineNote_; }

private:
    void refresh();

    settings::PanelModel* model_;
    QList<StyleTile*> tiles_;
    QWidget* card_;
    QSlider* slider_;
    QLabel* note_;
    QList<LiveModeRow*> rows_;
    QLabel* inlineNote_;
};

}  // namespace voxtell::pages
