// A CD in an emulated drive: its sessions and tracks as the Orange Book lays
// them out (lead-in, 150-block pregaps, run-out, lead-outs), its state
// (blank, appendable, complete), and its sectors, kept in a medium file for
// recordable discs or read from an image for pressed ones.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "Device.h"
#include "MediumFile.h"

namespace vbus {

// How a track's blocks are kept: what the host wrote, without what the drive
// can compute again (sync, header, EDC/ECC).
enum class SectorForm : uint8_t {
    Audio,          // 2352 bytes of sound
    Raw,            // 2352 bytes as written, sync and headers included
    Mode1,          // 2048 bytes of user data
    Mode2Formless,  // 2336 bytes: everything after the header, as written
    Mode2Xa,        // 2332 bytes: sub-header and 2324 bytes; EDC/ECC computed per form
};
uint32_t formSize(SectorForm form);

// What a block turns out to be when read.
enum class SectorKind : uint8_t { Audio = 1, Mode1 = 2, Mode2Formless = 3, Mode2Form1 = 4, Mode2Form2 = 5 };

struct Track {
    int number = 1;
    int session = 1;
    uint8_t control = 4;  // Q sub-channel control: bit 2 data, bit 1 copy permitted
    uint8_t mode = 1;     // 0 audio, 1 Mode 1, 2 Mode 2
    SectorForm form = SectorForm::Mode1;
    int32_t pregapStart = 0;  // index 0
    int32_t start = 0;        // index 1
    int32_t length = 0;       // from start to the next pregap or the lead-out
    // Blocks present in the store: [storedFrom, storedTo).
    int32_t storedFrom = 0;
    int32_t storedTo = 0;
    // Written by the drive itself (track at once): pregap and padding read as
    // zero data; the last runOut blocks cannot be read.
    bool driveGaps = false;
    int32_t runOut = 0;
    bool open = false;  // the incomplete track of track-at-once writing
    // Where block regionLba is kept: file -1 is the medium file, else an image.
    int file = -1;
    int64_t offset = 0;
    int32_t regionLba = 0;

    int32_t end() const { return start + length; }
    // Blocks the host recorded from index 1 on.
    int32_t recorded() const { return storedTo > start ? storedTo - start : 0; }
};

struct Session {
    int number = 1;
    uint8_t discType = 0x00;  // 0x00 CD-DA or CD-ROM, 0x10 CD-I, 0x20 CD-ROM XA
    int32_t leadOutStart = 0;
    bool nextAllowed = true;  // closed with the multi-session bits set
};

enum class DiscStatus { Blank, Appendable, Complete };

class Disc {
public:
    static constexpr int32_t kDefaultCapacity = 359847;  // 80 minutes
    static constexpr int32_t kDefaultLeadIn = -11835;    // 97:24:15

    // The disc a medium description names: a pressed image, a recordable disc
    // kept in a file (blank when the file does not exist yet), or a blank
    // in-memory disc. Null with a message when the file or image is unusable.
    static std::unique_ptr<Disc> open(const MediumConfig& config, std::string* error);
    ~Disc();

    MediumType type() const { return type_; }
    bool recordable() const { return type_ == MediumType::CdR || type_ == MediumType::CdRw; }
    bool erasable() const { return type_ == MediumType::CdRw; }
    bool pressed() const { return !recordable(); }
    DiscStatus status() const;
    int32_t capacity() const { return capacity_; }
    int32_t atipLeadIn() const { return atipLeadIn_; }
    const std::vector<Session>& sessions() const { return sessions_; }
    const std::vector<Track>& tracks() const { return tracks_; }
    const std::string& filePath() const;

    // The session that takes the next tracks (closed sessions + 1).
    int openSession() const { return int(sessions_.size()) + 1; }
    int openSessionTrackCount() const;
    Track* incompleteTrack();
    const Track* incompleteTrack() const;
    // Another track may be started: neither complete nor full nor at 99 tracks.
    bool hasInvisibleTrack() const;
    // Index 1 of the next track to be written (its pregap lies before it).
    int32_t nextTrackStart() const;
    // The lead-in start of the session being written (disc information).
    int32_t nextLeadIn() const;
    int32_t leadOutLength(int session) const;
    // The end of what can be read: the last lead-out or the incomplete track's end.
    int32_t readableEnd() const;

    enum class Read { Ok, OutOfRange, Unreadable };
    // The full 2352-byte sector at lba, with its kind.
    Read readRaw(int32_t lba, uint8_t* raw, SectorKind* kind) const;
    // The disc's track containing lba (pregap included), or null.
    const Track* trackAt(int32_t lba) const;

    // Writing. Blocks arrive in the host's block size; only what the form keeps is stored.
    Track& beginTaoTrack(const Track& shape);
    bool store(Track& track, int32_t lba, int32_t count, const uint8_t* data, uint32_t blockSize,
               std::string* error);
    // Closes the incomplete track: padded to 4 seconds, 2 run-out blocks.
    void closeTaoTrack();
    // Closes the session being written (its tracks get a lead-in and a lead-out).
    void closeSession(uint8_t discType, bool nextAllowed);
    // Closes the disc without a new session (an empty session closed without multi-session).
    void finalize();
    // Lays out a session-at-once session (tracks from a cue sheet; blocks arrive later).
    void beginSaoSession(std::vector<Track> tracks);
    void dropOpenTracks();
    // Raw recording: a track of the open session laid out as its blocks arrive,
    // kept from its pregap on; the last track of the disc.
    Track& beginRawTrack(const Track& shape);
    Track* lastTrack() { return tracks_.empty() ? nullptr : &tracks_.back(); }
    // Sub-channel as a raw recording wrote it: 96 interleaved P-W bytes a block
    // for count blocks from lba (lead-ins included).
    bool storeSubChannel(int32_t lba, int32_t count, const uint8_t* pw, std::string* error);
    // The P-W bytes a drive reads at lba: as recorded, else P and Q as the
    // layout gives them (no R-W).
    void subChannelAt(int32_t lba, uint8_t* pw) const;
    bool hasRecordedSubChannel(int32_t lba) const;
    // Sectors recorded raw whose EDC did not hold: a drive cannot read them back.
    void markUnreadable(int32_t lba);
    bool recordedUnreadable(int32_t lba) const;
    bool blank(std::string* error);
    // Removes the last session (or the tracks of the open one).
    void eraseLastSession();

    // Persists the state (recordable discs).
    bool commit(std::string* error);
    // Takes the state again when another program has committed one into the
    // medium file since this disc last read or wrote it, or has made the file
    // of a disc that had none; `changed` tells whether it did. False with a
    // message when the state found is damaged.
    bool followFile(bool* changed, std::string* error);
    // The medium file, to hold for a command (null while the disc has none).
    MediumFile* file() { return file_.get(); }

    // Export: the first data track's user data as 2048-byte blocks.
    bool exportIso(const std::string& path, std::string* error) const;
    // The whole disc as raw 2352-byte sectors (a .bin beside the sheet) with a
    // cue sheet naming every track and session of it.
    bool exportBinCue(const std::string& cuePath, std::string* error) const;
    // Both exports also write the sub-channel of every block of the .bin into
    // "<name>.sub" beside it: 96 bytes a block, the channels one after another
    // (P, Q, R ... W, 12 bytes each).
    // The same .bin with cdrdao's TOC files: one a session, the first at
    // tocPath, each later one beside it as "<name>-session<N>.toc".
    bool exportToc(const std::string& tocPath, std::string* error) const;

    // Where each track lies in such a raw image: its first block there (the
    // pregap included, except for the disc's first track), its end, and the
    // position of its first block in the image, in blocks.
    struct ImageTrack {
        const Track* track;
        int32_t from, to;
        int64_t position;
    };
    std::vector<ImageTrack> imageLayout() const;
    // Hands the raw image of a layout to write, block by block; blocks that
    // cannot be read (a run-out) go in as zero data of the track's mode.
    bool writeRawImage(const std::vector<ImageTrack>& layout, const std::function<bool(const uint8_t*)>& write) const;

    nlohmann::json stateJson() const;

private:
    Disc() = default;
    bool loadState(const nlohmann::json& state, std::string* error);
    // The newest sound state of the file, or a blank disc when it holds none.
    bool takeFileState(std::string* error);
    bool loadIso(const std::string& path, std::string* error);
    bool loadCue(const std::string& path, std::string* error);
    bool ensureFile(std::string* error);
    int fdOf(int file) const;
    bool readStored(const Track& t, int32_t lba, uint8_t* raw, SectorKind* kind) const;
    void zeroSector(const Track& t, int32_t lba, uint8_t* raw, SectorKind* kind) const;

    MediumType type_ = MediumType::CdR;
    int32_t capacity_ = kDefaultCapacity;
    int32_t atipLeadIn_ = kDefaultLeadIn;
    bool complete_ = false;
    std::vector<Session> sessions_;
    std::vector<Track> tracks_;
    std::string path_;
    bool durable_ = false;
    std::unique_ptr<MediumFile> file_;
    std::vector<int> images_;  // open image files of a pressed disc
    // Address ranges [first, second) whose sub-channel was recorded.
    std::vector<std::pair<int32_t, int32_t>> subChannel_;
    std::vector<std::pair<int32_t, int32_t>> unreadable_;
};

}  // namespace vbus
