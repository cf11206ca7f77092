#pragma once

#include "KeyedRows.h"
#include "Page.h"
#include "core/Records.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QWidget>

class QAbstractButton;
class QStackedWidget;

namespace voxtell {
class Library;
namespace ui {
class AccentButton;
}
}  // namespace voxtell

namespace voxtell::pages {

class Empty;

// A borderless text field that grows from one line to six with its text, then scrolls.
class GrowingTextField : public QPlainTextEdit {
public:
    static constexpr int kMostLines = 6;
    explicit GrowingTextField(QWidget* parent = nullptr);
    int shownLines() const { return shownLines_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fit();
    int shownLines_ = 1;
};

// One snippet: what to say, what is inserted, delete.
class SnippetRow : public QWidget {
public:
    explicit SnippetRow(const Snippet& snippet, QWidget* parent = nullptr);
    QLineEdit* trigger() const { return trigger_; }
    GrowingTextField* text() const { return text_; }
    QAbstractButton* deleteButton() const { return delete_; }
    // Shows the snippet; a field that already holds its text is left alone (cursor and all).
    void show(const Snippet& snippet);

private:
    QLineEdit* trigger_;
    GrowingTextField* text_;
    QAbstractButton* delete_;
};

// The user's snippets: each edit assigned to the library at once, each keystroke included.
class SnippetsPage : public Page {
    Q_OBJECT
public:
    // Rows made per turn of the event loop.
    static constexpr int kRowsPerTurn = 5;

    explicit SnippetsPage(Library& library, QWidget* parent = nullptr);

    ui::AccentButton* addButton() const { return add_; }
    SnippetRow* row(const QUuid& id) const { return rows_.row(id); }
    qsizetype rowCount() const { return rows_.size(); }
    Empty* placeholder() const { return empty_; }
    QWidget* captions() const { return captions_; }

    void addSnippet();
    void setTrigger(const QUuid& id, const QString& text);
    void setText(const QUuid& id, const QString& text);
    void deleteSnippet(const QUuid& id);

private:
    void store(QList<Snippet> list);
    void refresh();

    Library& library_;
    ui::AccentButton* add_;
    QStackedWidget* stack_;
    Empty* empty_;
    QWidget* captions_;
    KeyedRows<SnippetRow> rows_;
};

}  // namespace voxtell::pages
