// The system calls the real-drive backend makes, behind one interface so that
// tests can stand in for the kernel: directory listings and attributes of
// sysfs, opening device nodes, and the SG_IO ioctl.
#pragma once

#include <scsi/sg.h>

#include <string>
#include <vector>

namespace aspi {

class SgSystem {
public:
    virtual ~SgSystem() = default;
    // Entry names of a folder (without "." and ".."); empty when it cannot be read.
    virtual std::vector<std::string> listDir(const std::string& path) = 0;
    // A small text file such as a sysfs attribute, without its trailing newline.
    virtual bool readText(const std::string& path, std::string* text) = 0;
    // Where a symbolic link points; empty when it is none.
    virtual std::string readLink(const std::string& path) = 0;
    // Opens a device node without waiting for a medium, then for blocking I/O.
    // exclusive adds O_EXCL. Returns the descriptor, or -errno.
    virtual int open(const std::string& path, bool readWrite, bool exclusive) = 0;
    virtual void close(int fd) = 0;
    // SG_IO; 0 or -errno.
    virtual int sgIo(int fd, sg_io_hdr_t* header) = 0;
};

// The kernel itself.
SgSystem& RealSgSystem();

}  // namespace aspi
