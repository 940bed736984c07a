// Lib_getwnver: which Windows family the program runs on and the system's
// language, read once at the very start. The platform stand-ins report the NT
// family and derive the language from the POSIX locale.
#pragma once

// Set once by GetWindowsVersion before any window or thread exists.
extern int WindowsKind;            // 13 NT family, 12 Windows 98, 11 Windows 95 and Me, 10 Win32s
extern int SystemPrimaryLanguage;  // system default locale & 0x3FF
extern int SystemSublanguage;      // (system default locale >> 10) & 0x3F

// 1 Win32s, 2 NT family, 3 Windows 95 and Me, 4 Windows 98.
int GetWindowsFamily();

// Fills WindowsKind, SystemPrimaryLanguage and SystemSublanguage.
void GetWindowsVersion();
