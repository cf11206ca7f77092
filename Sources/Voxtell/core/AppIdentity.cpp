#include "core/AppIdentity.h"

#include "core/TextInsertion.h"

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

QString windowClass(const WindowFacts& facts) { return facts.wmClass.isEmpty() ? facts.wmInstance : facts.wmClass; }

namespace {

// Desktop-file ids and WM_CLASS classes of the common terminal emulators, lower case, with the
// chords their default configuration binds: read from what their packages ship (settings
// schemas, default configuration files, manuals, the accelerators in the program), else, for
// those marked, from their documentation; where neither says, the clipboard chords only.
// Ctrl+Shift+W "closes the tab" also where it closes the terminal in front, which closes its tab
// when it is alone there (kitty, Terminator, Tilix).
const QHash<QString, TerminalKeys>& terminals() {
    static const QHash<QString, TerminalKeys> table = [] {
        // xterm and the rxvt family as they come: no clipboard key (urxvt's Ctrl+Alt+C and V do
        // what the selections do here), no tabs. Ctrl+Shift+C is Ctrl+C to them.
        const TerminalKeys primary{.primaryOnly = true};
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
        add({"org.gnome.terminal", "gnome-terminal", "gnome-terminal-server"}, tabs);  // select-all: disabled
        add({"org.gnome.console", "kgx"}, tabs);
        add({"org.gnome.ptyxis", "ptyxis"}, all);
        add({"org.kde.konsole", "konsole"}, tabs);    // Select All has no shortcut in its manual
        add({"org.kde.yakuake", "yakuake"}, tabs);    // documentation
        add({"kitty"}, tabs);                         // Ctrl+Shift+A begins the opacity chords
        add({"alacritty", "org.alacritty", "org.alacritty.alacritty"}, clipboard);
        add({"org.wezfurlong.wezterm", "wezterm"}, tabs);  // documentation
        add({"foot", "footclient"}, clipboard);
        add({"com.gexperts.tilix", "tilix"}, all);   // Ctrl+Shift+T: a new session
        add({"terminator"}, tabs);
        add({"xfce4-terminal"}, all);
        add({"lxterminal"}, tabs);
        add({"qterminal"}, tabs);
        add({"mate-terminal"}, all);
        add({"st", "st-256color"}, clipboard);
        add({"guake"}, all);
        add({"tilda"}, tabs);
        add({"sakura"}, tabs);
        add({"cool-retro-term"}, clipboard);
        add({"com.mitchellh.ghostty", "ghostty"}, all);  // documentation
        add({"terminology", "io.elementary.terminal", "deepin-terminal", "contour", "blackbox",
             "com.raggesilver.blackbox", "warp", "dev.warp.warp", "hyper"},
            clipboard);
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
    // The window's class is the program's own; a launcher's id may have come with it from the
    // environment (GIO_LAUNCHED_DESKTOP_FILE) of the program that started it.
    if (auto keys = named(windowClass)) return keys;
    return named(bundleID);
}

bool isTerminal(QStringView bundleID, QStringView windowClass) { return terminal(bundleID, windowClass).has_value(); }

bool pastesPrimarySelection(QStringView bundleID, QStringView windowClass) {
    const auto keys = terminal(bundleID, windowClass);
    return keys && keys->primaryOnly;
}

std::optional<Chord> chord(KeyCombo combo, QStringView bundleID, QStringView windowClass) {
    using Keys = TerminalKeys;
    const std::optional<Keys> keys = terminal(bundleID, windowClass);
    const auto bound = [&keys](quint32 key, bool Keys::*binds) -> std::optional<Chord> {
        if (!keys) return Chord{key, Paster::Control};
        if (!binds || !((*keys).*binds)) return std::nullopt;
        return Chord{key, Paster::Control | Paster::Shift};
    };
    switch (combo) {
    case KeyCombo::selectAll: return bound(0x61, &Keys::selectAll);  // a
    case KeyCombo::copy: return bound(Paster::kKeyC, &Keys::clipboard);
    case KeyCombo::paste: return bound(Paster::kKeyV, &Keys::clipboard);
    case KeyCombo::save: return bound(0x73, nullptr);              // s
    case KeyCombo::undo: return bound(0x7a, nullptr);              // z
    case KeyCombo::newTab: return bound(0x74, &Keys::newTab);      // t
    case KeyCombo::closeTab: return bound(0x77, &Keys::closeTab);  // w
    case KeyCombo::screenshot: return Chord{0xff61, Paster::NoModifier};  // Print
    }
    return std::nullopt;
}

}  // namespace voxtell::AppIdentity
