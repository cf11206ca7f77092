/*
 * Builds the general settings page and keeps its controls in step with a settings model. The
 * constructor lays the controls out from top to bottom, connects them to the model and then calls
 * refresh() for their first values. A user's change goes from a control to the model, and the
 * model's changed signal leads back to refresh(), which writes the model's values into the
 * controls with their signals blocked. Erasing the recordings has a second step, which scrolls the
 * page to the note about the result.
 */
#include "GeneralPage.h"

#include "MCPSection.h"
#include "PageParts.h"
#include "SymbolIcons.h"
#include "TranscribeTexts.h"
#include "core/Localizer.h"
#include "core/SidebarSection.h"
#include "ui/Controls.h"
#include "ui/LanguageViews.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QCoreApplication>
#include <QScrollArea>

namespace voxtell::pages {

// The model is made before any control exists, so the folder callback captures `this` and reads
// `audioNotShown_` when it runs, by which time the line has been built; capturing the pointer's
// value here would keep null. With no openFolder service the callback does nothing. The model is a
// child of the page and is deleted with it.
GeneralPage::GeneralPage(SettingsServices& services, MCPSection* agents, std::function<void()> openAdvanced,
                         std::function<void()> openAbout, QWidget* parent)
    : Page(true, parent),
      model_(new settings::GeneralModel(services.bindings, services.autostart,
                                        {.openFolder =
                                             [this, open = services.openFolder](const QString& folder) {
                                                 // Where nothing shows it, the page says so.
                                                 if (open) open(folder, showWhenNothingShowed(audioNotShown_));
                                             },
                                         .applyAppearance = services.applyAppearance},
                                        services.confirm, services.library, this)) {
    addContent(new ui::PageTitle(L(QStringLiteral("Общие"))));

    // Language, clipboard, launch at login.
    auto* card = new ui::Card(0);
    caption_ = nullptr;
    auto* picker =
        new ui::AppLanguagePicker(services.bindings.prefs(), services.localizer, QStringLiteral("uiLanguage"), 200);
    auto* languageRow =
        new ui::SettingRow(settings::languageCaption(services.localizer.languageInForce()), {}, false, picker);
    // The caption is found as the row's first QLabel, so a label put ahead of it in the row would
    // be taken in its place.
    caption_ = languageRow->findChild<QLabel*>();
    card->addContent(languageRow);
    clipboard_ = new ui::ThemedToggle;
    card->addContent(
        new ui::SettingRow(L(QStringLiteral("Восстанавливать буфер обмена после вставки")), {}, false, clipboard_));
    login_ = new ui::ThemedToggle;
    // In both cards of this page the bool is true for the last row and false for those before it;
    // a row added below this one has to take the true over.
    card->addContent(new ui::SettingRow(L(QStringLiteral("Запускать при входе в систему")), {}, true, login_));
    addContent(card);
    // Starts without text; refresh() fills it from the model and hides it while there is nothing
    // to say, so it takes no room in the layout.
    message_ = textLabel(QString(), 12, UI::danger());
    message_->setWordWrap(true);
    addContent(message_);

    // Appearance and colour theme.
    addContent(new ui::SectionLabel(L(QStringLiteral("Тема"))));
    auto* appearanceRow = new QWidget;
    auto* appearanceLayout = new QHBoxLayout(appearanceRow);
    appearanceLayout->setContentsMargins(0, 0, 0, 0);
    appearanceLayout->setSpacing(12);
    appearanceLayout->addWidget(textLabel(L(QStringLiteral("Оформление")), 13, UI::text()));
    appearance_ = new SegmentedPicker(
        {L(QStringLiteral("Как в системе")), L(QStringLiteral("Светлое")), L(QStringLiteral("Тёмное"))});
    appearance_->setMinimumWidth(330);  // wider where a language's words need it
    appearanceLayout->addWidget(appearance_);
    appearanceLayout->addStretch(1);
    addContent(appearanceRow);

    auto* themes = new QWidget;
    auto* themesLayout = new QHBoxLayout(themes);
    themesLayout->setContentsMargins(0, 0, 0, 0);
    themesLayout->setSpacing(12);
    for (const ThemePalette& palette : ThemePalette::all()) {
        auto* swatch = new ThemeSwatch(palette, false);
        // The click handler keeps its own copy of the id, so it does not depend on the loop's
        // palette reference after the constructor returns.
        const QString id = palette.id;
        connect(swatch, &QAbstractButton::clicked, model_, [this, id] { model_->pickTheme(id); });
        // The equal stretch shares the row's width evenly among the swatches, however many
        // palettes there are.
        themesLayout->addWidget(swatch, 1);
        swatches_ << swatch;
    }
    addContent(themes);

    // The saved recordings.
    addContent(new ui::SectionLabel(L(QStringLiteral("Данные"))));
    auto* data = new ui::Card(0);
    saveAudio_ = new ui::ThemedToggle;
    data->addContent(new ui::SettingRow(L(QStringLiteral("Сохранять аудиозаписи")),
                                        L(QStringLiteral("WAV-файлы каждой диктовки в папке данных")), false,
                                        saveAudio_));
    auto* buttons = new QWidget;
    auto* buttonsLayout = new QHBoxLayout(buttons);
    buttonsLayout->setContentsMargins(0, 0, 0, 0);
    buttonsLayout->setSpacing(8);
    showAudio_ = new ui::GhostButton(L(QStringLiteral("Показать")), UI::text());
    eraseAudio_ = new ui::GhostButton(L(QStringLiteral("Стереть всё аудио")), UI::danger());
    eraseAudio_->setIcon(SymbolIcons::icon(QStringLiteral("trash")));
    buttonsLayout->addWidget(showAudio_);
    buttonsLayout->addWidget(eraseAudio_);
    data->addContent(new ui::SettingRow(L(QStringLiteral("Аудиозаписи")), {}, true, buttons));
    addContent(data);
    // The text is made once, from the audio folder in force while the page is built; refresh()
    // does not renew it.
    audioNotShown_ = noteLine(folderNotShownText(services.library.audioFolder()));
    addContent(audioNotShown_);
    recordingsNote_ = textLabel(QString(), 12, UI::textDim());
    recordingsNote_->setWordWrap(true);
    addContent(recordingsNote_);

    addContent(new ui::SectionLabel(L(QStringLiteral("Подключить к ИИ-ассистенту"))));
    if (agents) addContent(agents);

    advanced_ = new NavRow(L(QStringLiteral("Расширенные")), std::move(openAdvanced));
    about_ = new NavRow(L(QStringLiteral("О программе")), std::move(openAbout));
    addContent(advanced_);
    addContent(about_);

    // From here on a control's signal reaches the model. Nothing above sets a value on the
    // switches, so building the page writes no setting.
    connect(clipboard_, &QAbstractButton::toggled, model_, &settings::GeneralModel::setRestoreClipboard);
    connect(login_, &QAbstractButton::toggled, model_, &settings::GeneralModel::setLaunchAtLogin);
    connect(saveAudio_, &QAbstractButton::toggled, model_, &settings::GeneralModel::setSaveAudio);
    connect(appearance_, &SegmentedPicker::picked, model_, &settings::GeneralModel::pickAppearance);
    connect(showAudio_, &QPushButton::clicked, model_, &settings::GeneralModel::showRecordings);
    connect(eraseAudio_, &QPushButton::clicked, model_, &settings::GeneralModel::eraseRecordings);
    // What the erase did shows where the user looks: the page turns to it, laid out first.
    connect(eraseAudio_, &QPushButton::clicked, this, [this] {
        // Qt calls slots in the order they were connected, so the model's eraseRecordings has
        // already run here. A hidden note means there is no result to turn to. isHidden() asks
        // about the note's own flag, not whether it is scrolled into view.
        if (recordingsNote_->isHidden() || !scrollArea()) return;
        // A note that has just been shown gets its place only when the pending layout requests are
        // handled. Without this the scroll below would aim at its old geometry.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        scrollArea()->ensureWidgetVisible(recordingsNote_, 0, 24);
    });
    connect(model_, &settings::GeneralModel::changed, this, &GeneralPage::refresh);
    refresh();
}

void GeneralPage::refresh() {
    const settings::GeneralModel& m = *model_;
    {
        // Without the blockers setChecked() would emit toggled and send the model's own values
        // back to it as if the user had changed them. They end with this block, so the controls
        // signal again afterwards.
        const QSignalBlocker a(clipboard_), b(login_), c(saveAudio_), d(appearance_);
        clipboard_->setChecked(m.restoreClipboard());
        login_->setChecked(m.launchAtLogin());
        saveAudio_->setChecked(m.saveAudio());
        appearance_->setCurrent(m.appearanceIndex());
    }
    message_->setText(m.message());
    message_->setVisible(!m.message().isEmpty());
    recordingsNote_->setText(m.recordingsMessage());
    recordingsNote_->setVisible(!m.recordingsMessage().isEmpty());
    const QString theme = m.themeID();
    // The selection follows the stored theme, not the click: a swatch lights up once the model
    // reports its id, and the others go out in the same pass.
    for (ThemeSwatch* swatch : std::as_const(swatches_)) swatch->setSelected(swatch->paletteID() == theme);
}

}  // namespace voxtell::pages
