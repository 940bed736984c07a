// The emulated DVD drives of the virtual bus (dvd-reader, dvd-recorder, and
// DVD recorders behind a bridge). A DVD drive is also a CD drive: it keeps a
// CD drive for the tray, readiness, lock, mode pages and every CD medium, and
// answers for a DVD medium itself: GET CONFIGURATION, READ DVD STRUCTURE,
// READ FORMAT CAPACITIES, READ CAPACITY, disc and track information, GET
// PERFORMANCE, SET STREAMING, RESERVE TRACK, FORMAT UNIT, CLOSE TRACK/SESSION,
// BLANK, SYNCHRONIZE CACHE and READ/WRITE at 2048 bytes. Written from what
// the MMC standard says a drive does.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CdDrive.h"
#include "Device.h"
#include "DriveSettings.h"
#include "DvdMedium.h"

namespace vbus {

// What a DVD drive adds to the drive settings of the bus file.
struct DvdSettings {
    // MMC profiles in the drive's order ("profiles": [0x1B, 0x1A, ...]).
    std::vector<uint16_t> profiles;
    // Write speeds in KB/s for DVD media, fastest first ("dvdSpeeds", up to 64).
    std::vector<uint32_t> speeds{11080, 8310, 5540, 2770};
    uint32_t formatMs = 2000;  // background formatting of an IMMED FORMAT UNIT
    uint32_t closeMs = 1000;   // an IMMED close of a DVD session or track

    static bool parse(const DeviceConfig& device, DvdSettings* out, std::string* error);
};

// The MMC profile of a medium (0 for none).
uint16_t profileOf(MediumType type);

class DvdDrive : public Device {
public:
    DvdDrive(DeviceConfig config, DriveSettings settings, DvdSettings dvd);
    ~DvdDrive() override;

    ScsiResult execute(const ScsiCommand& command) override;

    // Puts the medium a bus-file description names into the drive (type None takes it away).
    bool insert(const MediumConfig& medium, std::string* error);
    const std::string& mediumError() const { return mediumError_.empty() ? cd_.mediumError() : mediumError_; }
    // The DVD in the drive, or null (no disc, or a CD).
    const DvdMedium* medium() const { return medium_.get(); }
    // The drive's CD side: tray, lock, mode pages, and every CD medium.
    CdDrive& cdSide() { return cd_; }
    const CdDrive& cdSide() const { return cd_; }
    const DvdSettings& dvdSettings() const { return dvd_; }
    uint32_t writeSpeed() const { return writeSpeed_; }

private:
    ScsiResult run(const ScsiCommand& c);
    // Takes the DVD as another program left it in the medium file, if one did.
    void followMediumFile();
    ScsiResult fail(Sense s);
    ScsiResult reply(const ScsiCommand& c, const std::vector<uint8_t>& data, uint32_t allocation);
    // What keeps a command from reaching the DVD now (tray, spin-up, unit
    // attention as the CD side judges it, then the drive's own background work).
    std::optional<ScsiResult> notReady();
    std::optional<ScsiResult> mediumCheck();
    bool writer() const { return settings_.writer; }
    bool supports(uint16_t profile) const;
    uint16_t currentProfile() const;
    bool testWrite() const;
    void startBackground(uint32_t ms, Sense while_);
    bool bufferAccepts(uint64_t n);
    void drainBuffer();
    ScsiResult commitOrFail();
    // Track `number` is a reservation not yet written to its end.
    bool partlyReserved(int number) const;

    ScsiResult testUnitReady();
    ScsiResult requestSense(const ScsiCommand& c);
    ScsiResult getConfiguration(const ScsiCommand& c);
    ScsiResult readDvdStructure(const ScsiCommand& c);
    ScsiResult readFormatCapacities(const ScsiCommand& c);
    ScsiResult readCapacity(const ScsiCommand& c);
    ScsiResult read(const ScsiCommand& c, int32_t lba, uint32_t count);
    ScsiResult write(const ScsiCommand& c, int32_t lba, uint32_t count);
    ScsiResult readDiscInformation(const ScsiCommand& c);
    ScsiResult readTrackInformation(const ScsiCommand& c);
    ScsiResult readToc(const ScsiCommand& c);
    ScsiResult getPerformance(const ScsiCommand& c);
    ScsiResult setStreaming(const ScsiCommand& c);
    ScsiResult reserveTrack(const ScsiCommand& c);
    ScsiResult formatUnit(const ScsiCommand& c);
    ScsiResult closeTrackSession(const ScsiCommand& c);
    ScsiResult blank(const ScsiCommand& c);
    ScsiResult synchronizeCache(const ScsiCommand& c);
    ScsiResult readBufferCapacity(const ScsiCommand& c);

    DriveSettings settings_;
    DvdSettings dvd_;
    CdDrive cd_;
    std::unique_ptr<DvdMedium> medium_;
    std::string mediumError_;
    std::optional<Sense> deferred_;
    uint32_t writeSpeed_ = 0;  // KB/s, from SET STREAMING

    uint64_t busyFromMs_ = 0;
    uint64_t busyUntilMs_ = 0;
    Sense busySense_{};

    double bufferFill_ = 0;
    uint64_t bufferAtMs_ = 0;
};

// The drive a device description names: a DvdDrive for the DVD kinds, else a
// CdDrive. `mediumError` gets why its medium could not be used, if it could not.
std::unique_ptr<Device> makeDrive(const DeviceConfig& config, const DriveSettings& settings, std::string* mediumError,
                                  std::string* error);

}  // namespace vbus
