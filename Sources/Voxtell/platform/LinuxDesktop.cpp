/*
 * Finds, starts and closes applications from desktop entries and X windows. An entry goes from
 * mainGroup(), which undoes string escapes, through execArguments(), which splits the command, to
 * read(), which builds the AppEntry; scan() does this over a folder list. LinuxAppCatalog runs the
 * listings on its own one-thread pool and caches single entries by file, while LinuxDesktop works
 * on the calling thread. runningApps() and closeWindows() match windows through the lower-case
 * windowClasses that read() fills, so its spelling and order matter to both.
 */
#include "LinuxDesktop.h"

#include "platform/X11ErrorTrap.h"

#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>

namespace voxtell {

namespace DesktopEntries {

// A relative or unset XDG_DATA_HOME falls back to ~/.local/share, and relative items of
// XDG_DATA_DIRS are skipped. The order is a precedence: scan() and fileOf() take the first folder
// that has an id.
QStringList folders() {
    QStringList out;
    QString home = qEnvironmentVariable("XDG_DATA_HOME");
    if (!QDir::isAbsolutePath(home)) home = QDir::homePath() + QStringLiteral("/.local/share");
    out << home + QStringLiteral("/applications");
    QString dirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dirs.isEmpty()) dirs = QStringLiteral("/usr/local/share:/usr/share");
    for (const QString& d : dirs.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        if (QDir::isAbsolutePath(d)) out << d + QStringLiteral("/applications");
    return out;
}

namespace {

// First of two unescaping passes; execArguments() makes the second. In a file, "\\$" inside a
// quoted Exec argument becomes "\$" here and "$" there. A lone backslash at the end of the value
// is kept as it is.
QString unescapeValue(const QString& v) {
    QString out;
    for (qsizetype i = 0; i < v.size(); ++i) {
        if (v.at(i) != QLatin1Char('\\') || i + 1 >= v.size()) {
            out += v.at(i);
            continue;
        }
        const QChar n = v.at(++i);
        if (n == QLatin1Char('s'))
            out += QLatin1Char(' ');
        else if (n == QLatin1Char('n'))
            out += QLatin1Char('\n');
        else if (n == QLatin1Char('t'))
            out += QLatin1Char('\t');
        else if (n == QLatin1Char('r'))
            out += QLatin1Char('\r');
        else if (n == QLatin1Char('\\'))
            out += n;
        else
            out += QLatin1Char('\\') + QString(n);  // not a string escape: left for the Exec quoting
    }
    return out;
}

}  // namespace

// Walks the value once, with hasArg telling an argument that is empty from no argument at all: a
// quoted "" yields an empty string, while a run of spaces or a lone %U yields nothing. For
// example, foo --name="a b" %U 100%% gives foo, --name=a b and 100%.
QStringList execArguments(const QString& exec) {
    QStringList args;
    QString current;
    bool inQuotes = false, hasArg = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec.at(i);
        if (inQuotes) {
            if (c == QLatin1Char('"')) {
                inQuotes = false;
            } else if (c == QLatin1Char('\\') && i + 1 < exec.size()) {
                // Inside quotes a backslash makes the next character literal, so an escaped quote
                // does not end the quoting.
                current += exec.at(++i);
            } else {
                current += c;
            }
            continue;
        }
        if (c == QLatin1Char('"')) {
            // Quotes do not split: text touching them on either side joins the same argument.
            inQuotes = true;
            hasArg = true;
        } else if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
            if (hasArg) args << current;
            current.clear();
            hasArg = false;
        } else if (c == QLatin1Char('%') && i + 1 < exec.size()) {
            // The code letter is consumed with its percent sign. In --file=%f the argument stays
            // as --file=, since hasArg was set by the text before it.
            const QChar code = exec.at(++i);
            if (code == QLatin1Char('%')) {
                current += QLatin1Char('%');
                hasArg = true;
            }
            // Field codes (%f, %u, %i, %c, %k, …) stand for nothing here: no files are passed.
        } else {
            current += c;
            hasArg = true;
        }
    }
    // An unclosed quote makes the whole value malformed; read() and launch() both give up on an
    // empty list.
    if (inQuotes) return {};
    if (hasArg) args << current;
    return args;
}

namespace {

// The keys of the file's main group, each with its first value, escapes undone.
std::optional<QHash<QString, QString>> mainGroup(const QString& path) {
    // An unreadable file gives nullopt, whereas a readable one without the main group gives an
    // empty hash.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return std::nullopt;
    QHash<QString, QString> values;
    bool inMain = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
        if (line.startsWith(QLatin1Char('['))) {
            // Another group header ends the main group, so the Name and Exec of action groups do
            // not mix with the entry's own.
            inMain = line == u"[Desktop Entry]";
            continue;
        }
        if (!inMain) continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Skips lines without "=" and lines with nothing before it.
        if (eq <= 0) continue;
        const QString key = line.left(eq).trimmed();
        if (!values.contains(key)) values.insert(key, unescapeValue(line.mid(eq + 1).trimmed()));
    }
    return values;
}

}  // namespace

// Gives nullopt for an unreadable file, a type other than Application, a hidden entry, or one
// lacking a plain Name or a usable Exec. The localized name does not stand in for a missing Name.
std::optional<AppEntry> read(const QString& path, const QString& id, const QString& languageCode) {
    const auto group = mainGroup(path);
    if (!group) return std::nullopt;
    const QHash<QString, QString>& values = *group;
    if (values.value(QStringLiteral("Type")) != u"Application") return std::nullopt;
    if (values.value(QStringLiteral("NoDisplay")) == u"true" || values.value(QStringLiteral("Hidden")) == u"true")
        return std::nullopt;
    const QString name = values.value(QStringLiteral("Name"));
    const QStringList exec = execArguments(values.value(QStringLiteral("Exec")));
    if (name.isEmpty() || exec.isEmpty()) return std::nullopt;

    AppEntry entry;
    entry.id = id;
    entry.path = path;
    const QString localized = values.value(QStringLiteral("Name[%1]").arg(languageCode));
    entry.name = localized.isEmpty() ? name : localized;
    entry.icon = values.value(QStringLiteral("Icon"));
    // The part after the last dot: org.gnome.Nautilus gives Nautilus, and an id without dots gives
    // itself.
    const QString shortId = id.section(QLatin1Char('.'), -1);
    // All the names the entry answers to, without exact repeats. The Russian name is included
    // whatever the language code.
    for (const QString& n : {id, shortId, name, localized, values.value(QStringLiteral("Name[ru]"))})
        if (!n.isEmpty() && !entry.names.contains(n)) entry.names << n;
    const QString program = QFileInfo(exec.first()).fileName();
    // StartupWMClass goes first when present, because runningApps() gives the first class
    // precedence. With none, the id org.gnome.Nautilus and the program nautilus give
    // "org.gnome.nautilus" and "nautilus", the repeated one dropped.
    for (const QString& c : {values.value(QStringLiteral("StartupWMClass")), id, shortId, program})
        if (!c.isEmpty() && !entry.windowClasses.contains(c.toLower())) entry.windowClasses << c.toLower();
    return entry;
}

// Ids are claimed folder by folder, so the order of folderList decides which file stands for an
// id.
QList<AppEntry> scan(const QStringList& folderList, const QString& languageCode) {
    QList<AppEntry> out;
    QSet<QString> seen;
    for (const QString& folder : folderList) {
        const QDir root(folder);
        if (!root.exists()) continue;
        QStringList files;
        QDirIterator it(folder, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) files << it.next();
        // The directory iterator promises no order; sorting keeps the result the same from one
        // scan to the next.
        files.sort();
        for (const QString& file : files) {
            // Entries in subfolders take the folder into their id ("kde/app.desktop" → "kde-app").
            QString id = root.relativeFilePath(file);
            // Drops ".desktop", which is eight characters long.
            id.chop(8);
            id.replace(QLatin1Char('/'), QLatin1Char('-'));
            if (seen.contains(id)) continue;
            // The id is claimed before the file is read, so an entry hidden in an earlier folder
            // also hides the one of the same id in a later folder.
            seen.insert(id);
            if (auto entry = read(file, id, languageCode)) out << *entry;
        }
    }
    return out;
}

QString fileOf(const QStringList& folderList, const QString& id) {
    // The id becomes part of a path, so a slash or a leading dot, as in "../x", is refused to keep
    // the lookup directly inside the folders.
    if (id.isEmpty() || id.contains(QLatin1Char('/')) || id.startsWith(QLatin1Char('.'))) return {};
    for (const QString& folder : folderList) {
        const QString file = folder + QLatin1Char('/') + id + QStringLiteral(".desktop");
        if (QFileInfo(file).isFile()) return file;
    }
    return {};
}

QList<RunningApp> runningApps(const QList<ListedWindow>& windows, const QList<AppEntry>& entries, qint32 ownPid) {
    // The hashes point into entries, which must stay unchanged until the loop over the windows is
    // done.
    QHash<QString, const AppEntry*> byID, byClass;
    for (const AppEntry& e : entries) {
        byID.insert(e.id.toLower(), &e);
        for (const QString& c : e.windowClasses)
            if (!byClass.contains(c)) byClass.insert(c, &e);
    }
    // An entry that names the class itself comes before one whose id or program only happens
    // to read the same.
    for (const AppEntry& e : entries)
        if (!e.windowClasses.isEmpty() && !e.windowClasses.first().isEmpty())
            byClass.insert(e.windowClasses.first(), &e);
    QList<RunningApp> out;
    QSet<QString> seen;
    for (const ListedWindow& w : windows) {
        // An ownPid of 0 turns this filter off.
        if (ownPid > 0 && w.pid == ownPid) continue;
        RunningApp app;
        app.bundleID = AppIdentity::bundleID(w.facts);
        // A window without an identity is left out, and further windows of an application already
        // listed add nothing.
        if (app.bundleID.isEmpty() || seen.contains(app.bundleID)) continue;
        seen.insert(app.bundleID);
        // Tries the id, then the window's class, then its instance. Keys are lower case, so the
        // lookups are too. With no match the application is still listed, with just its bundleID
        // filled in.
        const AppEntry* entry = byID.value(app.bundleID.toLower());
        if (!entry) entry = byClass.value(w.facts.wmClass.trimmed().toLower());
        if (!entry) entry = byClass.value(w.facts.wmInstance.trimmed().toLower());
        if (entry) {
            app.name = entry->name;
            app.icon = entry->icon;
            app.path = entry->path;
        }
        out << app;
    }
    return out;
}

}  // namespace DesktopEntries

LinuxAppCatalog::LinuxAppCatalog(X11Desktop& x11, std::function<QString()> languageCode, QStringList folders,
                                 qint32 ownPid)
    : x11_(x11), languageCode_(std::move(languageCode)), folders_(std::move(folders)), ownPid_(ownPid) {
    // One thread makes the listings run one after another; after two idle seconds it ends.
    pool_.setMaxThreadCount(1);
    pool_.setExpiryTimeout(2000);
}

// A running task holds a plain pointer to the X11Desktop, so destruction waits for the tasks to
// end.
LinuxAppCatalog::~LinuxAppCatalog() { pool_.waitForDone(); }

QFuture<QList<RunningApp>> LinuxAppCatalog::running() {
    // The captures are evaluated here, on the calling thread: languageCode_ is called before the
    // task starts, and the task works on copies of the folders and the code.
    return QtConcurrent::run(&pool_, [x11 = &x11_, folders = folders_, code = languageCode_(), pid = ownPid_] {
        const QList<ListedWindow> windows = x11->listWindows();
        return DesktopEntries::runningApps(windows, DesktopEntries::scan(folders, code), pid);
    });
}

QFuture<QList<AppEntry>> LinuxAppCatalog::installed() {
    return QtConcurrent::run(
        &pool_, [folders = folders_, code = languageCode_()] { return DesktopEntries::scan(folders, code); });
}

// A rule's own desktop file comes first, if it still exists; otherwise its bundleID is looked up
// in the folders.
std::optional<AppEntry> LinuxAppCatalog::entryOf(const AppRule& rule) {
    QString file;
    if (rule.path && rule.path->endsWith(QLatin1String(".desktop")) && QFileInfo(*rule.path).isFile())
        file = *rule.path;
    else
        file = DesktopEntries::fileOf(folders_, rule.bundleID);
    if (file.isEmpty()) return std::nullopt;
    // A dictation asks for every rule: a file is read again only when it changed. A desktop
    // entry is a few kilobytes; anything far larger is not read on the main thread.
    const QFileInfo info(file);
    if (info.size() > 1024 * 1024) return std::nullopt;
    Cached& cached = cache_[file];
    // The read flag tells a new slot from a file already found to be no visible application: that
    // nullopt is cached too, and read again only after the time or size changes.
    if (!cached.read || cached.modified != info.lastModified() || cached.size != info.size()) {
        QString id = info.fileName();
        id.chop(8);
        cached = Cached{true, info.lastModified(), info.size(), DesktopEntries::read(file, id, languageCode_())};
    }
    return cached.entry;
}

LinuxDesktop::LinuxDesktop(QString languageCode, QStringList folders)
    : language_(std::move(languageCode)), folders_(std::move(folders)) {}

QList<AppEntry> LinuxDesktop::installedApps() { return DesktopEntries::scan(folders_, language_); }

// Reads the entry's file anew, so the command is the one on disk now. True means that the process
// was started, not that it went on running.
bool LinuxDesktop::launch(const AppEntry& app) {
    const auto group = DesktopEntries::mainGroup(app.path);
    if (!group) return false;
    QStringList args = DesktopEntries::execArguments(group->value(QStringLiteral("Exec")));
    if (args.isEmpty()) return false;
    // The folder the entry asks to start in (Path=); none means ours.
    const QString folder = group->value(QStringLiteral("Path"));
    if (group->value(QStringLiteral("Terminal")) == u"true") {
        // A terminal program shows only inside a terminal; started on its own it would have
        // none and end at once. The desktop's emulator runs it ("-e", then the command).
        const QString terminal = QStandardPaths::findExecutable(QStringLiteral("x-terminal-emulator"));
        if (terminal.isEmpty()) return false;
        // The program stays at the head of the arguments here: htop runs as x-terminal-emulator -e
        // htop.
        args.prepend(QStringLiteral("-e"));
        return QProcess::startDetached(terminal, args, folder);
    }
    const QString program = args.takeFirst();
    return QProcess::startDetached(program, args, folder);
}

namespace {

struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};

// Needs an error trap set by the caller, since windows may vanish between the calls.
QList<Window> clientWindows(Display* dpy) {
    QList<Window> out;
    const Window root = DefaultRootWindow(dpy);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom list = XInternAtom(dpy, "_NET_CLIENT_LIST", False);
    // The length counts 32-bit units, so up to 65536 window ids are read. Xlib hands format 32
    // data over as an array of long, which is why it can be read as Window values.
    if (XGetWindowProperty(dpy, root, list, 0, 65536, False, XA_WINDOW, &type, &format, &count, &after, &data) ==
            Success &&
        data && type == XA_WINDOW && format == 32) {
        const auto* windows = reinterpret_cast<const Window*>(data);
        for (unsigned long i = 0; i < count; ++i) out << windows[i];
    }
    // Freed even when the type or format did not match, as Xlib may still have allocated it.
    if (data) XFree(data);
    if (!out.isEmpty()) return out;
    // No window manager keeps the list: the top-level windows themselves.
    Window rootReturn = 0, parent = 0;
    Window* children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(dpy, root, &rootReturn, &parent, &children, &n) && children) {
        for (unsigned int i = 0; i < n; ++i) out << children[i];
        XFree(children);
    }
    return out;
}

bool supportsDelete(Display* dpy, Window w, Atom deleteAtom) {
    Atom* protocols = nullptr;
    int n = 0;
    bool found = false;
    if (XGetWMProtocols(dpy, w, &protocols, &n)) {
        for (int i = 0; i < n; ++i)
            if (protocols[i] == deleteAtom) found = true;
        XFree(protocols);
    }
    return found;
}

}  // namespace

// Opens its own X connection for the call. The trap is declared after the display and so is
// destroyed before the connection closes.
int LinuxDesktop::closeWindows(const AppEntry& app) {
    std::unique_ptr<Display, DisplayCloser> dpy(XOpenDisplay(nullptr));
    if (!dpy) return 0;
    const X11ErrorTrap trap(dpy.get());  // a listed window may be gone by now
    const Atom protocols = XInternAtom(dpy.get(), "WM_PROTOCOLS", False);
    const Atom deleteWindow = XInternAtom(dpy.get(), "WM_DELETE_WINDOW", False);
    const Atom netClose = XInternAtom(dpy.get(), "_NET_CLOSE_WINDOW", False);
    const Window root = DefaultRootWindow(dpy.get());
    int asked = 0;
    for (Window w : clientWindows(dpy.get())) {
        XClassHint hint{};
        // Windows without a class, or already gone, are passed over.
        if (!XGetClassHint(dpy.get(), w, &hint)) continue;
        const QString instance = QString::fromLocal8Bit(hint.res_name).toLower();
        const QString klass = QString::fromLocal8Bit(hint.res_class).toLower();
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
        if (!app.windowClasses.contains(klass) && !app.windowClasses.contains(instance)) continue;
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.format = 32;
        // A window that supports WM_DELETE_WINDOW is asked directly; for the others the request
        // goes to the root window, where the window manager listens for it.
        if (supportsDelete(dpy.get(), w, deleteWindow)) {
            // What a close button does: the application may ask to save, or refuse.
            ev.xclient.window = w;
            ev.xclient.message_type = protocols;
            ev.xclient.data.l[0] = long(deleteWindow);
            ev.xclient.data.l[1] = CurrentTime;
            XSendEvent(dpy.get(), w, False, NoEventMask, &ev);
        } else {
            ev.xclient.window = w;
            ev.xclient.message_type = netClose;
            ev.xclient.data.l[0] = CurrentTime;
            ev.xclient.data.l[1] = 2;  // sent on the user's behalf
            XSendEvent(dpy.get(), root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
        }
        ++asked;
    }
    // Sends out what Xlib has buffered. The count is of windows asked; some may stay open.
    XFlush(dpy.get());
    return asked;
}

bool LinuxDesktop::openUrl(const QUrl& url) { return QDesktopServices::openUrl(url); }

}  // namespace voxtell
