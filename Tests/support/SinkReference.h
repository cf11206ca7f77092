#pragma once

#include "support/Await.h"
#include "support/TestSupport.h"

#include <QFileInfo>
#include <QProcess>
#include <QString>

#include <cstring>
#include <vector>

namespace voxtell::test {

// A second recorder of a sink's monitor, the sound server's own (pacat), beside the meeting
// recorder: what the server gave. A busy server drops pieces of what plays into a sink, and
// both recorders miss those alike; whatever the meeting recorder misses beyond them is its own.
class SinkReference {
public:
    explicit SinkReference(const QString& sink) : path_(freshFolder("reference-" + sink) + "/" + sink + ".raw") {
        pacat_.setStandardOutputFile(path_);
        pacat_.start("pacat", {"--record", "--raw", "--device=" + sink + ".monitor", "--format=float32le",
                               "--rate=16000", "--channels=1", "--latency-msec=20"});
    }
    ~SinkReference() { end(); }
    // Whether it records: the monitor's samples (silence between sounds) reach its file.
    bool recording() {
        return pacat_.waitForStarted(scaled(5000)) && waitUntil([&] { return bytes() > 0; });
    }
    // Whether what played until now has reached the file: a tenth of a second more has.
    bool caughtUp() {
        const qint64 now = bytes() + 1600 * qint64(sizeof(float));
        return waitUntil([&] { return bytes() >= now; });
    }
    std::vector<float> samples() {
        end();
        const QByteArray raw = readFile(path_);
        std::vector<float> out(std::size_t(raw.size()) / sizeof(float));
        std::memcpy(out.data(), raw.constData(), out.size() * sizeof(float));
        return out;
    }

private:
    qint64 bytes() const { return QFileInfo(path_).size(); }
    void end() {
        if (pacat_.state() == QProcess::NotRunning) return;
        pacat_.terminate();
        if (!pacat_.waitForFinished(scaled(5000))) pacat_.kill();
        pacat_.waitForFinished();
    }
    QString path_;
    QProcess pacat_;
};

}  // namespace voxtell::test
