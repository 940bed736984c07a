/*
 * Sets version words through a test override and checks the family, kind and language values
 * derived from them and the locale variables. GetWindowsVersion refreshes shared globals, so it
 * runs before they are read.
 */
#include "Lib_getwnver.h"

#include <gtest/gtest.h>

#include "SystemInfo.h"

TEST(WindowsVersion, FamilyAndKindFromTheVersionWord) {
    struct Case {
        std::optional<uint32_t> word;
        int family, kind;
    };
    // The low byte is the major version, the next the minor: 0x80005A04 gives 4 and 0x5A = 90.
    const Case cases[] = {
        {std::nullopt, 2, 13},     // what the platform reports
        {0x0A280105u, 2, 13},      // NT 5.1
        {0x80000004u, 3, 11},      // Windows 95
        {0x80005A04u, 3, 11},      // Windows Me (4.90)
        {0x80000A04u, 4, 12},      // Windows 98 (4.10)
        {0x80000003u, 1, 10},      // Win32s
    };
    setenv("LANG", "zh_TW.UTF-8", 1);
    for (const Case& c : cases) {
        SetSystemVersionWordForTests(c.word);
        EXPECT_EQ(GetWindowsFamily(), c.family);
        GetWindowsVersion();
        EXPECT_EQ(WindowsKind, c.kind);
        EXPECT_EQ(SystemPrimaryLanguage, 4);
        EXPECT_EQ(SystemSublanguage, 1);
    }
    SetSystemVersionWordForTests(std::nullopt);
    setenv("LANG", "ja_JP.UTF-8", 1);
    // LC_ALL has to win over LANG, giving 0x16 for pt.
    setenv("LC_ALL", "pt_BR.UTF-8", 1);
    GetWindowsVersion();
    EXPECT_EQ(SystemPrimaryLanguage, 0x16);
    EXPECT_EQ(SystemSublanguage, 1);
    unsetenv("LC_ALL");
    unsetenv("LANG");
}
