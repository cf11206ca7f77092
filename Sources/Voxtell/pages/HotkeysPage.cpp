/*
 * Builds the page on which shortcuts are recorded and one-key dictation is set up, over one
 * HotkeysModel that the page and its recorders share. A click on a recorder makes the model listen
 * under that recorder's name, and the next key press is handed to the model. The widgets keep no
 * copy of a combination: the model's changed signal makes each recorder ask for its text again and
 * makes the page refresh its cells, switches and notes. Rows and notes that come and go are built
 * once and afterwards only shown or hidden.
 */
#include "HotkeysPage.h"

#include "PageParts.h"
#include "SettingsParts.h"
#include "core/Localizer.h"
#include "ui/Controls.h"
#include "ui/Paint.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace voxtell::pages {

// firstLayoutKey is not passed on: the recorders resolve a scan code themselves and give the model
// a finished key.
settings::HotkeysModel::Services hotkeysModelServices(const HotkeysServices& services) {
    return {.registry = services.registry,
            .updateFnMonitor = services.updateFnMonitor,
            .waylandSession = services.waylandSession,
            .desktop = services.desktop};
}

QString shortcutText(std::optional<QKeyCombination> keys) {
    if (!keys) return L(QStringLiteral("Нет"));
    // PortableText keeps modifier names in English whatever the locale, so the replacement below
    // can rely on finding "Meta+": Meta+K comes out as Super+K.
    QString text = QKeySequence(*keys).toString(QKeySequence::PortableText);
    text.replace(QLatin1String("Meta+"), QLatin1String("Super+"));
    return text;
}

// ---- The recorder ----

ShortcutRecorder::ShortcutRecorder(settings::HotkeysModel& model, QString name,
                                   std::function<std::optional<Qt::Key>(quint32)> firstLayoutKey, QWidget* parent)
    : QAbstractButton(parent), model_(model), name_(std::move(name)), firstLayoutKey_(std::move(firstLayoutKey)) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    // A screen reader names the button as the page does, by its row's title, and reads what it
    // shows (the combination, or the prompt while it listens) beside it.
    setAccessibleName(settings::hotkeyTitle(name_));
    setAccessibleDescription(shown());
    // A click works as a toggle: the second one gives up listening and leaves the combination to
    // the model as it was.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (listening()) {
            model_.stopListening();
            return;
        }
        // Key presses reach only the focused widget and focusOutEvent ends the listening, so the
        // recorder takes the focus before it starts to listen.
        setFocus(Qt::MouseFocusReason);
        model_.listen(name_);
    });
    connect(&model_, &settings::HotkeysModel::changed, this, [this] {
        setAccessibleDescription(shown());
        // sizeHint depends on the text shown, so the layout has to ask for it again when the
        // prompt replaces a combination or the other way round.
        updateGeometry();
        update();
    });
}

// The model holds a single listening name, so when another recorder starts, this one stops
// counting as listening with no flag of its own to reset.
bool ShortcutRecorder::listening() const { return model_.listening() == name_; }

QString ShortcutRecorder::shown() const {
    if (listening()) return L(QStringLiteral("Нажмите сочетание…"));
    return shortcutText(model_.keys(name_));
}

QSize ShortcutRecorder::sizeHint() const {
    // 28 px of room around the text, and never narrower than 150 px: a 100 px text gives 150, a
    // 140 px text gives 168.
    const int width = fontMetrics().horizontalAdvance(shown()) + 28;
    return {std::max(width, 150), 28};
}

bool ShortcutRecorder::event(QEvent* event) {
    // While listening every key is the recorder's: Tab does not move the focus and no
    // shortcut of the window takes a combination first.
    if (listening()) {
        // Accepting the override tells Qt to deliver the combination as an ordinary key press
        // instead of triggering a matching shortcut.
        if (event->type() == QEvent::ShortcutOverride) {
            event->accept();
            return true;
        }
        // QWidget::event would turn Tab into a focus change before keyPressEvent saw it, so the
        // handler is called directly.
        if (event->type() == QEvent::KeyPress) {
            keyPressEvent(static_cast<QKeyEvent*>(event));
            return true;
        }
    }
    return QAbstractButton::event(event);
}

void ShortcutRecorder::keyPressEvent(QKeyEvent* event) {
    // While idle the button keeps its normal keys, such as Space to press it, which is how the
    // keyboard starts a recording.
    if (!listening()) return QAbstractButton::keyPressEvent(event);
    event->accept();
    std::optional<Qt::Key> key;
    // The scan code names the physical key, so a combination typed with a Cyrillic layout active
    // is stored by the key's meaning on the first layout. A zero code carries no key, and then, as
    // when the lookup finds nothing, the event's own key is used.
    if (firstLayoutKey_ && event->nativeScanCode() != 0) key = firstLayoutKey_(event->nativeScanCode());
    // Shift turns Tab into Backtab: the key is Tab all the same.
    if (!key) key = event->key() == Qt::Key_Backtab ? Qt::Key_Tab : Qt::Key(event->key());
    // Modifier keys pressed on their own arrive here too, so the model also sees the Ctrl that
    // comes before Ctrl+K.
    model_.press(*key, event->modifiers());
}

void ShortcutRecorder::focusOutEvent(QFocusEvent* event) {
    QAbstractButton::focusOutEvent(event);
    // Switching to another window takes the focus as well, so a recorder does not go on waiting
    // for keys that will not reach it.
    if (listening()) model_.stopListening();
}

void ShortcutRecorder::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset centres a 1 px border on whole pixels: a 150 by 28 button draws its
    // frame from 0.5 to 149.5 across, which keeps the line sharp and inside the widget.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const bool on = listening();
    p.setPen(QPen(ui::color(on ? ui::themeOf(this).accent : UI::stroke()), on ? 1.5 : 1));
    p.setBrush(ui::color(UI::field()));
    p.drawRoundedRect(r, 7, 7);
    // A missing combination is dimmed like the prompt, so that only a real combination gets the
    // full text colour.
    const bool none = !on && !model_.keys(name_);
    p.setPen(ui::color(on || none ? UI::textDim() : UI::text()));
    p.drawText(rect(), Qt::AlignCenter, shown());
}

// ---- The page ----

HotkeysPage::HotkeysPage(settings::Bindings& bindings, const HotkeysServices& services, QWidget* parent)
    : Page(true, parent),
      model_(new settings::HotkeysModel(bindings, hotkeysModelServices(services), this)) {
    addContent(new ui::PageTitle(L(QStringLiteral("Клавиши"))));

    const auto card = [this, &services](std::span<const settings::HotkeyRow> rows) {
        auto* c = new ui::Card(0);
        for (size_t i = 0; i < rows.size(); ++i) {
            const settings::HotkeyRow& row = rows[i];
            const QString title = row.translated ? L(QString::fromUtf8(row.title)) : QString::fromUtf8(row.title);
            // The hint is dereferenced to test for emptiness, so a row without one must carry an
            // empty string, not a null pointer.
            const QString hint = *row.hint ? L(QString::fromUtf8(row.hint)) : QString();
            // The third argument marks the card's last row: with three rows it is true at i = 2.
            c->addContent(new ui::SettingRow(title, hint, i + 1 == rows.size(),
                                             recorderCell(QString::fromLatin1(row.name), services)));
        }
        return c;
    };

    addContent(new ui::SectionLabel(L(QStringLiteral("Диктовка"))));
    addContent(card(settings::dictationHotkeyRows()));

    // One-key dictation: the key row follows the switch, so the switch's row is the card's
    // last while it is off.
    auto* oneKey = new ui::Card(0);
    fnHold_ = new ui::ThemedToggle;
    const QString toggleTitle = L(QStringLiteral("Диктовка одной клавишей"));
    const QString toggleHint =
        L(QStringLiteral("Нажмите клавишу — запись, нажмите ещё раз — вставка. Если удерживать, "
                         "запись идёт, пока клавиша зажата"));
    toggleRow_ = new ui::SettingRow(toggleTitle, toggleHint, false, fnHold_);
    oneKey->addContent(toggleRow_);
    // The same row drawn as the card's last, shown while the switch is off.
    offToggle_ = new ui::ThemedToggle;
    toggleRowLast_ = new ui::SettingRow(toggleTitle, toggleHint, true, offToggle_);
    oneKey->addContent(toggleRowLast_);
    holdKey_ = new QuietComboBox;
    holdKey_->setFixedWidth(200);
    // The picker speaks in positions: pickHoldKey receives the chosen index and refresh() selects
    // holdKeyIndex(), so the entries must stay in the order of holdKeyItems().
    for (const settings::PickerItem& item : settings::HotkeysModel::holdKeyItems()) holdKey_->addItem(item.title);
    holdKeyRow_ = new ui::SettingRow(L(QStringLiteral("Клавиша")), {}, true, holdKey_);
    oneKey->addContent(holdKeyRow_);
    addContent(oneKey);
    // toggled also fires when code calls setChecked, which is why refresh() blocks both switches;
    // activated comes only from a choice by the user.
    connect(fnHold_, &QAbstractButton::toggled, model_, &settings::HotkeysModel::setFnHold);
    connect(offToggle_, &QAbstractButton::toggled, model_, &settings::HotkeysModel::setFnHold);
    connect(holdKey_, &QComboBox::activated, model_, &settings::HotkeysModel::pickHoldKey);

    leftNote_ = new ui::Footnote(
        L(QStringLiteral("Левые клавиши постоянно участвуют в сочетаниях (Ctrl+C, Ctrl+V, Alt+Tab). Voxtell отличает "
                         "их по задержке 0,3 с, но правые клавиши надёжнее. Если выбираете левый Alt или Ctrl, "
                         "поменяйте сочетания выше, в которых он есть — иначе они будут начинать запись.")));
    addContent(leftNote_);
    fnNote_ = new ui::Footnote(
        L(QStringLiteral("Клавишу Fn клавиатура ПК системе не передаёт: вместо неё работает правый Ctrl. "
                         "Выберите клавишу выше, чтобы назначить другую.")));
    addContent(fnNote_);
    holdKeyNote_ = new ui::Footnote(QString());
    addContent(holdKeyNote_);
    cancelNote_ = new ui::Footnote(model_->cancelNote());
    addContent(cancelNote_);

    addContent(new ui::SectionLabel(L(QStringLiteral("Окно"))));
    addContent(card(settings::windowHotkeyRows()));
    // With the desktop's dialog for its keys behind a link, where the desktop has one.
    globalNote_ = new ui::Footnote(QString());
    globalNote_->setTextFormat(Qt::RichText);
    // The link's target, "change", is a marker and not an address: the click arrives as a signal
    // and the model does the work.
    connect(globalNote_, &QLabel::linkActivated, model_, &settings::HotkeysModel::changeOnDesktop);
    addContent(globalNote_);

    connect(model_, &settings::HotkeysModel::changed, this, &HotkeysPage::refresh);
    // The first call fills in what the constructor left open: the check states, the empty notes
    // and which of the two switch rows is visible. It has to follow the creation of every widget
    // it touches.
    refresh();
}

// ---- Recorder cell ----

ShortcutCell::ShortcutCell(settings::HotkeysModel& model, const QString& name,
                           std::function<std::optional<Qt::Key>(quint32)> firstLayoutKey, QWidget* parent)
    : QWidget(parent), model_(model) {
    // The recorder with its clear button, and under them the note, when there is one.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 6, 0, 6);
    column->setSpacing(3);
    auto* controls = new QHBoxLayout;
    controls->setSpacing(6);
    note_ = textLabel(QString(), 11, UI::danger());
    note_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    recorder_ = new ShortcutRecorder(model_, name, std::move(firstLayoutKey));
    clear_ = new ui::GhostButton(QStringLiteral("✕"), UI::textDim());
    clear_->setToolTip(L(QStringLiteral("Убрать сочетание")));
    // A screen reader hears which row it clears, as the recorder beside it is named.
    clear_->setAccessibleName(L(QStringLiteral("Убрать сочетание: %@"), settings::hotkeyTitle(name)));
    clear_->setFixedSize(28, 28);
    // The recorders stay in one column whether or not a row has something to clear.
    QSizePolicy keep = clear_->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    clear_->setSizePolicy(keep);
    // name is captured by value because the reference is good only during construction. The cell
    // does not update itself here; the model's change brings the page's refresh.
    connect(clear_, &QAbstractButton::clicked, &model_, [this, name] { model_.clear(name); });
    desktop_ = textLabel(QString(), 11, UI::textDim());
    desktop_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    controls->addStretch(1);
    controls->addWidget(recorder_);
    controls->addWidget(clear_);
    column->addLayout(controls);
    column->addWidget(note_);
    column->addWidget(desktop_);
}

// The model's own note comes first; the "taken" text fills in only when there is none and the
// recorder is not waiting for a new combination.
void ShortcutCell::refresh() {
    const QString name = recorder_->name();
    QString note = model_.note(name);
    if (note.isEmpty() && !recorder_->listening() && model_.taken(name))
        note = L(QStringLiteral("Занято другой программой"));
    note_->setText(note);
    note_->setVisible(!note.isEmpty());
    // There is nothing to clear without a combination, and while listening the old one is about to
    // be replaced.
    clear_->setVisible(model_.keys(name).has_value() && !recorder_->listening());
    desktop_->setText(model_.desktopKeys(name));
    desktop_->setVisible(!desktop_->text().isEmpty());
}

QWidget* HotkeysPage::recorderCell(const QString& name, const HotkeysServices& services) {
    auto* cell = new ShortcutCell(*model_, name, services.firstLayoutKey);
    // Being in this list is what gets a cell refreshed and lets cell() find it by name.
    cells_ << cell;
    return cell;
}

// An unknown name gives null, and the accessors below pass that on, so their callers have to
// expect it.
ShortcutCell* HotkeysPage::cell(const QString& name) const {
    for (ShortcutCell* c : cells_)
        if (c->recorder()->name() == name) return c;
    return nullptr;
}

ShortcutRecorder* HotkeysPage::recorder(const QString& name) const {
    ShortcutCell* c = cell(name);
    return c ? c->recorder() : nullptr;
}

QAbstractButton* HotkeysPage::clearButton(const QString& name) const {
    ShortcutCell* c = cell(name);
    return c ? c->clearButton() : nullptr;
}

QLabel* HotkeysPage::noteLabel(const QString& name) const {
    ShortcutCell* c = cell(name);
    return c ? c->note() : nullptr;
}

QLabel* HotkeysPage::desktopKeysLabel(const QString& name) const {
    ShortcutCell* c = cell(name);
    return c ? c->desktopKeys() : nullptr;
}

void HotkeysPage::refresh() {
    const settings::HotkeysModel& m = *model_;
    for (ShortcutCell* c : std::as_const(cells_)) c->refresh();
    const bool on = m.fnHold();
    {
        // Without the blockers, copying the model's state into the switches would emit toggled and
        // call setFnHold from inside the model's own change.
        const QSignalBlocker a(fnHold_), b(holdKey_), c(offToggle_);
        fnHold_->setChecked(on);
        offToggle_->setChecked(on);
        holdKey_->setCurrentIndex(m.holdKeyIndex());
    }
    // Exactly one of the twin switch rows shows. Both switches were set above, so the one that
    // appears already has the right state.
    toggleRow_->setVisible(on);
    holdKeyRow_->setVisible(m.showsHoldKeyRow());
    toggleRowLast_->setVisible(!on);
    leftNote_->setVisible(m.showsLeftKeyNote());
    fnNote_->setVisible(m.showsFnNote());
    holdKeyNote_->setText(m.holdKeyNote());
    holdKeyNote_->setVisible(!holdKeyNote_->text().isEmpty());
    // The label renders rich text, so the note is escaped first ("A & B" becomes "A &amp; B") and
    // the link added afterwards, or its tag would show as plain text.
    QString note = m.globalNote().toHtmlEscaped();
    if (m.canChangeOnDesktop())
        note += QStringLiteral(" <a href=\"change\" style=\"color: %1; text-decoration: none;\">%2</a>")
                    .arg(ui::color(ui::themeOf(this).accent).name(), L(QStringLiteral("Открыть")).toHtmlEscaped());
    globalNote_->setText(note);
}

}  // namespace voxtell::pages
