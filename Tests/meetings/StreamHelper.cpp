// Holds one microphone stream open until it is killed, prepared (corked) or running: another
// program's recording for the call detection tests. Its properties come from PULSE_PROP_OVERRIDE.
#include "platform/SoundServer.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2 || (std::strcmp(argv[1], "corked") != 0 && std::strcmp(argv[1], "running") != 0)) {
        std::fprintf(stderr, "usage: %s corked|running\n", argv[0]);
        return 2;
    }
    voxtell::SoundServer sound;
    const auto device = sound.capture().defaultDevice();
    if (!device) return 1;
    auto session = sound.capture().makeSession(*device, [](const void*, std::size_t) {});
    if (!session) {
        std::fprintf(stderr, "%s\n", qPrintable(session.error().description()));
        return 1;
    }
    if (std::strcmp(argv[1], "running") == 0) (*session)->startRunning();
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
