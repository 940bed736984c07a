// Lib_cpmimage: the ".cpm" image file (and the ".rmg" file, which has the same
// header): the disc's DiscLayoutRecord as a 2456-byte header, then the data of
// every track in track order, each (last - start + 1) sectors of its mode's
// size with no gap. Trackclone and Vazovipress write and read it.
//
// A header comes from a file and so from outside: before anything is taken
// from it, CheckImageHeader proves that its counts, track numbers, modes and
// addresses describe a disc and that the file holds the data it announces.
#pragma once

#include <cstdint>
#include <string>

#include "Lib_disclayout.h"

// Catalogue rows.
constexpr int kMsgImageNotUsable = 184;    // "This file can not be used !\n\nPlease re-select file !"
constexpr int kMsgOpenTempFileError = 185; // "Open temp file error !"

// The highest address a header may name (100 minutes).
constexpr int32_t kImageAddressLimit = 450000;

// Bytes of one sector of a TrackDataMode in the file: 2352, 2048, 2336; 0 for
// any other mode.
int ImageSectorBytes(int trackMode);

// Why a header was refused (IMAGE_HEADER_OK when it was not).
enum ImageHeaderCheck : int {
    IMAGE_HEADER_OK = 0,
    IMAGE_HEADER_NAME,       // the first 9 bytes are not the image name (case ignored)
    IMAGE_HEADER_SESSIONS,   // not 1 .. 99 sessions, or more than 70 with the TOC mark at byte 312
    IMAGE_HEADER_TRACKS,     // not 1 .. 99 tracks, or sessions not holding tracks 1 .. n in order
    IMAGE_HEADER_MODE,       // a track mode other than 0, 1, 2
    IMAGE_HEADER_ADDRESS,    // not 0 <= start <= last < lead-out < 450000
    IMAGE_HEADER_SHORT_FILE, // the file is shorter than the header and the data it announces
};

// The bytes of data the header announces (64-bit), valid only for a header
// that passed the address checks.
int64_t ImageDataBytes(const DiscLayoutRecord& record);

// Checks a header read from a file of fileSize bytes (a negative size skips
// the size check). imageName: "CPM Image" or "RMG Image".
ImageHeaderCheck CheckImageHeader(const DiscLayoutRecord& record, int64_t fileSize,
                                  const char* imageName = kCpmImageName);
// The checks of CheckImageHeader that concern the layout alone (sessions,
// tracks, modes, addresses; not the name nor the file's size): what a copy
// checks of a disc's layout before it reads anything.
ImageHeaderCheck CheckLayoutFields(const DiscLayoutRecord& record);

// Reads the header from offset 0 of an open image and checks it against the
// file's size. IMAGE_HEADER_SHORT_FILE also for a file too short for a header.
ImageHeaderCheck ReadImageHeader(int handle, DiscLayoutRecord& record, const char* imageName = kCpmImageName);

// The check of an image chosen as a source, before the copies begin: the
// header read again from offset 0 and checked; a refused file shows message
// 184 in an error box. 1 usable, 0 refused.
int CheckSourceImage(int handle, DiscLayoutRecord& record, const char* imageName = kCpmImageName);

// Positions an open image at the first byte of track t's data: the header is
// read from the file's start and checked, then the position moves on by the
// (64-bit) sizes of tracks 1 .. t - 1. 0 on success; -1 for a refused header,
// a track the header does not hold or a failed seek (the position is then
// undefined).
int SeekImageTrack(int handle, int track, const char* imageName = kCpmImageName);

// An image being written: created, its header written first and again at the
// end, or deleted.
class CpmImageWriter {
public:
    CpmImageWriter() = default;
    ~CpmImageWriter();  // an image neither finished nor kept is deleted
    CpmImageWriter(const CpmImageWriter&) = delete;
    CpmImageWriter& operator=(const CpmImageWriter&) = delete;

    // A destination file chosen by the user: created or emptied (OpenFileHandle
    // mode 1). 0, or -1 when it cannot be made.
    int Create(const std::string& path);
    // A temporary image in `folder`: the folder, the current time in seconds and
    // six random characters, the extension (".cpm", or ".rmg" for a raw image);
    // created exclusively (never through an existing name or symlink), readable
    // and writable by the owner only. 0, or -1 when it cannot be made.
    int CreateTemporary(const std::string& folder, const std::string& extension = ".cpm");

    // Writes the header at the current position (the first time: offset 0).
    // 0, or -1 on a short write.
    int WriteHeader(const DiscLayoutRecord& record);
    // Appends bytes of track data. 0, or -1 on a short write.
    int Append(const uint8_t* data, size_t bytes);
    // Every track written: the header written again at offset 0. The file stays
    // open (Handle) until Close. 0, or -1 when the header does not pass
    // CheckLayoutFields or could not be written (the file is then deleted).
    int Finish(const DiscLayoutRecord& record);
    // Closes and deletes the file (a failed or aborted image).
    void Discard();
    // Closes the handle; a finished destination image stays on disk, a
    // temporary or unfinished one is deleted.
    void Close();

    int Handle() const { return handle_; }
    const std::string& Path() const { return path_; }

private:
    int handle_ = -1;
    bool finished_ = false;
    bool temporary_ = false;
    std::string path_;
};
