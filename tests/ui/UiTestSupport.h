// Small helpers shared by the window tests.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Lib_getwnver.h"

// A private folder made for one test and removed after it.
class TempFolder {
public:
    TempFolder() {
        char pattern[] = "/tmp/vandrel-ui-XXXXXX";
        if (::mkdtemp(pattern)) path_ = pattern;
    }
    ~TempFolder() {
        if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    // "<folder>/<name>"; with a trailing "/" a sub-folder is made.
    std::string path(const std::string& name = {}) const { return path_ + "/" + name; }
    std::string mkdir(const std::string& name) const {
        std::string p = path(name);
        ::mkdir(p.c_str(), 0700);
        return p + "/";
    }

private:
    std::string path_;
};

inline std::vector<unsigned char> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old, hadOld_ = true;
        ::setenv(name, value, 1);
    }
    ~ScopedEnv() {
        if (hadOld_) ::setenv(name_.c_str(), old_.c_str(), 1);
        else ::unsetenv(name_.c_str());
    }

private:
    std::string name_;
    std::string old_;
    bool hadOld_ = false;
};

// Sets the system language globals for the life of the object.
class ScopedLanguage {
public:
    ScopedLanguage(int primary, int sub) : primary_(SystemPrimaryLanguage), sub_(SystemSublanguage) {
        SystemPrimaryLanguage = primary;
        SystemSublanguage = sub;
    }
    ~ScopedLanguage() {
        SystemPrimaryLanguage = primary_;
        SystemSublanguage = sub_;
    }

private:
    int primary_;
    int sub_;
};
