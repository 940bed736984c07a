/*
 * Checks how locale variables become Windows language numbers, and that the reported system
 * version and memory size can be replaced for tests. MessagesLocale picks one locale name out of
 * three variables and LangIdFromLocaleName maps it; SystemDefaultLangId is checked against the
 * process environment. Replaced values last until std::nullopt is passed, so the tests end with
 * that call.
 */
#include "SystemInfo.h"

#include <gtest/gtest.h>

TEST(SystemLanguage, LocaleVariablesMapToWindowsLanguages) {
    struct Case {
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        uint16_t langId;
    };
    // The number is the sublanguage shifted left by 10 bits plus the primary language: de_AT is 3
    // x 0x400 + 0x07 = 0x0c07. The encoding after the dot and the modifier after @ do not change
    // it.
    const Case cases[] = {
        {nullptr, nullptr, "en_US.UTF-8", 0x0409},
        {nullptr, nullptr, "en_GB.UTF-8", 0x0809},
        {nullptr, nullptr, "de_DE.UTF-8", 0x0407},
        {nullptr, nullptr, "de_AT", 0x0c07},
        {nullptr, nullptr, "zh_TW.UTF-8", 0x0404},
        {nullptr, nullptr, "zh_CN.GB18030", 0x0804},
        {nullptr, nullptr, "ja_JP.eucJP", 0x0411},
        {nullptr, nullptr, "pt_BR", 0x0416},
        {nullptr, nullptr, "fr_CA.UTF-8@euro", 0x0c0c},
        {nullptr, nullptr, "de_XX.UTF-8", 0x0407},  // unknown region: sublanguage 1
        {nullptr, nullptr, "fr", 0x040c},           // no region: sublanguage 1
        {nullptr, nullptr, "C", 0x0409},
        {nullptr, nullptr, "POSIX", 0x0409},
        {nullptr, nullptr, "C.UTF-8", 0x0409},
        {nullptr, nullptr, "tlh_XX", 0x0409},       // a language without a Windows number
        {nullptr, nullptr, nullptr, 0x0409},        // nothing set
        {"", "", "", 0x0409},                       // set but empty counts as unset
        {"ja_JP.UTF-8", "de_DE.UTF-8", "fr_FR.UTF-8", 0x0411},  // LC_ALL first
        {nullptr, "de_DE.UTF-8", "fr_FR.UTF-8", 0x0407},        // then LC_MESSAGES
        {"", "", "fr_FR.UTF-8", 0x040c},                        // then LANG
    };
    for (const Case& c : cases) {
        std::string locale = MessagesLocale(c.lcAll, c.lcMessages, c.lang);
        EXPECT_EQ(LangIdFromLocaleName(locale), c.langId)
            << (c.lcAll ? c.lcAll : "-") << " / " << (c.lcMessages ? c.lcMessages : "-") << " / " << (c.lang ? c.lang : "-");
    }
}

TEST(SystemLanguage, EnvironmentDecides) {
    setenv("LC_ALL", "zh_TW.UTF-8", 1);
    EXPECT_EQ(SystemDefaultLangId(), 0x0404);
    unsetenv("LC_ALL");
    setenv("LC_MESSAGES", "C", 1);
    setenv("LANG", "ja_JP.UTF-8", 1);
    // "C" in LC_MESSAGES counts as a real setting and gives English, so LANG is not consulted.
    EXPECT_EQ(SystemDefaultLangId(), 0x0409);
    unsetenv("LC_MESSAGES");
    EXPECT_EQ(SystemDefaultLangId(), 0x0411);
    unsetenv("LANG");
}

TEST(SystemVersion, ReportsTheNtFamilyUnlessATestSaysOtherwise) {
    // A clear top bit marks the NT family, and the low byte holds the major version.
    EXPECT_EQ(SystemVersionWord() & 0x80000000u, 0u);
    EXPECT_GE(SystemVersionWord() & 0xFF, 4u);
    SetSystemVersionWordForTests(0x80000A04u);  // Windows 98
    EXPECT_EQ(SystemVersionWord(), 0x80000A04u);
    SetSystemVersionWordForTests(std::nullopt);
    EXPECT_EQ(SystemVersionWord() & 0x80000000u, 0u);
}

TEST(SystemMemory, SizeIsSixtyFourBitAndInjectable) {
    EXPECT_GT(PhysicalMemoryBytes(), 16u << 20);
    // Cut to 32 bits this value would be 0.
    SetPhysicalMemoryForTests(uint64_t(6) << 32);  // 24 GiB does not fit 32 bits
    EXPECT_EQ(PhysicalMemoryBytes(), uint64_t(6) << 32);
    SetPhysicalMemoryForTests(std::nullopt);
    EXPECT_LT(PhysicalMemoryBytes(), uint64_t(6) << 40);
}
