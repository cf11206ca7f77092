/*
 * Builds the cloud service settings once, then keeps the widgets in step with a
 * `CloudAIPageModel`. User actions go by signal straight to the model's setters and slots; the
 * model answers with `changed`, and `refresh()` copies its state back into the widgets. The blocks
 * for a saved key and for entering one both exist from the start, and `refresh()` decides which is
 * shown. Because `toggled` also fires on changes made by code, `refresh()` blocks the switches'
 * signals while it writes to them.
 */
#include "CloudAIPage.h"

#include "PageParts.h"
#include "core/Localizer.h"
#include "ui/Controls.h"
#include "ui/Paint.h"

#include <QComboBox>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>

namespace voxtell::pages {

namespace {

using Provider = CloudAI::Provider;

// Texts are kept as UTF-8 source strings and go through `translated()` when the page builds its
// rows.
struct TaskRow {
    AITask task;
    const char* title;
    const char* hint;
};

// clang-format off
const TaskRow kTaskRows[] = {
    {AITask::prompts, "Промты для картинок, видео и ИИ-чатов",
     "Подробные промты по правилам Kling, Nano Banana, GPT Image, раскадровки и листы персонажа"},
    {AITask::modes, "Остальные режимы и правка голосом",
     "Сообщение, письмо, список задач и «переделай» по выделенному тексту"},
    {AITask::summaries, "Выжимки встреч и видео", "Текст встречи или видео целиком уходит в облако"},
    {AITask::translation, "Перевод", "Голосовые команды «переведи на…» и перевод расшифровок"},
};
// clang-format on

QString translated(const char* text) { return L(QString::fromUtf8(text)); }

// Lays the views out left to right, with an elastic gap after the view at index `stretchAfter`.
// The default -1 matches no index, so it adds no gap. For the service row, {label, switch} with 0,
// the gap falls between the two and pushes the switch to the right edge.
QWidget* cloudRow(std::initializer_list<QWidget*> views, int spacing, int stretchAfter = -1) {
    auto* w = new QWidget;
    auto* layout = new QHBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    int i = 0;
    for (QWidget* v : views) {
        layout->addWidget(v, 0, Qt::AlignVCenter);
        if (i++ == stretchAfter) layout->addStretch(1);
    }
    // An index past the last view was not met in the loop, where `i` has ended as the number of
    // views, so the gap goes at the end: two views and `stretchAfter` 2 give a left-aligned row.
    if (stretchAfter >= i) layout->addStretch(1);
    return w;
}

// The layout must stay a QVBoxLayout, since the constructor casts it back to that type. The widget
// has no parent until a layout it is added to takes it over.
QWidget* vstack(int spacing) {
    auto* w = new QWidget;
    auto* layout = new QVBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return w;
}

// The Minimum vertical policy makes the label's size hint its lower bound, so a layout short of
// room does not squeeze wrapped text.
void wrap(QLabel* label) {
    label->setWordWrap(true);
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
}

}  // namespace

// The model is a child of the page and is made before the widgets, because the connections below
// name it as the receiver. Labels whose text depends on state start empty and are filled by
// `refresh()` at the end.
CloudAIPage::CloudAIPage(Preferences& prefs, CloudAI& cloud, OpenURL openURL, QWidget* parent)
    : Page(true, parent),
      model_(new CloudAIPageModel(prefs, cloud, std::chrono::steady_clock::now, this)),
      openURL_(std::move(openURL)) {
    addContent(new ui::PageTitle(
        L(QStringLiteral("Облачный ИИ")),
        L(QStringLiteral("Подключите свой ключ Claude, ChatGPT или Gemini: промты станут подробнее и точнее, особенно "
                         "для видео и раскадровок."))));

    // The service card.
    auto* card = new ui::Card(18);
    QWidget* stack = vstack(12);
    auto* stackLayout = static_cast<QVBoxLayout*>(stack->layout());

    service_ = new ui::ThemedToggle;
    stackLayout->addWidget(
        cloudRow({textLabel(L(QStringLiteral("Сервис")), 14, UI::text(), QFont::DemiBold), service_}, 8, 0));
    // `toggled` reports changes made by code too, which is why `refresh()` blocks this switch
    // before it sets it.
    connect(service_, &QAbstractButton::toggled, model_, &CloudAIPageModel::setEnabled);

    // Segments stand in the order of `CloudAI::providers()`, and the `picked` handler turns an
    // index back into a provider through the same list.
    QStringList titles;
    for (const CloudAI::ProviderInfo& p : CloudAI::providers()) titles << p.title;  // shown as they stand
    providers_ = new SegmentedPicker(titles);
    stackLayout->addWidget(providers_);
    connect(providers_, &SegmentedPicker::picked, model_,
            [this](int index) { model_->setProvider(CloudAI::providers().at(index).provider); });

    // With a key: the key row, the model row and the test answer.
    keyed_ = vstack(12);
    {
        auto* keyRow = new QWidget;
        auto* keyLayout = new QHBoxLayout(keyRow);
        keyLayout->setContentsMargins(0, 0, 0, 0);
        keyLayout->setSpacing(6);
        keyLayout->addWidget(symbolLabel(QStringLiteral("key.fill"), 12.5, UI::success()));
        keyLayout->addWidget(
            textLabel(L(QStringLiteral("Ключ сохранён в связке ключей")), 12.5, UI::success(), QFont::Medium));
        keyLayout->addStretch(1);
        deleteButton_ = new ui::GhostButton(L(QStringLiteral("Удалить ключ")), UI::danger());
        keyLayout->addWidget(deleteButton_);
        connect(deleteButton_, &QPushButton::clicked, model_, &CloudAIPageModel::deleteKey);

        modelPicker_ = new QComboBox;
        modelPicker_->setMaximumWidth(340);
        modelPicker_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        styleComboBox(modelPicker_);
        // `activated` is emitted only for the user's own choice, so refilling the list does not
        // write a model to the settings. The id travels as item data, because the visible title is
        // not what the model stores.
        connect(modelPicker_, &QComboBox::activated, model_,
                [this](int index) { model_->setModel(modelPicker_->itemData(index).toString()); });
        testButton_ = new ui::GhostButton(L(QStringLiteral("Проверить")), UI::text());
        connect(testButton_, &QPushButton::clicked, model_, &CloudAIPageModel::test);
        // The gap follows index 1, the picker, so the test button sits at the right edge.
        QWidget* modelRow =
            cloudRow({textLabel(L(QStringLiteral("Модель")), 12.5, UI::textDim()), modelPicker_, testButton_}, 10, 1);

        testOut_ = textLabel(QString(), 11.5, UI::textDim());
        wrap(testOut_);
        keyed_->layout()->addWidget(keyRow);
        keyed_->layout()->addWidget(modelRow);
        keyed_->layout()->addWidget(testOut_);
    }
    stackLayout->addWidget(keyed_);

    // Without a key: the key field and where to get one.
    entry_ = vstack(8);
    {
        keyField_ = new QLineEdit;
        keyField_->setEchoMode(QLineEdit::Password);
        keyField_->setFrame(false);
        keyField_->setFont(ui::systemFont(13));
        keyField_->setTextMargins(8, 8, 8, 8);
        // HexArgb keeps the alpha of the theme colours, which the plain name would drop.
        keyField_->setStyleSheet(
            QStringLiteral("QLineEdit { background: %1; border-radius: 8px; color: %2; }")
                .arg(ui::color(UI::field()).name(QColor::HexArgb), ui::color(UI::text()).name(QColor::HexArgb)));
        // `textEdited` fires for typing but not for `setText()`, so `refresh()` can write the
        // field without calling `setKey` again.
        connect(keyField_, &QLineEdit::textEdited, model_, &CloudAIPageModel::setKey);
        checkButton_ = new ui::AccentButton(L(QStringLiteral("Проверить и сохранить")));
        connect(checkButton_, &QPushButton::clicked, model_, &CloudAIPageModel::check);
        auto* entryRow = new QWidget;
        auto* entryLayout = new QHBoxLayout(entryRow);
        entryLayout->setContentsMargins(0, 0, 0, 0);
        entryLayout->setSpacing(10);
        entryLayout->addWidget(keyField_, 1);
        entryLayout->addWidget(checkButton_);

        consoleLink_ = new QLabel;
        consoleLink_->setFont(ui::systemFont(11.5));
        consoleLink_->setTextFormat(Qt::RichText);
        consoleLink_->setCursor(Qt::PointingHandCursor);
        // The label does not open links itself; the address goes to the callback given to the
        // constructor, and without one a click does nothing.
        connect(consoleLink_, &QLabel::linkActivated, this, [this](const QString& link) {
            if (openURL_) openURL_(QUrl(link));
        });
        entry_->layout()->addWidget(entryRow);
        entry_->layout()->addWidget(consoleLink_);
    }
    stackLayout->addWidget(entry_);

    status_ = textLabel(QString(), 11.5, UI::success());
    wrap(status_);
    stackLayout->addWidget(status_);
    card->addContent(stack);
    addContent(card);

    // What goes through the cloud.
    addContent(new ui::SectionLabel(L(QStringLiteral("Что делать через облако"))));
    auto* tasks = new ui::Card(0);
    for (const TaskRow& r : kTaskRows) {
        auto* toggle = new ui::ThemedToggle;
        taskSwitches_.insert(r.task, toggle);
        const AITask task = r.task;
        // The handler holds its own copy of the task, so one lambda serves every row.
        connect(toggle, &QAbstractButton::toggled, model_, [this, task](bool on) { model_->setTask(task, on); });
        tasks->addContent(
            new ui::SettingRow(translated(r.title), translated(r.hint), r.task == AITask::translation, toggle));
    }
    tasksCard_ = tasks;
    // The card owns the effect. `refresh()` casts it back to QGraphicsOpacityEffect and uses it
    // unchecked, so it has to be set before the first refresh and not be replaced by another kind.
    tasksCard_->setGraphicsEffect(new QGraphicsOpacityEffect(tasksCard_));
    addContent(tasks);

    addContent(new ui::Footnote(L(QStringLiteral(
        "Текст уходит в выбранный сервис, оплата — по вашему ключу: обычно это доли цента за промт. Остальное, "
        "включая распознавание речи, остаётся на компьютере. Если интернета нет или сервис ответил ошибкой, Voxtell "
        "сделает то же локальной моделью, если она скачана."))));

    // Comes last because `refresh()` touches nearly all the widgets made above; the direct call
    // shows the initial state without waiting for a change.
    connect(model_, &CloudAIPageModel::changed, this, &CloudAIPage::refresh);
    refresh();
}

// Rewrites the page from the model as a whole, whatever part of it changed, so it must be harmless
// to run again with the same state.
void CloudAIPage::refresh() {
    const CloudAIPageModel& m = *model_;
    const Provider provider = m.provider();
    const bool hasKey = m.hasKey();

    // Lives to the end of the function, so setting the switch here does not call `setEnabled` on
    // the model.
    const QSignalBlocker quietService(service_);
    service_->setChecked(m.enabled());
    service_->setVisible(m.keysKnown() && hasKey);
    // The enum value serves as the segment index, so the list in `CloudAI::providers()` has to
    // follow the enum's order.
    providers_->setCurrent(int(provider));

    // Until the model knows whether keys are stored, both blocks stay hidden; after that exactly
    // one of them is visible.
    keyed_->setVisible(m.keysKnown() && hasKey);
    entry_->setVisible(m.keysKnown() && !hasKey);

    // The model picker: the provider's models, and the stored id when it is none of them.
    {
        const QSignalBlocker quiet(modelPicker_);
        const auto choices = m.modelChoices();
        // The list is rebuilt only when the count, an id or a title differs. With 3 items against
        // 4 choices `same` starts false, the loop is skipped and the list is refilled.
        bool same = modelPicker_->count() == choices.size();
        for (int i = 0; same && i < choices.size(); ++i)
            same =
                modelPicker_->itemData(i).toString() == choices[i].id && modelPicker_->itemText(i) == choices[i].title;
        if (!same) {
            modelPicker_->clear();
            for (const auto& c : choices) modelPicker_->addItem(c.title, c.id);
        }
        // `findData` gives -1 when no item carries the id, which leaves the picker without a
        // selection.
        modelPicker_->setCurrentIndex(modelPicker_->findData(m.model()));
    }
    testButton_->setText(m.testing() ? L(QStringLiteral("Проверяю…")) : L(QStringLiteral("Проверить")));
    testButton_->setEnabled(!m.testing());
    testOut_->setVisible(m.testOut().has_value());
    testOut_->setText(m.testOut().value_or(QString()));

    // Writing an equal text would still move the cursor to the end, so the field is left alone
    // while it agrees with the model.
    if (keyField_->text() != m.key()) keyField_->setText(m.key());
    keyField_->setPlaceholderText(L(QStringLiteral("Вставьте ключ API (%@)"), CloudAIPageModel::keyForm(provider)));
    checkButton_->setText(m.checking() ? L(QStringLiteral("Проверяю…")) : L(QStringLiteral("Проверить и сохранить")));
    checkButton_->setEnabled(m.canCheck());
    const QString console = CloudAI::info(provider).consoleURL;
    // Both the address and the caption are escaped as they go into HTML. The three values are
    // filled by one `arg()` call, so a percent sequence inside the address is not taken for a
    // placeholder.
    consoleLink_->setText(
        QStringLiteral("<a href=\"%1\" style=\"color: %2; text-decoration: none;\">%3</a>")
            .arg(console.toHtmlEscaped(), ui::color(ui::themeOf(this).accent).name(),
                 L(QStringLiteral("Где взять ключ: %@"), CloudAIPageModel::consoleHost(provider)).toHtmlEscaped()));

    status_->setVisible(m.status().has_value());
    status_->setText(m.status().value_or(QString()));
    setTextColor(status_, m.statusOK() ? UI::success() : UI::danger());

    // Blocked one by one, so showing the stored choices does not send them back through `setTask`.
    for (auto it = taskSwitches_.cbegin(); it != taskSwitches_.cend(); ++it) {
        const QSignalBlocker quiet(it.value());
        it.value()->setChecked(m.taskOn(it.key()));
    }
    // Disabling the card disables the switches inside it but leaves their checked states, so the
    // choices stay readable at half opacity while the service is off.
    tasksCard_->setEnabled(m.enabled());
    static_cast<QGraphicsOpacityEffect*>(tasksCard_->graphicsEffect())->setOpacity(m.enabled() ? 1.0 : 0.5);
}

}  // namespace voxtell::pages
