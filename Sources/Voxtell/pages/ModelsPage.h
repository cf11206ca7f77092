#pragma once

#include "Page.h"
#include "settings/ModelsModel.h"

#include <QAbstractButton>
#include <QList>
#include <QUrl>

#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace voxtell::ui {
class AccentButton;
class GhostButton;
class ThemedToggle;
}  // namespace voxtell::ui

namespace voxtell::pages {

class ProgressMeter;
class Spinner;

// One of the two cards atop the models page: the area's symbol and name, its model's state
// line with a check mark or the download symbol, and a note; pressed, it brings its tab to the
// front. Highlighted while its tab is the one stored.
class TabCard : public QAbstractButton {
public:
    TabCard(const QString& symbol, const QString& title, const QString& note, QWidget* parent = nullptr);
    void setState(const settings::CardLine& line, bool highlighted);
    const settings::CardLine& line() const { return line_; }
    bool highlighted() const { return highlighted_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString symbol_, note_;
    settings::CardLine line_;
    bool highlighted_ = false;
};

// One model of the local AI picker: the radio mark, the title with its tag, the description
// (or the memory warning) and the trailing part; a click on a downloaded model selects it.
class LLMRowView : public QAbstractButton {
public:
    explicit LLMRowView(settings::ModelsModel& model, QWidget* parent = nullptr);
    void setRow(const settings::LLMRow& row);
    const settings::LLMRow& row() const { return row_; }

    QLabel* detailLabel() const { return detail_; }
    ProgressMeter* bar() const { return bar_; }
    QLabel* percentLabel() const { return percent_; }
    ui::GhostButton* cancelButton() const { return cancel_; }
    ui::GhostButton* downloadButton() const { return download_; }
    QLabel* sizeLabel() const { return size_; }
    QLabel* downloadedMark() const { return downloaded_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    settings::ModelsModel& model_;
    settings::LLMRow row_;
    QWidget* radio_;
    QLabel* title_;
    QWidget* tag_;
    QLabel* detail_;
    ProgressMeter* bar_;
    QLabel* percent_;
    ui::GhostButton* cancel_;
    QLabel* size_;
    QLabel* downloaded_;
    ui::GhostButton* download_;
};

// "ИИ и модели": the speech and AI tab cards over the tab in front. The speech tab holds the
// speech model choice, the accurate model, the Russian model and cloud recognition; the AI tab
// the local AI model picker. A thin view over a `ModelsModel` it owns.
class ModelsPage : public Page {
    Q_OBJECT
public:
    using OpenURL = std::function<void(const QUrl&)>;

    // `aiHint` makes the AI download prompt (it follows the AI module by itself).
    ModelsPage(const settings::ModelsServices& services, const std::function<QWidget*()>& aiHint, OpenURL openURL,
               QWidget* parent = nullptr);

    settings::ModelsModel& model() { return *model_; }

    // The parts the tests press and read.
    QLabel* subtitle() const { return subtitle_; }
    TabCard* speechCard() const { return speechCard_; }
    TabCard* aiCard() const { return aiCard_; }
    QWidget* speechTab() const { return speechTab_; }
    QWidget* aiTab() const { return aiTab_; }

    QComboBox* modelPicker() const { return modelPicker_; }
    QLabel* modelNote() const { return modelNote_; }
    ProgressMeter* speechBar() const { return speechBar_; }
    QLabel* speechText() const { return speechText_; }
    QLabel* speechPercent() const { return speechPercent_; }
    Spinner* speechSpinner() const { return speechSpinner_; }
    ui::AccentButton* fetchButton() const { return fetchButton_; }
    ui::GhostButton* removeButton() const { return removeButton_; }
    ui::AccentButton* downloadButton() const { return downloadButton_; }
    QLabel* speechDetail() const { return speechDetail_; }
    QLabel* speechMessage() const { return speechMessage_; }

    ui::ThemedToggle* accurateSwitch() const { return accurateSwitch_; }
    ProgressMeter* accurateBar() const { return accurate_.bar; }
    QLabel* accurateText() const { return accurate_.text; }
    QLabel* accuratePercent() const { return accurate_.percent; }
    ui::AccentButton* accurateButton() const { return accurate_.download; }
    ui::GhostButton* accurateRetry() const { return accurate_.retry; }
    ui::GhostButton* accurateRemove() const { return accurate_.remove; }

    ui::ThemedToggle* russianSwitch() const { return russianSwitch_; }
    ProgressMeter* russianBar() const { return russian_.bar; }
    QLabel* russianText() const { return russian_.text; }
    QLabel* russianPercent() const { return russian_.percent; }
    ui::AccentButton* russianDownload() const { return russian_.download; }
    ui::GhostButton* russianRetry() const { return russian_.retry; }
    ui::GhostButton* russianRemove() const { return russian_.remove; }

    ui::ThemedToggle* cloudSwitch() const { return cloudSwitch_; }
    QLabel* cloudWaiting() const { return cloudWaiting_; }
    QLabel* cloudUnavailable() const { return cloudUnavailable_; }
    QWidget* cloudKeyed() const { return cloudKeyed_; }
    QWidget* cloudEntry() const { return cloudEntry_; }
    QLineEdit* keyField() const { return keyField_; }
    ui::AccentButton* checkButton() const { return checkButton_; }
    ui::GhostButton* deleteKeyButton() const { return deleteKey_; }
    QComboBox* cloudModelPicker() const { return cloudModel_; }
    QLabel* keyPageLink() const { return keyLink_; }
    QLabel* cloudStatus() const { return cloudStatus_; }

    const QList<LLMRowView*>& llmRows() const { return llmRows_; }
    ui::GhostButton* deleteOthersButton() const { return deleteOthers_; }
    QLabel* aiFetchError() const { return aiFetchError_; }
    QWidget* aiHint() const { return aiHint_; }
    ui::GhostButton* removeAIButton() const { return removeAI_; }

private:
    QWidget* speechChoiceCard();
    QWidget* accurateCard();
    QWidget* russianCard();
    QWidget* cloudCard();
    QWidget* aiTabCard(const std::function<QWidget*()>& aiHint);
    void refresh();
    void refreshSpeech();
    void refreshAccurate();
    void refreshRussian();
    void refreshCloud();
    void refreshAI();

    settings::ModelsModel* model_;
    OpenURL openURL_;
    QLabel* subtitle_ = nullptr;
    TabCard* speechCard_;
    TabCard* aiCard_;
    QWidget* speechTab_;
    QWidget* aiTab_;

    QComboBox* modelPicker_;
    QLabel* modelNote_;
    ProgressMeter* speechBar_;
    QLabel* speechText_;
    QLabel* speechPercent_;
    Spinner* speechSpinner_;
    ui::AccentButton* fetchButton_;
    ui::GhostButton* removeButton_;
    ui::AccentButton* downloadButton_;
    QLabel* speechDetail_;
    QLabel* speechMessage_;

    // The state row of the accurate and the Russian model's cards.
    struct StateRow {
        enum class Kind { download, progress, preparing, installed, failed, hint };
        QWidget* widget = nullptr;
        ui::AccentButton* download = nullptr;
        ProgressMeter* bar = nullptr;
        Spinner* spinner = nullptr;
        QLabel* mark = nullptr;
        QLabel* text = nullptr;
        QLabel* percent = nullptr;  // while downloading, in place of `text`
        ui::GhostButton* retry = nullptr;
        ui::GhostButton* remove = nullptr;
        void show(Kind kind, double progress, const QString& text) const;
    };
    StateRow makeStateRow(void (settings::ModelsModel::*fetch)(), void (settings::ModelsModel::*remove)());

    ui::ThemedToggle* accurateSwitch_;
    StateRow accurate_;
    ui::ThemedToggle* russianSwitch_;
    StateRow russian_;

    ui::ThemedToggle* cloudSwitch_;
    QLabel* cloudWaiting_;
    QLabel* cloudUnavailable_;
    QWidget* cloudKeyed_;
    QWidget* cloudEntry_;
    QLineEdit* keyField_;
    ui::AccentButton* checkButton_;
    ui::GhostButton* deleteKey_;
    QComboBox* cloudModel_;
    QLabel* keyLink_;
    QLabel* cloudStatus_;

    QList<LLMRowView*> llmRows_;
    QWidget* deleteOthersRow_;
    ui::GhostButton* deleteOthers_;
    QLabel* aiFetchError_;
    QWidget* aiHint_ = nullptr;
    ui::GhostButton* removeAI_;
};

}  // namespace voxtell::pages
