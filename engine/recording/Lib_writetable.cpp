/*
 * Defines the job's shared state and serves pack bytes from one buffer, whose unread rest carries
 * over to the next call.
 */
#include "Lib_writetable.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

std::vector<WriteTableEntry> WriteTable;
int WriteTableHeaderCount = 0;

int PackFileHandle = -1;
uint8_t PackReadBuffer[kPackReadBufferSize];
size_t PackReadPosition = 0;
size_t PackReadFill = 0;
uint32_t PackPendingBytes = 0;

std::string ImageFilePath;

std::atomic<uint8_t> JobRunFlag{0};

size_t ReadPackBytes(int handle, uint8_t* dest, size_t n) {
    size_t copied = 0;
    while (copied < n) {
        if (PackReadPosition >= PackReadFill) {
            ssize_t got;
            do {
                got = ::read(handle, PackReadBuffer, kPackReadBufferSize);
            } while (got < 0 && errno == EINTR);
            PackReadPosition = 0;
            // A read error counts as the end of the pack: both leave the fill at 0.
            PackReadFill = got > 0 ? size_t(got) : 0;
            if (PackReadFill == 0) break;
        }
        // With 100 bytes buffered and 300 wanted, this takes 100; the rest follows after a refill.
        size_t take = std::min(n - copied, PackReadFill - PackReadPosition);
        std::memcpy(dest + copied, PackReadBuffer + PackReadPosition, take);
        PackReadPosition += take;
        copied += take;
    }
    return copied;
}

// Drops buffered bytes not yet copied; the handle's file offset does not move back.
void ResetPackReader() {
    PackReadPosition = 0;
    PackReadFill = 0;
    PackPendingBytes = 0;
}
