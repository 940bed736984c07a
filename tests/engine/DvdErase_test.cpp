// The erase of each rewritable DVD medium against the emulated DVD writer:
// the commands sent, success only when every judged command succeeded, and the
// drive's own answer shown for a command it refused. And the erase commands
// that wait for the drive after it took them: a drive that does not become
// ready again makes them fail.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "AppSeams.h"
#include "BusTestSupport.h"
#include "Bytes.h"
#include "DvdDrive.h"
#include "Lib_aspi_dvd.h"
#include "Lib_aspi_write.h"
#include "Lib_dvderase.h"

namespace {

struct EraseCase {
    const char* name;
    const char* medium;
    int media;
    std::vector<vbus::FaultRule> faults;
    bool erased;
    size_t writes;      // WRITE(10) commands sent
    const char* box;    // what the one box holds (the drive's refusal), or no box
};

void PrintTo(const EraseCase& c, std::ostream* os) { *os << c.name; }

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
    ScopedMessageBoxRecorder boxes;

    EXPECT_EQ(EraseDvdMedium(0, 1, 0, media), c.erased);
    ASSERT_EQ(boxes->shown().size(), c.box ? 1u : 0u);
    if (c.box) {
        EXPECT_NE(boxes->shown()[0].text.find(c.box), std::string::npos) << boxes->shown()[0].text;
    }

    const std::vector<vbus::LogEntry> writes = bus->logOf(0x2A);
    EXPECT_EQ(writes.size(), c.writes);
    if (media == DVD_MEDIA_RAM) {
        // Zero sectors 0 to 309 in 31-block writes, in order (as far as they
        // went); a resend goes to the same address.
        std::vector<uint32_t> addresses;
        for (const vbus::LogEntry& w : writes) {
            EXPECT_EQ(bytes::getBe16(&w.cdb[7]), 31u);
            if (addresses.empty() || addresses.back() != bytes::getBe32(&w.cdb[2]))
                addresses.push_back(bytes::getBe32(&w.cdb[2]));
        }
        std::vector<uint32_t> expected;
        for (uint32_t a = 0; a < 310 && expected.size() < addresses.size(); a += 31) expected.push_back(a);
        EXPECT_EQ(addresses, expected);
        if (c.erased) {
            EXPECT_EQ(addresses.size(), 10u);
        }
        EXPECT_FALSE(bus->logOf(0x35).empty()) << "the cache is synchronized, after a failed write too";
    }
    if (media == DVD_MEDIA_PLUS_RW) {
        const std::vector<vbus::LogEntry> formats = bus->logOf(0x04);
        ASSERT_EQ(formats.size(), 1u);
        EXPECT_EQ(bytes::getBe32(&formats[0].dataOut[4]), capacity);
        EXPECT_EQ(formats[0].dataOut[8] >> 2, 0x26);
        const std::vector<vbus::LogEntry> closes = bus->logOf(0x5B);
        if (std::string(c.name) == "plus_rw_format_refused") {
            EXPECT_TRUE(closes.empty()) << "a disc the drive did not format is left as it was";
        } else {
            ASSERT_FALSE(closes.empty());
            EXPECT_EQ(closes[0].cdb[2], 3) << "close function 3 for DVD+RW";
        }
    }
    if (media == DVD_MEDIA_RW) {
        const std::vector<vbus::LogEntry> blanks = bus->logOf(0xA1);
        ASSERT_FALSE(blanks.empty());
        EXPECT_EQ(blanks[0].cdb[1] & 0x07, 1) << "minimal blank";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Media, DvdErase,
    ::testing::Values(EraseCase{"ram", "dvd-ram", DVD_MEDIA_RAM, {}, true, 10, nullptr},
                      EraseCase{"ram_long_write_resent", "dvd-ram", DVD_MEDIA_RAM, {Refuse(0x2A, 4, kLongWrite)}, true,
                                11, nullptr},
                      // One failed write ends the writing: one box, not one a write.
                      EraseCase{"ram_failed_write_stops", "dvd-ram", DVD_MEDIA_RAM,
                                {Refuse(0x2A, 2, kWriteError, 0)}, false, 2,
                                "WriteDisc - (31)\n\nError Code = 03h / 0Ch / 00h"},
                      EraseCase{"ram_failed_sync", "dvd-ram", DVD_MEDIA_RAM, {Refuse(0x35, 2, kWriteError, 0)}, false,
                                10, nullptr},
                      EraseCase{"minus_rw", "dvd-rw", DVD_MEDIA_RW, {}, true, 0, nullptr},
                      EraseCase{"minus_rw_blank_refused", "dvd-rw", DVD_MEDIA_RW,
                                {Refuse(0xA1, 1, kIllegal), Refuse(0xA1, 2, kIllegal)}, false, 0,
                                "BlankDvd\n\nError Code = 05h / 24h / 00h"},
                      EraseCase{"plus_rw", "dvd+rw", DVD_MEDIA_PLUS_RW, {}, true, 0, nullptr},
                      EraseCase{"plus_rw_format_refused", "dvd+rw", DVD_MEDIA_PLUS_RW, {Refuse(0x04, 1, kIllegal)},
                                false, 0, "FormatDvdPlusRw\n\nError Code = 05h / 24h / 00h"},
                      EraseCase{"plus_rw_close_refused", "dvd+rw", DVD_MEDIA_PLUS_RW, {Refuse(0x5B, 1, kIllegal)},
                                false, 0, "CloseDvdSession\n\nError Code = 05h / 24h / 00h"},
                      EraseCase{"plus_r_left_alone", "dvd+r", DVD_MEDIA_PLUS_R, {}, false, 0, nullptr}),
    [](const ::testing::TestParamInfo<EraseCase>& info) { return std::string(info.param.name); });

// BLANK (CD and DVD) and SYNCHRONIZE CACHE that the drive takes but after which
// it never answers ready again: the operation fails, without a box of its own
// (its caller says what that means); with a drive that becomes ready, it succeeds.
struct ReadyCase {
    const char* name;
    const char* kind;
    const char* medium;
    int (*operation)();
    int neverReady;  // the result when the drive stays not ready
};

void PrintTo(const ReadyCase& c, std::ostream* os) { *os << c.name; }

class AcceptedEraseCommand : public ::testing::TestWithParam<ReadyCase> {};

TEST_P(AcceptedEraseCommand, CountsOnlyWhenTheDriveIsReadyAgain) {
    const ReadyCase& c = GetParam();
    for (bool ready : {true, false}) {
        SCOPED_TRACE(ready ? "ready" : "never ready");
        bustest::BoundBus bus(std::string(R"({"adapters": [{"name": "One", "devices": [{"target": 1, "kind": ")") +
                              c.kind + R"(", "vendor": "VANDREL", "product": "RW VR-1", "spinUpMs": 0,
            "medium": {"type": ")" + c.medium + R"(", "file": "d.disc"}}]}]})");
        SetEraseWaitLimitForTests(10u * 60u * 1000u);
        if (!ready) bus->addFault(Refuse(0x00, 1, vbus::Sense{0x02, 0x04, 0x07}, 0));
        ScopedMessageBoxRecorder boxes;
        EXPECT_EQ(c.operation(), ready ? 0 : c.neverReady);
        EXPECT_TRUE(boxes->shown().empty());
        EXPECT_FALSE(bus->logOf(0x00).empty()) << "the drive was asked";
        SetEraseWaitLimitForTests(0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Commands, AcceptedEraseCommand,
    ::testing::Values(ReadyCase{"BlankCDRW", "cd-recorder", "cd-rw", [] { return BlankCDRW(0, 1, 0, 1); },
                                kBlankNotReady},
                      ReadyCase{"BlankDvd", "dvd-recorder", "dvd-rw", [] { return BlankDvd(0, 1, 0, 1); },
                                kBlankNotReady},
                      ReadyCase{"SynchronizeCache", "dvd-recorder", "dvd-ram",
                                [] { return SynchronizeCache(0, 1, 0); }, -1}),
    [](const ::testing::TestParamInfo<ReadyCase>& info) { return std::string(info.param.name); });

}  // namespace
