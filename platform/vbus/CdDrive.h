// The emulated MMC drive of the virtual bus (CD readers and recorders): tray,
// readiness and lock, mode pages and speeds, the tables of contents and the
// disc and track information, reading (READ, READ CD and a vendor CD-DA read,
// through the disc's defects), audio play, and writing track at once, session
// at once and raw, with closing, blanking and a drive buffer. Written from
// what the MMC and SPC standards and the Orange Book say a drive does.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AudioPlay.h"
#include "Device.h"
#include "Disc.h"
#include "DriveSettings.h"
#include "MediaDefects.h"
#include "ModePages.h"
#include "RawRecording.h"

namespace vbus {

class CdDrive : public Device {
public:
    CdDrive(DeviceConfig config, DriveSettings settings);
    ~CdDrive() override;

    ScsiResult execute(const ScsiCommand& command) override;

    // State a test or the disc tool may look at or change directly (under the bus's lock).
    bool trayOpen() const { return trayOpen_; }
    bool hasDisc() const { return mediumType_ != MediumType::None; }
    MediumType discType() const { return mediumType_; }
    bool removalPrevented() const { return prevented_; }
    const Disc* disc() const { return disc_.get(); }
    // Why the disc named by the bus file could not be used, if it could not.
    const std::string& mediumError() const { return mediumError_; }
    // Puts the medium a bus-file description names into the drive (type None
    // takes the disc away), as a person swapping discs would.
    bool insert(const MediumConfig& medium, std::string* error);
    // A person pushing the tray in with a disc put in by hand: the disc spins
    // up and the drive reports the change. Nothing happens without a disc.
    void pushTrayIn();
    // The disc in the drive has changed under it (another program wrote it):
    // the next command learns of it by a unit attention.
    void reportMediumChange();
    // The last cue sheet the drive accepted.
    const std::vector<uint8_t>& lastCueSheet() const { return lastCueSheet_; }
    // Why the last raw write or its closing was refused ("" when none was).
    const std::string& rawFault() const { return rawFault_; }
    const DriveSettings& settings() const { return settings_; }
    const ModePages& modePages() const { return pages_; }

private:
    ScsiResult run(const ScsiCommand& c);
    // Takes the disc as another program left it in the medium file, if one did.
    void followMediumFile();
    // What keeps a command from reaching the medium right now, with progress.
    std::optional<ScsiResult> notReady() const;
    std::optional<ScsiResult> mediumCheck() const;
    ScsiResult fail(Sense s);
    ScsiResult reply(const ScsiCommand& c, const std::vector<uint8_t>& data, uint32_t allocation);
    void closeTray(bool immediate);
    void startBackground(uint32_t ms, Sense while_);
    void drainBuffer();
    // Takes n bytes into the drive buffer; false when they do not fit.
    bool bufferAccepts(uint64_t n);
    void cancelWriting();

    ScsiResult inquiry(const ScsiCommand& c);
    ScsiResult testUnitReady(const ScsiCommand& c);
    ScsiResult requestSense(const ScsiCommand& c);
    ScsiResult startStopUnit(const ScsiCommand& c);
    ScsiResult preventAllow(const ScsiCommand& c);
    ScsiResult modeSense(const ScsiCommand& c, bool tenByte);
    ScsiResult modeSelect(const ScsiCommand& c, bool tenByte);
    ScsiResult readCapacity(const ScsiCommand& c);
    // What one sector gives the host: bytes written to out (at most room), or
    // a refusal; kOverrun when it does not fit the buffer.
    static constexpr int kOverrun = -2;
    using SectorTake = std::function<int(const uint8_t* raw, SectorKind kind, uint8_t* out, size_t room, Sense* refusal)>;
    // Reads count sectors from lba in order, handing each to take.
    ScsiResult readSectors(const ScsiCommand& c, int32_t lba, uint32_t count, const SectorTake& take);
    ScsiResult read(const ScsiCommand& c, int32_t lba, uint32_t count);
    ScsiResult readCd(const ScsiCommand& c);
    ScsiResult vendorCddaRead(const ScsiCommand& c);
    ScsiResult readToc(const ScsiCommand& c);
    ScsiResult readDiscInformation(const ScsiCommand& c);
    ScsiResult readTrackInformation(const ScsiCommand& c);
    ScsiResult readBufferCapacity(const ScsiCommand& c);
    ScsiResult setCdSpeed(const ScsiCommand& c);
    ScsiResult playAudioMsf(const ScsiCommand& c);
    ScsiResult pauseResume(const ScsiCommand& c);
    ScsiResult stopPlayScan(const ScsiCommand& c);
    ScsiResult readSubChannel(const ScsiCommand& c);
    // The first block in [from, to) that a play cannot pass: one outside the
    // audio tracks (their pregaps included) or one the drive cannot read.
    int32_t playLimit(int32_t from, int32_t to) const;
    ScsiResult write(const ScsiCommand& c, int32_t lba, uint32_t count, uint32_t available);
    ScsiResult writeTao(const uint8_t* data, int32_t lba, uint32_t count);
    ScsiResult writeSao(const uint8_t* data, int32_t lba, uint32_t count, uint32_t available);
    ScsiResult writeRaw(const uint8_t* data, int32_t lba, uint32_t count, uint32_t blockSize);
    ScsiResult vendorWrite(const ScsiCommand& c);
    ScsiResult closeTrackSession(const ScsiCommand& c);
    ScsiResult synchronizeCache(const ScsiCommand& c);
    ScsiResult sendCueSheet(const ScsiCommand& c);
    ScsiResult blank(const ScsiCommand& c);
    ScsiResult commitOrFail();

    DriveSettings settings_;
    ModePages pages_;

    MediumType mediumType_ = MediumType::None;
    std::unique_ptr<Disc> disc_;
    MediaDefects defects_;
    AudioPlay play_;
    std::string mediumError_;
    bool trayOpen_ = false;
    bool prevented_ = false;
    bool unitAttention_ = false;
    uint64_t readyAtMs_ = 0;
    std::optional<Sense> deferred_;

    // Background work of an IMMED command: not ready until it ends.
    uint64_t busyFromMs_ = 0;
    uint64_t busyUntilMs_ = 0;
    Sense busySense_{};

    // The drive buffer: bytes waiting to be written, drained at the write speed.
    double bufferFill_ = 0;
    uint64_t bufferAtMs_ = 0;

    // A session being written at once, from the cue sheet on.
    struct SaoPlan {
        std::vector<Track> tracks;
        int32_t first = 0;        // the first pregap
        int32_t leadOut = 0;
        int32_t next = 0;         // where the next block must go
        uint8_t discType = 0;
        bool test = false;
        bool started = false;     // the tracks are on the disc
        // Per track: a data track sent in the CD-DA form, scrambled by the host.
        std::vector<bool> hostScrambled;
    };
    std::optional<SaoPlan> sao_;
    // A raw recording, from its first lead-in block to SYNCHRONIZE CACHE.
    std::optional<RawRecording> raw_;
    std::string rawFault_;
    // A test-write run of track at once: where the next block must go.
    std::optional<int32_t> testNext_;
    uint8_t taoBlockType_ = 0;
    bool vendorArmed_ = false;
    std::vector<uint8_t> lastCueSheet_;
};

}  // namespace vbus
