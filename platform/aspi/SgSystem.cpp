/*
 * Answers the backend's system calls from the real kernel, with plain POSIX calls for folders,
 * attributes, links and device nodes, and the SG_IO ioctl for commands. The class keeps no state
 * of its own, so one shared object serves its callers, and a descriptor belongs to the caller from
 * open until close. Failed opens and ioctls come back as -errno, failed listings and links as
 * empty results.
 */
#include "SgSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

namespace aspi {

namespace {

class KernelSgSystem final : public SgSystem {
public:
    std::vector<std::string> listDir(const std::string& path) override {
        std::vector<std::string> names;
        DIR* dir = ::opendir(path.c_str());
        if (!dir) return names;
        while (dirent* e = ::readdir(dir)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(dir);
        return names;
    }

    bool readText(const std::string& path, std::string* text) override {
        std::ifstream in(path);
        if (!in) return false;
        std::getline(in, *text);
        return true;
    }

    std::string readLink(const std::string& path) override {
        char target[4096];
        // readlink writes no terminator, so the string is built from the returned length.
        const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
        return n > 0 ? std::string(target, size_t(n)) : std::string();
    }

    int open(const std::string& path, bool readWrite, bool exclusive) override {
        // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
        int flags = (readWrite ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW;
        if (exclusive) flags |= O_EXCL;
        const int fd = ::open(path.c_str(), flags);
        if (fd < 0) return -errno;
        // Only the open had to avoid waiting for a medium; commands wait.
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        return fd;
    }

    void close(int fd) override { ::close(fd); }

    int sgIo(int fd, sg_io_hdr_t* header) override {
        // An ioctl interrupted by a signal is issued again with the same header, so -EINTR is not
        // returned.
        for (;;) {
            if (::ioctl(fd, SG_IO, header) == 0) return 0;
            if (errno != EINTR) return -errno;
        }
    }
};

}  // namespace

SgSystem& RealSgSystem() {
    static KernelSgSystem system;
    return system;
}

}  // namespace aspi
