#pragma once

// The other application of the desktop tests: a small window that the test program starts as
// a child process and drives with one-line commands on standard input.
int runTargetWindow(int argc, char** argv);
