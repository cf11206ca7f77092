#include "PageSwitch.h"

#include "AboutPage.h"
#include "AdvancedPage.h"
#include "CloudAIPage.h"
#include "GeneralPage.h"
#include "MCPSection.h"
#include "Page.h"
#include "core/Localizer.h"
#include "ui/Controls.h"
#include "ui/Paint.h"
#include "ui/WindowRouter.h"

#include <QMessageBox>
#include <QPushButton>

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
    return [&router, section] { router.setSection(section); };
}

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
    QPushButton* confirm = box.addButton(question.confirm, QMessageBox::AcceptRole);
    box.addButton(question.cancel, QMessageBox::RejectRole);
    box.setDefaultButton(confirm);
    box.exec();
    return box.clickedButton() == confirm;
}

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
    // The pages below land with their own subsystems; each adds its case here.
    case SidebarSection::home:
    case SidebarSection::meetings:
    case SidebarSection::notes:
    case SidebarSection::transcribe:
    case SidebarSection::history:
    case SidebarSection::dashboard:
    case SidebarSection::dictation:
    case SidebarSection::modes:
    case SidebarSection::dictionary:
    case SidebarSection::snippets:
    case SidebarSection::macCommands:
    case SidebarSection::hotkeys:
    case SidebarSection::panel:
    case SidebarSection::ai: break;
    }
    return titled(section);
}

}  // namespace voxtell::pages
