#include "core/AppIdentity.h"

#include <QSet>

namespace voxtell::AppIdentity {

QString bundleID(const WindowFacts& facts) {
    QString id = facts.desktopFileId.trimmed();
    const qsizetype slash = id.lastIndexOf(QLatin1Char('/'));
    if (slash >= 0) id = id.mid(slash + 1);
    if (id.endsWith(QLatin1String(".desktop"))) id.chop(8);
    if (!id.isEmpty()) return id;
    const QString cls = facts.wmClass.trimmed();
    return cls.isEmpty() ? facts.wmInstance.trimmed() : cls;
}

bool isTerminal(QStringView bundleID) {
    // Desktop-file ids and WM_CLASS classes of the common terminal emulators, lower case.
    static const QSet<QString> terminals = {
        QStringLiteral("org.gnome.terminal"),
        QStringLiteral("gnome-terminal"),
        QStringLiteral("gnome-terminal-server"),
        QStringLiteral("org.gnome.console"),
        QStringLiteral("kgx"),
        QStringLiteral("org.gnome.ptyxis"),
        QStringLiteral("ptyxis"),
        QStringLiteral("org.kde.konsole"),
        QStringLiteral("konsole"),
        QStringLiteral("org.kde.yakuake"),
        QStringLiteral("yakuake"),
        QStringLiteral("xterm"),
        QStringLiteral("uxterm"),
        QStringLiteral("debian-xterm"),
        QStringLiteral("debian-uxterm"),
        QStringLiteral("urxvt"),
        QStringLiteral("rxvt"),
        QStringLiteral("rxvt-unicode"),
        QStringLiteral("kitty"),
        QStringLiteral("alacritty"),
        QStringLiteral("org.alacritty"),
        QStringLiteral("org.wezfurlong.wezterm"),
        QStringLiteral("wezterm"),
        QStringLiteral("foot"),
        QStringLiteral("footclient"),
        QStringLiteral("com.gexperts.tilix"),
        QStringLiteral("tilix"),
        QStringLiteral("terminator"),
        QStringLiteral("xfce4-terminal"),
        QStringLiteral("lxterminal"),
        QStringLiteral("qterminal"),
        QStringLiteral("mate-terminal"),
        QStringLiteral("st"),
        QStringLiteral("st-256color"),
        QStringLiteral("guake"),
        QStringLiteral("tilda"),
        QStringLiteral("sakura"),
        QStringLiteral("terminology"),
        QStringLiteral("cool-retro-term"),
        QStringLiteral("io.elementary.terminal"),
        QStringLiteral("com.mitchellh.ghostty"),
        QStringLiteral("ghostty"),
        QStringLiteral("eterm"),
        QStringLiteral("deepin-terminal"),
        QStringLiteral("contour"),
        QStringLiteral("blackbox"),
        QStringLiteral("com.raggesilver.blackbox"),
        QStringLiteral("org.alacritty.alacritty"),
        QStringLiteral("warp"),
        QStringLiteral("dev.warp.warp"),
        QStringLiteral("hyper"),
    };
    return terminals.contains(bundleID.toString().toLower());
}

bool pastesPrimarySelection(QStringView bundleID) {
    // xterm and the rxvt family as they come: no key pastes the clipboard, Shift+Insert pastes the
    // primary selection.
    static const QSet<QString> primary = {
        QStringLiteral("xterm"),  QStringLiteral("uxterm"),       QStringLiteral("debian-xterm"),
        QStringLiteral("debian-uxterm"), QStringLiteral("urxvt"), QStringLiteral("rxvt"),
        QStringLiteral("rxvt-unicode"),  QStringLiteral("eterm"),
    };
    return primary.contains(bundleID.toString().toLower());
}

}  // namespace voxtell::AppIdentity
