/*
 * Finds and opens the drive support library and passes calls on to its entry points.
 * LoadSupportLibrary tries the candidate paths in order and fills the static function pointers,
 * which the query functions test before each call, so they give defaults while nothing is bound.
 * FreeSupportLibrary clears the handle and the pointers together, and the state has no lock.
 */
#include "Lib_vandrel_dll.h"

#include <dlfcn.h>

#include <cstring>

#include "../../platform/vandrelsupp/VandrelSupp.h"
#include "Paths.h"

namespace {

// Written by Load/FreeSupportLibrary on the user-interface thread at start and
// close; read by the scan and the forms on the same thread.
void* g_library = nullptr;
VandrelSuppCheckCdromListFn g_checkCdromList = nullptr;
VandrelSuppGetVendorTypeStringFn g_getVendorTypeString = nullptr;
VandrelSuppGetZundaListFn g_getZundaList = nullptr;
std::string g_keptPath;

std::string g_testProgramFolder;
std::string g_testFixedPath;

// Needs an open g_library; a name the library lacks gives a null pointer.
template <typename Fn>
Fn bind(const char* name) {
    return reinterpret_cast<Fn>(::dlsym(g_library, name));
}

}  // namespace

int LoadSupportLibrary() {
    // Also resets g_library, which the check after the loop relies on.
    FreeSupportLibrary();
    const std::string folder = g_testProgramFolder.empty() ? ExecutableFolder() : g_testProgramFolder;
    const std::string candidates[] = {
        ResolveProgramPath(kSupportLibraryName, folder),
        ResolveProgramPath(std::string("../VandrelSupp/") + kSupportLibraryName, folder),
        g_testFixedPath.empty() ? std::string(kSupportLibraryFixedPath) : g_testFixedPath,
    };
    for (const std::string& path : candidates) {
        // Kept before the path is checked, so it also names a candidate that was skipped or failed
        // to open.
        g_keptPath = path;
        // Only absolute paths: a bare name would search the system's folders.
        if (path.empty() || path[0] != '/') continue;
        // RTLD_NOW makes unresolved symbols fail here, so the next candidate gets its turn.
        g_library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (g_library) break;
    }
    if (!g_library) return 0;

    g_checkCdromList = bind<VandrelSuppCheckCdromListFn>("VandrelSupp_CheckCdromList");
    g_getVendorTypeString = bind<VandrelSuppGetVendorTypeStringFn>("VandrelSupp_GetVendorTypeString");
    g_getZundaList = bind<VandrelSuppGetZundaListFn>("VandrelSupp_GetZundaList");
    // Only this entry point is required. A library that opens without it ends the search.
    if (!g_checkCdromList) {
        FreeSupportLibrary();
        return 0;
    }
    return 1;
}

void FreeSupportLibrary() {
    if (g_library) ::dlclose(g_library);
    g_library = nullptr;
    // Pointers into a closed library must not be called, so they go with the handle.
    g_checkCdromList = nullptr;
    g_getVendorTypeString = nullptr;
    g_getZundaList = nullptr;
}

int32_t CheckCdromList(const char* vendor, const char* product, const char* revision) {
    if (!g_checkCdromList) return VENDOR_TYPE_UNKNOWN;
    return g_checkCdromList(vendor ? vendor : "", product ? product : "", revision ? revision : "");
}

std::string GetVendorTypeString(int32_t type) {
    if (!g_getVendorTypeString) return {};
    // Zeroed, so the text is empty if the library writes nothing.
    char buffer[VANDREL_SUPP_TEXT_SIZE] = {};
    g_getVendorTypeString(type, buffer);
    buffer[sizeof buffer - 1] = 0;  // whatever the library wrote
    return buffer;
}

std::string GetSupportLibraryPath() { return g_keptPath; }

void SetSupportLibraryPlacesForTests(const std::string& programFolder, const std::string& fixedPath) {
    // Takes effect at the next LoadSupportLibrary.
    g_testProgramFolder = programFolder;
    g_testFixedPath = fixedPath;
}
