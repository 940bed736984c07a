// Unit winutils: the library's message boxes and the other services of the
// window system that its routines use without depending on Qt, the system's
// temporary folder, and the helpers for lists of tracked blocks.
//
// The window system is reached through UiHooks. The library's Qt part installs
// hooks that use Qt while a QApplication exists; without hooks (or while no
// QApplication exists) a message box goes to the trace and takes its default
// answer, so a library without windows never blocks.
#pragma once

#include "Basic.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pelta {

// Buttons, icons and answers of a message box (the window system's values).
enum : unsigned {
    kBoxOk = 0x00,
    kBoxYesNo = 0x04,
    kBoxIconError = 0x10,
    kBoxIconQuestion = 0x20,
    kBoxDefaultButton2 = 0x100,
};
enum : int { kBoxIdOk = 1, kBoxIdYes = 6, kBoxIdNo = 7 };

struct BoxRequest {
    std::string text;
    std::string caption;
    unsigned flags = 0;
};

struct UiHooks {
    // Shows a modal box and returns the answer; 0 when it could show nothing.
    std::function<int(const BoxRequest&)> showBox;
    std::function<void()> processMessages;
    std::function<void(bool wait)> waitCursor;
    // The application's title; empty when there is none.
    std::function<std::string()> appTitle;
};

void SetUiHooks(UiHooks hooks);
const UiHooks& GetUiHooks();
// At unload: releases the hooks.
void UiHooksRelease();

// Shows a box through the hooks, or writes it to the trace and returns its
// default answer.
int ShowBox(const std::string& text, const std::string& caption, unsigned flags);

std::string _GetAppTitle();
void ErrorBox(const std::string& text);
// 'Y' when Yes was pressed, else 'N'. Yes is the default button when
// defaultAnswer is 1.
char YesNo(const std::string& text, int defaultAnswer);
// Box captioned "Error" with the error icon.
void DvlShowError(const std::string& text);
// Description of the exception being handled (class and message, at most 1024
// characters); empty outside a handler.
std::string GetExceptMsg();
void AppProcessMessages();
void CursorWait();
void CursorNormal();
// The system's temporary folder with a trailing "/" ($TMPDIR, else /tmp).
std::string GetTempFolder();

// Frees every block of the list and empties it.
void TList_FreeAll_MemFree(std::vector<MemOwner>& list);
// When more than slack slots stand free, removes the empty items and trims the
// spare capacity.
void TList_TestPack(std::vector<MemOwner>& list, size_t slack);

}  // namespace pelta
