// Records a meeting into the two paths given until it is killed, as the program would: for
// the test that kills a recording process and reads what it left. Prints "recording" once it
// records, then, once both tracks have started, "started MIC SYSTEM": when each began, in
// nanoseconds of the steady clock (the system's monotonic clock, shared by every process), as
// the store learns it.
#include "core/Preferences.h"
#include "meetings/MeetingRecorder.h"
#include "platform/SoundServer.h"
#include "recognition/AudioDevices.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s MIC.wav SYSTEM.wav PREFERENCES.json\n", argv[0]);
        return 2;
    }
    voxtell::SoundServer sound;
    voxtell::Preferences prefs(QString::fromLocal8Bit(argv[3]));
    voxtell::AudioDevices devices(sound.devices(), prefs);
    voxtell::MeetingRecorder recorder(sound.capture(), devices);
    QObject::connect(&recorder, &voxtell::MeetingCapture::bothTracksStarted, [&recorder] {
        const auto nanoseconds = [](voxtell::MeetingCapture::TimePoint t) {
            return static_cast<long long>(std::chrono::nanoseconds(t.time_since_epoch()).count());
        };
        std::printf("started %lld %lld\n", nanoseconds(*recorder.micStart()), nanoseconds(*recorder.sysStart()));
        std::fflush(stdout);
    });
    auto started = recorder.start(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]));
    started.waitForFinished();
    if (!started.result()) {
        std::fprintf(stderr, "%s\n", qPrintable(started.result().error()));
        return 1;
    }
    std::printf("recording\n");
    std::fflush(stdout);
    return app.exec();
}
