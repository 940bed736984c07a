// The desktop's default action for a file (the shell's open action on Windows):
// "xdg-open" started with posix_spawnp and the file as its one argument, never
// through a shell.
#pragma once

#include <string>
#include <vector>

// Starts the opener on file and returns at once (the child is reaped in the
// background). Returns 0 when it was started, else the errno of the failure.
int OpenWithDesktop(const std::string& file);

// The argument vector for file: the opener's name, then the file; a file name
// that starts with "-" gets "./" in front so that it cannot read as an option.
std::vector<std::string> DesktopOpenArguments(const std::string& file);

// The program that opens files ("xdg-open"); tests put a recording script in
// its place. An empty name restores "xdg-open".
void SetDesktopOpenerForTests(const std::string& program);
