#pragma once

#include "AppRuleViews.h"
#include "ModesModel.h"
#include "Page.h"
#include "PageParts.h"

class QLabel;

namespace voxtell::pages {

// One dictation mode: the selection mark, the mode's symbol, its title and summary, on a
// rounded field tinted in the accent when chosen. The whole row takes the click.
class ModeRow : public ChoiceRow {
    Q_OBJECT
public:
    explicit ModeRow(DictationMode mode, QWidget* parent = nullptr);
    DictationMode mode() const { return mode_; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    DictationMode mode_;
};

// "Режимы": the mode every dictation gets, the applications with a mode of their own, and the
// spoken commands at the start of a phrase.
class ModesPage : public Page {
    Q_OBJECT
public:
    ModesPage(Preferences& prefs, AppsServices& services, QWidget* parent = nullptr);

    ModesModel& model() { return *model_; }
    settings::AppRulesModel& rules() { return *rules_; }

    // The parts the tests press and read.
    QWidget* aiNotice() const { return notice_; }
    const QList<ModeRow*>& modeRows() const { return rows_; }
    QLabel* cycleHint() const { return hint_; }
    RuleRows* ruleRows() const { return ruleRows_; }
    AddAppButton* addButton() const { return add_; }

private:
    void refresh();

    ModesModel* model_;
    settings::AppRulesModel* rules_;
    QWidget* notice_;
    QList<ModeRow*> rows_;
    QLabel* hint_;
    RuleRows* ruleRows_;
    AddAppButton* add_;
};

}  // namespace voxtell::pages
