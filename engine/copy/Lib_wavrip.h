// Lib_wavrip: one audio track of the source drive saved as a WAV file: the
// 44-byte header every ripper writes, then the track's CD-DA sectors as the
// drive delivers them. Runs on the user-interface thread; the loop lets window
// messages through after every block, so a Cancel acts through the rip state.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "Lib_copyring.h"
#include "Lib_disclayout.h"

constexpr int kWaveHeaderBytes = 44;
constexpr int kCddaSectorBytes = 2352;

// The RIFF/WAVE header of `sectors` CD-DA sectors (44100 Hz, 2 channels, 16
// bits): RIFF size sectors x 2352 + 36, data size sectors x 2352.
std::array<uint8_t, kWaveHeaderBytes> WaveFileHeader(uint32_t sectors);

// Rip state shared by a rip form and its loop.
enum : int32_t { RIP_IDLE = 0, RIP_RUNNING = 1, RIP_FAILED = -1 };

// How the rip loops read the source. Every read gets `tries` tries. With
// errorSkip a block that still does not read is zero-filled and read again
// sector by sector; a sector that stays unreadable keeps its 2352 zero bytes
// (silence) and is counted in replacedSectors (when given), so the rip goes on.
struct RipReadOptions {
    int tries = 1;
    bool errorSkip = false;
    int* replacedSectors = nullptr;
};

// Reads `count` sectors at `lba` into `place` under the options; false when the
// block is not read (only without error skip).
bool ReadRipBlock(const DiscRecorder& source, const SectorReadFormat& format, int lba, int count, uint8_t* place,
                  const RipReadOptions& options);

// Writes the header at offset 0 of `handle`, then sectors first..last of the
// source in blocks of 25 (read under `options`) through the first cache slot. A short
// write sets the state to RIP_FAILED; a read failure shows message 172 first.
// The loop ends at the first block that finds the state at RIP_FAILED.
// `progress` gets the last sector of every block written, then the window
// messages are processed.
void RipTrackToWave(const DiscRecorder& source, int handle, int first, int last, std::atomic<int32_t>& ripState,
                    const std::function<void(int)>& progress = {}, const RipReadOptions& options = {});

// Closes a rip's output file; false when the system reports an error on
// closing (data written late that could not be stored, as a network file system
// reports it): the file is then not good, as after a short write.
bool CloseRipFile(int handle);
// Test seam: the call that closes the file (nullptr restores close(2)).
void SetRipFileCloseForTests(int (*closeFile)(int));

// "%s %d (%02d:%02d:%02d M:S:F)": message 432 "Track", the number and the
// length of first..last as M:S:F (of the sector count plus two frames).
std::string TrackLengthText(int track, int first, int last);
// "%.02f MB" of a byte count (kilobytes in whole numbers first).
std::string MegabytesText(int64_t bytes);

// The ripper's texts (the message of a block that cannot be read is the copy
// ring's kMsgReadSourceError).
constexpr int kMsgTrack = 432;            // "Track"
