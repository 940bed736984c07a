// Lib_dvderase: the erase of a rewritable DVD, by its medium. Qt-free; the disc
// information form asks, shows the status text and ejects around it.
#pragma once

#include <cstdint>

// DVD-RAM: the first 310 sectors overwritten with zeros in 10 writes of 31
// blocks (a write answered "long write in progress" is sent again; a failed
// write does not stop the rest); DVD-R and DVD-RW: minimal blank; DVD+RW:
// formatted over its capacity and closed (function 3). Any other medium is
// left alone. true only when every judged command of the erase succeeded.
constexpr int kDvdRamEraseWrites = 10;
constexpr int kDvdRamEraseBlocks = 31;
bool EraseDvdMedium(int adapter, int target, int lun, int media);
