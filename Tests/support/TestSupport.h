#pragma once

#include <QByteArray>
#include <QString>

namespace voxtell::test {

// Points HOME and the XDG folders of this process at `root` (made when missing). Test entry
// points call it before Qt or any test runs.
void pointHomeAt(const QString& root);

// The temporary home of this test process (HOME, XDG_DATA_HOME, XDG_CONFIG_HOME and
// XDG_CACHE_HOME live below it).
QString home();

// A new empty folder below the temporary home.
QString freshFolder(const QString& name);

QByteArray readFile(const QString& path);
void writeFile(const QString& path, const QByteArray& bytes);
int fileMode(const QString& path);  // permission bits, -1 when missing

}  // namespace voxtell::test
