#pragma once

#include <QProcessEnvironment>
#include <QString>

namespace voxtell::mcp {

// The environment variable that tells the application it was started for an agent: it opens
// no window, also when it hands over to a copy that already runs. An argument would not do:
// any argument beginning with "--" keeps the application from checking for updates.
inline constexpr char kBackgroundVariable[] = "VOXTELL_BACKGROUND";

// The application as installed beside this program (one folder holds both).
QString applicationProgram();

// Starts `program` without arguments so that nothing ties it to this server: in a session of
// its own, not a child of this process, its standard streams on the null device (an agent's
// pipes never reach it), no other descriptor inherited, signal handling reset, in the home
// folder, with `environment` and kBackgroundVariable set. Returns once it runs; false when it
// could not be started.
bool startInBackground(const QString& program,
                       const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());

}  // namespace voxtell::mcp
