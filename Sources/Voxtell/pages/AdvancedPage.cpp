/*
 * Builds the settings cards for start-up, the data folder, diagnostics and history retention, and
 * ties their controls to two models. A user's change goes from the widget's signal to the model's
 * setter; the model's changed signal runs refresh(), which copies the state back with widget
 * signals blocked, so the two do not chase each other. The page and its DiagnosticsSection share
 * one AdvancedModel, while the report form has a DiagnosticsModel that the section adopts. Both
 * constructors end with refresh() to show the stored state from the start.
 */
#include "AdvancedPage.h"

#include "PageParts.h"
#include "core/Localizer.h"
#include "ui/Controls.h"
#include "ui/Paint.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace voxtell::pages {

DiagnosticsSection::DiagnosticsSection(settings::AdvancedModel& advanced, settings::DiagnosticsModel* model,
                                       QWidget* parent)
    : QWidget(parent), advanced_(advanced), model_(model) {
    // The section takes over the report model, which arrives without a parent, so the two are
    // destroyed together. advanced_ stays the caller's and must outlive the section's use of it.
    model_->setParent(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* card = new ui::Card(0);
    debug_ = new ui::ThemedToggle;
    card->addContent(new ui::SettingRow(
        L(QStringLiteral("Расширенная диагностика")),
        L(QStringLiteral("Журнал сохраняет фрагменты распознанного текста и последние записи — чтобы точнее "
                         "разобраться в ошибке. Включайте, только когда ищете проблему")),
        false, debug_));

    auto* form = new QWidget;
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(18, 14, 18, 14);
    column->setSpacing(10);
    column->addWidget(textLabel(L(QStringLiteral("Сообщить о проблеме")), 13, UI::text(), QFont::DemiBold));
    note_ = new QPlainTextEdit;
    note_->setPlaceholderText(
        L(QStringLiteral("Что случилось и примерно когда (например, «в 15:30 не вставился текст»)")));
    // The heights follow the font, since fixed ones would cut the lines at larger sizes: with a
    // line spacing of 16 the field may range from 52 (two lines) to 100 (five), the 20 leaving
    // room for margins and padding.
    const int line = note_->fontMetrics().lineSpacing();
    note_->setMinimumHeight(2 * line + 20);
    note_->setMaximumHeight(5 * line + 20);
    // HexArgb keeps the field colour's alpha in the style sheet; name() without it gives #rrggbb
    // and would paint a translucent colour solid.
    note_->setStyleSheet(QStringLiteral("QPlainTextEdit { border: none; border-radius: 8px; padding: 4px; "
                                        "background: %1; color: %2; }")
                             .arg(ui::color(UI::field()).name(QColor::HexArgb), ui::color(UI::text()).name()));
    QPalette notePalette = note_->palette();
    notePalette.setColor(QPalette::PlaceholderText, ui::color(UI::textFaint()));
    note_->setPalette(notePalette);
    column->addWidget(note_);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    send_ = new ui::AccentButton(L(QStringLiteral("Отправить отчёт")));
    copy_ = new ui::GhostButton(L(QStringLiteral("Скопировать журнал")), UI::text());
    buttons->addWidget(send_);
    buttons->addWidget(copy_);
    buttons->addStretch(1);
    column->addLayout(buttons);
    saved_ = textLabel(QString(), 11.5, UI::textDim());
    saved_->setWordWrap(true);
    saved_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(saved_);
    auto* footer =
        textLabel(L(QStringLiteral("В отчёт входят версия, модель компьютера, настройки и технический журнал. "
                                   "Ваши тексты — только если включена расширенная диагностика.")),
                  11, UI::textFaint());
    footer->setWordWrap(true);
    column->addWidget(footer);
    card->addContent(form);
    layout->addWidget(card);

    connect(debug_, &QAbstractButton::toggled, &advanced_, &settings::AdvancedModel::setDebugLogging);
    connect(note_, &QPlainTextEdit::textChanged, this, [this] { model_->setNote(note_->toPlainText()); });
    connect(send_, &QPushButton::clicked, model_, &settings::DiagnosticsModel::send);
    connect(copy_, &QPushButton::clicked, model_, &settings::DiagnosticsModel::copy);
    connect(model_, &settings::DiagnosticsModel::changed, this, &DiagnosticsSection::refresh);
    connect(&advanced_, &settings::AdvancedModel::changed, this, &DiagnosticsSection::refresh);
    refresh();
}

void DiagnosticsSection::refresh() {
    {
        // setChecked() emits toggled, which would call setDebugLogging() with the value just read
        // from the model. The inner braces end the blocking before the rest of the refresh.
        const QSignalBlocker quiet(debug_);
        debug_->setChecked(advanced_.debugLogging());
    }
    // setPlainText() puts the cursor back at the start and drops the undo history, so the field is
    // rewritten only when the model's note differs. An edit the model stored as typed compares
    // equal and leaves the cursor alone.
    if (note_->toPlainText() != model_->note()) {
        const QSignalBlocker quiet(note_);
        note_->setPlainText(model_->note());
    }
    send_->setEnabled(!model_->busy());
    copy_->setEnabled(!model_->busy());
    copy_->setText(model_->copied() ? L(QStringLiteral("Скопировано")) : L(QStringLiteral("Скопировать журнал")));
    saved_->setText(model_->savedLine());
    // An empty line is hidden, not merely blank, so that it takes no room in the layout.
    saved_->setVisible(!model_->savedLine().isEmpty());
}

AdvancedPage::AdvancedPage(SettingsServices& services, Clipboard& clipboard, std::function<void()> back,
                           QWidget* parent)
    : Page(true, parent),
      model_(new settings::AdvancedModel(services.bindings, services.library, services.confirm, services.clock, this)) {
    back_ = new BackRow(std::move(back));
    addContent(back_);
    addContent(new ui::PageTitle(L(QStringLiteral("Расширенные"))));

    addContent(new ui::SectionLabel(L(QStringLiteral("Приложение"))));
    auto* app = new ui::Card(0);
    openAtLaunch_ = new ui::ThemedToggle;
    app->addContent(new ui::SettingRow(L(QStringLiteral("Открывать окно при запуске")), {}, true, openAtLaunch_));
    addContent(app);

    addContent(new ui::SectionLabel(L(QStringLiteral("Папка данных"))));
    auto* folderCard = new ui::Card(18);
    auto* folderBox = new QWidget;
    auto* folderColumn = new QVBoxLayout(folderBox);
    folderColumn->setContentsMargins(0, 0, 0, 0);
    folderColumn->setSpacing(10);
    auto* path = new QLabel(services.dataFolder);
    path->setFont(ui::systemFont(12, QFont::Normal, true));
    setTextColor(path, UI::textDim());
    path->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A path has no blanks to wrap at: it keeps one line, and a long one is cut at the card's edge.
    path->setMinimumWidth(1);
    path->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    folderColumn->addWidget(path);
    showFolder_ = new ui::GhostButton(L(QStringLiteral("Показать в файлах")), UI::text());
    folderColumn->addWidget(showFolder_, 0, Qt::AlignLeft);
    folderNotShown_ = noteLine(L(QStringLiteral("Папка не открылась: файловый менеджер не ответил. Путь выше можно "
                                                "выделить и скопировать.")));
    folderColumn->addWidget(folderNotShown_);
    folderCard->addContent(folderBox);
    addContent(folderCard);
    addContent(
        new ui::Footnote(L(QStringLiteral("Здесь хранятся история, словарь, аудиозаписи и модели распознавания."))));

    addContent(new ui::SectionLabel(L(QStringLiteral("Диагностика"))));
    // Made without a parent, because DiagnosticsSection adopts it. The lambda asks model_ at the
    // time of the call, so a switch turned after the page was built still counts.
    auto* report = new settings::DiagnosticsModel(
        services.report, services.preview, services.delivery, clipboard, [this] { return model_->debugLogging(); },
        services.reportFolder);
    diagnostics_ = new DiagnosticsSection(*model_, report);
    addContent(diagnostics_);

    addContent(new ui::SectionLabel(L(QStringLiteral("История"))));
    auto* history = new ui::Card(0);
    retention_ = new QuietComboBox;
    retention_->setFixedWidth(160);
    // Items go in the model's own order, because a bare index is what passes between the picker,
    // pickRetention() and retentionIndex().
    for (const settings::PickerItem& item : settings::AdvancedModel::retentionItems())
        retention_->addItem(L(item.title));
    history->addContent(new ui::SettingRow(L(QStringLiteral("Хранить записи")), {}, true, retention_));
    addContent(history);

    // The click handler keeps its own copies and so does not reach through the services reference
    // after construction.
    const QString folder = services.dataFolder;
    const auto openFolder = services.openFolder;
    connect(showFolder_, &QPushButton::clicked, this, [this, folder, openFolder] {
        if (!openFolder) return;
        // Where nothing shows the folder (no file manager answers), the card says so.
        openFolder(folder, showWhenNothingShowed(folderNotShown_));
    });
    connect(openAtLaunch_, &QAbstractButton::toggled, model_, &settings::AdvancedModel::setOpenAtLaunch);
    // activated comes from a user's choice, not from setCurrentIndex(), so refresh() cannot be
    // taken for a pick.
    connect(retention_, &QComboBox::activated, model_, &settings::AdvancedModel::pickRetention);
    connect(model_, &settings::AdvancedModel::changed, this, &AdvancedPage::refresh);
    refresh();
}

void AdvancedPage::refresh() {
    // Both blockers last to the end of the function. Without them setChecked() would emit toggled
    // and call setOpenAtLaunch() in answer to the model's own change.
    const QSignalBlocker a(openAtLaunch_), b(retention_);
    openAtLaunch_->setChecked(model_->openAtLaunch());
    retention_->setCurrentIndex(model_->retentionIndex());
}

}  // namespace voxtell::pages
