// The erase of each rewritable DVD medium against the emulated DVD writer:
// the commands sent, and success only when every judged command succeeded.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "AppSeams.h"
#include "BusTestSupport.h"
#include "Bytes.h"
#include "DvdDrive.h"
#include "Lib_aspi_dvd.h"
#include "Lib_dvderase.h"

namespace {

struct EraseCase {
    const char* name;
    const char* medium;
    int media;
    std::vector<vbus::FaultRule> faults;
    bool erased;
    size_t writes;  // WRITE(10) commands sent
};

vbus::FaultRule Refuse(uint8_t opcode, uint32_t nth, vbus::Sense sense, uint32_t count = 1) {
    vbus::FaultRule rule = vbus::FaultRule::failNth(opcode, nth, sense);
    rule.count = count;
    return rule;
}
const vbus::Sense kLongWrite{0x02, 0x04, 0x08};
const vbus::Sense kWriteError{0x03, 0x0C, 0x00};
const vbus::Sense kIllegal{0x05, 0x24, 0x00};

class DvdErase : public ::testing::TestWithParam<EraseCase> {};

TEST_P(DvdErase, EraseSucceedsOnlyWhenItsCommandsDo) {
    const EraseCase& c = GetParam();
    bustest::BoundBus bus(std::string(R"({"adapters": [{"name": "One", "devices": [{"target": 1,
        "kind": "dvd-recorder", "vendor": "VANDREL", "product": "DVD VD-1", "revision": "1.00", "spinUpMs": 0,
        "medium": {"type": ")") + c.medium + R"(", "file": "d.disc"}}]}]})");
    int media = DVD_MEDIA_NONE;
    ASSERT_EQ(GetDvdMediaType(0, 1, 0, &media), 0);
    ASSERT_EQ(media, c.media);
    const uint32_t capacity = GetDvdCapacity(0, 1, 0);
    bus->clearLog();
    for (const vbus::FaultRule& f : c.faults) bus->addFault(f);
    ScopedMessageBoxRecorder boxes;  // a refused write shows its box

    EXPECT_EQ(EraseDvdMedium(0, 1, 0, media), c.erased);

    const std::vector<vbus::LogEntry> writes = bus->logOf(0x2A);
    EXPECT_EQ(writes.size(), c.writes);
    if (media == DVD_MEDIA_RAM) {
        // Zero sectors 0 to 309 in 31-block writes; a resend goes to the same address.
        std::vector<uint32_t> addresses;
        for (const vbus::LogEntry& w : writes) {
            EXPECT_EQ(bytes::getBe16(&w.cdb[7]), 31u);
            if (addresses.empty() || addresses.back() != bytes::getBe32(&w.cdb[2]))
                addresses.push_back(bytes::getBe32(&w.cdb[2]));
        }
        std::vector<uint32_t> expected;
        for (uint32_t a = 0; a < 310; a += 31) expected.push_back(a);
        EXPECT_EQ(addresses, expected);
    }
    if (media == DVD_MEDIA_PLUS_RW) {
        const std::vector<vbus::LogEntry> formats = bus->logOf(0x04);
        ASSERT_EQ(formats.size(), 1u);
        EXPECT_EQ(bytes::getBe32(&formats[0].dataOut[4]), capacity);
        EXPECT_EQ(formats[0].dataOut[8] >> 2, 0x26);
        const std::vector<vbus::LogEntry> closes = bus->logOf(0x5B);
        ASSERT_FALSE(closes.empty());
        EXPECT_EQ(closes[0].cdb[2], 3) << "close function 3 for DVD+RW";
    }
    if (media == DVD_MEDIA_RW) {
        const std::vector<vbus::LogEntry> blanks = bus->logOf(0xA1);
        ASSERT_FALSE(blanks.empty());
        EXPECT_EQ(blanks[0].cdb[1] & 0x07, 1) << "minimal blank";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Media, DvdErase,
    ::testing::Values(EraseCase{"ram", "dvd-ram", DVD_MEDIA_RAM, {}, true, 10},
                      EraseCase{"ram_long_write_resent", "dvd-ram", DVD_MEDIA_RAM, {Refuse(0x2A, 4, kLongWrite)}, true,
                                11},
                      EraseCase{"ram_failed_write_goes_on", "dvd-ram", DVD_MEDIA_RAM, {Refuse(0x2A, 2, kWriteError)},
                                false, 10},
                      EraseCase{"ram_failed_sync", "dvd-ram", DVD_MEDIA_RAM, {Refuse(0x35, 2, kWriteError, 0)}, false,
                                10},
                      EraseCase{"minus_rw", "dvd-rw", DVD_MEDIA_RW, {}, true, 0},
                      EraseCase{"minus_rw_blank_refused", "dvd-rw", DVD_MEDIA_RW,
                                {Refuse(0xA1, 1, kIllegal), Refuse(0xA1, 2, kIllegal)}, false, 0},
                      EraseCase{"plus_rw", "dvd+rw", DVD_MEDIA_PLUS_RW, {}, true, 0},
                      EraseCase{"plus_rw_format_refused", "dvd+rw", DVD_MEDIA_PLUS_RW, {Refuse(0x04, 1, kIllegal)},
                                false, 0},
                      EraseCase{"plus_rw_close_refused", "dvd+rw", DVD_MEDIA_PLUS_RW, {Refuse(0x5B, 1, kIllegal)},
                                false, 0},
                      EraseCase{"plus_r_left_alone", "dvd+r", DVD_MEDIA_PLUS_R, {}, false, 0}),
    [](const ::testing::TestParamInfo<EraseCase>& info) { return std::string(info.param.name); });

}  // namespace
