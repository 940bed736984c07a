// Launchdeck_programs: the table of the suite's programs and how one is started.
#pragma once

#include <functional>
#include <string>

enum class LaunchPage { CD, DVD, Tools };

// One program of the suite: where its button stands, its caption, its
// executable and the fallback folder beside the launcher's own.
struct SuiteProgram {
    LaunchPage page;
    int place;            // 0-based within the page: rows of two, left then right
    const char* name;     // the button is BTN_<name>, the tray item TrayMenu_<name>
    int captionId;        // message id of the caption
    const char* file;     // executable file name
    const char* folder;   // fallback folder, relative to the launcher's folder
    int image;            // index in ImageList
};

constexpr int kSuiteProgramCount = 15;
extern const SuiteProgram SuiteProgramList[kSuiteProgramCount];

// The folder the programs are looked for in first (and the fallback folder is
// relative to): the launcher's executable folder unless set for tests ("" resets).
std::string LaunchFolder();
void SetLaunchFolderForTests(const std::string& folder);

// Starts one program detached, by absolute path, with no arguments: first
// <LaunchFolder>/<file>, then <LaunchFolder>/<folder>/<file>. Never searches the
// current folder or PATH. When both fail, shows the error box (caption message
// 1, stop icon) with the text chosen by the first attempt's error: 101 for a
// lack of memory or resources, 102 (with the bare file name) otherwise.
void LaunchProgram(const std::string& file, const std::string& folder);

// Starts the executable at an absolute path detached from this process (it is
// not this process's child once started). 0 on success, else the errno of the
// failure (ENOENT, EACCES, ENOMEM, ...).
int StartDetached(const std::string& absolutePath);

// The message id for a start error: 101 or 102.
int LaunchErrorMessageId(int error);
