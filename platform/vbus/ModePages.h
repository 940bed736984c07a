// The mode parameters of an emulated drive: the block descriptor (density and
// block length), the read error recovery page 0x01, the write parameters page
// 0x05, the capabilities page 0x2A and the optional vendor page 0x30, with
// their changeable masks and MODE SELECT's checks.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "DriveSettings.h"
#include "ScsiTypes.h"

namespace vbus {

class ModePages {
public:
    static constexpr size_t kPage5Size = 52;

    explicit ModePages(const DriveSettings& settings);

    // A MODE SENSE reply: pageControl 0 current, 1 changeable, 2 default.
    bool sense(bool tenByte, bool blockDescriptor, uint8_t pageControl, uint8_t page, bool removalPrevented,
               std::vector<uint8_t>* out, Sense* refusal) const;
    // A MODE SELECT parameter list; nothing changes unless all of it is valid.
    bool select(bool tenByte, const uint8_t* data, size_t length, Sense* refusal);

    // Write parameters in force.
    uint8_t writeType() const { return page5_[2] & 0x0F; }
    bool testWrite() const { return page5_[2] & 0x10; }
    uint8_t trackMode() const { return page5_[3] & 0x0F; }
    uint8_t multiSession() const { return page5_[3] >> 6; }
    uint8_t dataBlockType() const { return page5_[4] & 0x0F; }
    uint8_t sessionFormat() const { return page5_[8]; }
    uint32_t blockLength() const { return blockLength_; }
    // Page 1: how often the drive retries a sector before it reports it unreadable.
    uint8_t readRetryCount() const { return page1_[3]; }

    // Speeds in KB/s; SET CD SPEED picks from the drive's list.
    uint16_t readSpeed() const { return readSpeed_; }
    uint16_t writeSpeed() const { return writeSpeed_; }
    void setSpeeds(uint16_t read, uint16_t write);

    // Bytes per block of a data block type, 0 for one the drive does not take.
    static uint32_t blockSizeOf(uint8_t dataBlockType);

private:
    std::vector<uint8_t> page(uint8_t code, uint8_t pageControl, bool removalPrevented) const;
    std::vector<uint8_t> pageBody(uint8_t code, uint8_t pageControl, bool removalPrevented, bool changeable) const;
    std::vector<uint8_t> capabilities(bool removalPrevented) const;
    static bool validWriteParameters(const uint8_t* p);

    const DriveSettings& settings_;
    std::array<uint8_t, 12> page1_{};
    std::array<uint8_t, 12> page1Default_{};
    std::array<uint8_t, 12> page1Mask_{};
    std::array<uint8_t, kPage5Size> page5_{};
    std::array<uint8_t, kPage5Size> page5Default_{};
    std::array<uint8_t, kPage5Size> page5Mask_{};
    std::array<uint8_t, 8> page30_{};
    std::array<uint8_t, 8> page30Mask_{};
    uint32_t blockLength_ = 2048;
    uint8_t density_ = 0;
    uint16_t readSpeed_ = 0;
    uint16_t writeSpeed_ = 0;
};

}  // namespace vbus
