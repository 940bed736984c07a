// Lib_getfilever: the four-part version of a file, read from the version record
// that the build puts into every program and library of the suite (an ELF note
// named "Vandrel"; see cmake/VersionRecord.c.in).
#pragma once

#include <string>

// Reads major.minor.release.build and, when `debug` is given, the debug flag.
// 1 when read; 0 when the file cannot be read, is no ELF file or carries no
// version record (the outputs are then untouched).
int GetFileVersionParts(const std::string& path, int& major, int& minor, int& release, int& build,
                        bool* debug = nullptr);

// The version as "major.minor.release.build" (for example 4.0.5.2); empty and 0
// when it cannot be read.
int GetFileVersionText(const std::string& path, std::string& text, bool* debug = nullptr);
