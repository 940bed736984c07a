// A bus with emulated drives for the drive tests, in virtual time, and the
// MMC commands those tests send, built from the standard's CDB layouts.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Bytes.h"
#include "CdDrive.h"
#include "CdSector.h"
#include "TimeSeam.h"
#include "VbusTestUtil.h"

namespace vbustest {

// Builds MMC command blocks, sends them through a callable and decodes the replies into small
// structs or lists. DriveCommands knows nothing of the carrier; DriveBus supplies one that
// forwards to an emulated bus made from JSON. Requests go to adapter 0, and to target 1, LUN 0
// unless a method lets the caller choose. Decoders leave their result empty, or ok false, when the
// command fails, so callers check that before trusting the zeros. patternBlocks makes the data the
// tests write and compare.
struct TrackInfo {
    bool ok = false;
    int number = 0, session = 0, trackMode = 0, dataMode = 0;
    bool blank = false, nwaValid = false;
    int32_t start = 0, nwa = 0, free = 0, size = 0;
};

struct DiscInfo {
    bool ok = false;
    bool erasable = false;
    // Status is 0 for a blank disc, 1 for an appendable one and 2 for a complete one.
    int status = 0, lastSessionState = 0, sessions = 0, firstInLast = 0, lastInLast = 0;
    int32_t nextLeadIn = 0;  // from MSF, may be a lead-in (negative) address
    // When this is false, nextLeadIn keeps its 0, which is not an address the drive gave.
    bool leadInValid = false;
};

// An address may be a track start or, under number 0xAA, the lead-out.
struct TocEntry {
    int control = 0, number = 0;
    int32_t address = 0;
};

// The MMC commands of the drive tests, sent through whatever carries a
// program's ASPI requests (a bus in this process, or another process).
class DriveCommands {
public:
    explicit DriveCommands(std::function<uint32_t(void*)> send) : send_(std::move(send)) {}
    virtual ~DriveCommands() = default;

    Reply in(const std::vector<uint8_t>& cdb, size_t length, int target = 1, int lun = 0) {
        return sendIn(send_, 0, target, lun, cdb, length);
    }
    // A command without a data phase is a read of length zero.
    Reply none(const std::vector<uint8_t>& cdb, int target = 1, int lun = 0) { return in(cdb, 0, target, lun); }
    Reply out(const std::vector<uint8_t>& cdb, std::vector<uint8_t> data, int target = 1, int lun = 0) {
        return sendOut(send_, 0, target, lun, cdb, std::move(data));
    }

    Reply tur(int target = 1, int lun = 0) { return none(cdbOf({0, 0, 0, 0, 0, 0}), target, lun); }

    // Page 5 as MODE SENSE(10) gives it, changed and sent back with MODE SELECT(10).
    Reply setWriteParameters(int writeType, int blockType, int trackMode = 4, bool test = false, int multi = 3,
                             int sessionFormat = 0, int target = 1) {
        // Starting from the drive's current page keeps the fields this method does not set as the
        // drive reported them.
        Reply sensed = in(cdbOf({0x5A, 0x08, 0x05, 0, 0, 0, 0, 0, 248, 0}), 248, target);
        if (!sensed.good()) return sensed;
        std::vector<uint8_t> page = sensed.data;
        const size_t p = 8 + page[7];
        // The list ends with this page: header, descriptors, two page header bytes and the page's
        // own length.
        const size_t length = p + 2 + page[p + 1];
        page.resize(length);
        page[0] = page[1] = page[2] = 0;
        page[p] &= 0x7F;  // PS is reserved in MODE SELECT
        // The mask keeps the top three bits, BUFE among them, and replaces the test-write bit and
        // the write type.
        page[p + 2] = uint8_t((page[p + 2] & 0xE0) | (test ? 0x10 : 0) | writeType);
        // Multi-session goes into bits 7-6 and the track mode into the low four: the defaults 3
        // and 4 give 0xC4. The bits between them are cleared.
        page[p + 3] = uint8_t(multi << 6 | trackMode);
        page[p + 4] = uint8_t(blockType);
        page[p + 8] = uint8_t(sessionFormat);
        // The length has to fit one CDB byte. A 52-byte page without descriptors gives 60.
        return out(cdbOf({0x55, 0x10, 0, 0, 0, 0, 0, 0, int(length), 0}), page, target);
    }

    Reply write10(int32_t lba, const std::vector<uint8_t>& data, uint32_t blockSize, int target = 1) {
        // The CDB counts blocks, not bytes, in 16 bits. The data should be a whole number of
        // blocks of the size set by the write parameters.
        const uint32_t count = uint32_t(data.size() / blockSize);
        std::vector<uint8_t> cdb(10, 0);
        cdb[0] = 0x2A;
        // A negative address goes out in two's complement: -150 becomes FFFFFF6A.
        bytes::putBe32(&cdb[2], uint32_t(lba));
        bytes::putBe16(&cdb[7], uint16_t(count));
        return out(cdb, data, target);
    }

    // Writes count blocks from lba in pieces of `chunk` blocks; stops at the first failure.
    Reply writeRun(int32_t lba, const std::vector<uint8_t>& data, uint32_t blockSize, uint32_t chunk = 32) {
        // When there is no whole block to write, nothing is sent and this default reply is
        // returned.
        Reply last;
        const uint32_t total = uint32_t(data.size() / blockSize);
        for (uint32_t done = 0; done < total; done += chunk) {
            // The last piece may be short: 300 blocks in pieces of 32 are nine full pieces and one
            // of 12.
            const uint32_t n = std::min(chunk, total - done);
            std::vector<uint8_t> piece(data.begin() + long(size_t(done) * blockSize),
                                       data.begin() + long(size_t(done + n) * blockSize));
            last = write10(lba + int32_t(done), piece, blockSize);
            // Returning here leaves the pieces already sent on the drive. A caller finds the point
            // to resume from with trackInfo.
            if (!last.good()) return last;
        }
        return last;
    }

    Reply closeTrack(int number, bool immediate = false) {
        // Byte 2 selects what is closed, 1 for a track and 2 for a session. The track number is
        // split over bytes 4 and 5.
        return none(cdbOf({0x5B, immediate ? 1 : 0, 1, 0, number >> 8, number & 0xFF, 0, 0, 0, 0}));
    }
    Reply closeSession(bool immediate = false) { return none(cdbOf({0x5B, immediate ? 1 : 0, 2, 0, 0, 0, 0, 0, 0, 0})); }
    // IMMED is bit 1 in this command, not bit 0 as in CLOSE TRACK SESSION.
    Reply synchronize(bool immediate = false) { return none(cdbOf({0x35, immediate ? 2 : 0, 0, 0, 0, 0, 0, 0, 0, 0})); }

    Reply read10(int32_t lba, int count, uint32_t blockSize, int target = 1) {
        std::vector<uint8_t> cdb(10, 0);
        cdb[0] = 0x28;
        bytes::putBe32(&cdb[2], uint32_t(lba));
        bytes::putBe16(&cdb[7], uint16_t(count));
        // The CDB has no byte length, so blockSize must be the block length the drive currently
        // uses.
        return in(cdb, size_t(count) * blockSize, target);
    }
    // blockBytes must match what sectorType and fields select, since it sets only the size of the
    // transfer buffer. The count has 24 bits here, against 16 in read10.
    Reply readCd(int32_t lba, int count, int sectorType, int fields, size_t blockBytes, int target = 1) {
        std::vector<uint8_t> cdb(12, 0);
        cdb[0] = 0xBE;
        cdb[1] = uint8_t(sectorType << 2);
        bytes::putBe32(&cdb[2], uint32_t(lba));
        bytes::putBe24(&cdb[6], uint32_t(count));
        cdb[9] = uint8_t(fields);
        return in(cdb, size_t(count) * blockBytes, target);
    }

    // With address type 1 the number is a track number, and 0xFF asks for the track still open for
    // writing.
    TrackInfo trackInfo(uint32_t number, int addressType = 1) {
        std::vector<uint8_t> cdb(10, 0);
        cdb[0] = 0x52;
        cdb[1] = uint8_t(addressType);
        bytes::putBe32(&cdb[2], number);
        bytes::putBe16(&cdb[7], 128);
        Reply r = in(cdb, 128);
        TrackInfo t;
        if (!r.good()) return t;
        const uint8_t* d = r.data.data();
        t.ok = true;
        t.number = d[2];
        t.session = d[3];
        t.trackMode = d[5] & 0x0F;
        t.dataMode = d[6] & 0x0F;
        t.blank = d[6] & 0x40;
        t.nwaValid = d[7] & 0x01;
        t.start = int32_t(bytes::getBe32(d + 8));
        // This address has a meaning only when nwaValid is set.
        t.nwa = int32_t(bytes::getBe32(d + 12));
        t.free = int32_t(bytes::getBe32(d + 16));
        t.size = int32_t(bytes::getBe32(d + 24));
        return t;
    }

    DiscInfo discInfo() {
        Reply r = in(cdbOf({0x51, 0, 0, 0, 0, 0, 0, 0, 34, 0}), 34);
        DiscInfo i;
        if (!r.good()) return i;
        const uint8_t* d = r.data.data();
        i.ok = true;
        i.erasable = d[2] & 0x10;
        i.lastSessionState = (d[2] >> 2) & 3;
        i.status = d[2] & 3;
        i.sessions = d[4];
        i.firstInLast = d[5];
        i.lastInLast = d[6];
        // FF:FF:FF says there is no next lead-in. It must be caught before the conversion, which
        // would make an ordinary-looking address of it.
        i.leadInValid = !(d[17] == 0xFF && d[18] == 0xFF && d[19] == 0xFF);
        if (i.leadInValid) i.nextLeadIn = vbus::cd::msfToLba(d[17], d[18], d[19]);
        return i;
    }

    // READ TOC format 0 in LBA form: the tracks and the lead-out (number 0xAA).
    std::vector<TocEntry> toc(bool* ok = nullptr) {
        Reply r = in(cdbOf({0x43, 0, 0, 0, 0, 0, 0, 0x08, 0x00, 0}), 2048);
        if (ok) *ok = r.good();
        std::vector<TocEntry> out;
        if (!r.good()) return out;
        const size_t length = bytes::getBe16(r.data.data()) + 2;
        // The length field leaves out its own two bytes, hence the 2 added above. One track and
        // the lead-out report 18, so the entries are at 4 and 12.
        for (size_t at = 4; at + 8 <= length; at += 8)
            out.push_back({r.data[at + 1] & 0x0F, r.data[at + 2], int32_t(bytes::getBe32(&r.data[at + 4]))});
        return out;
    }

    // READ TOC format 2: the 11-byte descriptors.
    std::vector<std::vector<uint8_t>> fullToc(bool* ok = nullptr) {
        // Byte 6 is the first session wanted, so this covers the disc from session 1 on.
        Reply r = in(cdbOf({0x43, 0x02, 0x02, 0, 0, 0, 1, 0x08, 0x00, 0}), 2048);
        if (ok) *ok = r.good();
        std::vector<std::vector<uint8_t>> out;
        if (!r.good()) return out;
        const size_t length = bytes::getBe16(r.data.data()) + 2;
        for (size_t at = 4; at + 11 <= length; at += 11) out.emplace_back(r.data.begin() + long(at), r.data.begin() + long(at + 11));
        return out;
    }

private:
    std::function<uint32_t(void*)> send_;
};

// The callable looks up the bus member at each send, so commands reach the new bus after a reload.
class DriveBus : public DriveCommands {
public:
    // devicesJson: the "devices" list of one adapter; media paths relative to the scratch folder.
    explicit DriveBus(const std::string& devicesJson, const std::string& dir)
        : DriveCommands([this](void* request) { return bus->send(request); }), dir_(dir) {
        json_ = R"({"adapters": [{"name": "Drives", "devices": )" + devicesJson + "}]}";
        reload();
    }
    // The stored callable holds this object's address; a copy would send through the bus of the
    // original.
    DriveBus(const DriveBus&) = delete;
    DriveBus& operator=(const DriveBus&) = delete;
    void reload() {
        // The old bus goes before the new one is built, so two buses never work on the same media
        // files. What the new one knows of a disc comes from the JSON and the files.
        bus.reset();
        std::string error;
        bus = vbus::Bus::fromJson(json_, dir_, &error);
        EXPECT_TRUE(bus) << error;
    }
    // The reference ends with the bus, so it must be fetched again after reload.
    vbus::CdDrive& drive(int target = 1, int lun = 0) { return *bus->drive(0, target, lun); }

    std::unique_ptr<vbus::Bus> bus;

private:
    std::string dir_;
    std::string json_;
};

// Blocks whose every byte tells where it belongs: block i of a run with seed s.
inline std::vector<uint8_t> patternBlocks(int count, uint32_t blockSize, uint32_t seed) {
    std::vector<uint8_t> v(size_t(count) * blockSize);
    // The sum wraps to a byte. For 2048-byte blocks and seed 20, block 0 starts with 228 and block
    // 1 with 236, as the block term adds 7 and the shift adds 1. The seed tells apart runs written
    // to the same address.
    for (size_t i = 0; i < v.size(); ++i) v[i] = uint8_t((i / blockSize) * 7 + i * 13 + seed * 101 + (i >> 11));
    return v;
}

inline vbus::Sense senseOf(const Reply& r) { return r.sense; }

}  // namespace vbustest
