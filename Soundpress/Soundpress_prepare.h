// Soundpress_prepare: every track of the list as a CD-format WAV file before
// it is recorded. A WAV file of 44100 Hz, 16 bits, 2 channels is recorded as
// it is; any other file is converted by the media library into a temporary
// WAV file of the run, created exclusively in the chosen temporary folder.
// TrackFileTable holds, per track, the file to record and where its sound
// lies; TrackListLayout places the tracks back to back from LBA 0.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "Lib_disclayout.h"
#include "Soundpress_intake.h"

constexpr int kTrackFileRoom = 99;

struct TrackFileTable {
    std::array<std::string, kTrackFileRoom> sourcePath;
    // The temporary WAV of this run; empty once it is deleted (or never made).
    std::array<std::string, kTrackFileRoom> temporaryName;
    // 1: the track is recorded from its temporary WAV, 0: from its source.
    std::array<uint8_t, kTrackFileRoom> converted{};
    std::array<PcmFormat, kTrackFileRoom> format{};
    std::array<uint32_t, kTrackFileRoom> dataOffset{};
    std::array<uint32_t, kTrackFileRoom> dataLength{};
    int count = 0;

    // The file recorded for entry r.
    const std::string& RecordedPath(int r) const { return converted[size_t(r)] ? temporaryName[size_t(r)] : sourcePath[size_t(r)]; }
};
extern TrackFileTable TrackFiles;
// The shortest track a disc may hold: four seconds of frames.
constexpr int kShortestTrack = 300;
// The tracks of the list as the disc will hold them (track count, starts and
// last LBAs from 0 without gaps, each track at least kShortestTrack long); the
// writing reads it with GetTrackRange.
extern DiscLayoutRecord TrackListLayout;

// What preparation shows in the progress window (user-interface thread).
class PrepareView {
public:
    virtual ~PrepareView() = default;
    // StatusBar_Phase panel 1 and StatusBar_FileName panel 0 (the source being prepared).
    virtual void SetPhaseText(const std::string& text) { (void)text; }
    virtual void SetPrepareFileText(const std::string& text) { (void)text; }
};

// Prepares one track: fills the converted flag, format, data offset and data
// length of the file to record, or sets `error` (the path concerned and the
// message of the failure, with the media library's own text after a failed
// conversion). `temporaryName` must name a file this run created.
bool PrepareTrackFile(PrepareView& view, const std::string& source, const std::string& temporaryName,
                      uint8_t& converted, PcmFormat& format, uint32_t& dataOffset, uint32_t& dataLength,
                      std::string& error);

// Creates an empty temporary WAV file in `folder` (which ends with "/"):
// folder, the time in seconds since 1970, a unique part and ".wav", created
// exclusively (an existing name or a link is never opened). Empty when no
// file could be made.
std::string MakeTemporaryWave(const std::string& folder);

// Prepares the tracks at `paths` in list order with temporary files in
// `tempFolder`. A track that cannot be prepared asks Retry (the same track
// again, with a new temporary file) or Cancel (JobRunFlag cleared, the rest is
// not prepared). Temporary files made so far stay listed in TrackFiles for
// DeleteTemporaryFiles.
void PrepareAllTracks(PrepareView& view, const std::vector<std::string>& paths, const std::string& tempFolder);

// Deletes every temporary WAV of TrackFiles, clears its flag and its name.
void DeleteTemporaryFiles();

constexpr int kMsgPrepareTrackData = 199;
constexpr int kMsgUseTempFileError = 197;
constexpr int kMsgInvalidSoundFile = 196;
