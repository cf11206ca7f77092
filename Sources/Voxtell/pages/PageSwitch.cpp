#include "PageSwitch.h"

#include "CloudAIPage.h"
#include "MCPSection.h"
#include "MeetingsPage.h"
#include "Page.h"
#include "core/Localizer.h"
#include "ui/Controls.h"
#include "transcription/MediaFiles.h"
#include "ui/Paint.h"

#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>

#include <array>

namespace voxtell::pages {
namespace {

// clang-format off
constexpr std::array<Component, 17> kComponents{{
    {"Whisper",            "OpenAI",                          "MIT"},
    {"whisper.cpp",        "Georgi Gerganov",                 "MIT"},
    {"llama.cpp / ggml",   "Georgi Gerganov и участники",     "MIT"},
    {"Qwen3.5 / Qwen3",    "Alibaba Cloud",                   "Apache 2.0"},
    {"GigaAM-v3",          "Сбер (SaluteDevices)",            "MIT"},
    {"ONNX Runtime",       "Microsoft",                       "MIT"},
    {"FFTW 3",             "Matteo Frigo, Steven G. Johnson", "GPL 2.0+"},
    {"Qt 6",               "The Qt Company",                  "LGPL 3.0"},
    {"ICU",                "Unicode, Inc.",                   "Unicode 3.0"},
    {"PulseAudio",         "PulseAudio",                      "LGPL 2.1"},
    {"Xlib, XTest, XInput","X.Org Foundation",                "MIT"},
    {"AT-SPI 2",           "GNOME",                           "LGPL 2.1"},
    {"libsecret",          "GNOME",                           "LGPL 2.1"},
    {"FFmpeg",             "FFmpeg",                          "LGPL 2.1"},
    {"Bootstrap Icons",    "The Bootstrap Authors",           "MIT"},
    {"yt-dlp",             "yt-dlp",                          "Unlicense"},
    {"QuickJS",            "Fabrice Bellard, Charlie Gordon", "MIT"},
}};
// clang-format on

// The page of a section still to come: its title in the page container.
Page* titled(SidebarSection section) {
    auto* page = new Page(false);
    page->addContent(new ui::PageTitle(SidebarSections::title(section)));
    return page;
}

QLabel* cell(const QString& text, const ThemeColor& color, bool bold = false) {
    auto* label = new QLabel(text);
    label->setFont(ui::systemFont(12, bold ? QFont::DemiBold : QFont::Normal));
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, ui::color(color));
    label->setPalette(pal);
    return label;
}

// For now the credits alone; the rest of the about page comes with the settings pages.
Page* about() {
    auto* page = new Page(true);
    page->addContent(new ui::PageTitle(SidebarSections::title(SidebarSection::about)));
    page->addContent(new ui::SectionLabel(L(QStringLiteral("Открытые компоненты"))));
    auto* card = new ui::Card(18);
    auto* grid = new QWidget;
    auto* layout = new QGridLayout(grid);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setHorizontalSpacing(18);
    layout->setVerticalSpacing(8);
    int row = 0;
    for (const Component& c : aboutComponents()) {
        layout->addWidget(cell(QString::fromUtf8(c.name), UI::text(), true), row, 0);
        layout->addWidget(cell(QString::fromUtf8(c.author), UI::textDim()), row, 1);
        layout->addWidget(cell(QString::fromUtf8(c.licence), UI::textFaint()), row, 2);
        ++row;
    }
    layout->setColumnStretch(1, 1);
    card->addContent(grid);
    page->addContent(card);
    return page;
}

// For now the agent connection alone; the rest of the general page comes with the settings
// pages.
Page* general(const PageContext& context) {
    auto* page = new Page(true);
    page->addContent(new ui::PageTitle(SidebarSections::title(SidebarSection::general)));
    page->addContent(new ui::SectionLabel(L(QStringLiteral("Подключить к ИИ-ассистенту"))));
    page->addContent(new MCPSection(context.prefs, *context.agents, *context.clipboard, context.confirm));
    return page;
}

}  // namespace

std::span<const Component> aboutComponents() { return kComponents; }

bool askInDialog(const Confirmation& question) {
    QMessageBox box(QMessageBox::Question, QStringLiteral("Voxtell"), question.message);
    box.setInformativeText(question.informative);
    QPushButton* confirm = box.addButton(question.confirm, QMessageBox::AcceptRole);
    box.addButton(question.cancel, QMessageBox::RejectRole);
    box.setDefaultButton(confirm);
    box.exec();
    return box.clickedButton() == confirm;
}

std::optional<QString> saveInDialog(const QString& proposedName, const QString& ext) {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString filter =
        ext == QLatin1String("srt") ? L(QStringLiteral("Субтитры (*.srt)")) : L(QStringLiteral("Текст (*.txt)"));
    const QString path = QFileDialog::getSaveFileName(nullptr, QString(), QDir(folder).filePath(proposedName), filter);
    if (path.isEmpty()) return std::nullopt;
    return path;
}

QStringList chooseMediaFiles() {
    QStringList patterns;
    for (const QString& ext : MediaFiles::extensions()) patterns << QStringLiteral("*.") + ext;
    return QFileDialog::getOpenFileNames(nullptr, QString(), QString(),
                                         L(QStringLiteral("Видео и аудио (%@)"), patterns.join(QLatin1Char(' '))));
}

QStringList chooseMediaFolder() {
    const QString folder = QFileDialog::getExistingDirectory(nullptr);
    return folder.isEmpty() ? QStringList() : QStringList{folder};
}

QWidget* makePage(SidebarSection section, const PageContext& context) {
    switch (section) {
    case SidebarSection::about: return about();
    case SidebarSection::cloudAI:
        if (context.cloudAI) return new CloudAIPage(context.prefs, *context.cloudAI, context.openURL);
        break;
    case SidebarSection::general:
        if (context.agents && context.clipboard) return general(context);
        break;
    case SidebarSection::meetings:
        if (context.meetings && context.clipboard && context.desktop)
            return new MeetingsPage(MeetingsContext{*context.meetings, context.prefs, *context.clipboard,
                                                    *context.desktop, standardFileDialogs(nullptr), context.aiHint});
        break;
    case SidebarSection::transcribe:
        if (context.transcribe) return new TranscribePage(*context.transcribe);
        break;
    // The pages below land with their own subsystems; each adds its case here.
    case SidebarSection::home:
    case SidebarSection::notes:
    case SidebarSection::history:
    case SidebarSection::dashboard:
    case SidebarSection::dictation:
    case SidebarSection::modes:
    case SidebarSection::dictionary:
    case SidebarSection::snippets:
    case SidebarSection::macCommands:
    case SidebarSection::hotkeys:
    case SidebarSection::panel:
    case SidebarSection::ai:
    case SidebarSection::advanced: break;
    }
    return titled(section);
}

}  // namespace voxtell::pages
