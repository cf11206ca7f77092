#pragma once

#include "core/AppIdentity.h"

#include <QString>

namespace voxtell::ProcessIdentity {

// What a process tells of the application it is, without a window to ask: for the windows of
// a Wayland session, which only the compositor could name.

// The desktop file a GLib launcher named in the environment of the process it started
// (GIO_LAUNCHED_DESKTOP_FILE, with its _PID naming this very process: the programs it starts in
// turn inherit both, and an editor started from a terminal is not the terminal).
QString launchedDesktopFile(qint32 pid);

// The application id of the systemd unit the desktop started the application in, from the
// content of /proc/<pid>/cgroup: "app[-<launcher>]-<id>-<random>.scope" or
// "app[-<launcher>]-<id>[@<random>].service", the id's dashes escaped as \x2d. Empty when the
// process is in no such unit.
QString unitApplicationId(const QString& cgroup);

// The facts the identity rule reads: the desktop file of its launcher, else of its unit when
// the process is the unit's own (its parent is in another), and, for the class, the name the
// toolkit gave the application (its accessibility name, X11's WM_CLASS instance) or else its
// program's file name.
WindowFacts facts(qint32 pid, const QString& toolkitName = {});

}  // namespace voxtell::ProcessIdentity
