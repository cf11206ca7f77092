/*
 * Builds the dictation settings page from cards and sections and keeps their controls in step with
 * the stored settings. A user's change travels from a control's signal to a model, or for the
 * voice commands straight to the bindings, and a changed signal then leads to a refresh that
 * writes the present values into the controls. Switches, pickers and the volume slider are
 * refreshed with their signals blocked, so showing a value is not taken for a new edit. The
 * constructors build the widgets first, connect them next and call refresh after that, because
 * refresh uses widgets that must already exist.
 */
#include "DictationPage.h"

#include "AIModule.h"
#include "PageParts.h"
#include "core/Localizer.h"
#include "ui/Controls.h"
#include "ui/Paint.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QAbstractItemView>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace voxtell::pages {
namespace {

// A slider holds whole numbers while the model takes the volume as a fraction, so the slider runs
// from 0 to this many steps. Position 250 is sent as 0.25, and a volume of 0.25 is shown at 250;
// both conversions must use the same constant.
constexpr int kVolumeSteps = 1000;

// A section of the page: its symbol and title side by side, with room above.
QWidget* sectionHeader(const QString& symbol, const QString& title) {
    auto* header = new QWidget;
    auto* row = rowIn(header, 8);
    row->setContentsMargins(0, 14, 0, 0);
    row->addWidget(symbolLabel(symbol, 14, UI::text()));
    row->addWidget(textLabel(title, 17, UI::text(), QFont::Bold));
    row->addStretch(1);
    return header;
}

// A picker with the items' titles, through L or as they are.
QComboBox* picker(std::span<const settings::PickerItem> items, bool translate, int width) {
    // An empty span gives a picker without entries, which is how the engine picker starts before
    // refresh fills it. Titles that are already names of languages are passed with translate off
    // and shown as they stand.
    auto* box = new FieldPicker;
    for (const settings::PickerItem& item : items) box->addItem(translate ? L(item.title) : item.title);
    fitComboBox(box, width);
    return box;
}

// Moves the picker to a row without telling its listeners. The choices are connected to activated,
// which Qt sends for the user's picks alone; the blocker also holds back currentIndexChanged.
void showIndex(QComboBox* box, int index) {
    const QSignalBlocker quiet(box);
    box->setCurrentIndex(index);
}

// Here the blocker is essential: toggled fires for setChecked in code as well as for a click, so
// without it every refresh that flips a switch would send the value back to the model as if the
// user had chosen it.
void showChecked(QAbstractButton* toggle, bool on) {
    const QSignalBlocker quiet(toggle);
    toggle->setChecked(on);
}

// A hairline under a row, indented on the leading side.
class RowDivider : public QWidget {
public:
    RowDivider() { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // The line starts 18 in, level with the text of a command row, whose side margin is also
        // 18, and runs to the right edge. In a block 500 wide it covers 482.
        p.fillRect(QRect(18, 0, width() - 18, 1), ui::color(UI::stroke()));
    }
};

// A label in the accent of the theme it is shown in.
class AccentLabel : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void showEvent(QShowEvent* event) override {
        // The accent is looked up at each show, not in the constructor, since the label is created
        // without a parent and has no place in the page yet.
        setTextColor(this, ui::themeOf(this).accent);
        QLabel::showEvent(event);
    }
};

}  // namespace

// ---- Microphone and sound ----

FieldPicker::FieldPicker(QWidget* parent) : QuietComboBox(parent) {
    setFont(ui::systemFont(12.5));
    // The drop-down list is a widget of its own that paintEvent below does not reach, so its
    // background and text colours are handed over through its palette.
    QPalette list = view()->palette();
    list.setColor(QPalette::Base, ui::color(UI::sidebar()));
    list.setColor(QPalette::Text, ui::color(UI::text()));
    view()->setPalette(list);
}

// The width is the base class's; the height alone is the field's own, so a font 15 high gives a
// field 25 high. minimumSizeHint returns the same size, which keeps a layout from squeezing the
// field below it.
QSize FieldPicker::sizeHint() const {
    // The text with 10 pt on each side, the arrow, a hairline border.
    return {QuietComboBox::sizeHint().width(), fontMetrics().height() + 10};
}

// Draws the whole closed field, with no call to the base class, so whatever the field should show
// has to be painted here. The opacity set at the start applies to everything after it and fades a
// disabled picker as one piece.
void FieldPicker::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(isEnabled() ? 1.0 : 0.5);
    p.setPen(QPen(ui::color(UI::stroke()), 1));
    p.setBrush(ui::color(UI::field()));
    // The half-pixel inset puts the 1-wide border on the middle of the edge pixels; on the bare
    // rectangle half of the line would fall outside the widget and be cut off.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
    // The right margin keeps the text clear of the chevron. In a field 200 wide the text has 164,
    // from 10 to 174, and the chevron spans 182 to 189. Longer text is elided to that width.
    const QRect text = rect().adjusted(10, 0, -26, 0);
    p.setPen(ui::color(UI::text()));
    p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
               fontMetrics().elidedText(currentText(), Qt::ElideRight, text.width()));
    // A small chevron pointing down.
    const QPointF c(width() - 14.5, height() / 2.0 + 1);
    QPainterPath chevron;
    chevron.moveTo(c + QPointF(-3.5, -2));
    chevron.lineTo(c + QPointF(0, 1.5));
    chevron.lineTo(c + QPointF(3.5, -2));
    p.setPen(QPen(ui::color(UI::textDim()), 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(chevron);
}

MicPicker::MicPicker(settings::SoundModel& model, QWidget* parent) : FieldPicker(parent), model_(model) {
    // The row of the box is not the model's item number once the divider is in, so itemOf converts
    // it: rows 0 and 1 stay, row 3 is item 2. The divider in row 2 cannot be picked.
    connect(this, &QComboBox::activated, &model_, [this](int row) { model_.pickMic(itemOf(row)); });
    connect(&model_, &settings::SoundModel::devicesChanged, this, &MicPicker::refresh);
    connect(&model_, &settings::SoundModel::changed, this, &MicPicker::refresh);
    refresh();
}

// The devices are asked for before the list opens, so that one plugged in since the last look can
// appear. A new list reaches the box through devicesChanged and refresh.
void MicPicker::showPopup() {
    model_.listDevices();
    FieldPicker::showPopup();
}

void MicPicker::refresh() {
    // Covers the whole refresh: clearing, filling and selecting would otherwise each report a
    // changed index.
    const QSignalBlocker quiet(this);
    const auto& items = model_.mics();
    QStringList titles;
    for (const settings::PickerItem& item : items) titles << item.title;
    // The entries are rebuilt when their titles differ from those shown last; a mere change of the
    // chosen microphone leaves them in place and moves the selection further down.
    if (titles != shown_) {
        clear();
        for (int i = 0; i < titles.size(); ++i) {
            // The divider goes in just before the third entry. Titles A, B, C, D become rows A, B,
            // divider, C, D, which is the layout that itemOf and the index below count on.
            if (i == 2) insertSeparator(2);
            addItem(titles[i]);
        }
        // With exactly two entries the loop ends before i reaches 2, so the divider is added here
        // and row 2 is the divider in this case too.
        if (titles.size() == 2) insertSeparator(2);
        shown_ = titles;
        // As wide as the longest name needs, up to the row's room; longer names are elided.
        fitComboBox(this, 280);
        setFixedWidth(std::min(width(), 420));
    }
    const int index = model_.micIndex();
    // The reverse of itemOf: items 0 and 1 keep their number and later ones move down past the
    // divider, so item 2 is row 3. A negative index means no entry matches and leaves the box
    // without a selection.
    setCurrentIndex(index < 0 ? -1 : index < 2 ? index : index + 1);
}

SoundSection::SoundSection(settings::Bindings& bindings, settings::SoundModel::Services services, QWidget* parent)
    : QWidget(parent), model_(new settings::SoundModel(bindings, std::move(services), this)) {
    // The model was created with this section as its parent, so it lives exactly as long as the
    // controls connected to it below.
    auto* column = columnIn(this, 14);
    column->addWidget(new ui::SectionLabel(L(QStringLiteral("Микрофон"))));
    auto* mic = new ui::Card(0);
    picker_ = new MicPicker(*model_);
    mic->addContent(new ui::SettingRow(
        L(QStringLiteral("Микрофон для записи")),
        L(QStringLiteral("Встроенный — запись стартует мгновенно, а музыка в AirPods не переходит в «телефонное» "
                         "качество")),
        false, picker_));
    boost_ = new ui::ThemedToggle;
    mic->addContent(new ui::SettingRow(L(QStringLiteral("Усиливать тихий микрофон")),
                                       L(QStringLiteral("Программно поднимает громкость записи в 2,5 раза")), false,
                                       boost_));
    trim_ = new ui::ThemedToggle;
    mic->addContent(new ui::SettingRow(L(QStringLiteral("Удалять тишину из записи")),
                                       L(QStringLiteral("Вырезает долгие паузы. Распознавание быстрее и точнее")), true,
                                       trim_));
    column->addWidget(mic);

    column->addWidget(new ui::SectionLabel(L(QStringLiteral("Звуковые эффекты"))));
    auto* cues = new ui::Card(0);
    sounds_ = new ui::ThemedToggle;
    cues->addContent(new ui::SettingRow(L(QStringLiteral("Звуки начала и конца записи")), {}, false, sounds_));
    // The slider and its two symbols share one holder, so that refresh can disable and fade them
    // together when the sounds are off.
    volumeControl_ = new QWidget;
    auto* volumeRow = rowIn(volumeControl_, 8);
    volume_ = new QSlider(Qt::Horizontal);
    volume_->setRange(0, kVolumeSteps);
    volume_->setFixedWidth(200);
    volume_->setAccessibleName(L(QStringLiteral("Громкость")));  // the row names its holder, not the slider
    volumeRow->addWidget(symbolLabel(QStringLiteral("speaker.fill"), 11, UI::textFaint()));
    volumeRow->addWidget(volume_);
    volumeRow->addWidget(symbolLabel(QStringLiteral("speaker.wave.3.fill"), 11, UI::textFaint()));
    // The holder takes ownership of the effect. refresh fetches it again with graphicsEffect() and
    // casts it without a check, so an effect of another type must not be put in its place.
    volumeControl_->setGraphicsEffect(new QGraphicsOpacityEffect(volumeControl_));
    cues->addContent(new ui::SettingRow(L(QStringLiteral("Громкость")), {}, true, volumeControl_));
    column->addWidget(cues);

    connect(boost_, &QAbstractButton::toggled, model_, &settings::SoundModel::setBoostMic);
    connect(trim_, &QAbstractButton::toggled, model_, &settings::SoundModel::setTrimSilence);
    connect(sounds_, &QAbstractButton::toggled, model_, &settings::SoundModel::setSoundsOn);
    // Runs for each step of a drag too, so it passes on the new volume and no more; the end of the
    // edit is reported separately below.
    connect(volume_, &QSlider::valueChanged, model_,
            [this](int value) { model_->editVolume(double(value) / kVolumeSteps); });
    // The cue plays once the slider is let go (a click on the groove moves it without a drag).
    connect(volume_, &QSlider::sliderReleased, model_, &settings::SoundModel::endVolumeEdit);
    // Handles steps made by key or by a click on the groove, which have no release to end them; a
    // drag is left to sliderReleased. Qt sends actionTriggered before the slider's value is
    // updated, so the call is queued: run directly, endVolumeEdit would come before editVolume had
    // passed on the new value.
    connect(volume_, &QSlider::actionTriggered, model_, [this](int action) {
        if (action != QAbstractSlider::SliderMove && !volume_->isSliderDown())
            QMetaObject::invokeMethod(model_, &settings::SoundModel::endVolumeEdit, Qt::QueuedConnection);
    });
    connect(model_, &settings::SoundModel::changed, this, &SoundSection::refresh);
    refresh();
    // Asked for last, when the picker and this section are already listening for the answer.
    model_->listDevices();
}

// Shows the model's present state in the controls. It runs once from the constructor and then
// after each changed signal, including those that the section's own edits cause.
void SoundSection::refresh() {
    const settings::SoundModel& m = *model_;
    showChecked(boost_, m.boostMic());
    showChecked(trim_, m.trimSilence());
    showChecked(sounds_, m.soundsOn());
    volumeControl_->setEnabled(m.soundsOn());
    static_cast<QGraphicsOpacityEffect*>(volumeControl_->graphicsEffect())->setOpacity(m.soundsOn() ? 1.0 : 0.4);
    // While the user holds the handle the slider is left alone, so that a change reported back
    // during the drag cannot pull it away from the pointer.
    if (!volume_->isSliderDown()) {
        const QSignalBlocker quiet(volume_);
        // Rounded, not cut off: a product that comes out just under 290 through floating-point
        // error must return to step 290, or the slider would slip by one.
        volume_->setValue(int(std::lround(m.volume() * kVolumeSteps)));
    }
}

// ---- Voice commands ----

CommandsSection::CommandsSection(settings::Bindings& bindings, QWidget* parent) : QWidget(parent), bindings_(bindings) {
    auto* column = columnIn(this, 14);
    auto* card = new ui::Card(0);
    // The order of these rows is also the order of toggles_, and refresh pairs the two by index. A
    // row skipped in this loop would shift the switches after it onto the wrong keys.
    const auto rows = settings::commandRows();
    for (size_t i = 0; i < rows.size(); ++i) {
        const settings::CommandRow& r = rows[i];
        const bool last = i + 1 == rows.size();
        auto* block = new QWidget;
        auto* blockColumn = columnIn(block, 0);
        auto* line = new QWidget;
        auto* lineLayout = rowIn(line, 12);
        lineLayout->setContentsMargins(18, 14, 18, 14);
        auto* texts = new QWidget;
        auto* textColumn = columnIn(texts, 4);
        textColumn->addWidget(textLabel(L(QString::fromUtf8(r.title)), 13, UI::text(), QFont::DemiBold));
        QLabel* say = textLabel(L(QString::fromUtf8(r.say)), 12, UI::textDim());
        QLabel* does = textLabel(L(QString::fromUtf8(r.does)), 12, UI::textFaint());
        say->setWordWrap(true);
        does->setWordWrap(true);
        textColumn->addWidget(say);
        textColumn->addWidget(does);
        lineLayout->addWidget(texts, 1);
        auto* toggle = new ui::ThemedToggle;
        // The title beside the switch is a separate label, so the switch is given the same words
        // as its name for screen readers.
        toggle->setAccessibleName(L(QString::fromUtf8(r.title)));
        lineLayout->addWidget(toggle, 0, Qt::AlignTop);
        blockColumn->addWidget(line);
        if (!last) {
            auto* divider = new RowDivider;
            blockColumn->addWidget(divider);
            // The list keeps the block that holds the divider, not the divider itself.
            dividers_ << block;
        }
        card->addContent(block);
        // Made into a string of its own and captured by value, since the handler runs long after
        // the loop and its row reference are gone.
        const QString key = QString::fromLatin1(r.key);
        connect(toggle, &QAbstractButton::toggled, &bindings_, [this, key](bool on) { bindings_.set(key, on); });
        toggles_ << toggle;
    }
    column->addWidget(card);
    column->addWidget(new ui::Footnote(L(QStringLiteral(
        "Команды понимаются на русском, английском, испанском, немецком, французском, португальском, японском и "
        "китайском."))));
    // The bindings report changes of other settings too, so the key is compared with those of the
    // commands first. One match is enough, as refresh updates all the switches at once.
    connect(&bindings_, &settings::Bindings::changed, this, [this](const QString& key) {
        for (const settings::CommandRow& r : settings::commandRows())
            if (key == QLatin1String(r.key)) return refresh();
    });
    refresh();
}

// Reads each command with true as the fallback, so one that has never been set is shown as on.
void CommandsSection::refresh() {
    const auto rows = settings::commandRows();
    for (size_t i = 0; i < rows.size(); ++i)
        showChecked(toggles_[qsizetype(i)], bindings_.boolValue(QString::fromLatin1(rows[i].key), true));
}

// ---- Accuracy ----

AccuracySection::AccuracySection(settings::Bindings& bindings, settings::AccuracyModel::Services services,
                                 QWidget* parent)
    : QWidget(parent), model_(new settings::AccuracyModel(bindings, std::move(services), this)) {
    auto* column = columnIn(this, 14);
    auto* card = new ui::Card(0);
    dictionary_ = new ui::ThemedToggle;
    card->addContent(new ui::SettingRow(
        L(QStringLiteral("Подсказывать слова из словаря")),
        L(QStringLiteral("Слова из колонки «На что» словаря передаются модели заранее — она сразу пишет их правильно")),
        false, dictionary_));
    screen_ = new ui::ThemedToggle;
    card->addContent(new ui::SettingRow(
        L(QStringLiteral("Учитывать текст на экране")),
        L(QStringLiteral("В начале записи Voxtell читает текст активного окна и выбирает из него имена, термины и "
                         "слова на латинице")),
        true, screen_));
    column->addWidget(card);

    // Screen text asked for without the access it needs: say so, and offer the settings.
    permission_ = new QWidget;
    auto* permissionRow = rowIn(permission_, 10);
    auto* note = new ui::Footnote(
        L(QStringLiteral("Нужен доступ к тексту окон — тот же, что и для вставки текста: включите специальные "
                         "возможности в настройках системы.")));
    permissionRow->addWidget(note, 1);
    open_ = new ui::GhostButton(L(QStringLiteral("Открыть настройки")), UI::text());
    permissionRow->addWidget(open_, 0, Qt::AlignVCenter);
    column->addWidget(permission_);

    column->addWidget(new ui::SectionLabel(L(QStringLiteral("Как это работает"))));
    auto* example = new ui::Card(18);
    auto* exampleBody = new QWidget;
    auto* exampleColumn = columnIn(exampleBody, 6);
    // Lays out one line of the example. The common minimum width of 96 lets the texts of both
    // lines start at the same place, and the baseline alignment makes up for the smaller font of
    // the label.
    const auto exampleLine = [](QLabel* label, QLabel* text) {
        auto* line = new QWidget;
        auto* row = rowIn(line, 8);
        label->setMinimumWidth(96);
        text->setWordWrap(true);
        row->addWidget(label, 0, Qt::AlignBaseline);
        row->addWidget(text, 1, Qt::AlignBaseline);
        return line;
    };
    exampleColumn->addWidget(exampleLine(
        textLabel(L(QStringLiteral("Без")), 11, UI::textFaint(), QFont::DemiBold),
        textLabel(L(QStringLiteral("накладываю лут от слог три и экспортирую для ютуба")), 13, UI::textDim())));
    // Built by hand rather than with textLabel, because its colour is the theme's accent and is
    // known only when the label is shown.
    auto* withHint = new AccentLabel(L(QStringLiteral("С подсказкой")));
    withHint->setFont(ui::systemFont(11, QFont::DemiBold));
    exampleColumn->addWidget(
        exampleLine(withHint, textLabel(L(QStringLiteral("накладываю LUT от S-Log3 и экспортирую для YouTube")), 13,
                                        UI::text(), QFont::Medium)));
    QLabel* caption = textLabel(
        L(QStringLiteral("Пример из настоящей проверки: те же слова, распознанные без подсказки и с подсказкой.")), 11,
        UI::textFaint());
    caption->setWordWrap(true);
    exampleColumn->addWidget(caption);
    example->addContent(exampleBody);
    // Lets the body grow to the card's width, which gives the wrapped texts the full line to flow
    // in.
    exampleBody->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    column->addWidget(example);
    // Left empty here; refresh sets the words from the model, so the note can change along with
    // the switches.
    privacy_ = new ui::Footnote(QString());
    column->addWidget(privacy_);

    connect(dictionary_, &QAbstractButton::toggled, model_, &settings::AccuracyModel::setDictionaryHint);
    connect(screen_, &QAbstractButton::toggled, model_, &settings::AccuracyModel::setScreenContext);
    connect(open_, &QPushButton::clicked, model_, &settings::AccuracyModel::openAccessibilitySettings);
    connect(model_, &settings::AccuracyModel::changed, this, &AccuracySection::refresh);
    refresh();
}

void AccuracySection::refresh() {
    const settings::AccuracyModel& m = *model_;
    showChecked(dictionary_, m.dictionaryHint());
    showChecked(screen_, m.screenContext());
    // The note is already in the column's layout at this point, which matters because showing a
    // widget without a parent would open it as a window. Hidden, it takes up no room.
    permission_->setVisible(m.showsPermissionNote());
    privacy_->setText(m.privacyNote());
}

// ---- The page ----

DictationSettingsPage::DictationSettingsPage(settings::Bindings& bindings, const DictationServices& services,
                                             QWidget* parent)
    : Page(true, parent) {
    settings::DictationModel::Services pageServices = services.page;
    // A readiness check supplied by the caller wins; otherwise the AI module is asked. The lambda
    // copies the module's pointer and not the services, which are a reference that may end with
    // this constructor, so the module has to outlive the model.
    if (!pageServices.aiReady && services.ai) pageServices.aiReady = [ai = services.ai] { return ai->ready(); };
    // Created before the cards, since the hint of the translation row is read from it while they
    // are built.
    model_ = new settings::DictationModel(bindings, std::move(pageServices), this);
    addContent(new ui::PageTitle(L(QStringLiteral("Диктовка")),
                                 L(QStringLiteral("Как Voxtell слушает, понимает и вставляет текст."))));

    // Language and translation.
    addContent(sectionHeader(QStringLiteral("globe"), L(QStringLiteral("Язык и перевод"))));
    auto* languages = new ui::Card(0);
    language_ = picker(settings::DictationModel::languageItems(), false, 200);
    languages->addContent(new ui::SettingRow(L(QStringLiteral("Язык речи")), {}, false, language_));
    target_ = picker(settings::DictationModel::targetItems(), false, 200);
    languages->addContent(
        new ui::SettingRow(L(QStringLiteral("Переводить на")), model_->translateHint(), false, target_));
    always_ = new ui::ThemedToggle;
    languages->addContent(new ui::SettingRow(L(QStringLiteral("Переводить всегда")),
                                             L(QStringLiteral("Иначе — только по отдельному сочетанию клавиш")), false,
                                             always_));
    // Starts empty because its entries come from the model's present state and may change; refresh
    // fills it.
    engine_ = picker({}, true, 230);
    languages->addContent(new ui::SettingRow(L(QStringLiteral("Кто переводит")), {}, true, engine_));
    addContent(languages);
    // Both the function and the widget it returns may be missing. aiHint_ then stays null, and
    // refresh checks for that before it shows or hides the prompt.
    if (services.aiHint) aiHint_ = services.aiHint();
    if (aiHint_) addContent(aiHint_);

    // Microphone and sound, then the volume and media while recording.
    addContent(sectionHeader(QStringLiteral("mic"), L(QStringLiteral("Микрофон и звук"))));
    sound_ = new SoundSection(bindings, services.sound);
    addContent(sound_);
    auto* recording = new ui::Card(0);
    duck_ = picker(settings::DictationModel::duckItems(), true, 160);
    recording->addContent(new ui::SettingRow(
        L(QStringLiteral("Приглушать звук компьютера во время записи")),
        L(QStringLiteral("Музыка и видео не мешают и не попадают в запись. После записи громкость возвращается")),
        false, duck_));
    pause_ = new ui::ThemedToggle;
    recording->addContent(new ui::SettingRow(
        L(QStringLiteral("Ставить музыку на паузу")),
        L(QStringLiteral("Музыка и Spotify замирают на время диктовки и продолжают с того же места")), true, pause_));
    addContent(recording);

    addContent(sectionHeader(QStringLiteral("text.bubble"), L(QStringLiteral("Голосовые команды"))));
    commands_ = new CommandsSection(bindings);
    addContent(commands_);

    addContent(sectionHeader(QStringLiteral("textformat"), L(QStringLiteral("Стиль текста"))));
    // A function that returns null is treated like no function at all.
    if (QWidget* textStyle = services.textStyle ? services.textStyle() : nullptr) addContent(textStyle);

    addContent(sectionHeader(QStringLiteral("scope"), L(QStringLiteral("Точность"))));
    accuracy_ = new AccuracySection(bindings, services.accuracy);
    addContent(accuracy_);
    // The watch is tied to the accuracy section, which also owns the model captured here, so the
    // pointer holds for as long as the watch does.
    if (services.watchPermission)
        services.watchPermission(accuracy_, [model = &accuracy_->model()] { model->permissionChanged(); });

    addContent(sectionHeader(QStringLiteral("note.text"), L(QStringLiteral("Заметки"))));
    auto* notes = new ui::Card(0);
    notes_ = new ui::ThemedToggle;
    notes->addContent(new ui::SettingRow(L(QStringLiteral("Сохранять в Заметки, если курсор не в текстовом поле")), {},
                                         true, notes_));
    addContent(notes);

    // These pickers have no divider, so the row that activated delivers is the item's index and
    // goes to the model unconverted.
    connect(language_, &QComboBox::activated, model_, &settings::DictationModel::pickLanguage);
    connect(target_, &QComboBox::activated, model_, &settings::DictationModel::pickTarget);
    connect(engine_, &QComboBox::activated, model_, &settings::DictationModel::pickEngine);
    connect(duck_, &QComboBox::activated, model_, &settings::DictationModel::pickDuck);
    connect(always_, &QAbstractButton::toggled, model_, &settings::DictationModel::setTranslateAlways);
    connect(pause_, &QAbstractButton::toggled, model_, &settings::DictationModel::setPauseMedia);
    connect(notes_, &QAbstractButton::toggled, model_, &settings::DictationModel::setNotesWhenNoField);
    // The module's readiness can change without any setting being touched, so it needs its own
    // path into the model.
    if (services.ai) connect(services.ai, &AIModule::changed, model_, &settings::DictationModel::aiChanged);
    connect(model_, &settings::DictationModel::changed, this, &DictationSettingsPage::refresh);
    refresh();
}

void DictationSettingsPage::refresh() {
    const settings::DictationModel& m = *model_;
    showIndex(language_, m.languageIndex());
    showIndex(target_, m.targetIndex());
    const auto engines = m.engineItems();
    // The number of entries decides whether the list is refilled: the first refresh finds 0 and
    // fills it, and later ones with an equal count keep the entries as they are.
    if (engine_->count() != int(engines.size())) {
        const QSignalBlocker quiet(engine_);
        engine_->clear();
        for (const settings::PickerItem& item : engines) engine_->addItem(L(item.title));
        fitComboBox(engine_, 230);
    }
    // Has to follow the refill, since clear() drops the selection and the first entry added to an
    // empty box becomes the current one.
    showIndex(engine_, m.engineIndex());
    showIndex(duck_, m.duckIndex());
    showChecked(always_, m.translateAlways());
    showChecked(pause_, m.pauseMedia());
    showChecked(notes_, m.notesWhenNoField());
    if (aiHint_) aiHint_->setVisible(m.showsAIHint());
}

}  // namespace voxtell::pages
