#pragma once

#include "HomeServices.h"
#include "OnboardingModel.h"

#include <QAbstractButton>
#include <QLabel>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QComboBox;
class QGraphicsOpacityEffect;
class QHBoxLayout;
class QPainter;
class QPushButton;
class QScrollArea;
class QVariantAnimation;

namespace voxtell {
class Preferences;
namespace settings {
struct PickerItem;
}
namespace ui {
class WindowRouter;
}
}  // namespace voxtell

namespace voxtell::pages {

class ProgressMeter;
class Spinner;

// The numbered card of one step: the badge (the number, or a check mark once done), the title
// and subtitle, the action on the right while not done, and the extra below, aligned under
// the title. Active cards are tinted; cards neither done nor active are dimmed. When a shown
// card turns done or back, its look (badge, tint, border, dimming) eases to the new one over
// 0.25 s.
class StepCard : public QWidget {
public:
    static constexpr int kDoneChangeMs = 250;

    StepCard(int number, const QString& title, QWidget* extra = nullptr, QWidget* parent = nullptr);

    void setTitle(const QString& title);
    void setSubtitle(const QString& subtitle);
    // `animate` false: the new state is the card's first known one and shows at once.
    void setState(StepState state, bool animate = true);
    // Replaces the action view (none: no action); shown only while the step is not done.
    void setAction(QWidget* action);

    StepState state() const { return state_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* subtitleLabel() const { return subtitle_; }
    QWidget* action() const { return action_; }
    QWidget* extra() const { return extra_; }
    // What eases the card's look when it turns done or back; null until it first has.
    QVariantAnimation* doneChange() const { return change_; }
    // How far the look has come from the previous state to `state()`, 0 to 1.
    double progress() const { return progress_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void paintBadge(QPainter& p, const StepState& state, double opacity) const;
    void applyOpacity();

    int number_;
    StepState state_;
    StepState from_;  // the look the change under way starts from
    double progress_ = 1;
    QVariantAnimation* change_ = nullptr;
    QLabel* title_;
    QLabel* subtitle_;
    QHBoxLayout* row_;
    QWidget* action_ = nullptr;
    QWidget* extra_;
    QGraphicsOpacityEffect* dim_;
};

// One model of step 1: the check box, the symbol, the title with its tag, the detail, and
// its state on the right (a bar with the percentage, a spinner, "Повторить", "Скачать" or
// "Готово").
class ModelRow : public QWidget {
public:
    ModelRow(const QString& icon, const QString& title, const QString& tag, const QString& detail,
             std::function<void()> action, QWidget* parent = nullptr);
    void setState(const RowState& state);
    void setChecked(bool checked);
    void setTag(const QString& tag);
    // What the model is for; a failure's reason takes its place while it is shown.
    void setDetail(const QString& detail);

    const RowState& state() const { return state_; }
    QLabel* stateLabel() const { return stateText_; }
    QLabel* detailLabel() const { return detailLabel_; }
    QLabel* titleLabel() const { return titleLabel_; }
    QLabel* tagLabel() const { return tagLabel_; }
    bool checked() const { return checked_; }
    QPushButton* button() const { return button_; }
    ProgressMeter* bar() const { return bar_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void showDetail();

    RowState state_{RowState::Kind::done, -1, {}};
    QWidget* box_;
    QLabel* titleLabel_;
    QLabel* tagLabel_;
    ProgressMeter* bar_;
    Spinner* spinner_;
    QLabel* stateText_;
    QString detail_;
    QLabel* detailLabel_;
    QPushButton* button_;
    QWidget* doneMark_;
    bool checked_ = true;
};

// Step 3's hint: whether keys can be posted, and the accessibility switch that reading
// other programs' fields needs, with "Включить".
class PermissionHint : public QWidget {
public:
    explicit PermissionHint(QWidget* parent = nullptr);
    void setLines(const Wizard::HintLine& keys, const Wizard::HintLine& reading);
    QLabel* keysLabel() const { return keys_; }
    QLabel* readingLabel() const { return reading_; }
    QPushButton* switchButton() const { return switch_; }

private:
    QLabel* keysMark_;
    QLabel* keys_;
    QLabel* readingMark_;
    QLabel* reading_;
    QPushButton* switch_;
};

// The first-run window's content: the header, the language bar, the four steps and the end
// button. It follows the models, the microphone, key posting and the history live.
class OnboardingView : public QWidget {
public:
    OnboardingView(HomeServices& services, Preferences& prefs, ui::WindowRouter& router, QWidget* parent = nullptr);
    ~OnboardingView() override;

    WizardInputs inputs() const;
    StepCard* step(int number) const { return steps_.at(number - 1); }
    ModelRow* speechRow() const { return speechRow_; }
    ModelRow* russianRow() const { return russianRow_; }
    ModelRow* aiRow() const { return aiRow_; }
    QLabel* diskLabel() const { return disk_; }
    QPushButton* diskButton() const { return diskButton_; }
    PermissionHint* hint() const { return hint_; }
    QComboBox* speechPicker() const { return speechPicker_; }
    QPushButton* endButton() const { return end_; }
    QScrollArea* stepsArea() const { return stepsArea_; }
    Wizard::SwitchOutcome switchOutcome() const { return outcome_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();
    void switchAccessibilityOn();
    void finish();

    HomeServices& services_;
    Preferences& prefs_;
    ui::WindowRouter& router_;
    const qint64 startCount_;
    std::vector<settings::PickerItem> languages_;
    QList<StepCard*> steps_;
    ModelRow* speechRow_;
    ModelRow* russianRow_;
    ModelRow* aiRow_;
    QLabel* disk_;
    QPushButton* diskButton_;
    QWidget* retry_;
    QWidget* ask_;  // "Разрешить": the desktop's consent
    QWidget* keycap_ = nullptr;
    PermissionHint* hint_;
    QComboBox* speechPicker_;
    QPushButton* end_ = nullptr;
    QHBoxLayout* footer_;
    QScrollArea* stepsArea_;
    bool endAccent_ = false;
    bool microphoneKnown_ = false;
    Wizard::SwitchOutcome outcome_ = Wizard::SwitchOutcome::none;
    std::shared_ptr<void> watch_;  // the system checks, while the window shows
};

}  // namespace voxtell::pages
