// Lib_writetable: the table of source files whose bytes, read back to back,
// form the image a job writes (staged header files, data files in extent
// order, the pad file), and what lives beside it: the small-files pack and its
// reader, the staged header count, the path of an image file being recorded and
// the job's run flag.
//
// The image builder fills the table and the pack on the user-interface thread
// before any worker thread starts; during a run only the reader (or the image
// file writer) touches the pack reader state. Starting a thread orders those
// writes before its reads, so the table itself needs no lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One source file of the image.
struct WriteTableEntry {
    std::string path;           // file to read: a staged header file, a data file or the pad file
    uint16_t packFlag = 0;      // not 0: the entry's bytes come from the small-files pack
    uint16_t packedBytes = 0;   // a pack entry's byte count in the pack
    uint64_t expectedSize = 0;  // bytes to take from the entry: an ordinary file's size when it was
                                // added; a file that has become shorter is a read error
};

// The entries in writing order (their count is WriteTable.size()).
extern std::vector<WriteTableEntry> WriteTable;
// Staged header entries at the head of the table (0 when it holds an image file).
extern int WriteTableHeaderCount;

// The small-files pack: its handle (-1 when none is open), the reader's buffer
// with its position and fill, and the bytes still to take for the pack entry
// being read.
inline constexpr size_t kPackReadBufferSize = 61200;
extern int PackFileHandle;
extern uint8_t PackReadBuffer[kPackReadBufferSize];
extern size_t PackReadPosition;
extern size_t PackReadFill;
extern uint32_t PackPendingBytes;

// Path of the image file a record-from-image job reads ("" otherwise).
extern std::string ImageFilePath;

// 1 while a job may go on. Set by whoever starts the job; cleared by Abort
// (user-interface thread) and by any failure of the job's threads; polled by all.
extern std::atomic<uint8_t> JobRunFlag;

// Copies n bytes of the pack to dest through the reader's buffer, refilling it
// with one read of up to kPackReadBufferSize bytes whenever it is used up.
// Returns the bytes copied: fewer than n when the pack ends or cannot be read
// (the caller compares).
size_t ReadPackBytes(int handle, uint8_t* dest, size_t n);
// Empties the pack reader: position, fill and pending bytes 0.
void ResetPackReader();
