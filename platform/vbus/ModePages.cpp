/*
 * Builds the mode pages of an emulated optical drive for MODE SENSE and checks what MODE SELECT
 * sends back. The constructor derives current values, defaults and changeable masks from the
 * drive's settings. A sense request goes through page and pageBody, which pick the set asked for,
 * while page 0x2A is assembled afresh from the settings and the speeds last chosen with setSpeeds.
 * A select request works on copies of the pages, merges in the bits the masks allow, refuses other
 * differences, and stores the copies once the whole list has passed.
 */
#include "ModePages.h"

#include <algorithm>
#include <cstring>

#include "Bytes.h"

namespace vbus {

// The settings are kept by reference, so they must outlive this object. In each page byte 0 is the
// page code and byte 1 the number of bytes that follow it: 0x0A for the 12 bytes of page 0x01.
ModePages::ModePages(const DriveSettings& settings) : settings_(settings) {
    // Read error recovery: the error handling bits and both retry counts can be changed.
    page1_ = {0x01, 0x0A, 0x00, 0x05, 0, 0, 0, 0, 0x05, 0, 0, 0};
    page1Default_ = page1_;
    // A 1 bit in a mask marks a bit the host may change. Bytes 0 and 1 hold code and length, which
    // are no parameters, so the code that applies a mask starts at byte 2.
    page1Mask_ = {0, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0xFF, 0, 0, 0};

    page5_[0] = 0x05;
    page5_[1] = uint8_t(kPage5Size - 2);
    page5_[2] = 0x01;  // track at once
    // The setting answers two questions: whether bit 0x40 starts on, decided here, and whether the
    // host may switch it, decided in the mask below. ChangeableOn passes both tests, On stays on
    // for good, and Changeable starts off.
    if (settings.bufe == DriveSettings::Bufe::On || settings.bufe == DriveSettings::Bufe::ChangeableOn)
        page5_[2] |= 0x40;
    page5_[3] = 0x04;  // data track, uninterrupted
    page5_[4] = 0x08;  // Mode 1, 2048 bytes
    page5_[8] = 0x00;
    bytes::putBe16(&page5_[14], 150);
    // Copied after the settings have been applied, so the default values report this drive's own
    // starting state.
    page5Default_ = page5_;

    page5Mask_.fill(0);
    page5Mask_[2] = 0x0F;  // write type
    if (settings.testWrite) page5Mask_[2] |= 0x10;
    if (settings.bufe == DriveSettings::Bufe::Changeable || settings.bufe == DriveSettings::Bufe::ChangeableOn)
        page5Mask_[2] |= 0x40;
    page5Mask_[3] = 0xFF;  // multi-session, fixed packet, copy, track mode
    page5Mask_[4] = 0x0F;
    page5Mask_[5] = 0xFF;  // link size
    page5Mask_[7] = 0x3F;  // application code
    page5Mask_[8] = 0xFF;  // session format
    for (size_t i = 10; i < kPage5Size; ++i) page5Mask_[i] = 0xFF;  // packet size, pause, MCN, ISRC, sub-header

    // Vendor page 0x30: byte 2 bit 0 says the drive links seamlessly, byte 3 bit 0 switches it on.
    page30_ = {0x30, 0x06, 0x01, 0x00, 0, 0, 0, 0};
    page30Mask_ = {0, 0, 0, 0x01, 0, 0, 0, 0};

    readSpeed_ = settings.maxReadSpeed;
    // The last entry is taken as the fastest. A drive that does not write, or lists no speeds,
    // reports 0.
    writeSpeed_ = settings.writer && !settings.writeSpeeds.empty() ? settings.writeSpeeds.back() : 0;
}

// Doubles as the test for a known type: validWriteParameters refuses a type for which this gives
// 0.
uint32_t ModePages::blockSizeOf(uint8_t type) {
    switch (type) {
    case 0: return 2352;   // raw
    case 1: return 2368;   // raw with P and Q sub-channel
    case 2:
    case 3: return 2448;   // raw with P-W sub-channel
    case 8: return 2048;   // Mode 1
    case 9: return 2336;   // Mode 2 formless
    case 13: return 2332;  // Mode 2, sub-header and 2324 bytes
    default: return 0;
    }
}

// The value 0xFFFF asks for the fastest speed. A read speed above the drive's maximum is cut down
// to it, and 0 also selects the maximum; the write speed stays as it was on a drive without write
// speeds.
void ModePages::setSpeeds(uint16_t read, uint16_t write) {
    readSpeed_ = read == 0xFFFF ? settings_.maxReadSpeed : std::min(read, settings_.maxReadSpeed);
    if (readSpeed_ == 0) readSpeed_ = settings_.maxReadSpeed;
    if (!settings_.writer || settings_.writeSpeeds.empty()) return;
    const auto& list = settings_.writeSpeeds;
    if (write == 0xFFFF) {
        writeSpeed_ = list.back();
        return;
    }
    // The fastest listed speed that does not exceed the one asked for.
    writeSpeed_ = list.front();
    // The last match wins, so the list must run from slow to fast. With 706, 1411 and 2822, a
    // request for 2000 ends on 1411, and one for 500 keeps the 706 set above.
    for (uint16_t s : list)
        if (s <= write) writeSpeed_ = s;
}

// Checks combinations that a mask cannot express, so it has to see the page after the host's bits
// are merged in. It expects the whole page, with its code and length bytes.
bool ModePages::validWriteParameters(const uint8_t* p) {
    const uint8_t writeType = p[2] & 0x0F;
    const uint8_t trackMode = p[3] & 0x0F;
    const uint8_t multi = p[3] >> 6;
    const uint8_t blockType = p[4] & 0x0F;
    const uint8_t sessionFormat = p[8];
    if (writeType < 1 || writeType > 3) return false;  // packet writing is not offered
    if (multi == 2 || (p[3] & 0x20)) return false;     // reserved value; fixed packets
    if (sessionFormat != 0x00 && sessionFormat != 0x10 && sessionFormat != 0x20) return false;
    if (blockSizeOf(blockType) == 0) return false;
    const bool raw = blockType <= 3;
    // Bit 2 of the track mode marks data. Track at once with track mode 0 is refused with block
    // type 8, whose 2048 bytes cannot hold an audio sector, and accepted with type 0.
    if (writeType == 1 && !(trackMode & 0x04) && !raw) return false;  // audio is written raw
    if (writeType == 3 && (blockType < 1 || blockType > 3)) return false;  // raw needs sub-channel
    return true;
}

// Built anew on each call, since the speed fields follow setSpeeds and the lock bit follows the
// argument. The page has 32 fixed bytes and 4 for each write speed: three speeds make 44 bytes and
// a length byte of 42.
std::vector<uint8_t> ModePages::capabilities(bool removalPrevented) const {
    const auto& s = settings_;
    const size_t n = s.writer ? s.writeSpeeds.size() : 0;
    std::vector<uint8_t> p(32 + 4 * n, 0);
    p[0] = 0x2A;
    p[1] = uint8_t(p.size() - 2);
    p[2] = 0x01 | 0x02 | 0x04;  // reads CD-R, CD-RW, method 2
    if (s.dvd) p[2] |= 0x08 | 0x10 | 0x20;
    if (s.writer) {
        p[3] = 0x01;
        if (s.writesCdRw) p[3] |= 0x02;
        if (s.testWrite) p[3] |= 0x04;
        if (s.dvd) p[3] |= 0x10 | 0x20;
    }
    p[4] = 0x01 | 0x10 | 0x20 | 0x40;  // audio play, Mode 2 Form 1 and 2, multi-session
    if (s.writer && s.bufe != DriveSettings::Bufe::Off) p[4] |= 0x80;
    p[5] = 0x02;  // accurate stream
    if (s.cddaCommands) p[5] |= 0x01;
    if (s.writer) p[5] |= 0x20 | 0x40;  // ISRC, UPC
    p[6] = 0x01 | 0x08 | 0x20;  // lock, eject, tray
    if (removalPrevented) p[6] |= 0x02;
    p[7] = 0x03;
    bytes::putBe16(&p[8], s.maxReadSpeed);
    bytes::putBe16(&p[10], 256);
    bytes::putBe16(&p[12], uint16_t(std::min<uint32_t>(s.bufferKB, 0xFFFF)));
    bytes::putBe16(&p[14], readSpeed_);
    if (s.writer && n) {
        bytes::putBe16(&p[18], s.writeSpeeds.back());
        bytes::putBe16(&p[20], writeSpeed_);
        bytes::putBe16(&p[28], writeSpeed_);
        bytes::putBe16(&p[30], uint16_t(n));
        // The descriptors run from fastest to slowest, the reverse of the settings' list. Each
        // takes four bytes, with the speed in the last two.
        for (size_t i = 0; i < n; ++i) bytes::putBe16(&p[32 + 4 * i + 2], s.writeSpeeds[n - 1 - i]);
    }
    return p;
}

// An empty result means that the drive lacks the page. A host that sends a sensed page back must
// first clear the PS bit: page 0x01 is reported as 0x81 here, and select accepts it only as 0x01.
std::vector<uint8_t> ModePages::page(uint8_t code, uint8_t pageControl, bool removalPrevented) const {
    const bool changeable = pageControl == 1;
    std::vector<uint8_t> p = pageBody(code, pageControl, removalPrevented, changeable);
    // The recorder's own pages can be saved: their PS bit is set.
    if (!p.empty() && code != 0x2A) p[0] |= 0x80;
    return p;
}

std::vector<uint8_t> ModePages::pageBody(uint8_t code, uint8_t pageControl, bool removalPrevented,
                                         bool changeable) const {
    // For the changeable values the mask replaces everything but the first two bytes, so the reply
    // still names its page and length.
    auto masked = [](const uint8_t* values, const uint8_t* mask, size_t size, bool changeable) {
        std::vector<uint8_t> p(values, values + size);
        if (changeable)
            for (size_t i = 2; i < size; ++i) p[i] = mask[i];
        return p;
    };
    switch (code) {
    case 0x01:
        return masked(pageControl == 2 ? page1Default_.data() : page1_.data(), page1Mask_.data(), page1_.size(),
                      changeable);
    case 0x05:
        if (!settings_.writer) return {};
        return masked(pageControl == 2 ? page5Default_.data() : page5_.data(), page5Mask_.data(), kPage5Size,
                      changeable);
    case 0x2A: {
        std::vector<uint8_t> p = capabilities(removalPrevented);
        // No field of this page can be changed, so its mask is all zeros behind the usual code and
        // length.
        if (changeable) std::fill(p.begin() + 2, p.end(), 0);
        return p;
    }
    case 0x30:
        if (!settings_.justLink) return {};
        return masked(page30_.data(), page30Mask_.data(), page30_.size(), changeable);
    default: return {};
    }
}

// Fills out only on success and refusal only on failure.
bool ModePages::sense(bool tenByte, bool blockDescriptor, uint8_t pageControl, uint8_t code, bool removalPrevented,
                      std::vector<uint8_t>* out, Sense* refusal) const {
    if (pageControl == 3) {
        *refusal = Sense{0x05, 0x39, 0x00};  // saving parameters not supported
        return false;
    }
    std::vector<uint8_t> pages;
    if (code == 0x3F) {
        // Pages this drive lacks come back empty and add nothing, so a request for all pages
        // succeeds where a request for just that page is refused.
        for (uint8_t c : {0x01, 0x05, 0x2A, 0x30}) {
            auto p = page(c, pageControl, removalPrevented);
            pages.insert(pages.end(), p.begin(), p.end());
        }
    } else {
        pages = page(code, pageControl, removalPrevented);
        if (pages.empty()) {
            *refusal = sense::kInvalidFieldInCdb;
            return false;
        }
    }
    const size_t header = tenByte ? 8 : 4;
    const size_t descriptor = blockDescriptor ? 8 : 0;
    out->assign(header + descriptor, 0);
    if (blockDescriptor) {
        uint8_t* bd = out->data() + header;
        bd[0] = pageControl == 1 ? 0xFF : density_;
        bytes::putBe24(bd + 5, pageControl == 1 ? 0xFFFFFF : blockLength_);
    }
    out->insert(out->end(), pages.begin(), pages.end());
    // The length field does not count itself. With a descriptor and page 0x01 the ten-byte form is
    // 8 + 8 + 12 = 28 bytes and reports 26; the six-byte form is 24 bytes and reports 23, with 255
    // as its ceiling.
    if (tenByte) {
        bytes::putBe16(out->data(), uint16_t(out->size() - 2));
        bytes::putBe16(out->data() + 6, uint16_t(descriptor));
    } else {
        (*out)[0] = uint8_t(std::min<size_t>(out->size() - 1, 255));
        (*out)[3] = uint8_t(descriptor);
    }
    return true;
}

bool ModePages::select(bool tenByte, const uint8_t* data, size_t length, Sense* refusal) {
    const size_t header = tenByte ? 8 : 4;
    if (length < header) {
        *refusal = sense::kParameterLengthError;
        return false;
    }
    const size_t descriptorLength = tenByte ? bytes::getBe16(data + 6) : data[3];
    if ((descriptorLength != 0 && descriptorLength != 8) || header + descriptorLength > length) {
        *refusal = sense::kInvalidFieldInParameters;
        return false;
    }
    uint32_t newLength = blockLength_;
    uint8_t newDensity = density_;
    if (descriptorLength == 8) {
        const uint8_t* bd = data + header;
        newDensity = bd[0];
        newLength = bytes::getBe24(bd + 5);
        const bool lengthOk = newLength == 2048 || newLength == 2336 || newLength == 2352;
        // Density 1 is taken only together with 2048-byte blocks, and not at all when the settings
        // refuse it.
        const bool densityOk = newDensity == 0 || (newDensity == 1 && newLength == 2048 && !settings_.refuseDensity1);
        if (!lengthOk || !densityOk) {
            *refusal = sense::kInvalidFieldInParameters;
            return false;
        }
    }
    // The pages are edited as copies, so a refusal at a later page leaves the drive as it was,
    // including the block descriptor parsed above.
    auto page1 = page1_;
    auto page5 = page5_;
    auto page30 = page30_;
    size_t at = header + descriptorLength;
    // A page is at least two bytes long, so each round moves forward. A single byte left at the
    // end is ignored.
    while (at + 2 <= length) {
        const uint8_t* p = data + at;
        const uint8_t code = p[0] & 0x3F;
        const size_t size = size_t(p[1]) + 2;
        // PS is reserved in a parameter list sent to the drive.
        if (p[0] & 0x80) {
            *refusal = sense::kInvalidFieldInParameters;
            return false;
        }
        if (at + size > length) {
            *refusal = sense::kParameterLengthError;
            return false;
        }
        // A field the drive does not let change must come back as it is.
        auto apply = [&](uint8_t* current, const uint8_t* mask, size_t pageSize) {
            if (size != pageSize) return false;
            // The whole page is compared before a byte is written. With a current byte of 0x01 and
            // a mask of 0x1F, 0x02 is accepted, while 0x42 is refused because bit 0x40 differs
            // outside the mask.
            for (size_t i = 2; i < pageSize; ++i)
                if ((p[i] ^ current[i]) & ~mask[i]) return false;
            for (size_t i = 2; i < pageSize; ++i) current[i] = uint8_t((current[i] & ~mask[i]) | (p[i] & mask[i]));
            return true;
        };
        bool ok = false;
        if (code == 0x05 && settings_.writer) {
            // The merge comes first, so the copy may hold a bad combination when the check fails;
            // it is then thrown away. A page sent twice is compared with the copy the first one
            // left.
            ok = apply(page5.data(), page5Mask_.data(), kPage5Size) && validWriteParameters(page5.data());
        } else if (code == 0x30 && settings_.justLink) {
            ok = apply(page30.data(), page30Mask_.data(), page30.size());
        } else if (code == 0x01) {
            ok = apply(page1.data(), page1Mask_.data(), page1.size());
        } else if (code == 0x2A) {
            // This page is accepted only as an echo of the current values, speeds included, and
            // nothing from it is stored.
            auto current = capabilities(false);
            ok = size == current.size();
            for (size_t i = 2; ok && i < size; ++i)
                ok = p[i] == current[i] || i == 6;  // the lock state bit follows the drive
        }
        if (!ok) {
            *refusal = sense::kInvalidFieldInParameters;
            return false;
        }
        at += size;
    }
    page1_ = page1;
    page5_ = page5;
    page30_ = page30;
    blockLength_ = newLength;
    density_ = newDensity;
    return true;
}

}  // namespace vbus
