/*
 * Turns the packed system version word and language id into the small codes kept in three globals.
 */
#include "Lib_getwnver.h"

#include "SystemInfo.h"

int WindowsKind = 0;
int SystemPrimaryLanguage = 0;
int SystemSublanguage = 0;

int GetWindowsFamily() {
    uint32_t word = SystemVersionWord();
    // A clear top bit means NT. Otherwise the low byte is the major version: 0x80000A04 gives 4
    // and 10, family 4.
    if ((word & 0x80000000u) == 0) return 2;
    unsigned major = word & 0xFF, minor = (word >> 8) & 0xFF;
    if (major == 3) return 1;
    return major == 4 && minor == 10 ? 4 : 3;
}

void GetWindowsVersion() {
    static constexpr int kKindOfFamily[] = {0, 10, 13, 11, 12};
    WindowsKind = kKindOfFamily[GetWindowsFamily()];
    uint16_t locale = SystemDefaultLangId();
    SystemPrimaryLanguage = locale & 0x3FF;
    SystemSublanguage = (locale >> 10) & 0x3F;
}
