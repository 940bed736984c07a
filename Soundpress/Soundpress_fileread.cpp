/*
 * Reads exact byte counts from descriptors and closes them at scope end.
 */
#include "Soundpress_fileread.h"

#include <unistd.h>

bool ReadExactly(int handle, void* buffer, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(handle, static_cast<char*>(buffer) + done, size - done);
        // A read may deliver less than asked, so the loop goes on; end of file fails like an
        // error.
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

FileHandleCloser::~FileHandleCloser() {
    if (handle_ >= 0) ::close(handle_);
}
