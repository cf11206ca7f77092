/*
 * Lays out the typing test as a fixed-width window and keeps it in step with a model that does the
 * timing and scoring. Typing, Return and the buttons call the model; the model answers with
 * changed, and refresh then rewrites the widgets from it. The dialog holds no test state of its
 * own, so new state belongs in the model and its display in refresh. Closing deletes the dialog,
 * and the model, its child, goes with it.
 */
#include "TypingTestDialog.h"

#include "PageParts.h"
#include "RootView.h"
#include "core/Localizer.h"
#include "ui/Controls.h"
#include "ui/Paint.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

namespace voxtell::pages {
namespace {

// A rounded rectangle of radius 12 in one of the neutral colours, around its content.
class RoundedField : public QWidget {
public:
    // Adding the content to the layout makes it a child of this widget, which then owns it, so the
    // caller must not delete it.
    RoundedField(const ThemeColor& fill, int inset, QWidget* content) : fill_(fill) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(inset, inset, inset, inset);
        layout->addWidget(content);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(ui::color(fill_));
        p.drawRoundedRect(QRectF(rect()), 12, 12);
    }

private:
    ThemeColor fill_;
};

}  // namespace

TypingTestDialog::TypingTestDialog(Preferences& prefs, TypingTestModel::Clock clock, TypingTestModel::Pick pick,
                                   QWidget* parent)
    : QDialog(parent), model_(new TypingTestModel(prefs, std::move(clock), std::move(pick), this)) {
    setWindowTitle(L(QStringLiteral("Тест скорости печати")));
    setWindowModality(Qt::WindowModal);
    // Closing, by reject too, deletes the object, so it has to be created with new, and a pointer
    // the caller kept is invalid afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedWidth(520);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    auto* title = textLabel(L(QStringLiteral("Тест скорости печати")), 20, UI::text(), QFont::Bold);
    column->addWidget(title);
    auto* instruction =
        textLabel(L(QStringLiteral("Напечатайте фразу как можно быстрее и нажмите Enter.")), 13, UI::textDim());
    instruction->setWordWrap(true);
    column->addWidget(instruction);

    phrase_ = textLabel(QString(), 16, UI::text(), QFont::Medium);
    phrase_->setWordWrap(true);
    column->addWidget(new RoundedField(UI::surface(), 14, phrase_));

    field_ = new QLineEdit;
    field_->setFrame(false);
    field_->setFont(ui::systemFont(16));
    field_->setPlaceholderText(L(QStringLiteral("Начните печатать…")));
    // The transparent background lets the fill of the RoundedField show through; HexArgb keeps the
    // colour's alpha, which a plain #RRGGBB name would drop.
    field_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; color: %1; }")
                              .arg(ui::color(UI::text()).name(QColor::HexArgb)));
    column->addWidget(new RoundedField(UI::field(), 12, field_));

    line_ = new QLabel;
    line_->setTextFormat(Qt::PlainText);
    column->addWidget(line_);

    auto* buttons = new QHBoxLayout;
    another_ = new ui::GhostButton(L(QStringLiteral("Другая фраза")), UI::text());
    close_ = new ui::GhostButton(L(QStringLiteral("Закрыть")), UI::text());
    done_ = new ui::AccentButton(L(QStringLiteral("Готово")));
    // Return belongs to the field: it runs the measurement, never a default button.
    for (QPushButton* b : {another_, close_, done_}) b->setAutoDefault(false);
    buttons->addWidget(another_);
    buttons->addStretch(1);
    buttons->addWidget(close_);
    buttons->addWidget(done_);
    column->addLayout(buttons);

    // textEdited comes only from the user's edits, not from setText, so refresh can write the
    // field without calling back into the model.
    connect(field_, &QLineEdit::textEdited, model_, &TypingTestModel::setTyped);
    connect(field_, &QLineEdit::returnPressed, model_, &TypingTestModel::finish);
    connect(done_, &QAbstractButton::clicked, model_, &TypingTestModel::finish);
    connect(another_, &QAbstractButton::clicked, model_, &TypingTestModel::anotherPhrase);
    connect(close_, &QAbstractButton::clicked, this, &QDialog::reject);
    connect(model_, &TypingTestModel::changed, this, &TypingTestDialog::refresh);
    // The model picked its sentence in its own constructor, before changed was connected, so the
    // first fill is done by hand.
    refresh();
    field_->setFocus();
}

void TypingTestDialog::refresh() {
    phrase_->setText(model_->phrase());
    // setText moves the cursor to the end, so text that already matches is left alone and an edit
    // in mid-line keeps its place. The two differ after anotherPhrase, which empties the model's
    // text.
    if (field_->text() != model_->typed()) field_->setText(model_->typed());
    done_->setEnabled(model_->canFinish());
    line_->setText(model_->line());
    line_->setVisible(model_->lineKind() != TypingTestModel::LineKind::none);
    if (model_->lineKind() == TypingTestModel::LineKind::result) {
        line_->setFont(ui::systemFont(15, QFont::DemiBold));
        setTextColor(line_, ui::themeOf(this).accent);
    } else {
        line_->setFont(ui::systemFont(12));
        setTextColor(line_, UI::textFaint());
    }
    // 520 wide; the height follows the content (a longer sentence, the result line).
    adjustSize();
}

void TypingTestDialog::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintWindowBackground(p, QRectF(rect()), ui::themeOf(this));
}

}  // namespace voxtell::pages
