/*
 * Declares the card that shows one transcript and passes the user's actions to its model. The card
 * keeps plain pointers to its child widgets, which Qt's parent and child ownership deletes, and
 * one private method brings them in line with the model.
 */
#pragma once

#include "ResultCardModel.h"
#include "ui/Controls.h"

class QComboBox;
class QLabel;
class QPushButton;
class QToolButton;

namespace voxtell::pages {

class AIDownloadHint;
class Spinner;

// One finished transcript with everything the user can do with it: copy, save, summary,
// translation and subtitles, over a `ResultCardModel` it owns.
class ResultCard : public ui::Card {
    Q_OBJECT
public:
    ResultCard(CardSource source, CardServices services, QWidget* parent = nullptr);

    // Valid as long as the card, which owns the model as its child.
    ResultCardModel& model() { return *model_; }

    // The parts the tests press and read.
    QLabel* titleLabel() const { return title_; }
    QLabel* captionLabel() const { return caption_; }
    QPushButton* copyButton() const { return copy_; }
    QPushButton* saveButton() const { return save_; }
    QPushButton* summaryButton() const { return summarise_; }
    QToolButton* translateMenu() const { return translate_; }
    QLabel* busyLabel() const { return busyText_; }
    // Gives the wrapper block whose visibility the card switches, not the hint widget inside it;
    // the summary box is handed out the same way.
    QWidget* hint() const { return hintBlock_; }
    QLabel* errorLabel() const { return error_; }
    QWidget* summaryBox() const { return summaryBlock_; }
    QLabel* summaryLabel() const { return summary_; }
    // Null when the transcript has no timed segments, as are the two choices and the subtitle
    // button.
    QWidget* subtitleRow() const { return subtitleBlock_; }
    QComboBox* styleChoice() const { return style_; }
    QComboBox* languageChoice() const { return language_; }
    QPushButton* subtitleButton() const { return saveSubtitles_; }
    QLabel* transcript() const { return transcript_; }
    QPushButton* originalButton() const { return original_; }

private:
    void refresh();

    ResultCardModel* model_;
    QLabel* title_;
    QLabel* caption_;
    QPushButton* copy_;
    QPushButton* save_;
    QPushButton* summarise_;
    QToolButton* translate_;
    Spinner* spinner_;
    QLabel* busyText_;
    QWidget* hintBlock_;
    QWidget* errorBlock_;
    QLabel* error_;
    QWidget* summaryBlock_;
    QLabel* summary_;
    // These four default to null because the constructor creates them only for a timed transcript;
    // the other pointers are set on every path.
    QWidget* subtitleBlock_ = nullptr;
    QComboBox* style_ = nullptr;
    QComboBox* language_ = nullptr;
    QPushButton* saveSubtitles_ = nullptr;
    QLabel* transcript_;
    QWidget* originalBlock_;
    QPushButton* original_;
};

}  // namespace voxtell::pages
