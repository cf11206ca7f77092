// voxtell-mcp: the Model Context Protocol server that AI agents start as a child process, one
// JSON-RPC message per line on standard input and output. It meets the application only
// through files of the data folder and its preferences file.
#include "AppLauncher.h"
#include "FolderHandOff.h"
#include "Helpers.h"
#include "LineReader.h"
#include "Output.h"
#include "Places.h"
#include "Server.h"
#include "VideoTools.h"

#include <QtLogging>

#include <csignal>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}

}  // namespace

int main() {
    using namespace voxtell::mcp;
    // Standard output carries the protocol and standard error stays silent; a reader that has
    // gone away ends the writing, never the process.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    std::signal(SIGPIPE, SIG_IGN);
    // The end signals count as the end of input: calls stopped, then a clean exit.
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        for (const int s : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(s, &action, nullptr);
    }

    // The reference client takes messages of up to 10 MiB; a longer line is refused.
    constexpr qsizetype kMaxLineBytes = 10 * 1024 * 1024;
    FdOutput out(STDOUT_FILENO);
    {
        ServerOptions options{dataFolder(), preferencesFile(), {}};
        // The video tools: search, details, frames, clips and waiting for them.
        VideoTools video(VideoOptions::standard(options.dataFolder));
        for (BackgroundTool& tool : video.tools()) options.backgroundTools.push_back(std::move(tool));
        // Folder transcription through the application's inbox (after the video tools).
        for (BackgroundTool& tool :
             folderTools({.dataFolder = options.dataFolder, .places = &AllowedPlaces::current, .startApp = [] {
                              return startInBackground(applicationProgram());
                          }}))
            options.backgroundTools.push_back(std::move(tool));
        Server server(out, std::move(options));
        LineReader reader(STDIN_FILENO, signalPipe[0], kMaxLineBytes);
        QByteArray line;
        for (;;) {
            const LineReader::Status status = reader.next(line);
            if (status == LineReader::Status::end) break;
            if (status == LineReader::Status::tooLong) {
                server.lineTooLong(kMaxLineBytes);
            } else {
                server.handle(line);
            }
        }
        // Calls and downloads still running are told to stop and given a moment to clean up after
        // themselves (helpers ended, work folders and part files removed).
        video.stopJobs(std::chrono::milliseconds(0));  // downloads told first, waited for below
        const bool callsEnded = server.stop(std::chrono::seconds(3));
        if (!video.stopJobs(std::chrono::seconds(3)) || !callsEnded) {
            killRunningPrograms();
            ::_exit(0);
        }
    }
    killRunningPrograms();
    ::_exit(0);
}
