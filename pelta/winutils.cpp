/*
 * Routes message boxes, the wait cursor, message processing and the application title through one
 * shared set of hooks, with a fallback or no action where a hook is not set. ErrorBox, YesNo and
 * DvlShowError all end in ShowBox. The rest stands apart from the hooks: describing the current
 * exception, finding the temporary folder and tidying lists of memory blocks.
 */
#include "winutils.h"

#include "Errors.h"

#include <algorithm>
#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <typeinfo>
#include <unistd.h>

namespace pelta {

namespace {

UiHooks* gHooks = nullptr;  // made on first use, released at unload

UiHooks& Hooks() {
    if (!gHooks) gHooks = new UiHooks;
    return *gHooks;
}

std::string Demangle(const char* name) {
    int status = 0;
    // __cxa_demangle returns a malloc block, hence std::free as the deleter. A name it cannot
    // decode is returned unchanged.
    std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return status == 0 && out ? std::string(out.get()) : std::string(name);
}

std::string ProgramPath() {
    char buffer[4096];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, size_t(n)) : std::string();
}

}  // namespace

void SetUiHooks(UiHooks hooks) { Hooks() = std::move(hooks); }

const UiHooks& GetUiHooks() { return Hooks(); }

void UiHooksRelease() {
    delete gHooks;
    gHooks = nullptr;
}

int ShowBox(const std::string& text, const std::string& caption, unsigned flags) {
    if (Hooks().showBox) {
        // An answer of 0 means no box was shown, and control falls through to the trace and the
        // default answer.
        if (int answer = Hooks().showBox(BoxRequest{text, caption, flags}); answer != 0) return answer;
    }
    TraceLogText("Message box \"" + caption + "\": " + text);
    // The low four bits hold the button set. YesNo with defaultAnswer 0 passes 0x124: the mask
    // leaves 4, and the 0x100 bit makes the answer No; 0x24 would give Yes.
    if ((flags & 0x0F) == kBoxYesNo) return (flags & kBoxDefaultButton2) ? kBoxIdNo : kBoxIdYes;
    return kBoxIdOk;
}

std::string _GetAppTitle() {
    if (Hooks().appTitle) {
        if (std::string title = Hooks().appTitle(); !title.empty()) return title;
    }
    std::string path = ProgramPath();
    // Without a slash find_last_of returns npos, and npos + 1 wraps to 0, so the whole string is
    // kept, even an empty one.
    return path.substr(path.find_last_of('/') + 1);
}

void ErrorBox(const std::string& text) { ShowBox(text, _GetAppTitle(), kBoxOk | kBoxIconError); }

char YesNo(const std::string& text, int defaultAnswer) {
    unsigned flags = kBoxYesNo | kBoxIconQuestion | (defaultAnswer == 1 ? 0u : unsigned(kBoxDefaultButton2));
    return ShowBox(text, _GetAppTitle(), flags) == kBoxIdYes ? 'Y' : 'N';
}

void DvlShowError(const std::string& text) { ShowBox(text, "Error", kBoxOk | kBoxIconError); }

std::string GetExceptMsg() {
    std::exception_ptr current = std::current_exception();
    if (!current) return {};
    std::string text;
    try {
        // Throwing the exception again is the way to reach its type and message from a bare
        // exception_ptr.
        std::rethrow_exception(current);
    } catch (const std::exception& e) {
        text = Demangle(typeid(e).name()) + ": " + e.what();
    } catch (...) {
        const std::type_info* type = abi::__cxa_current_exception_type();
        text = type ? Demangle(type->name()) : std::string("unknown exception");
    }
    if (text.size() > 1024) text.resize(1024);
    return text;
}

void AppProcessMessages() {
    if (Hooks().processMessages) Hooks().processMessages();
}

void CursorWait() {
    if (Hooks().waitCursor) Hooks().waitCursor(true);
}

void CursorNormal() {
    if (Hooks().waitCursor) Hooks().waitCursor(false);
}

std::string GetTempFolder() {
    const char* dir = std::getenv("TMPDIR");
    std::string folder = dir && *dir ? dir : "/tmp";
    if (folder.back() != '/') folder += '/';
    return folder;
}

void TList_FreeAll_MemFree(std::vector<MemOwner>& list) {
    for (MemOwner& item : list) MemFree(item);
    list.clear();
    list.shrink_to_fit();
}

void TList_TestPack(std::vector<MemOwner>& list, size_t slack) {
    // Unused capacity decides, not the number of empty items: with capacity 64, size 60 and slack
    // 4 nothing happens, with size 59 the list is packed. Packing shifts the later items, so
    // indexes into the list change.
    if (list.capacity() - list.size() <= slack) return;
    list.erase(std::remove_if(list.begin(), list.end(), [](const MemOwner& item) { return !item; }), list.end());
    list.shrink_to_fit();
}

}  // namespace pelta
