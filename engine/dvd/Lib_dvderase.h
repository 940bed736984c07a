// Lib_dvderase: the erase of rewritable discs. The steps the erasers and the
// disc information forms share: the erase of a rewritable DVD by its medium,
// the zero-write of a DVD's first blocks, the bounded wait for a recorder that
// is erasing, and the progress unit of a DVD erase. Qt-free; the callers ask,
// show the status text and eject around them.
#pragma once

#include <cstdint>
#include <functional>

// DVD-RAM: the first 310 sectors overwritten with zeros in 10 writes of 31
// blocks (a write answered "long write in progress" is sent again; a failed
// write does not stop the rest, a write still busy at kEraseLongWriteLimitMs
// shows its box and ends the erase); DVD-R and DVD-RW: minimal blank; DVD+RW:
// formatted over its capacity and closed (function 3). Any other medium is
// left alone. true only when every judged command of the erase succeeded.
constexpr int kDvdRamEraseWrites = 10;
constexpr int kDvdRamEraseBlocks = 31;
bool EraseDvdMedium(int adapter, int target, int lun, int media);

// How long one zero write may keep being answered "long write in progress".
constexpr uint64_t kEraseLongWriteLimitMs = 60u * 1000u;
// How long a recorder may stay busy after an erase step (a whole-disc blank or
// format at the slowest speed) before the erase counts as failed.
constexpr uint64_t kEraseReadyLimitMs = 100u * 60u * 1000u;

// The outcome of a zero-write.
enum class ZeroWriteResult {
    Written,      // every block written
    Failed,       // a write was refused (its "WriteDisc - (" box has been shown)
    LongWriteLimit,  // a write stayed busy past kEraseLongWriteLimitMs (its box has been shown)
};
// WRITE(10) of zero blocks of 2048 bytes from LBA 0 until `count` blocks are
// written, 31 blocks a write (the last one the rest); a write answered "long
// write in progress" is sent again. Stops at the first write that fails.
// afterChunk runs after every written chunk with the blocks written so far.
ZeroWriteResult ZeroWriteDvd(int adapter, int target, int lun, uint32_t count,
                             const std::function<void(uint32_t written)>& afterChunk = {});

// Waits until the recorder is ready with its disc again (the passes of
// WaitDiscReadyLong), window messages running; false when that has not happened
// within kEraseReadyLimitMs.
bool WaitEraseReady(int adapter, int target, int lun);
// Test seam: replaces kEraseReadyLimitMs and kEraseLongWriteLimitMs by `ms`
// (0 restores them).
void SetEraseWaitLimitForTests(uint64_t ms);

// The progress unit of a DVD erase in 2048-byte blocks a second: half the
// write speed in KB/s; a speed of 0 or less counts as 1380 KB/s. Never 0.
constexpr int kDvdEraseDefaultKbps = 1380;
uint32_t DvdEraseProgressUnit(int writeKbps);
