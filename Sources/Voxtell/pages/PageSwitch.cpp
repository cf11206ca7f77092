/*
 * Turns a sidebar section into a newly built page and runs the modal dialogs in which pages ask
 * for a decision, a save path or media files. `makePage` takes the shared objects from
 * `PageContext`, checks that the ones the section needs are there, and passes them to the page's
 * constructor. When one is missing, control falls out of the switch and a page with only the
 * section's title comes back. Links between pages are callbacks into the router, so a page doesn't
 * build the one it leads to. A cancelled dialog gives false, no value or an empty list.
 */
#include "PageSwitch.h"

#include "AboutPage.h"
#include "AdvancedPage.h"
#include "CloudAIPage.h"
#include "DashboardPage.h"
#include "DictionaryPage.h"
#include "DictationPage.h"
#include "GeneralPage.h"
#include "HistoryPage.h"
#include "HomePage.h"
#include "HotkeysPage.h"
#include "MacCommandsPage.h"
#include "MCPSection.h"
#include "MeetingsPage.h"
#include "NotesPage.h"
#include "ModesPage.h"
#include "ModelsPage.h"
#include "Page.h"
#include "PanelPage.h"
#include "SnippetsPage.h"
#include "TextStyleSection.h"
#include "core/Localizer.h"
#include "ui/Controls.h"
#include "transcription/MediaFiles.h"
#include "ui/Paint.h"
#include "ui/WindowRouter.h"

#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>

namespace voxtell::pages {
namespace {

// The page of a section still to come: its title in the page container.
Page* titled(SidebarSection section) {
    auto* page = new Page(false);
    page->addContent(new ui::PageTitle(SidebarSections::title(section)));
    return page;
}

// The settings pages lead to one another through the router, without a fade.
std::function<void()> goTo(ui::WindowRouter& router, SidebarSection section) {
    // The router is held by reference, so it must outlive every page that keeps this callback; the
    // section is copied.
    return [&router, section] { router.setSection(section); };
}

// The history and notes cards: the clipboard, the clear-all question, the system's locale.
HistoryListModel::Services historyRows(const PageContext& context) {
    return {.clipboard = context.clipboard, .confirm = context.confirm};
}

// Needs `context.settings` to be set, which `makePage` checks before calling. The agents section
// dereferences both the installer and the clipboard, so it is made only when both are there;
// otherwise the page gets a null section.
Page* general(const PageContext& context) {
    MCPSection* agents = context.agents && context.clipboard
                             ? new MCPSection(context.prefs, *context.agents, *context.clipboard, context.confirm)
                             : nullptr;
    return new GeneralPage(*context.settings, agents, goTo(context.router, SidebarSection::advanced),
                           goTo(context.router, SidebarSection::about));
}

}  // namespace

bool askInDialog(const Confirmation& question) {
    QMessageBox box(QMessageBox::Question, QStringLiteral("Voxtell"), question.message);
    box.setInformativeText(question.informative);
    QPushButton* confirm =
        box.addButton(question.confirm, question.destructive ? QMessageBox::DestructiveRole : QMessageBox::AcceptRole);
    QPushButton* cancel = box.addButton(question.cancel, QMessageBox::RejectRole);
    // Enter gives the answer that does no harm: cancel for a destructive question, confirm for the
    // others.
    box.setDefaultButton(question.destructive ? cancel : confirm);
    // Escape and closing the window count as pressing cancel, so both end in false below.
    box.setEscapeButton(cancel);
    box.exec();
    // With custom buttons the return value of `exec` doesn't tell which one was pressed, so the
    // button itself is compared.
    return box.clickedButton() == confirm;
}

std::optional<QString> saveInDialog(const QString& proposedName, const QString& ext) {
    // Only "srt" selects the subtitle filter; any other extension gets the text one. Here `ext`
    // decides nothing but the filter.
    const QString filter =
        ext == QLatin1String("srt") ? L(QStringLiteral("Субтитры (*.srt)")) : L(QStringLiteral("Текст (*.txt)"));
    QFileDialog dialog(nullptr, QString(), QString(), filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    const QStringList chosen =
        runFileDialog(dialog, QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation), proposedName);
    if (chosen.isEmpty()) return std::nullopt;
    // The dialog keeps its default file mode, which yields a single name, so the first entry is
    // the whole choice.
    return chosen.first();
}

QStringList chooseMediaFiles() {
    QStringList patterns;
    // Qt reads the patterns between the parentheses of the filter, separated by spaces: extensions
    // "mp3" and "mp4" would give "(*.mp3 *.mp4)". A translation of the label has to keep the
    // parentheses around the placeholder.
    for (const QString& ext : MediaFiles::extensions()) patterns << QStringLiteral("*.") + ext;
    QFileDialog dialog(nullptr, QString(), QString(),
                       L(QStringLiteral("Видео и аудио (%@)"), patterns.join(QLatin1Char(' '))));
    dialog.setFileMode(QFileDialog::ExistingFiles);
    return runFileDialog(dialog);
}

QStringList chooseMediaFolder() {
    QFileDialog dialog;
    dialog.setFileMode(QFileDialog::Directory);
    // Qt honours this option only in directory mode, which is set just above.
    dialog.setOption(QFileDialog::ShowDirsOnly);
    // `mid` is used because it accepts an empty list: a cancelled dialog stays empty, where
    // `first` would be invalid.
    return runFileDialog(dialog).mid(0, 1);
}

// The page is made without a parent, so the caller has to take it over. Each case tests the
// pointers and optionals it is about to dereference, and a new page needs the same test. The
// switch has no default, which lets a compiler warn when a section is added without a case.
QWidget* makePage(SidebarSection section, const PageContext& context) {
    switch (section) {
    case SidebarSection::about:
        if (context.settings)
            return new AboutPage(context.settings->appVersion, settings::aboutComponents(), context.settings->showText,
                                 goTo(context.router, SidebarSection::general));
        break;
    case SidebarSection::advanced:
        if (context.settings && context.clipboard)
            return new AdvancedPage(*context.settings, *context.clipboard,
                                    goTo(context.router, SidebarSection::general));
        break;
    case SidebarSection::cloudAI:
        if (context.cloudAI) return new CloudAIPage(context.prefs, *context.cloudAI, context.openURL);
        break;
    case SidebarSection::general:
        if (context.settings) return general(context);
        break;
    case SidebarSection::hotkeys:
        if (context.settings && context.hotkeys) return new HotkeysPage(context.settings->bindings, *context.hotkeys);
        break;
    case SidebarSection::panel:
        if (context.settings && context.panel) return new PanelPage(context.settings->bindings, *context.panel);
        break;
    case SidebarSection::dictation:
        if (context.settings && context.dictation) {
            // A copy, so that setting `textStyle` affects this page alone and the shared services
            // stay as they were.
            DictationServices services = *context.dictation;
            // Without the apps services `textStyle` keeps whatever the shared services hold. The
            // callback refers to the bindings and the apps services without owning them, so both
            // must outlive the page.
            if (context.apps)
                services.textStyle = [&bindings = context.settings->bindings, apps = context.apps] {
                    // Each call makes another section without a parent, for its receiver to place
                    // and own.
                    return new TextStyleSection(bindings, *apps);
                };
            return new DictationSettingsPage(context.settings->bindings, services);
        }
        break;
    case SidebarSection::meetings:
        // Three separate services are dereferenced here, so one missing is enough to fall back to
        // the title.
        if (context.meetings && context.clipboard && context.desktop)
            return new MeetingsPage(MeetingsContext{*context.meetings, context.prefs, *context.clipboard,
                                                    *context.desktop, standardFileDialogs(nullptr), context.aiHint});
        break;
    case SidebarSection::transcribe:
        if (context.transcribe) return new TranscribePage(*context.transcribe);
        break;
    case SidebarSection::modes:
        if (context.apps) return new ModesPage(context.prefs, *context.apps);
        break;
    // Statistics and the spoken commands.
    case SidebarSection::dashboard:
        if (context.settings) return new DashboardPage(context.settings->library, context.prefs, interfaceLocale());
        break;
    case SidebarSection::macCommands:
        if (context.settings && context.hotkeys && context.commandAccess)
            return new MacCommandsPage(context.settings->bindings, *context.hotkeys, *context.commandAccess);
        break;
    case SidebarSection::home:
        if (context.home) return new HomePage(*context.home, goTo(context.router, SidebarSection::hotkeys));
        break;
    // The pages over the library's lists.
    case SidebarSection::history:
        if (context.settings) return new HistoryPage(HistoryServices{context.settings->library, historyRows(context)});
        break;
    case SidebarSection::notes:
        if (context.settings && context.notes)
            return new NotesPage(NotesServices{context.settings->library, context.settings->bindings, *context.notes,
                                               historyRows(context)});
        break;
    case SidebarSection::dictionary:
        if (context.settings) return new DictionaryPage(context.settings->library, context.settings->bindings);
        break;
    case SidebarSection::snippets:
        if (context.settings) return new SnippetsPage(context.settings->library);
        break;
    case SidebarSection::ai:
        // `aiHint` and `openURL` aren't part of the condition; they go along even when empty.
        if (context.models) return new ModelsPage(*context.models, context.aiHint, context.openURL);
        break;
    }
    // Reached through the `break` of any case whose services are incomplete.
    return titled(section);
}

}  // namespace voxtell::pages
