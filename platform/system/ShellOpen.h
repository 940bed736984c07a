// The desktop's default action for a file (the shell's open action on Windows):
// "xdg-open" started with posix_spawnp and the file as its one argument, never
// through a shell.
#pragma once

#include <string>
#include <vector>

// Starts the opener on file and returns at once (the child is reaped in the
// background). Returns 0 when it was started, else the errno of the failure.
int OpenWithDesktop(const std::string& file);

// OpenWithDesktop that also tells a desktop without a program for the file:
// waits up to waitMs (real time: the opener is another process) for the
// opener to end. 0 when it ended with status 0 or still runs (the desktop's
// program took over); the errno of a failed start, or -1 when the opener
// ended with another status.
int OpenWithDesktopWaiting(const std::string& file, int waitMs);

// The argument vector for file: the opener's name, then the file; a file name
// that starts with "-" gets "./" in front so that it cannot read as an option.
std::vector<std::string> DesktopOpenArguments(const std::string& file);

// The program that opens files ("xdg-open"); tests put a recording script in
// its place. An empty name restores "xdg-open".
void SetDesktopOpenerForTests(const std::string& program);
