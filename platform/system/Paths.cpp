/*
 * Finds the program's folders from the environment and /proc/self/exe, and turns Windows-style
 * relative paths into Linux ones. Nothing is cached, so each call sees the current environment.
 * Path resolution works on text alone and does not test whether the result exists.
 */
#include "Paths.h"

#include <unistd.h>

#include <cstdlib>
#include <vector>

std::string TempFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = tmp && *tmp ? tmp : "/tmp";
    if (folder.back() != '/') folder += '/';
    return folder;
}

std::string FloppyDevicePath() {
    const char* path = std::getenv("VANDREL_FLOPPY");
    return path && *path ? path : "/dev/fd0";
}

namespace {

std::string executablePath() {
    std::vector<char> buffer(4096);
    for (;;) {
        ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return "";
        // readlink cuts a long target silently, so a completely filled buffer may hold only part
        // of the path; it is doubled and read again.
        if (size_t(n) < buffer.size()) return std::string(buffer.data(), size_t(n));
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace

std::string ExecutableFolder() {
    std::string path = executablePath();
    auto slash = path.rfind('/');
    // If the link could not be read the path is empty, and the current folder stands in.
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

std::string ExecutableFileName() {
    std::string path = executablePath();
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ResolveProgramPath(const std::string& windowsPath, const std::string& base) {
    std::string path = windowsPath;
    for (char& c : path)
        if (c == '\\') c = '/';
    if (!path.empty() && path[0] == '/') return path;

    // Remembered now because splitting into parts loses the final separator.
    bool trailing = !path.empty() && path.back() == '/';
    // For base "/opt/app" and "..\LOGO\" this gives "/opt/app/../LOGO/", which folds to
    // "/opt/LOGO/".
    std::string joined = base.empty() ? path : base + (base.back() == '/' ? "" : "/") + path;
    bool absolute = !joined.empty() && joined[0] == '/';

    // Fold "." and ".." by name: the base comes from /proc/self/exe, which has
    // no symbolic links left in it.
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= joined.size()) {
        size_t end = joined.find('/', start);
        if (end == std::string::npos) end = joined.size();
        std::string part = joined.substr(start, end - start);
        if (part == "..") {
            // A ".." with nothing left to remove is dropped at the root of an absolute path but
            // kept in a relative one, so "../../x" stays as it is.
            if (!parts.empty() && parts.back() != "..") parts.pop_back();
            else if (!absolute) parts.push_back(part);
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string out = absolute ? "/" : "";
    for (size_t i = 0; i < parts.size(); ++i) out += (i ? "/" : "") + parts[i];
    // With no parts left, the root already ends in "/" and the relative case becomes "./" below.
    if (trailing && !parts.empty()) out += '/';
    if (out.empty()) out = "./";
    return out;
}

std::string ResolveProgramPath(const std::string& windowsPath) { return ResolveProgramPath(windowsPath, ExecutableFolder()); }
