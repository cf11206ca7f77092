#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace voxtell::test {

// Points HOME and the XDG folders of this process at `root` (made when missing).
void pointHomeAt(const QString& root);

// A fresh folder in the temporary folder that HOME and the XDG folders of this process point
// at while it lives; removed with everything in it at the end. Every test and benchmark entry
// point makes one before Qt or anything else runs, so nothing reads or writes a user's files.
class TemporaryHome {
public:
    TemporaryHome();
    bool isValid() const { return dir_.isValid(); }
    QString path() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
};

// The temporary home of this test process (HOME, XDG_DATA_HOME, XDG_CONFIG_HOME and
// XDG_CACHE_HOME live below it).
QString home();

// A new empty folder below the temporary home.
QString freshFolder(const QString& name);

QByteArray readFile(const QString& path);
void writeFile(const QString& path, const QByteArray& bytes);
int fileMode(const QString& path);  // permission bits, -1 when missing
// The resident memory of the process `pid` (VmRSS), -1 when it cannot be read.
qint64 residentKiB(qint64 pid);

}  // namespace voxtell::test
