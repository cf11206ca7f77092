#include "core/AppIdentity.h"

#include <QHash>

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

namespace {

// Desktop-file ids and WM_CLASS classes of the common terminal emulators, lower case, with the
// chords their default configuration binds (their shipped settings, or their manuals where the
// defaults are compiled in).
const QHash<QString, TerminalKeys>& terminals() {
    static const QHash<QString, TerminalKeys> table = [] {
        // xterm and the rxvt family as they come: no clipboard key, no tabs.
        const TerminalKeys primary{.primaryOnly = true};
        // Ctrl+Shift+C and V only: no tabs, or their tab keys are other chords.
        const TerminalKeys clipboard{.clipboard = true};
        const TerminalKeys tabs{.clipboard = true, .newTab = true, .closeTab = true};
        const TerminalKeys all{.clipboard = true, .newTab = true, .closeTab = true, .selectAll = true};
        QHash<QString, TerminalKeys> t;
        const auto add = [&t](std::initializer_list<const char*> names, TerminalKeys keys) {
            for (const char* name : names) t.insert(QString::fromLatin1(name), keys);
        };
        add({"xterm", "uxterm", "debian-xterm", "debian-uxterm", "koi8rxterm", "urxvt", "rxvt", "rxvt-unicode",
             "eterm"},
            primary);
        add({"org.gnome.terminal", "gnome-terminal", "gnome-terminal-server"}, tabs);
        add({"org.gnome.console", "kgx"}, all);
        add({"org.gnome.ptyxis", "ptyxis"}, all);
        add({"org.kde.konsole", "konsole"}, all);
        add({"org.kde.yakuake", "yakuake"}, all);
        add({"kitty"}, TerminalKeys{.clipboard = true, .newTab = true});
        add({"alacritty", "org.alacritty", "org.alacritty.alacritty"}, clipboard);
        add({"org.wezfurlong.wezterm", "wezterm"}, tabs);
        add({"foot", "footclient"}, clipboard);
        add({"com.gexperts.tilix", "tilix"}, clipboard);
        add({"terminator"}, tabs);
        add({"xfce4-terminal"}, tabs);
        add({"lxterminal"}, tabs);
        add({"qterminal"}, tabs);
        add({"mate-terminal"}, tabs);
        add({"st", "st-256color"}, clipboard);
        add({"guake"}, tabs);
        add({"tilda"}, clipboard);
        add({"sakura"}, tabs);
        add({"terminology"}, clipboard);
        add({"cool-retro-term"}, clipboard);
        add({"io.elementary.terminal"}, clipboard);
        add({"com.mitchellh.ghostty", "ghostty"}, all);
        add({"deepin-terminal"}, clipboard);
        add({"contour"}, clipboard);
        add({"blackbox", "com.raggesilver.blackbox"}, clipboard);
        add({"warp", "dev.warp.warp"}, clipboard);
        add({"hyper"}, clipboard);
        return t;
    }();
    return table;
}

std::optional<TerminalKeys> named(QStringView name) {
    if (name.isEmpty()) return std::nullopt;
    const auto it = terminals().constFind(name.toString().toLower());
    if (it == terminals().cend()) return std::nullopt;
    return *it;
}

}  // namespace

std::optional<TerminalKeys> terminal(QStringView bundleID, QStringView windowClass) {
    if (auto keys = named(bundleID)) return keys;
    return named(windowClass);
}

bool isTerminal(QStringView bundleID, QStringView windowClass) { return terminal(bundleID, windowClass).has_value(); }

bool pastesPrimarySelection(QStringView bundleID, QStringView windowClass) {
    const auto keys = terminal(bundleID, windowClass);
    return keys && keys->primaryOnly;
}

}  // namespace voxtell::AppIdentity
