#pragma once

#include "AppRuleViews.h"
#include "settings/TextStyleModel.h"

#include <QWidget>

class QPlainTextEdit;

namespace voxtell::ui {
class SettingRow;
class ThemedToggle;
}  // namespace voxtell::ui

namespace voxtell::pages {

// The filler-word list: grows from one to three lines; each keystroke goes to the model, the
// edit ends when the field is left.
class WordListField : public QWidget {
    Q_OBJECT
public:
    explicit WordListField(settings::TextStyleModel& model, QWidget* parent = nullptr);
    QPlainTextEdit* editor() const { return editor_; }
    void showStored();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent*) override;

private:
    void fitHeight();

    settings::TextStyleModel& model_;
    QPlainTextEdit* editor_;
};

// "Стиль текста", a section of the dictation settings page: hesitation sounds, filler words and
// their list, and the per-application style rules with their add menu.
class TextStyleSection : public QWidget {
    Q_OBJECT
public:
    TextStyleSection(settings::Bindings& bindings, AppsServices& services, QWidget* parent = nullptr);

    settings::TextStyleModel& model() { return *model_; }
    settings::AppRulesModel& rules() { return *rules_; }

    // The parts the tests press and read.
    ui::ThemedToggle* soundsToggle() const { return sounds_; }
    ui::ThemedToggle* parasitesToggle() const { return parasites_; }
    ui::SettingRow* parasitesRow() const { return parasitesRow_; }
    QWidget* wordList() const { return wordList_; }
    WordListField* wordField() const { return field_; }
    ui::ThemedToggle* rulesToggle() const { return rulesOn_; }
    RuleRows* ruleRows() const { return ruleRows_; }
    AddAppButton* addButton() const { return add_; }

private:
    void refresh();

    settings::TextStyleModel* model_;
    settings::AppRulesModel* rules_;
    ui::ThemedToggle* sounds_;
    ui::ThemedToggle* parasites_;
    ui::SettingRow* parasitesRow_;
    QWidget* wordList_;
    WordListField* field_;
    ui::ThemedToggle* rulesOn_;
    RuleRows* ruleRows_;
    QWidget* addHolder_;
    AddAppButton* add_;
};

}  // namespace voxtell::pages
