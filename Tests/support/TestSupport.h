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

// How much longer than on an idle machine anything a test waits for may take: the number in
// VOXTELL_TEST_TIME_FACTOR (at least 1; the test script sets it from the machine's cores and
// load), 1 when unset. Every bound a test puts on a wait goes through `scaled`, so a loaded
// or small machine lengthens them all by one factor; a test never passes or fails on speed.
double timeFactor();

// A bound on a wait as it would be on an idle machine, in milliseconds. It is scaled where the
// wait happens, once: a bound is made from a constant (`waitUntil(done, 5'000)`), or from other
// bounds (a sum, or a product with a constant count), never from a plain number computed at
// run time, so a figure that is already scaled (what `scaled` returns, the time left on a
// timer) cannot be passed on as a bound, or multiply one, and be lengthened a second time;
// that does not compile.
class Bound {
public:
    consteval Bound(int idle_ms) : idle_ms_(idle_ms) {}

    // What the wait may take on this machine.
    int ms() const;

    // A count to multiply a bound by: a constant too, for the same reason.
    class Times {
    public:
        consteval Times(int n) : n_(n) {}
        constexpr int count() const { return n_; }

    private:
        int n_;
    };

    constexpr friend Bound operator+(Bound a, Bound b) { return Bound(Sum{}, a.idle_ms_ + b.idle_ms_); }
    constexpr friend Bound operator*(Bound a, Times n) { return Bound(Sum{}, a.idle_ms_ * n.count()); }
    constexpr friend auto operator<=>(Bound, Bound) = default;

private:
    struct Sum {};
    constexpr Bound(Sum, int idle_ms) : idle_ms_(idle_ms) {}
    int idle_ms_;
};

// The bound as it may take on this machine (for a Qt call that takes milliseconds).
inline int scaled(Bound bound) { return bound.ms(); }

}  // namespace voxtell::test
