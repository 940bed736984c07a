// Per-drive settings from the bus file: what the drive can do and how it
// behaves, with the defaults of an ordinary MMC recorder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Device.h"

namespace vbus {

struct DriveSettings {
    enum class Bufe { Changeable, ChangeableOn, On, Off };
    enum class CloseTrack { Both, Number, Ff };

    bool writer = false;     // a recorder (cd-recorder, dvd-recorder, bridge LUN)
    bool dvd = false;        // reads DVD media (dvd-reader, dvd-recorder)
    bool writesCdRw = true;
    bool testWrite = true;
    uint32_t bufferKB = 2048;
    bool pace = false;       // writes drain the buffer at the selected speed
    uint16_t maxReadSpeed = 7056;                                       // KB/s
    std::vector<uint16_t> writeSpeeds{706, 1411, 2822, 4234, 5645, 7056};  // KB/s, ascending
    Bufe bufe = Bufe::Changeable;
    bool justLink = false;   // vendor page 0x30
    CloseTrack closeTrack = CloseTrack::Both;
    int32_t overburnBlocks = 0;
    bool refuseDensity1 = false;
    bool fullTocBcd = false;
    // Older ATAPI drives: READ TOC takes its format only from CDB[9] bits 7-6
    // (the SFF-8020 place) and ignores CDB[2].
    bool tocFormatInCdb9 = false;
    // Drives that answer MODE SENSE(10) with the 4-byte header of MODE SENSE(6),
    // whose byte 0 holds the mode data length of the 8-byte form.
    bool modeSense10ShortHeader = false;
    // A cue sheet may describe a data track in the CD-DA form (0x00): the host
    // sends its sectors whole and already scrambled, as a raw copier does, and
    // the drive records them as they come. Other drives refuse such a sheet.
    bool dataInAudioForm = false;
    // Capabilities byte 5 bit 0: READ CD reads CD-DA sectors.
    bool cddaCommands = true;
    // The drive's own CD-DA read of 2352-byte blocks (0xD4 or 0xD8), 0 for none.
    uint8_t vendorCddaRead = 0;
    // Background work after an IMMED command, in ms of the bus clock, when not paced.
    uint32_t blankFullMs = 4000;
    uint32_t blankMinimalMs = 1500;
    uint32_t closeSessionMs = 1000;
    uint32_t closeTrackMs = 100;
    uint32_t syncMs = 100;

    // From a device's bus-file object; false with a message for a bad value.
    static bool parse(const DeviceConfig& device, DriveSettings* out, std::string* error);
};

}  // namespace vbus
