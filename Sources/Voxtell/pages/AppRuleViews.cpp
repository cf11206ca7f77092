/*
 * Draws the lists of per-application rules and the ways to add to them, with the rules themselves
 * held by settings::AppRulesModel. A press of AddAppButton asks the model for the running
 * applications and offers them in a menu, whose last item opens the AppChooser dialog over the
 * installed ones; either choice goes to the model's add(). When the model reports rulesChanged,
 * RuleRows matches its rows to the rules by id and calls back to make or update each row. The rows
 * send edits to the model under the rule's id, and setRule() brings the stored values back without
 * sending them again.
 */
#include "AppRuleViews.h"

#include "PageParts.h"
#include "SymbolIcons.h"
#include "core/Localizer.h"
#include "ui/Controls.h"
#include "ui/Paint.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <utility>

namespace voxtell::pages {
namespace {

// In bytes; a file of exactly 1048576 still passes, since appIcon() refuses larger ones.
constexpr qint64 kLargestIconFile = 1024 * 1024;

// Scales the alpha of both theme variants on a copy, so the result still follows the theme: half
// alpha faded by 0.8 gives 0.4.
ThemeColor faded(ThemeColor c, double opacity) {
    c.dark.alpha *= opacity;
    c.light.alpha *= opacity;
    return c;
}

// The rounded surface with a hairline border that every rule row lies on.
void paintRowSurface(QWidget* row) {
    QPainter p(row);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // A pen one pixel wide is centred on its path, so the half-pixel inset puts the border on
    // whole pixels inside the widget: a row 100 wide gets a path from 0.5 to 99.5.
    path.addRoundedRect(QRectF(row->rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    p.fillPath(path, ui::color(UI::surface()));
    p.setPen(QPen(ui::color(UI::stroke()), 1));
    p.drawPath(path);
}

QCheckBox* styleCheckbox(const QString& text) {
    auto* box = new ui::CheckBox(text);
    box->setFont(ui::systemFont(12));
    setTextColor(box, UI::textDim());
    box->setCursor(Qt::PointingHandCursor);
    return box;
}

QLabel* ruleName(const QString& name) {
    QLabel* label = textLabel(name, 13, UI::text(), QFont::DemiBold);
    // PlainText shows a name with markup in it literally, where QLabel would otherwise guess at
    // rich text. The Ignored policy lets a long name be cut instead of widening the row, down to
    // 60 pixels.
    label->setTextFormat(Qt::PlainText);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    label->setMinimumWidth(60);
    return label;
}

// A screen reader hears which application a row's delete button removes.
void nameRuleDelete(QWidget* button, const QString& app) {
    button->setAccessibleName(L(QStringLiteral("Удалить: %@"), app));
}

}  // namespace

// ---- Icons ----

QIcon appIcon(const QString& iconValue) {
    // Accepts an absolute path or the name of a theme icon. Anything else gives an empty QIcon,
    // for which AppIconView draws its glyph.
    QString value = iconValue.trimmed();
    if (value.isEmpty()) return {};
    if (QDir::isAbsolutePath(value)) {
        // Read at paint time, in the event loop: only a plain file of an icon's size.
        const QFileInfo file(value);
        if (!file.isFile() || file.size() > kLargestIconFile || !file.isReadable()) return {};
        return QIcon(file.canonicalFilePath());
    }
    if (value.contains(QLatin1Char('/')) || value.contains(QLatin1Char('\\'))) return {};
    // A theme looks icons up without an extension, so "editor.png" becomes "editor"; chop(4)
    // relies on each suffix having four characters. They are tried once each in this order:
    // "a.svg.png" loses both, "a.png.svg" only the last. A bare ".png" ends up empty and is
    // refused below.
    for (const char* ext : {".png", ".svg", ".xpm"})
        if (value.endsWith(QLatin1String(ext), Qt::CaseInsensitive)) value.chop(4);
    if (value.isEmpty() || value.startsWith(QLatin1Char('.'))) return {};
    return QIcon::fromTheme(value);
}

AppIconView::AppIconView(const QString& iconValue, int side, QWidget* parent)
    : QWidget(parent), icon_(appIcon(iconValue)), side_(side) {
    setFixedSize(side, side);
}

void AppIconView::setIconValue(const QString& iconValue) {
    icon_ = appIcon(iconValue);
    update();
}

// An icon that is not null can still yield no pixmap, for instance from a file that does not
// decode, so this asks for the pixmap itself, at the size paintEvent() uses.
bool AppIconView::showsGlyph() const { return icon_.pixmap(side_, devicePixelRatioF()).isNull(); }

void AppIconView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPixmap pixmap = icon_.isNull() ? QPixmap() : icon_.pixmap(side_, devicePixelRatioF());
    if (!pixmap.isNull()) {
        // The pixmap may be smaller than asked for and carries its own pixel ratio, so it is
        // centred by its logical size: 24 in a side of 28 is drawn 2 from each edge.
        const QSizeF size = pixmap.deviceIndependentSize();
        p.drawPixmap(QPointF((side_ - size.width()) / 2, (side_ - size.height()) / 2), pixmap);
        return;
    }
    // The glyph of an application: a rounded window with its title bar.
    const QRectF r = QRectF(rect()).adjusted(side_ * 0.12, side_ * 0.12, -side_ * 0.12, -side_ * 0.12);
    p.setPen(QPen(ui::color(UI::textDim()), std::max(1.2, side_ / 18.0)));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(r, side_ * 0.18, side_ * 0.18);
    p.drawLine(QPointF(r.left(), r.top() + r.height() * 0.28), QPointF(r.right(), r.top() + r.height() * 0.28));
}

// ---- The chooser ----

AppChooser::AppChooser(settings::AppRulesModel& model, QWidget* parent) : QDialog(parent) {
    setWindowTitle(L(QStringLiteral("Выбрать приложение")));
    resize(420, 520);
    auto* column = new QVBoxLayout(this);
    search_ = new QLineEdit;
    search_->setPlaceholderText(L(QStringLiteral("Поиск")));
    search_->setClearButtonEnabled(true);
    list_ = new QListWidget;
    list_->setIconSize(QSize(24, 24));
    list_->setUniformItemSizes(true);
    note_ = new QLabel(L(QStringLiteral("Загружаю список приложений…")));
    note_->setAlignment(Qt::AlignCenter);
    auto* buttons = new QDialogButtonBox;
    add_ = buttons->addButton(L(QStringLiteral("Добавить")), QDialogButtonBox::AcceptRole);
    buttons->addButton(L(QStringLiteral("Отмена")), QDialogButtonBox::RejectRole);
    add_->setEnabled(false);
    column->addWidget(search_);
    column->addWidget(list_, 1);
    column->addWidget(note_);
    column->addWidget(buttons);
    connect(search_, &QLineEdit::textChanged, this, &AppChooser::refill);
    connect(list_, &QListWidget::currentRowChanged, this, [this](int row) { add_->setEnabled(row >= 0); });
    connect(list_, &QListWidget::itemActivated, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        if (chosen()) accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Asked last, when the widgets an answer fills are in place. The guard covers an answer that
    // comes after the dialog is gone, as chooseInDialog() keeps it on the stack.
    model.listInstalled([self = QPointer<AppChooser>(this)](QList<AppEntry> entries) {
        if (self) self->setEntries(std::move(entries));
    });
}

void AppChooser::setEntries(QList<AppEntry> entries) {
    entries_ = std::move(entries);
    loaded_ = true;
    refill();
}

// Keeps list row i equal to shown_[i], which chosen() depends on; sorting the list widget by
// itself would break that. Runs on each change of the search as well as on the arrival of the
// entries.
void AppChooser::refill() {
    shown_ = settings::chooserMatches(entries_, search_->text());
    list_->clear();
    for (const AppEntry& e : shown_) {
        auto* item = new QListWidgetItem(appIcon(e.icon), e.name, list_);
        item->setToolTip(e.path);
    }
    if (!shown_.isEmpty()) list_->setCurrentRow(0);
    add_->setEnabled(!shown_.isEmpty());
    // An empty list has two meanings: before setEntries() the listing is still on its way, even if
    // the user is already typing a search; afterwards nothing matched.
    note_->setText(!loaded_           ? L(QStringLiteral("Загружаю список приложений…"))
                   : shown_.isEmpty() ? L(QStringLiteral("Ничего не найдено"))
                                      : QString());
    note_->setVisible(!note_->text().isEmpty());
}

std::optional<AppEntry> AppChooser::chosen() const {
    const int row = list_->currentRow();
    if (row < 0 || row >= shown_.size()) return std::nullopt;
    return shown_[row];
}

std::optional<AppEntry> chooseInDialog(settings::AppRulesModel& model) {
    AppChooser chooser(model);
    if (chooser.exec() != QDialog::Accepted) return std::nullopt;
    return chooser.chosen();
}

// ---- The add menu ----

AddAppButton::AddAppButton(settings::AppRulesModel& model, ChooseApp choose, QWidget* parent)
    : QWidget(parent),
      model_(model),
      choose_(choose ? std::move(choose) : ChooseApp(chooseInDialog)),
      menu_(new QMenu(this)) {
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(L(QStringLiteral("Добавить приложение")));
    setFocusPolicy(Qt::TabFocus);
}

// Mirrors paintEvent(): 16 for the plus, 6 of gap, the text from x = 22, and 4 to spare, so a text
// 150 wide asks for 176. Font and offsets must change in both places.
QSize AddAppButton::sizeHint() const {
    const QFontMetrics m(ui::systemFont(13, QFont::Medium));
    return {16 + 6 + m.horizontalAdvance(L(QStringLiteral("Добавить приложение"))) + 4, std::max(22, m.height() + 8)};
}

void AddAppButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor accent = ui::color(ui::themeOf(this).accent);
    if (hover_) accent = accent.lighter(115);
    const double mid = height() / 2.0;
    p.setPen(QPen(accent, 1.6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(2, mid), QPointF(14, mid));
    p.drawLine(QPointF(8, mid - 6), QPointF(8, mid + 6));
    p.setFont(ui::systemFont(13, QFont::Medium));
    p.drawText(QRectF(22, 0, width() - 22, height()), Qt::AlignLeft | Qt::AlignVCenter,
               L(QStringLiteral("Добавить приложение")));
}

// Acts on release inside the bounds, so dragging off the button before letting go cancels the
// press.
void AddAppButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) press();
}

void AddAppButton::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        press();
    else
        QWidget::keyPressEvent(event);
}

void AddAppButton::enterEvent(QEnterEvent*) {
    hover_ = true;
    update();
}

void AddAppButton::leaveEvent(QEvent*) {
    hover_ = false;
    update();
}

void AddAppButton::press() {
    // The listing answers on the main thread while the model lives; the model is this
    // button's page's, so the button is still there.
    model_.listRunning([self = QPointer<AddAppButton>(this)](const QList<RunningApp>& apps) {
        if (self) self->showMenu(apps);
    });
}

void AddAppButton::showMenu(const QList<RunningApp>& apps) {
    // The one menu is reused; clear() deletes the actions it owns, and their connections go with
    // them.
    menu_->clear();
    for (const RunningApp& app : apps) {
        QAction* action = menu_->addAction(appIcon(app.icon), AppRules::title(app));
        action->setData(app.bundleID);
        connect(action, &QAction::triggered, this, [this, app] { model_.add(app); });
    }
    menu_->addSeparator();
    QAction* pick = menu_->addAction(L(QStringLiteral("Выбрать из установленных…")));
    connect(pick, &QAction::triggered, this, [this] {
        // After the menu has closed: the chooser is modal.
        QMetaObject::invokeMethod(
            this,
            [this] {
                // choose_ cannot be empty, as the constructor puts chooseInDialog in place of an
                // empty one. A cancelled choice adds nothing.
                if (const std::optional<AppEntry> entry = choose_(model_)) model_.add(*entry);
            },
            Qt::QueuedConnection);
    });
    // popup() returns at once, unlike exec(), so menuShown is sent with the menu still open.
    menu_->popup(mapToGlobal(QPoint(0, height() + 2)));
    Q_EMIT menuShown();
}

// ---- Rows ----

RuleRows::RuleRows(settings::AppRulesModel& model, MakeRow make, UpdateRow update, QWidget* parent)
    : QWidget(parent), model_(model), make_(std::move(make)), update_(std::move(update)) {
    layout_ = columnIn(this, 8);
    connect(&model_, &settings::AppRulesModel::rulesChanged, this, &RuleRows::sync);
    sync();
}

// Rows already there are taken out of rows_ and reused, and what is left in it belongs to rules
// that are gone. With rows A, B, C and rules C, A, D, the rows C and A move to places 0 and 1, D
// is made for place 2 and B is removed. Reuse keeps the focus and an open picker menu on rows that
// stay.
void RuleRows::sync() {
    QHash<QUuid, QWidget*> kept;
    int index = 0;
    for (const AppRule& rule : model_.rules()) {
        if (kept.contains(rule.id)) continue;  // a damaged file may repeat an id: one row each
        QWidget* row = rows_.take(rule.id);
        if (row)
            update_(row, rule);
        else
            row = make_(rule);
        layout_->insertWidget(index++, row);
        kept.insert(rule.id, row);
    }
    // A row may be the sender of the change (its delete button): it goes once that is over.
    for (QWidget* gone : std::as_const(rows_)) {
        layout_->removeWidget(gone);
        gone->hide();
        gone->deleteLater();
    }
    rows_ = std::move(kept);
    setVisible(!rows_.isEmpty());
}

QWidget* ruleIcon(settings::AppRulesModel& model, const AppRule& rule, int side) {
    const std::optional<AppEntry> entry = model.entryOf(rule);
    return new AppIconView(entry ? entry->icon : QString(), side);
}

QWidget* ruleDeleteButton(settings::AppRulesModel& model, const QUuid& id) {
    return new ui::IconButton(SymbolIcons::icon(QStringLiteral("minus.circle")), faded(UI::danger(), 0.8),
                              L(QStringLiteral("Удалить")), [m = &model, id] { m->remove(id); });
}

MenuPicker::MenuPicker(QStringList items, int width, QWidget* parent)
    : QAbstractButton(parent), items_(std::move(items)), width_(width) {
    setCursor(Qt::PointingHandCursor);
    setFont(ui::systemFont(12.5));
    setFocusPolicy(Qt::StrongFocus);
    // The given width is a minimum. The 40 covers the 36 that paintEvent() sets aside around the
    // text, so no item is cut: a longest text of 200 turns a width of 230 into 240, leaving 204.
    int widest = 0;
    for (const QString& item : std::as_const(items_)) widest = std::max(widest, fontMetrics().horizontalAdvance(item));
    width_ = std::max(width_, widest + 40);
    setFixedWidth(width_);
    connect(this, &QAbstractButton::clicked, this, &MenuPicker::openMenu);
}

// Does not emit activated, so an owner can call it in answer to a model change. An index outside
// the items becomes -1, and the menu then opens with no item checked.
void MenuPicker::setCurrentIndex(int index) {
    current_ = index >= 0 && index < items_.size() ? index : -1;
    // Its owner names it; a screen reader reads the item it shows beside the name.
    setAccessibleDescription(currentText());
    update();
}

QSize MenuPicker::sizeHint() const { return {width_, fontMetrics().height() + 12}; }

void MenuPicker::openMenu() {
    // Not a child: the picker may go while its menu is open (its rule deleted elsewhere).
    QMenu menu;
    const QPointer<MenuPicker> self(this);
    for (int i = 0; i < items_.size(); ++i) {
        QAction* action = menu.addAction(items_[i]);
        action->setCheckable(true);
        action->setChecked(i == current_);
        action->setData(i);
    }
    // Stays -1 when the menu is dismissed without a choice. exec() returns after the menu has
    // closed, so the lambda may write to this local by reference.
    int chosen = -1;
    connect(&menu, &QMenu::triggered, &menu, [&chosen](QAction* action) { chosen = action->data().toInt(); });
    menu.exec(mapToGlobal(QPoint(0, height())));
    if (!self || chosen < 0) return;
    // The new item is shown before the signal goes out, which happens even when the current item
    // is picked again.
    setCurrentIndex(chosen);
    Q_EMIT activated(chosen);
}

void MenuPicker::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(ui::color(UI::stroke()), 1));
    p.setBrush(ui::color(hasFocus() ? UI::surfaceHover() : UI::field()));
    p.drawRoundedRect(r, 7, 7);
    p.setPen(ui::color(UI::text()));
    p.drawText(r.adjusted(10, 0, -26, 0), Qt::AlignLeft | Qt::AlignVCenter,
               fontMetrics().elidedText(currentText(), Qt::ElideRight, width() - 36));
    // The chevron of a pop-up.
    const double x = width() - 16, y = height() / 2.0;
    p.setPen(QPen(ui::color(UI::textDim()), 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygonF{QPointF(x - 4, y - 2), QPointF(x, y + 2), QPointF(x + 4, y - 2)});
}

AppModeRow::AppModeRow(settings::AppRulesModel& model, const AppRule& rule, QWidget* parent) : QWidget(parent) {
    auto* row = rowIn(this, 12);
    row->setContentsMargins(14, 8, 14, 8);
    name_ = ruleName(rule.name);
    QStringList titles;
    for (const settings::PickerItem& item : settings::AppRulesModel::modeItems()) titles << item.title;
    picker_ = new MenuPicker(titles, 230);
    delete_ = ruleDeleteButton(model, rule.id);
    row->addWidget(ruleIcon(model, rule, 26));
    row->addWidget(name_, 1);
    row->addWidget(picker_);
    row->addWidget(delete_);
    // The id is copied, because rule is a reference that need not outlive this call; the handler
    // finds the rule by id however often setRule() runs.
    const QUuid id = rule.id;
    connect(picker_, &MenuPicker::activated, this, [m = &model, id](int index) { m->setMode(id, index); });
    setRule(rule);
}

void AppModeRow::setRule(const AppRule& rule) {
    name_->setText(rule.name);
    // The picker is named by its row's application, as the key buttons are by their row's title.
    picker_->setAccessibleName(rule.name);
    // No signal blocking is needed here, unlike in AppRuleRow: setCurrentIndex() does not emit
    // activated.
    picker_->setCurrentIndex(settings::AppRulesModel::modeIndex(rule));
    nameRuleDelete(delete_, rule.name);
}

void AppModeRow::paintEvent(QPaintEvent*) { paintRowSurface(this); }

AppRuleRow::AppRuleRow(settings::AppRulesModel& model, const AppRule& rule, QWidget* parent) : QWidget(parent) {
    auto* row = rowIn(this, 12);
    row->setContentsMargins(14, 10, 14, 10);
    name_ = ruleName(rule.name);
    lowercase_ = styleCheckbox(L(QStringLiteral("с маленькой буквы")));
    noPeriod_ = styleCheckbox(L(QStringLiteral("без точки в конце")));
    delete_ = ruleDeleteButton(model, rule.id);
    row->addWidget(ruleIcon(model, rule, 28));
    row->addWidget(name_, 1);
    row->addWidget(lowercase_);
    row->addWidget(noPeriod_);
    row->addWidget(delete_);
    const QUuid id = rule.id;
    connect(lowercase_, &QCheckBox::toggled, this, [m = &model, id](bool on) { m->setLowercaseStart(id, on); });
    connect(noPeriod_, &QCheckBox::toggled, this, [m = &model, id](bool on) { m->setNoTrailingPeriod(id, on); });
    setRule(rule);
}

void AppRuleRow::setRule(const AppRule& rule) {
    name_->setText(rule.name);
    // Every row has the same two boxes: a screen reader hears the application beside them.
    lowercase_->setAccessibleDescription(rule.name);
    noPeriod_->setAccessibleDescription(rule.name);
    nameRuleDelete(delete_, rule.name);
    // setChecked() emits toggled when the value differs, and the handlers would then write to the
    // model in the middle of RuleRows::sync(), which is iterating over its rules. The guards last
    // until the function returns.
    const QSignalBlocker quietLower(lowercase_);
    const QSignalBlocker quietPeriod(noPeriod_);
    lowercase_->setChecked(rule.lowercaseStart);
    noPeriod_->setChecked(rule.noTrailingPeriod);
}

void AppRuleRow::paintEvent(QPaintEvent*) { paintRowSurface(this); }

}  // namespace voxtell::pages
