#pragma once

#include "TranscribeTexts.h"

#include <QWidget>

#include <functional>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace voxtell::ui {
class IconButton;
}

namespace voxtell::pages {

class ProgressMeter;
class Spinner;

// One job of the video and files page: its card (status symbol, name, status line, actions)
// and, under it, the result card while it is open. The file and link rows fill it.
class JobRow : public QWidget {
public:
    explicit JobRow(QWidget* parent = nullptr);

    void setName(const QString& name);
    void setStatus(const RowStatus& status);
    // "Открыть" or "Свернуть", shown while there is a result.
    void setOpenButton(bool shown, bool expanded);
    // The trailing button: cancel while the job works, remove once it has ended.
    void setRemoveLook(bool active);
    // Shows `card` under the job card (none hides it); the row owns it.
    void setCard(QWidget* card);
    QWidget* card() const { return card_; }
    // Puts an action before the open button.
    void addLeadingAction(QWidget* action);
    // A line under the job card (what an action of the row could not do); empty hides it.
    void setNote(const QString& note);
    QLabel* noteLabel() const { return note_; }

    QLabel* nameLabel() const { return name_; }
    QLabel* statusLabel() const { return status_; }
    QPushButton* openButton() const { return open_; }
    ui::IconButton* removeButton() const { return remove_; }
    const RowStatus& shownStatus() const { return shown_; }

    std::function<void()> onToggle;
    std::function<void()> onRemove;

private:
    QWidget* jobCard_;
    QHBoxLayout* actions_;
    QWidget* iconBox_;
    QLabel* symbol_;
    Spinner* spinner_;
    ProgressMeter* ring_;
    QLabel* name_;
    QLabel* status_;
    QPushButton* open_;
    ui::IconButton* remove_;
    QVBoxLayout* column_;
    QWidget* card_ = nullptr;
    QLabel* note_ = nullptr;  // made with the first note
    RowStatus shown_;
    bool active_ = true;
};

}  // namespace voxtell::pages
