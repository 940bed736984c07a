// Lib_rmgimage: the ".rmg" image of the raw copier: the source disc's
// DiscLayoutRecord as the 2456-byte header ("RMG Image V1.00 "), then every
// track of every session in order as (last - start + 1) raw sectors of 2352
// bytes with no gap: audio as read, data sectors scrambled over bytes
// 12-2351 (their recorded form, ready to be sent raw). No sub-channel.
//
// A header comes from a file: it passes the checks of a ".cpm" header
// (CheckImageHeader) and the file must hold the 2352-byte sectors it announces.
#pragma once

#include <cstdint>

#include "Lib_cpmimage.h"
#include "Lib_disclayout.h"

constexpr int kRmgSectorBytes = 2352;

// The track data the header announces, 2352 bytes a sector (64-bit); valid
// only for a header that passed the address checks.
int64_t RmgDataBytes(const DiscLayoutRecord& record);

// Byte offset of track t's first sector (t from 1; the header must hold it).
int64_t RmgTrackOffset(const DiscLayoutRecord& record, int track);

// Checks a header read from a file of fileSize bytes (negative: no size check).
ImageHeaderCheck CheckRmgHeader(const DiscLayoutRecord& record, int64_t fileSize);

// Reads the header from offset 0 of an open image and checks it against the
// file's size; IMAGE_HEADER_SHORT_FILE also for a file too short for a header.
ImageHeaderCheck ReadRmgHeader(int handle, DiscLayoutRecord& record);

// The check of an image about to be recorded: the header read again from
// offset 0 and checked; a refused file shows message 184 in an error box.
// 1 usable, 0 refused.
int CheckRmgSourceImage(int handle, DiscLayoutRecord& record);

// The sector stored for a data sector that could not be read: 2352 bytes of
// 0x55, bytes 0-15 a fresh sync and header of lba with the mode byte (1 or 2),
// not yet scrambled.
void FillUnreadableDataSector(uint8_t* sector, int lba, int mode);
