// Lib_audiocopy: the audio copy of the copy program. The checked source tracks
// are laid out back to back on the new disc (one 150-sector pregap before the
// first) and described to the recorder by an all-audio cue sheet, with the
// write parameters in the form of the recorder's class.
//
// Everything here runs on the user-interface thread; the ring threads see only
// the headers the copy driver stages.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Lib_cuesheet.h"
#include "Lib_disclayout.h"

// Source track numbers 1 .. 99 index the tables (entry 0 unused).
constexpr int kAudioCopyTableSize = 100;
constexpr int kAudioCopyCueBufferBytes = 2048;

// The destination layout of the run, rebuilt by every BuildAudioCopyCueSheet.
struct AudioCopyLayoutRecord {
    // LBA of each copied track's index 1 on the new disc; 0 for tracks not copied.
    int32_t destinationStart[kAudioCopyTableSize] = {};
    // The last LBA of each copied track on the new disc; 0 for tracks not copied.
    int32_t destinationEnd[kAudioCopyTableSize] = {};
    int copiedTrackCount = 0;
    // Source number of the first checked track; -1 when none.
    int firstCopiedTrack = -1;
};
extern AudioCopyLayoutRecord AudioCopyLayout;

// The checked rows of the source track list, by source track number.
void SetAudioCopyCheckedTracks(const std::vector<int>& tracks);
bool AudioCopyTrackChecked(int track);

// Lays out the checked tracks of `source` from the destination's next writable
// address W with first new track number N: fills `layout` and writes into `cue`
// (kAudioCopyCueBufferBytes, zeroed first) the lead-in, the pregap of track N
// at W, one entry per checked track and the lead-out. The number of entries.
int LayoutAudioCopy(const DiscLayoutRecord& source, const std::vector<int>& checkedTracks, int firstNewTrack,
                    int nextWritable, uint8_t* cue, AudioCopyLayoutRecord& layout);

// The cue buffer as last built by BuildAudioCopyCueSheet.
const uint8_t* AudioCopyCueBuffer();

// Prepares one recorder (a bridge job calls it once per LUN) for a
// session-at-once audio copy of CopySource's checked tracks: lays the tracks out
// at the disc's next writable address, sets the write parameters (raw with 96
// sub-channel bytes for class 6, raw with 16 and write type 3 for classes 2 and
// 7, else session at once), sends the cue sheet (none for classes 2 and 7) and
// arms class 6's first vendor write. No result: a failure clears JobRunFlag.
// A checked track that is not audio is refused (message kMsgSelectTrackToCopy)
// before any command reaches the recorder.
void BuildAudioCopyCueSheet(int adapter, int target, int lun, uint8_t testFlag, uint8_t multiSession);

// Catalogue rows of the copy to an image.
constexpr int kMsgCopyDiscToFile = 156;     // "Copy disc to file ..."
constexpr int kMsgWriteImageError = 158;    // "Write image file error !"
constexpr int kMsgReadCount = 151;          // "Rd:["
constexpr int kMsgSelectTrackToCopy = 188;  // "Please select track to copy !"

// What the audio copy shows in the progress window (user-interface thread);
// the default does nothing.
class AudioCopyView {
public:
    virtual ~AudioCopyView() = default;
    // Panel `panel` of StatusBar_Phase / StatusBar_RdWr.
    virtual void SetPhaseText(int panel, const std::string& text) { (void)panel, (void)text; }
    virtual void SetReadWriteText(int panel, const std::string& text) { (void)panel, (void)text; }
    // PercentBar_Progress: its range and shown; its position; hidden.
    virtual void ShowProgress(int minimum, int maximum) { (void)minimum, (void)maximum; }
    virtual void SetProgress(int position) { (void)position; }
    virtual void HideProgress() {}
};
// Installs the view (not owned; nullptr: a view that does nothing).
void SetAudioCopyView(AudioCopyView* view);

// Copies source track `track` from CopySource's drive to the open image file at
// its current position, in reads of up to 25 sectors into the first slot of the
// CacheRing; with errorSkip a run that cannot be read is read sector by sector
// and what stays unreadable is zeros (counted in `replaced`). 1 when the track
// was copied (or JobRunFlag was cleared by an abort), 0 on a read error
// (message kMsgReadSourceError) or a short write (message kMsgWriteImageError).
int CopyTrackToImage(int handle, int track, bool errorSkip = false, std::atomic<int>* replaced = nullptr);

// The image the copy reads instead of the source drive: an open ".cpm" handle,
// positioned per track with SeekImageTrack when `seekPerTrack` (an image the
// user chose) or read straight through (a temporary image of this run); -1:
// the source drive. Set by the copy run between passes.
void SetAudioCopySourceImage(int handle, bool seekPerTrack);

// Records the checked tracks as laid out by the last BuildAudioCopyCueSheet in
// one session-at-once pass (testFlag 1: a test write): a writer thread (and the
// partner-LUN keeper) for the session, a reader thread per track, then the end
// of the session on every recorder (drains, synchronize, reload for the pass
// that went through, write parameters reset) and the source's block length
// restored. No result: the outcome is JobRunFlag.
void CopyAudioDiscSao(uint8_t testFlag);

// One session streamed through the ring, as the audio and the disc copy do it.
struct SessionCopy {
    // Source track numbers in the order they are read.
    std::vector<int> tracks;
    // The header of this track does not advance the track gauge.
    int firstHeaderTrack = 1;
    // The writer is done when it has written this many tracks.
    int tracksToWrite = 0;
    // Stages the track's header and source range (PublishRingTrack) for the
    // source's first and last LBA.
    std::function<void(int track, const SectorReadFormat& format, int first, int last)> publish;
    // The read speed is set at the first track read, not only at track 1.
    bool readSpeedAtFirst = false;
    // Error skipping on a drive source: unreadable sectors zeroed and counted here.
    std::atomic<int>* replaced = nullptr;
};
// The session pass itself: the ring reset at the recorders' next writable
// address, the recording marker, the writer and the partner-LUN keeper for the
// session, a reader per track from the source drive (read speed, block
// length) or the copy's image, then the end of the session on every recorder
// and the source's block length restored. The outcome is JobRunFlag.
void CopySessionThroughRing(uint8_t testFlag, const SessionCopy& how);

// The track a track-at-once copy handles: the source track and the number
// CLOSE TRACK gives it on the new disc (1 for the first track of a pass, then
// counting up). Set by the copy run before each CopyAudioDiscTao.
void SetAudioCopyTaoTrack(int sourceTrack, int destinationTrack);

// Copies the current track as a track of its own (testFlag 1: a test write):
// the track-at-once write parameters three times on every recorder (test on,
// test off, then after the next writable address the run's test flag), a
// reader and a writer thread for the track, the shared track-at-once machine
// closing it; after a failure or an abort the cache is synchronized. With
// toImage the track goes into the open image file `handle` instead
// (CopyTrackToImage, no threads, no recorder). The outcome is JobRunFlag.
void CopyAudioDiscTao(uint8_t testFlag, bool toImage, int handle);

// One source track copied track at once, as the audio and the disc copy do it.
struct TrackAtOnceCopy {
    int sourceTrack = 1;
    // The number CLOSE TRACK names.
    int closeTrack = 1;
    // Unreadable runs of a drive source read sector by sector, the sectors
    // that stay unreadable zeros counted in `replaced` (both needed).
    bool errorSkip = false;
    std::atomic<int>* replaced = nullptr;
    // The track is its session's last: the machine closes the session after
    // it (a test pass resets the write parameters instead) with this
    // multisession value.
    bool closeSession = false;
    uint8_t multisession = 0;
};
// CopyAudioDiscTao with the track and the track's ending given.
void CopyTrackAtOnce(uint8_t testFlag, bool toImage, int handle, const TrackAtOnceCopy& how);
