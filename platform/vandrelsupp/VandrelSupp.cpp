// libVandrelSupp.so: the drive support library. Its drive list is the file
// VandrelSupp.json in the library's own folder, read once on first use. A list
// that cannot be read leaves every drive unknown (-1), so no drive is recorded
// to with a guessed class; the reason goes to the standard error once.
#include "VandrelSupp.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "DriveTable.h"

namespace {

constexpr char kListFileName[] = "VandrelSupp.json";
// INQUIRY field widths.
constexpr size_t kVendorWidth = 8;
constexpr size_t kProductWidth = 16;
constexpr size_t kRevisionWidth = 4;

std::string libraryFolder() {
    Dl_info info{};
    if (!::dladdr(reinterpret_cast<void*>(&VandrelSupp_CheckCdromList), &info) || !info.dli_fname) return {};
    std::string path = info.dli_fname;
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

const vsupp::DriveTable& driveList() {
    static std::once_flag once;
    static vsupp::DriveTable table;
    std::call_once(once, [] {
        const std::string folder = libraryFolder();
        std::string error;
        if (folder.empty()) {
            error = "cannot find the library's own folder";
        } else if (auto loaded = vsupp::DriveTable::load(folder + kListFileName, &error)) {
            table = std::move(*loaded);
            return;
        }
        std::fprintf(stderr, "VandrelSupp: drive list not read (%s); every drive counts as unknown\n",
                     error.c_str());
    });
    return table;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int32_t VandrelSupp_CheckCdromList(const char* vendor, const char* product,
                                                                          const char* revision) {
    try {
        return driveList().classOf(vsupp::TrimInquiryText(vendor, kVendorWidth),
                                   vsupp::TrimInquiryText(product, kProductWidth),
                                   vsupp::TrimInquiryText(revision, kRevisionWidth));
    } catch (...) {
        return -1;
    }
}

__attribute__((visibility("default"))) void VandrelSupp_GetVendorTypeString(int32_t type, char* buffer) {
    if (!buffer) return;
    buffer[0] = 0;
    try {
        if (const std::string* text = driveList().textOf(type)) {
            size_t n = std::min(text->size(), size_t(VANDREL_SUPP_TEXT_SIZE - 1));
            std::memcpy(buffer, text->data(), n);
            buffer[n] = 0;
        }
    } catch (...) {
        buffer[0] = 0;
    }
}

__attribute__((visibility("default"))) int32_t VandrelSupp_GetZundaList(void) {
    try {
        return int32_t(driveList().rows().size());
    } catch (...) {
        return 0;
    }
}

}  // extern "C"
