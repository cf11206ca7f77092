/*
 * Runs the general settings: starting at login, appearance and theme, and the stored recordings.
 * Whether autostart is on is read from the desktop entry on disk, so GeneralModel reads the file
 * again after each attempt to change it. Erasing first collects from the library's history the
 * names that must stay, asks the user, then collects them again and removes the rest. Outcomes are
 * turned into message texts that the model holds and announces with changed().
 */
#include "GeneralModel.h"

#include "core/Library.h"
#include "core/Localizer.h"
#include "core/Preferences.h"
#include "core/Storage.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <algorithm>
#include <array>

namespace voxtell::settings {
namespace {

// The position in this array is the picker's index, so appearanceIndex() and pickAppearance() both
// depend on the order.
constexpr std::array kAppearances{AppearanceMode::system, AppearanceMode::light, AppearanceMode::dark};

// An argument of Exec: quoted, with the characters the quoting reserves escaped; then the
// backslashes doubled once more for the key file's own escaping, and % doubled.
QString execArgument(const QString& program) {
    // For a$b 50% the loop gives a\$b 50%, the quotes go around it, and the two replacements turn
    // it into "a\\$b 50%%".
    QString quoted;
    for (const QChar c : program) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') quoted += u'\\';
        quoted += c;
    }
    // Added after the loop, or the outer quotes would be escaped as well.
    quoted = u'"' + quoted + u'"';
    // Has to follow the loop, because the backslashes added there must be doubled too. One
    // backslash in the path thus ends up as four.
    quoted.replace(u'\\', QStringLiteral("\\\\"));
    // A single % would start a field code in Exec.
    quoted.replace(u'%', QStringLiteral("%%"));
    return quoted;
}

}  // namespace

// The blocker matters only when autostart is being turned on; enabled() and turning it off do not
// look at it.
Autostart::Autostart(QString configFolder, QString program, Blocker blocker)
    : config_(std::move(configFolder)), program_(std::move(program)), blocker_(blocker) {}

// Chooses what the login entry should run and whether something prevents it. Outside the build
// environment no blocker is set. Inside it, a start that did not come through the script is
// reported first, and the password question is considered only once the script is known to be
// usable.
Autostart::Launch Autostart::launchFor(const QProcessEnvironment& environment, const QString& executable,
                                       bool inBuildRoot) {
    const QString launcher = environment.value(QStringLiteral("VOXTELL_LAUNCHER"));
    // A relative path is refused because it would depend on the current directory, which at login
    // need not be the present one. A path that is no longer executable falls back to the program
    // itself.
    const bool throughScript = QDir::isAbsolutePath(launcher) && QFileInfo(launcher).isExecutable();
    Launch launch{.program = throughScript ? launcher : executable};
    if (!inBuildRoot) return launch;
    if (!throughScript)
        launch.blocker = Blocker::notThroughScript;
    else if (environment.value(QStringLiteral("VOXTELL_LAUNCHER_ASKS_PASSWORD")) == QLatin1String("1"))
        launch.blocker = Blocker::scriptAsksPassword;
    return launch;
}

// scripts/env.sh marks the root of the build environment it made.
bool Autostart::runsInBuildRoot() { return QFileInfo::exists(QStringLiteral("/.voxtell-stamp")); }

QString Autostart::standardConfigFolder() {
    const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is treated as unset, as the base directory specification asks.
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg)) return xdg;
    return QDir::homePath() + QStringLiteral("/.config");
}

QString Autostart::entryPath() const { return config_ + QStringLiteral("/autostart/voxtell.desktop"); }

// An entry that cannot be opened counts as off. One that can be read counts as on, unless a key in
// its main group says otherwise, so an entry written by another tool without the GNOME key is
// still on.
bool Autostart::enabled() const {
    QFile file(entryPath());
    if (!file.open(QIODevice::ReadOnly)) return false;
    bool inEntry = false;
    // The limit bounds the memory used, whatever file lies at that path.
    for (const QByteArray& raw : file.read(256 * 1024).split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith('[')) {
            // Keys count only inside this group, so a Hidden=true under an action's group further
            // down does not switch autostart off.
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        if (!inEntry) continue;
        const qsizetype eq = line.indexOf('=');
        if (eq < 0) continue;
        // A commented line such as #Hidden=true yields the key #Hidden, which matches neither name
        // below.
        const QByteArray key = line.left(eq).trimmed();
        const QByteArray value = line.mid(eq + 1).trimmed();
        if (key == "Hidden" && value == "true") return false;
        if (key == "X-GNOME-Autostart-enabled" && value == "false") return false;
    }
    return true;
}

// The text has one group and ends with a newline, which lets Autostart::entry() append a key that
// falls into the same group.
QByteArray applicationEntry(const QString& program) {
    return QByteArrayLiteral(
               "[Desktop Entry]\n"
               "Type=Application\n"
               "Name=Voxtell\n"
               "Comment=Speech to text on this computer\n"
               "Exec=") +
           execArgument(program).toUtf8() + QByteArrayLiteral("\nTerminal=false\n");
}

std::expected<void, QString> installApplicationEntry(const QString& path, const QString& program) {
    const QByteArray entry = applicationEntry(program);
    QFile current(path);
    // Reading one byte more than the expected text tells a longer file from an equal one: for 150
    // bytes up to 151 are read, and a file that merely starts with the same text differs. An equal
    // file is not written again.
    if (current.open(QIODevice::ReadOnly) && current.read(entry.size() + 1) == entry) return {};
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) return std::unexpected(L(QStringLiteral("не создаётся папка %@"), {folder}));
    QString error;
    if (!Storage::writeAtomically(path, entry, 0644, &error)) return std::unexpected(error);
    return {};
}

QByteArray Autostart::entry(const QString& program) {
    return applicationEntry(program) + QByteArrayLiteral("X-GNOME-Autostart-enabled=true\n");
}

std::expected<void, QString> Autostart::setEnabled(bool on) const {
    const QString path = entryPath();
    // Turning off is switched on as Blocker::none, so an existing entry can be removed even where
    // turning on is refused. A refusal returns before anything on disk is touched.
    switch (on ? blocker_ : Blocker::none) {
    case Blocker::none: break;
    case Blocker::notThroughScript:
        return std::unexpected(L(QStringLiteral("Voxtell запущен в среде сборки, и при входе его может запустить только "
                                                "scripts/start.sh. Запустите Voxtell через scripts/start.sh и включите "
                                                "автозапуск снова.")));
    case Blocker::scriptAsksPassword:
        return std::unexpected(L(QStringLiteral("scripts/start.sh входит в среду сборки через sudo, а при входе в "
                                                "систему ввести пароль негде. Автозапуск заработает, если sudo не "
                                                "спрашивает пароль.")));
    }
    if (!on) {
        QFile file(path);
        // exists() follows links and is false for a dangling one, so isSymLink() is asked as well
        // and such a link still gets removed. When neither holds, autostart is already off and
        // that is a success.
        if (!QFileInfo(path).exists() && !QFileInfo(path).isSymLink()) return {};
        if (!file.remove()) return std::unexpected(file.errorString());
        return {};
    }
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) return std::unexpected(L(QStringLiteral("не создаётся папка %@"), {folder}));
    QString error;
    if (!Storage::writeAtomically(path, entry(program_), 0644, &error)) return std::unexpected(error);
    return {};
}

// Lists what would go without removing anything, so the model can use it to decide whether to ask
// and to count. A folder that is missing and one that cannot be reached both give an empty list; a
// caller that must tell them apart has to check reach() itself.
QStringList recordingsToErase(const QString& audioFolder, const QSet<QString>& keep) {
    if (Storage::reach(audioFolder) != Storage::Reach::there) return {};
    // The folder a link leads to may hold the user's own files: there only what the program
    // names its recordings goes.
    const bool linked = QFileInfo(audioFolder).isSymLink();
    QStringList paths;
    const QFileInfoList entries =
        QDir(audioFolder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& e : entries) {
        // Compared by bare file name, so keep must hold names and not paths.
        if (keep.contains(e.fileName())) continue;
        if (linked && Storage::recordingKind(e.fileName()) == Storage::Recording::none) continue;
        // A link is removed as a link, whatever it points at; a folder is left alone.
        if (e.isSymLink() || (e.isFile() && !e.isDir())) paths << e.absoluteFilePath();
    }
    return paths;
}

// A file that cannot be removed does not stop the others; the result counts just those that went.
int eraseRecordings(const QString& audioFolder, const QSet<QString>& keep) {
    int removed = 0;
    for (const QString& path : recordingsToErase(audioFolder, keep)) removed += QFile::remove(path) ? 1 : 0;
    // A link to the folder is left in place. For a real folder rmdir() fails harmlessly while kept
    // recordings or subfolders remain in it.
    if (!QFileInfo(audioFolder).isSymLink()) QDir().rmdir(audioFolder);  // only when empty
    return removed;
}

namespace {

// The recordings the history's entries keep for a speech model: their names, and how many of
// those there wait for a model and how many failed to be recognised.
struct KeptRecordings {
    // Holds the name of each kept recording, even one whose file is not there now, while the two
    // counters include only files that exist. The names protect; the counters feed the messages.
    QSet<QString> names;
    int waiting = 0;
    int failed = 0;
};

KeptRecordings keptRecordings(Library& library) {
    // The history has to be complete before the walk: a recording whose entry is not seen would be
    // missing from names and could be erased.
    library.waitForHistory();
    KeptRecordings kept;
    for (const Transcript& t : library.history()) {
        const std::optional<QString> file = library.keptRecording(t);
        if (!file) continue;
        kept.names.insert(QFileInfo(*file).fileName());
        if (QFileInfo::exists(*file)) ++(t.waitsForModel() ? kept.waiting : kept.failed);
    }
    return kept;
}

// What is said of the kept recordings: they stay.
QStringList staying(const KeptRecordings& kept) {
    // A zero count adds no sentence, so the list may be empty and then adds nothing when joined.
    QStringList said;
    if (kept.waiting > 0)
        said << L(QStringLiteral("Записи диктовок, которые ещё не распознаны (%@), останутся."),
                  QString::number(kept.waiting));
    if (kept.failed > 0)
        said << L(QStringLiteral("Записи диктовок, которые не удалось распознать (%@), останутся."),
                  QString::number(kept.failed));
    return said;
}

// What is said of the other files of the folder a linked Audio leads to (not the recordings,
// nor those `kept` names): they stay.
QStringList othersStaying(const QString& audioFolder, const KeptRecordings& kept) {
    const QFileInfo link(audioFolder);
    if (!link.isSymLink() || Storage::reach(audioFolder) != Storage::Reach::there) return {};
    const QStringList names =
        QDir(audioFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    // Of five names with two recordings, one kept file and two others, this gives 2. Kept names
    // are excluded because staying() already reports them; subfolders are counted, since they stay
    // too.
    const auto others = std::count_if(names.cbegin(), names.cend(), [&kept](const QString& name) {
        return !kept.names.contains(name) && Storage::recordingKind(name) == Storage::Recording::none;
    });
    if (others == 0) return {};
    return {L(QStringLiteral("Audio — ссылка на папку %@: другие файлы в ней (%@) останутся."), link.symLinkTarget(),
              QString::number(others))};
}

}  // namespace

QString languageCaption(AppLanguage inForce) {
    QString caption = L(QStringLiteral("Язык интерфейса"));
    // In English the addition would repeat the word already in the caption.
    if (inForce != AppLanguage::en) caption += QStringLiteral(" · Language");
    return caption;
}

// launchAtLogin_ is read from the member autostart_, because the parameter has been moved from by
// then. Members are initialised in the order of their declaration, so autostart_ must be declared
// first.
GeneralModel::GeneralModel(Bindings& bindings, Autostart autostart, Desktop desktop, ConfirmDialog confirm,
                           Library& library, QObject* parent)
    : QObject(parent),
      bindings_(bindings),
      autostart_(std::move(autostart)),
      desktop_(std::move(desktop)),
      confirm_(std::move(confirm)),
      library_(library),
      launchAtLogin_(autostart_.enabled()) {
    connect(&bindings_, &Bindings::changed, this, [this](const QString& key) {
        // Autostart is not a preference key, so it is absent here and setLaunchAtLogin() emits the
        // signal itself.
        static const QStringList keys{QStringLiteral("restoreClipboard"), QStringLiteral("saveAudio"),
                                      QStringLiteral("theme"), QStringLiteral("appearance")};
        if (keys.contains(key)) Q_EMIT changed();
    });
}

bool GeneralModel::restoreClipboard() const { return bindings_.boolValue(QStringLiteral("restoreClipboard"), true); }
void GeneralModel::setRestoreClipboard(bool on) { bindings_.set(QStringLiteral("restoreClipboard"), on); }
bool GeneralModel::saveAudio() const { return bindings_.boolValue(QStringLiteral("saveAudio"), false); }
void GeneralModel::setSaveAudio(bool on) { bindings_.set(QStringLiteral("saveAudio"), on); }

void GeneralModel::setLaunchAtLogin(bool on) {
    const auto done = autostart_.setEnabled(on);
    // Read back from disk whether the change worked or not, so after a failure the switch returns
    // to the real state. A later success clears the old message.
    launchAtLogin_ = autostart_.enabled();
    if (!done)
        message_ = L(on ? QStringLiteral("Не получилось включить автозапуск: %@")
                        : QStringLiteral("Не получилось выключить автозапуск: %@"),
                     {LafterColon(done.error())});
    else
        message_.clear();
    Q_EMIT changed();
}

std::span<const AppearanceMode> GeneralModel::appearances() { return kAppearances; }

int GeneralModel::appearanceIndex() const {
    // Absent or unknown reads `system`, as the appearance itself does.
    const AppearanceMode mode = AppearanceModes::current(bindings_.prefs());
    for (size_t i = 0; i < kAppearances.size(); ++i)
        if (kAppearances[i] == mode) return int(i);
    return 0;
}

void GeneralModel::pickAppearance(int index) {
    if (index < 0 || size_t(index) >= kAppearances.size()) return;
    const AppearanceMode mode = kAppearances[size_t(index)];
    bindings_.set(QStringLiteral("appearance"), AppearanceModes::raw(mode));
    // The mode is read back from the preferences rather than passed on, so the desktop applies the
    // same value that appearanceIndex() reports.
    if (desktop_.applyAppearance) desktop_.applyAppearance(AppearanceModes::current(bindings_.prefs()));
}

QString GeneralModel::themeID() const {
    return bindings_.stringValue(QStringLiteral("theme"), QStringLiteral("graphite"));
}
void GeneralModel::pickTheme(const QString& id) { bindings_.set(QStringLiteral("theme"), id); }

void GeneralModel::showRecordings() {
    const QString folder = library_.audioFolder();
    // The folder may be missing, for one because erasing removes it once it is empty, so it is
    // made before it is opened.
    Storage::makeFolder(folder);
    if (desktop_.openFolder) desktop_.openFolder(folder);
}

void GeneralModel::eraseRecordings() {
    const QString folder = library_.audioFolder();
    // Replaces the previous message and signals it. Each way out goes through here except a
    // declined question, which leaves the earlier message as it was.
    const auto tell = [this](const QStringList& said) {
        recordingsMessage_ = said.join(u' ');
        Q_EMIT changed();
    };
    // A folder that cannot be reached (a link to a disk not mounted, a folder this user may not
    // enter) is not an empty one: nothing is erased.
    if (Storage::reach(folder) == Storage::Reach::unreachable) {
        const QFileInfo link(folder);
        return tell({L(QStringLiteral("Папка аудиозаписей недоступна: %@. Ничего не удалено."),
                       link.isSymLink() ? link.symLinkTarget() : folder)});
    }
    // The recordings that history entries wait on stay: their text is still to come from them.
    const KeptRecordings kept = keptRecordings(library_);
    // Checked before the question, so the user is not asked to confirm erasing nothing. The reply
    // differs when kept recordings are still there.
    if (recordingsToErase(folder, kept.names).isEmpty()) {
        const QString why = L(kept.waiting + kept.failed > 0 ? QStringLiteral("Других аудиозаписей нет.")
                                                              : QStringLiteral("Аудиозаписей нет."));
        return tell(QStringList{why} + staying(kept) + othersStaying(folder, kept));
    }
    // Without a confirm_ callback the answer counts as no, and nothing is erased.
    const bool yes = confirm_ && confirm_({.message = L(QStringLiteral("Удалить все аудиозаписи?")),
                                           .informative = (staying(kept) + othersStaying(folder, kept)).join(u' '),
                                           .confirm = L(QStringLiteral("Удалить")),
                                           .cancel = L(QStringLiteral("Отмена")),
                                           .destructive = true});
    if (!yes) return;
    // Looked up again: a dictation may have been kept while the question was open.
    const KeptRecordings now = keptRecordings(library_);
    // Counted before erasing, since afterwards the list would hold only what was left. With 5
    // going and 3 removed, the message reports 2 that could not be deleted.
    const qsizetype going = recordingsToErase(folder, now.names).size();
    // The qualification is needed because this method has the same name and would hide the free
    // function.
    const int removed = settings::eraseRecordings(folder, now.names);
    QStringList said{L(QStringLiteral("Удалено аудиозаписей: %@."), QString::number(removed))};
    if (removed < going)
        said << L(QStringLiteral("Не удалось удалить аудиозаписей: %@."), QString::number(going - removed));
    tell(said + staying(now) + othersStaying(folder, now));
}

}  // namespace voxtell::settings
