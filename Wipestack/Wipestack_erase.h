// Wipestack_erase: Wipestack's erase of a rewritable DVD (EraseDvd), Qt-free:
// the checks, locking, progress and ending of Wipebasic's flow around the
// erase the medium in the drive calls for: DVD-RAM overwritten with zeros,
// DVD-RW blanked, DVD+RW formatted (and overwritten when complete).
#pragma once

#include <cstdint>

#include "Wipebasic_erase.h"

// Blocks the progress bar counts for a DVD-RW blank (the commands' own time is
// the drive's): quick and complete. A quick DVD-RAM erase writes
// kDvdRamQuickBlocks (Lib_dvderase).
constexpr uint32_t kDvdRwQuickBarBlocks = 0x30000;
constexpr uint32_t kDvdRwCompleteBarBlocks = 0x231280;

// The erase of the disc in `drive` with the hourglass and the drive-ready poll
// around it, the drive claimed for it. scanMediaCode: the medium the scan
// stored for the drive (for its write speed). A DVD+RW is formatted over the
// count the drive offers (DvdPlusRwFormatBlocks). The first step that fails
// shows its box and withholds "Blank Disc completely !"; after a failed
// zero-write the cache, track and session are still closed, without more boxes.
// true when every judged command succeeded.
bool EraseDvd(const EraseDrive& drive, EraseMode mode, int scanMediaCode, EraseView& view);
