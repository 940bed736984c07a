// Lib_dvderase: the erase of rewritable discs. The steps the erasers and the
// disc information forms share: the erase of a rewritable DVD by its medium,
// the count a DVD+RW is formatted over, the zero-write of a DVD's first blocks
// and the progress unit of a DVD erase (the bounded wait for a recorder that is
// erasing is the command layer's WaitEraseReady). Qt-free; the callers ask,
// show the status text and eject around them.
#pragma once

#include <cstdint>
#include <functional>

#include "Lib_aspi_write.h"

// The erase of a rewritable DVD from a disc information box, by its medium.
// DVD-RAM: the first 310 sectors overwritten with zeros in writes of 31 blocks
// (ZeroWriteDvd: the first write that fails ends the writing), then the cache
// synchronized; DVD-R and DVD-RW: minimal blank; DVD+RW: formatted by
// DvdPlusRwFormatBlocks and closed (function 3). A BLANK, FORMAT UNIT or CLOSE
// the drive refuses shows the drive's refusal (the error box named after the
// operation, with its sense); a drive that does not become ready again in time
// shows nothing here. Any other medium is left alone. true only when every
// judged command of the erase succeeded.
constexpr int kDvdRamEraseBlocks = 31;
constexpr uint32_t kDvdRamQuickBlocks = 310;
bool EraseDvdMedium(int adapter, int target, int lun, int media);

// The blocks a DVD+RW is formatted over: the count READ FORMAT CAPACITIES offers
// for the DVD+RW format (drives refuse any other), else the disc's capacity.
uint32_t DvdPlusRwFormatBlocks(int adapter, int target, int lun);

// How long one zero write may keep being answered "long write in progress".
constexpr uint64_t kEraseLongWriteLimitMs = 60u * 1000u;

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

// The progress unit of a DVD erase in 2048-byte blocks a second: half the
// write speed in KB/s; a speed of 0 or less counts as 1380 KB/s. Never 0.
constexpr int kDvdEraseDefaultKbps = 1380;
uint32_t DvdEraseProgressUnit(int writeKbps);
