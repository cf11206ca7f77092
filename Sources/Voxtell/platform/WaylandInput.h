#pragma once

#include "core/TextInsertion.h"
#include "platform/AtspiAccessibility.h"
#include "platform/WaylandPortal.h"
#include "platform/WaylandEmulatedKeys.h"
#include "platform/LinuxPermissions.h"
#include "platform/WaylandClipboard.h"
#include "platform/WaylandRemoteDesktop.h"
#include "platform/X11Desktop.h"

#include <QHash>

namespace voxtell {

// The application in front in a Wayland session: an X11 window when the window manager names
// one of its clients active; else the application whose window the accessibility bus reports
// active (Wayland windows, which the X server does not see). None when neither knows: nothing
// is then pasted blind. Whether the front changed since a mark: the X server's active window, and
// the applications' news of windows activated (`news`; none: no such news is heard). Main thread.
class WaylandWindows final : public ActiveApplication {
public:
    WaylandWindows(X11Desktop& x11, AtspiAccessibility& accessibility, const ActivationNews* news = nullptr)
        : x11_(x11), accessibility_(accessibility), news_(news) {}
    std::optional<FrontmostApp> frontmost() override;
    void frontmostAskedAgain(QObject* context, std::function<void(std::optional<FrontmostApp>)> done) override;
    FrontMark mark() override;
    // Changed where the X server's active window changed, or any news came; else the same where
    // an X11 window is active, or where the news said the application named was activated last
    // before the mark; else not told.
    FrontSince since(const FrontMark& mark, const FrontmostApp& app) override;
    QString bundleIDForPid(qint32 pid) override;
    // xterm and the rxvt family are X11 programs: the X server knows who owns its selection.
    bool frontOwnsPrimarySelection(const FrontmostApp& app) override { return x11_.frontOwnsPrimarySelection(app); }

private:
    std::optional<FrontmostApp> application(const std::optional<AtspiAccessibility::ActiveApp>& active);

    X11Desktop& x11_;
    AtspiAccessibility& accessibility_;
    const ActivationNews* news_;
    QHash<qint32, QString> toolkitNames_;  // of the processes seen in front
    QHash<qint32, QString> busNames_;      // their names on the accessibility bus
};

// Event posting in a Wayland session: the desktop's consent (the portal's remote desktop
// session), or, where its portal has none to give, XTest through XWayland, which the desktop
// may ask about on its own at the first key.
class WaylandPermissions final : public InputPermissions {
public:
    WaylandPermissions(WaylandRemoteDesktop& desktop, LinuxPermissions& xtest) : desktop_(desktop), xtest_(xtest) {}
    bool eventPostingAllowed() override;
    bool accessibilityTrusted() override { return xtest_.accessibilityTrusted(); }
    bool consentAskable() override { return desktop_.askable(); }
    bool desktopMayAsk() override;
    bool desktopAnswerPending() override;
    quint64 desktopQuestion() override { return desktop_.questions(); }

private:
    WaylandRemoteDesktop& desktop_;
    LinuxPermissions& xtest_;
};

// Everything that reaches other applications in a Wayland session, beside the X11 layers the
// program's own windows run on (XWayland). Made at start-up when the session is one
// (`waylandSession`, core/DisplayPlatform.h), over the program's one portal connection
// (`portal`, which the global shortcuts share).
struct WaylandInput {
    WaylandInput(WaylandPortal& portal, X11Desktop& x11, Clipboard& xwaylandClipboard,
                 AtspiAccessibility& accessibility, LinuxPermissions& xtest, QString tokenFile,
                 WaylandClipboard::Options clipboardOptions);

    WaylandRemoteDesktop desktop;
    WaylandClipboard clipboard;
    WaylandEmulatedKeys keys;
    ActivationNews news;
    WaylandWindows windows;
    WaylandPermissions permissions;
};

}  // namespace voxtell
