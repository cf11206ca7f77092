#pragma once

// Where an outside program is found, as the user's shell would find it: one table of cases that
// the application's lookup and voxtell-mcp's (which share no code) are both checked against.

#include "support/TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace voxtell::test {

// A case's folder holds home/ (the home folder), data/ (the data folder, its downloads in
// data/bin/), usr/bin/ (the distribution's folder) and whatever folders PATH names.
struct ToolLookupCase {
    const char* name;
    std::vector<const char*> executables;  // made executable, under the case's folder
    std::vector<const char*> plainFiles;   // there but not executable
    const char* pathVariable;              // "{root}" stands for the case's folder
    bool pinDownload;                      // data/bin/yt-dlp's digest is a trusted one
    const char* found;                     // under the case's folder; nullptr: none
};

inline const std::vector<ToolLookupCase>& toolLookupCases() {
    static const std::vector<ToolLookupCase> cases{
        {"the first folder of PATH that has it",
         {"a/yt-dlp", "b/yt-dlp", "usr/bin/yt-dlp"}, {}, "{root}/empty:{root}/a:{root}/b", false, "a/yt-dlp"},
        {"~/.local/bin first when PATH lacks it (pipx puts a current yt-dlp there)",
         {"home/.local/bin/yt-dlp", "a/yt-dlp", "usr/bin/yt-dlp"}, {}, "{root}/a", false,
         "home/.local/bin/yt-dlp"},
        {"~/.local/bin in its place when PATH names it",
         {"home/.local/bin/yt-dlp", "a/yt-dlp"}, {}, "{root}/a:{root}/home/.local/bin/", false, "a/yt-dlp"},
        {"the distribution's copy when PATH has none", {"usr/bin/yt-dlp"}, {}, "{root}/a", false, "usr/bin/yt-dlp"},
        {"a file that is not executable is passed over",
         {"usr/bin/yt-dlp"}, {"home/.local/bin/yt-dlp", "a/yt-dlp"}, "{root}/a", false, "usr/bin/yt-dlp"},
        {"relative and empty PATH folders name no place",
         {"a/yt-dlp", "usr/bin/yt-dlp"}, {}, "a:.::a/", false, "usr/bin/yt-dlp"},
        {"the data folder's copy without a trusted digest, also through PATH",
         {"data/bin/yt-dlp"}, {}, "{root}/data/bin", false, nullptr},
        {"the data folder's copy with a trusted digest", {"data/bin/yt-dlp"}, {}, "", true, "data/bin/yt-dlp"},
        {"after everything the user has", {"usr/bin/yt-dlp", "data/bin/yt-dlp"}, {}, "", true, "usr/bin/yt-dlp"},
        {"nothing anywhere", {}, {}, "{root}/a:{root}/b", false, nullptr},
    };
    return cases;
}

// One case laid out in a fresh folder. The lookup runs with the current folder at `root`, so a
// relative PATH folder would find the case's own files.
struct ToolLookupLayout {
    explicit ToolLookupLayout(const ToolLookupCase& c) : root(freshFolder(QStringLiteral("lookup"))) {
        QDir().mkpath(root + QStringLiteral("/home"));
        for (const char* file : c.executables) make(file, true);
        for (const char* file : c.plainFiles) make(file, false);
        pathVariable = QString::fromUtf8(c.pathVariable).replace(QStringLiteral("{root}"), root);
        if (c.pinDownload) {
            const QByteArray download = readFile(root + QStringLiteral("/data/bin/yt-dlp"));
            trusted << QString::fromLatin1(QCryptographicHash::hash(download, QCryptographicHash::Sha256).toHex());
        }
        if (c.found) found = root + QLatin1Char('/') + QString::fromUtf8(c.found);
        previous = QDir::currentPath();
        QDir::setCurrent(root);
    }
    ~ToolLookupLayout() { QDir::setCurrent(previous); }
    ToolLookupLayout(const ToolLookupLayout&) = delete;
    ToolLookupLayout& operator=(const ToolLookupLayout&) = delete;

    QString home() const { return root + QStringLiteral("/home"); }
    QString dataFolder() const { return root + QStringLiteral("/data"); }
    QStringList systemFolders() const { return {root + QStringLiteral("/usr/bin")}; }

    QString root;
    QString pathVariable;
    QStringList trusted;
    std::optional<QString> found;

private:
    void make(const char* relative, bool executable) {
        const QString path = root + QLatin1Char('/') + QString::fromUtf8(relative);
        writeFile(path, "#!/bin/sh\necho " + QByteArray(relative) + "\n");
        QFile::Permissions mode = QFile::ReadOwner | QFile::WriteOwner;
        if (executable) mode |= QFile::ExeOwner;
        QFile::setPermissions(path, mode);
    }
    QString previous;
};

}  // namespace voxtell::test
