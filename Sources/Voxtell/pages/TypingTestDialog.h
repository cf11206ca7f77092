#pragma once

#include "TypingTestModel.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace voxtell::pages {

// The typing-speed test over the main window (window-modal): the sentence, the field, the
// result, and "Другая фраза", "Закрыть", "Готово". Closing stores nothing; only a result does.
class TypingTestDialog : public QDialog {
    Q_OBJECT
public:
    TypingTestDialog(Preferences& prefs, TypingTestModel::Clock clock, TypingTestModel::Pick pick,
                     QWidget* parent = nullptr);

    TypingTestModel& model() { return *model_; }

    // The parts the tests press and read.
    QLabel* phraseLabel() const { return phrase_; }
    QLineEdit* field() const { return field_; }
    QLabel* resultLine() const { return line_; }
    QPushButton* anotherButton() const { return another_; }
    QPushButton* closeButton() const { return close_; }
    QPushButton* doneButton() const { return done_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void refresh();

    TypingTestModel* model_;
    QLabel* phrase_;
    QLineEdit* field_;
    QLabel* line_;
    QPushButton* another_;
    QPushButton* close_;
    QPushButton* done_;
};

}  // namespace voxtell::pages
