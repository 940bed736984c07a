// Soundpress_fileread: reading sound files through OpenFileHandle handles.
#pragma once

#include <cstddef>

// Reads exactly `size` bytes; false on a short read or an error.
bool ReadExactly(int handle, void* buffer, size_t size);

// Closes an open handle when the scope ends.
class FileHandleCloser {
public:
    explicit FileHandleCloser(int handle) : handle_(handle) {}
    ~FileHandleCloser();
    FileHandleCloser(const FileHandleCloser&) = delete;
    FileHandleCloser& operator=(const FileHandleCloser&) = delete;

private:
    int handle_;
};
