// What the programs ask of the operating system about itself: the Windows
// version word (we always report the NT family), the system language as a
// Windows LANGID derived from the POSIX locale, and the physical memory size.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The Win32 version word: bits 0-7 major, 8-15 minor version, bit 31 set on
// the non-NT systems. We report NT 5.1 (bit 31 clear).
uint32_t SystemVersionWord();
// Tests replace the version word to play the other Windows families; nullopt restores it.
void SetSystemVersionWordForTests(std::optional<uint32_t> word);

// LANGID = primary language | sublanguage << 10.
constexpr uint16_t MakeLangId(unsigned primary, unsigned sub) { return uint16_t(primary | sub << 10); }
constexpr uint16_t kLangIdEnglishUs = 0x0409;

// The LANGID of a POSIX locale name ("de_AT.UTF-8", "pt_BR", "C"): language and
// territory through a table. A known language with an unknown or missing
// territory gets sublanguage 1; "C", "POSIX", an empty name and an unknown
// language give English (United States).
uint16_t LangIdFromLocaleName(const std::string& locale);
// The locale that decides the language: the first non-empty of LC_ALL,
// LC_MESSAGES and LANG (nullptr = unset), as POSIX orders them; "" when none is set.
std::string MessagesLocale(const char* lcAll, const char* lcMessages, const char* lang);
// The system default LANGID, from the process's environment.
uint16_t SystemDefaultLangId();

// Physical memory in bytes (sysconf), or the value a test installed.
uint64_t PhysicalMemoryBytes();
void SetPhysicalMemoryForTests(std::optional<uint64_t> bytes);
