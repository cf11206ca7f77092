/*
 * Supplies the small controls a settings page is built from, and two dialogs that show read-only
 * text. A picker is tied to one setting in both directions: the user's choice goes to the
 * bindings, and a change the bindings report moves the picker. The clickable rows paint themselves
 * and pass a click to the callback they were built with, while the swatch previews a palette and
 * connects nothing to its own click. One dialog blocks and returns the user's answer; the other
 * returns at once and deletes itself when closed.
 */
#include "SettingsParts.h"

#include "PageParts.h"
#include "core/Localizer.h"
#include "ui/Controls.h"
#include "ui/Paint.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace voxtell::pages {

// StrongFocus takes Tab and clicks but not the wheel. With a combo box's usual WheelFocus,
// scrolling over the box would focus it first, and the check in wheelEvent would then let the
// value change.
QuietComboBox::QuietComboBox(QWidget* parent) : QComboBox(parent) { setFocusPolicy(Qt::StrongFocus); }

void QuietComboBox::wheelEvent(QWheelEvent* event) {
    if (hasFocus()) return QComboBox::wheelEvent(event);
    // An ignored event goes on to the parent widget.
    event->ignore();  // the page scrolls instead
}

// The handlers keep a reference to `bindings` and a view of `items`, not copies, so both must
// outlive the picker. The picker is the context of both connections, so they end when it is
// destroyed.
void bindPicker(QComboBox* picker, settings::Bindings& bindings, const QString& key, const QJsonValue& fallback,
                std::span<const settings::PickerItem> items) {
    picker->clear();
    for (const settings::PickerItem& item : items) picker->addItem(L(item.title));
    // Reads the index afresh at each call, with the picker's signals blocked, so that showing a
    // stored value isn't announced as a change.
    const auto show = [picker, &bindings, key, fallback, items] {
        const QSignalBlocker quiet(picker);
        picker->setCurrentIndex(bindings.selectedIndex(key, fallback, items));
    };
    show();
    // `activated` comes only from the user's choice, not from setCurrentIndex, so `show` can't
    // write back to the setting.
    QObject::connect(picker, &QComboBox::activated, picker,
                     [&bindings, key, items](int index) { bindings.pick(key, items, index); });
    QObject::connect(&bindings, &settings::Bindings::changed, picker, [show, key](const QString& changed) {
        if (changed == key) show();
    });
}

NavRow::NavRow(const QString& title, std::function<void()> action, QWidget* parent) : QAbstractButton(parent) {
    setText(title);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
        if (action) action();
    });
}

QSize NavRow::sizeHint() const { return {400, 52}; }

void NavRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in on each side, a 1-wide outline centred on this edge fills whole pixels and
    // isn't cut off by the widget's bounds.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(r, 16, 16);
    p.fillPath(shape, ui::color(hover_ ? UI::surfaceHover() : UI::surface()));
    p.setPen(QPen(ui::color(UI::stroke()), 1));
    p.drawPath(shape);
    p.setFont(ui::systemFont(13));
    p.setPen(ui::color(UI::text()));
    // The 40 kept free at the right holds the arrow, which ends 18 from the edge.
    p.drawText(rect().adjusted(18, 0, -40, 0), Qt::AlignVCenter | Qt::AlignLeft, text());
    p.setPen(ui::color(UI::textFaint()));
    p.setFont(ui::systemFont(16));
    p.drawText(rect().adjusted(0, 0, -18, 0), Qt::AlignVCenter | Qt::AlignRight, QStringLiteral("›"));
}

void NavRow::enterEvent(QEnterEvent*) {
    hover_ = true;
    update();
}

void NavRow::leaveEvent(QEvent*) {
    hover_ = false;
    update();
}

BackRow::BackRow(std::function<void()> action, QWidget* parent) : QAbstractButton(parent) {
    setText(QStringLiteral("‹ ") + L(QStringLiteral("Общие")));
    setFont(ui::systemFont(13, QFont::Medium));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
        if (action) action();
    });
}

// Measured with the font set in the constructor, which paintEvent uses too; the Fixed policy holds
// the row to this size, so only the text's surroundings take clicks.
QSize BackRow::sizeHint() const { return {fontMetrics().horizontalAdvance(text()) + 4, fontMetrics().height() + 4}; }

void BackRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(font());
    p.setPen(ui::color(ui::themeOf(this).accent));
    p.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft, text());
}

ThemeSwatch::ThemeSwatch(const ThemePalette& palette, bool selected, QWidget* parent)
    : QAbstractButton(parent), palette_(palette), selected_(selected) {
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setText(L(palette.nameKey));
    setAccessibleName(text());
}

void ThemeSwatch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The tile ends at 70.5 and the caption's box runs from 78 to 96, so the widget has to be at
    // least 96 high to show both.
    const QRectF tile(0.5, 0.5, width() - 1.0, 70);
    QPainterPath shape;
    shape.addRoundedRect(tile, 12, 12);
    p.save();
    p.setClipPath(shape);
    QLinearGradient background(tile.topLeft(), tile.bottomRight());
    background.setColorAt(0, ui::color(palette_.bgTop));
    background.setColorAt(1, ui::color(palette_.bgBottom));
    p.fillRect(tile, background);
    QRadialGradient glow(tile.bottomRight(), 90);
    glow.setColorAt(0, ui::withAlpha(ui::color(palette_.glow), 0.35));
    glow.setColorAt(1, Qt::transparent);
    p.fillRect(tile, glow);
    // 22 across, 10 in from the tile's right and bottom: at a width of 120 the tile ends at 119.5
    // and the dot spans 87.5 to 109.5.
    const QRectF dot(tile.right() - 10 - 22, tile.bottom() - 10 - 22, 22, 22);
    QLinearGradient accent(dot.topLeft(), dot.bottomLeft());
    accent.setColorAt(0, ui::color(palette_.accent));
    accent.setColorAt(1, ui::color(palette_.accent2));
    p.setPen(Qt::NoPen);
    p.setBrush(accent);
    p.drawEllipse(dot);
    p.restore();
    const double border = selected_ ? 2 : 1;
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(ui::color(selected_ ? palette_.accent : UI::stroke()), border));
    // Moved in by half the pen's width, so both borders share the tile's outer edge: a width of 2
    // covers 0.5 to 2.5, a width of 1 covers 0.5 to 1.5.
    p.drawRoundedRect(tile.adjusted(border / 2, border / 2, -border / 2, -border / 2), 12, 12);
    p.setFont(ui::systemFont(12, selected_ ? QFont::DemiBold : QFont::Normal));
    p.setPen(ui::color(selected_ ? UI::text() : UI::textDim()));
    p.drawText(QRectF(0, 78, width(), 18), Qt::AlignLeft | Qt::AlignVCenter, text());
}

// Runs its own event loop until the user answers. Only the confirm button gives true; cancel, Esc
// and closing the window give false.
bool previewInDialog(const settings::ReportPreview& preview) {
    QDialog dialog;
    dialog.setWindowTitle(preview.title);
    dialog.setObjectName(QStringLiteral("reportPreview"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* note = new QLabel(preview.note);
    note->setWordWrap(true);
    layout->addWidget(note);
    auto* text = new QPlainTextEdit(preview.text);
    text->setReadOnly(true);
    text->setFont(ui::systemFont(11, QFont::Normal, true));
    text->setMinimumSize(620, 380);
    layout->addWidget(text);
    auto* buttons = new QDialogButtonBox;
    QPushButton* confirm = buttons->addButton(preview.confirm, QDialogButtonBox::AcceptRole);
    buttons->addButton(preview.cancel, QDialogButtonBox::RejectRole);
    confirm->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    return dialog.exec() == QDialog::Accepted;
}

void showTextInDialog(const QString& title, const QString& text) {
    // On the heap, because show() returns at once and a local dialog would be destroyed with this
    // function; WA_DeleteOnClose frees it later.
    auto* dialog = new QDialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(title);
    auto* layout = new QVBoxLayout(dialog);
    auto* view = new QPlainTextEdit(text);
    view->setReadOnly(true);
    view->setFont(ui::systemFont(11, QFont::Normal, true));
    view->setMinimumSize(640, 480);
    layout->addWidget(view);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    // The standard Close button has the reject role, so its click arrives as `rejected`.
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::close);
    layout->addWidget(buttons);
    dialog->show();
}

}  // namespace voxtell::pages
