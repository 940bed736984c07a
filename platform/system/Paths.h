// Folders the programs use: the temporary folder, the executable's own folder,
// and the programs' relative Windows folders (".\StringTable\", "..\LOGO\")
// resolved against the executable's folder.
#pragma once

#include <string>

// $TMPDIR when set and not empty, else "/tmp"; always ends with "/" (as the
// Windows temporary path ends with its separator).
std::string TempFolder();

// The raw floppy drive the data-disc programs read a boot diskette from:
// $VANDREL_FLOPPY when set and not empty (a device node or a floppy image
// file), else "/dev/fd0".
std::string FloppyDevicePath();

// The folder of the running executable (/proc/self/exe), ending with "/".
std::string ExecutableFolder();
// The running executable's file name without its folder ("Tunedisk").
std::string ExecutableFileName();

// Resolves a Windows relative path (".\StringTable\", "..\..\library\mp3\",
// "LOGO\logo.jpg") against base (a folder, with or without the final "/"):
// "\" becomes "/", "." and ".." are folded, and a final separator is kept. An
// absolute path ("/..." or "\...") is returned with "/" separators, unfolded.
std::string ResolveProgramPath(const std::string& windowsPath, const std::string& base);
// The same against ExecutableFolder().
std::string ResolveProgramPath(const std::string& windowsPath);
