// Lib_vandrel_dll: binds the drive support library (libVandrelSupp.so), which
// knows the recorders the engine supports: the class (VendorType) of a drive
// from its INQUIRY texts, and the display text of a class.
#pragma once

#include <cstdint>
#include <string>

// VendorType: the drive class the support library answers; what the engine
// does with each value.
enum : int32_t {
    VENDOR_TYPE_UNKNOWN = -1,       // not supported: used as a reader
    VENDOR_TYPE_ORDINARY = 0,       // the ordinary paths
    VENDOR_TYPE_SAO_REWRITE = 1,    // write parameters again after the cue sheet; buffer drained after writing
    VENDOR_TYPE_TAO_ONLY = 2,       // track at once only; session-at-once data raw with 16 subchannel bytes
    VENDOR_TYPE_RELOAD = 3,         // disc reloaded after session at once
    VENDOR_TYPE_RELOAD_WRITE12 = 4, // as 3, and writes with WRITE(12)
    VENDOR_TYPE_RAW96 = 6,          // raw 96 write parameters, continued write paced by the free buffer
    VENDOR_TYPE_TAO_ONLY_7 = 7,     // track at once only, as 2
    VENDOR_TYPE_UNDERRUN_FREE = 9,  // buffer-underrun protection counts as supported
};

// The library's file name, looked for in each of the folders below in turn.
constexpr char kSupportLibraryName[] = "libVandrelSupp.so";
// The third place tried, after the program's own folder and "../VandrelSupp/"
// beside it.
constexpr char kSupportLibraryFixedPath[] = "/opt/vandrel/lib/libVandrelSupp.so";

// Loads the library by absolute path: the program's own folder, then
// "../VandrelSupp/" beside it, then kSupportLibraryFixedPath; each path tried
// becomes the kept path. Binds the three entry points by name. 1 when
// "VandrelSupp_CheckCdromList" could be bound, else 0 (the library is then let
// go again). A library loaded before is freed first.
int LoadSupportLibrary();
// Frees the library when it was loaded.
void FreeSupportLibrary();
// The library's class for the INQUIRY texts as the drive gave them (not
// trimmed); -1 when no library is bound.
int32_t CheckCdromList(const char* vendor, const char* product, const char* revision);
// The library's display text of a class; empty when the library or its text
// entry point is missing.
std::string GetVendorTypeString(int32_t type);
// The path of the last load attempt; empty before the first.
std::string GetSupportLibraryPath();

// Test seam: the folder used in place of the executable's folder and the path in
// place of kSupportLibraryFixedPath; empty texts restore the defaults.
void SetSupportLibraryPlacesForTests(const std::string& programFolder, const std::string& fixedPath);
