// Helpers shared by the Tunedisk tests.
#pragma once

#include <stdlib.h>
#include <time.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "Tunedisk_msg.h"

// Makes a program's catalogue the running one and prepares it from the built
// English language file, once for the whole test program: a second installation
// would empty the texts of the prepared catalogue.
inline void UseProgramMessages(void (*init)(), MessageCatalogue& catalogue) {
    static const bool installed = [&] {
        init();
        LanguageFileSearch search;  // English (United States)
        search.workingFolder = "/nonexistent-working-folder";
        search.executableFolder = std::string(VANDREL_BIN_DIR) + "/";
        PrepareMessageCatalogue(catalogue, search);
        return true;
    }();
    (void)installed;
}

inline void UseTunediskMessages() { UseProgramMessages(InitTunediskMessages, TunediskMessageCatalogue); }

// Runs a test under a POSIX time-zone rule (no zone database needed) and
// puts the old one back.
class ScopedZone {
public:
    explicit ScopedZone(const char* rule) {
        const char* old = std::getenv("TZ");
        hadOld_ = old != nullptr;
        if (old) old_ = old;
        ::setenv("TZ", rule, 1);
        ::tzset();
    }
    ~ScopedZone() {
        if (hadOld_) ::setenv("TZ", old_.c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }
    ScopedZone(const ScopedZone&) = delete;
    ScopedZone& operator=(const ScopedZone&) = delete;

private:
    bool hadOld_ = false;
    std::string old_;
};

// Seconds since 1970 of a UTC date and time.
inline std::time_t Utc(int year, int month, int day, int hour, int minute, int second = 0) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return ::timegm(&t);
}
