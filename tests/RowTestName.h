// A table row's text as the name of its GoogleTest case, which takes letters,
// digits and '_' only: "six speeds, the drive rounds down" becomes
// "six_speeds_the_drive_rounds_down".
#pragma once

#include <cctype>
#include <string>

inline std::string RowTestName(const char* text) {
    std::string name;  // each run of other signs one '_'
    for (const char* p = text; *p; ++p) {
        if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
        else if (!name.empty() && name.back() != '_') name += '_';
    }
    return name;
}
