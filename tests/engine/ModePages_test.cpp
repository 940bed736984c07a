// The mode-page operations: the repair of MODE SENSE(10) replies sent with a
// 4-byte header and the bounds every reply is held to.
#include <gtest/gtest.h>

#include <vector>

#include "Bytes.h"
#include "DriveTestBus.h"
#include "Lib_aspi_mode.h"
#include "Lib_aspi_read.h"

namespace {

// A reply in a buffer of exactly its size, so that a write or read past it is
// caught by the address sanitizer.
struct RepairCase {
    const char* name;
    std::vector<uint8_t> reply;
    std::vector<uint8_t> expected;  // empty: left as it was
};

// The zero tail gives each reply a chosen buffer size apart from its stated length, so the two
// bounds can be tested separately.
std::vector<uint8_t> Padded(std::vector<uint8_t> bytes, size_t size) {
    bytes.resize(size, 0);
    return bytes;
}

TEST(FixModeSense10Header, RepairsFourByteHeadersAndLeavesEverythingElse) {
    // A 4-byte header is recognised by byte 0 being non-zero and at least the page length in byte
    // 5 plus 8. The rest is the descriptor length and must be a multiple of 8: 0x14 - (4 + 8) = 8
    // means one descriptor, 0x0F leaves 3 and is refused. In the 248-byte case 0xF8 - (200 + 8) =
    // 40 passes that test, but the rebuilt reply would need 250 bytes.
    const RepairCase cases[] = {
        {"well formed, page 5 of 4 bytes",
         Padded({0x00, 0x0C, 0, 0, 0, 0, 0, 0, 0x05, 0x04, 0x41, 0x02, 0x08, 0x00}, 32), {}},
        {"4-byte header, byte 0 = page length + 8: no block descriptor",
         Padded({0x0C, 0x00, 0x10, 0x00, 0x2A, 0x04, 0x3B, 0x07, 0x7F, 0x21}, 32),
         Padded({0x00, 0x0C, 0x00, 0x10, 0, 0, 0, 0, 0x2A, 0x04, 0x3B, 0x07, 0x7F, 0x21}, 32)},
        {"4-byte header counting one block descriptor: block length 2048",
         Padded({0x14, 0x00, 0x00, 0x08, 0x05, 0x04, 0x01, 0x02, 0x03, 0x04}, 32),
         Padded({0x00, 0x14, 0x00, 0x00, 0, 0, 0, 0x08, 0, 0, 0, 0, 0, 0, 0x08, 0x00, 0x05, 0x04, 0x01, 0x02, 0x03,
                 0x04},
                32)},
        {"byte 0 zero", Padded({0x00, 0x30, 0x00, 0x00, 0x05, 0x04}, 32), {}},
        {"byte 0 smaller than page length + 8", Padded({0x0A, 0x00, 0x00, 0x00, 0x05, 0x04}, 32), {}},
        {"descriptor length not a multiple of 8", Padded({0x0F, 0x00, 0x00, 0x00, 0x05, 0x04}, 32), {}},
        // An oversized length: the rebuilt reply would end past the buffer.
        {"repair past the buffer", Padded({0xF8, 0x00, 0x00, 0x00, 0x05, 0xC8}, 248), {}},
        {"descriptor length byte points past the buffer", Padded({0x00, 0x00, 0, 0, 0, 0, 0, 0xFF}, 16), {}},
    };
    for (const RepairCase& c : cases) {
        // The repair works in place, so it gets a copy and the case keeps the input for
        // comparison.
        std::vector<uint8_t> reply = c.reply;
        FixModeSense10Header(reply.data(), int(reply.size()));
        EXPECT_EQ(reply, c.expected.empty() ? c.reply : c.expected) << c.name;
    }
}

TEST(FixModeSense10Header, ShortBuffersAreLeftAlone) {
    // The values would qualify for a repair, since 0x0C equals 4 + 8. Being one byte short of an
    // 8-byte header is what holds it back.
    std::vector<uint8_t> reply = {0x0C, 0, 0, 0, 0x05, 0x04, 0};
    const auto before = reply;
    FixModeSense10Header(reply.data(), int(reply.size()));
    EXPECT_EQ(reply, before);
    // A null buffer of length 0 must return without being touched.
    FixModeSense10Header(nullptr, 0);
}

struct LocateCase {
    const char* name;
    std::vector<uint8_t> reply;
    bool ten;  // MODE SENSE(10) layout, else (6)
    bool found;
    // Offset of the page's first byte from the start of the reply, after the header and any
    // descriptors.
    int page;
    int pageLength;
};

TEST(LocateModePage, PageMustLieWithinTheReplyAndBeTheOneAsked) {
    // The limit is the length the reply states, not the 64-byte buffer. A data length of 0x0C
    // means 14 bytes in all, so a page at offset 8 may have 4 bytes after its own 2-byte header,
    // and 5 is too many. In the short form the length excludes just one byte: 0x11 means 18. Page
    // byte 0x85 still matches page 5, because bit 7 is a flag and not part of the code.
    const LocateCase cases[] = {
        {"(10) page after the header", Padded({0x00, 0x0C, 0, 0, 0, 0, 0, 0, 0x85, 0x04}, 64), true, true, 8, 4},
        {"(10) page after a descriptor",
         Padded({0x00, 0x14, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 8, 0, 0x05, 0x04}, 64), true, true, 16, 4},
        {"(10) descriptor length past the reply", Padded({0x00, 0x0C, 0, 0, 0, 0, 0x01, 0x00, 0x05, 0x04}, 64), true,
         false, 0, 0},
        {"(10) mode data length shorter than the header", Padded({0x00, 0x04, 0, 0, 0, 0, 0, 0, 0x05, 0x04}, 64),
         true, false, 0, 0},
        {"(10) page length past the reply", Padded({0x00, 0x0C, 0, 0, 0, 0, 0, 0, 0x05, 0x05}, 64), true, false, 0,
         0},
        {"(10) another page", Padded({0x00, 0x0C, 0, 0, 0, 0, 0, 0, 0x2A, 0x04}, 64), true, false, 0, 0},
        {"(6) page after a descriptor", Padded({0x11, 0, 0, 8, 0, 0, 0, 0, 0, 0, 8, 0, 0x05, 0x04}, 64), false, true,
         12, 4},
        {"(6) descriptor length past the reply", Padded({0x11, 0, 0, 0xF0, 0, 0, 0, 0, 0, 0, 8, 0, 0x05, 0x04}, 64),
         false, false, 0, 0},
    };
    for (const LocateCase& c : cases) {
        ModePageSpan span;
        const bool found = c.ten ? LocateModePage10(c.reply.data(), int(c.reply.size()), 0x05, span)
                                 : LocateModePage6(c.reply.data(), int(c.reply.size()), 0x05, span);
        EXPECT_EQ(found, c.found) << c.name;
        // The span is compared when both sides agree that there is a page, as a failed search
        // promises nothing about its contents.
        if (found && c.found) {
            EXPECT_EQ(span.page, c.page) << c.name;
            EXPECT_EQ(span.pageLength, c.pageLength) << c.name;
        }
    }
}


// ---- against emulated drives ----

using drivetest::DriveTestBus;

// The settings are extra JSON members without a leading comma, which is added here if there are
// any. A repeated name would have to be avoided by the caller.
std::string Recorder(int target, const std::string& settings) {
    return R"({"target": )" + std::to_string(target) +
           R"(, "lun": 0, "kind": "cd-recorder", "vendor": "VANDREL", "product": "CD-RW VR-4816", "revision": "1.00",
              "medium": {"type": "cd-r"})" + (settings.empty() ? "" : ", " + settings) + "}";
}

// A page as the drive reports it, read with a plain MODE SENSE(10) of our own.
std::vector<uint8_t> SensePage10(int target, uint8_t pageByte) {
    ScsiCommand sense(0, target, 0, ASPI_FLAG_DATA_IN, 248, 10);
    sense.Cdb()[0] = 0x5A;
    // Sets the bit that disables block descriptors, so the page starts right after the 8-byte
    // header. The tests rely on that offset.
    sense.Cdb()[1] = 0x08;
    // The top two bits may ask for changeable or default values. With them clear, as in 0x05, the
    // current values come back.
    sense.Cdb()[2] = pageByte;
    sense.Cdb()[8] = 248;
    if (sense.Execute(0) != REQUEST_DONE) return {};
    const uint8_t* d = sense.Data();
    // The length field doesn't count its own two bytes, so the whole reply is 2 longer.
    return std::vector<uint8_t>(d, d + bytes::getBe16(d) + 2);
}

enum class Form { Standard, Raw96, Raw16, RawCopy };
const char* FormName(Form f) {
    return f == Form::Standard ? "Standard" : f == Form::Raw96 ? "Raw96" : f == Form::Raw16 ? "Raw16" : "RawCopy";
}
using WriteParamsCall = int (*)(int, int, int, int, uint8_t, int, uint8_t, uint8_t, int);
// All four functions share one signature, which lets the same matrix run over them with the form
// as a parameter.
WriteParamsCall CallOf(Form f) {
    return f == Form::Standard ? SetWriteParams
           : f == Form::Raw96  ? SetWriteParamsRaw96
           : f == Form::Raw16  ? SetWriteParamsRaw16
                               : SetWriteParamsRawCopy;
}

// What each form writes for a DataBlockType: block type, track mode, session
// format, and whether the multi-session bits follow the caller.
struct PageValues {
    uint8_t blockType, trackMode, sessionFormat;
    // When false, the multi-session bits are expected to be 0 even if the caller asked for them.
    bool multiAsAsked;
};
// Types 128, 136 and 141 stand for raw data. The standard form writes them as block type 0, Raw16
// as 1, and Raw96 and RawCopy as 3. Types 13 and 141 bring session format 0x20 in each form. Raw96
// and RawCopy share these values and differ in the block length, which has its own test. The
// defaults take 141, so a new type needs its own case here.
PageValues Expected(Form form, int dataBlockType) {
    switch (form) {
    case Form::Standard:
        switch (dataBlockType) {
        case 0: return {0, 0, 0x00, true};
        case 8: return {8, 4, 0x00, true};
        case 13: return {13, 4, 0x20, true};
        case 128: return {0, 0, 0x00, true};
        case 136: return {0, 0, 0x00, true};
        default: return {0, 0, 0x20, true};  // 141
        }
    case Form::Raw96:
    case Form::RawCopy:
        switch (dataBlockType) {
        case 0: return {0, 0, 0x00, true};
        case 8: return {8, 0, 0x00, false};
        case 13: return {13, 0, 0x20, false};
        case 128: return {3, 0, 0x00, true};
        case 136: return {3, 0, 0x00, false};
        default: return {3, 0, 0x20, false};
        }
    default:
        switch (dataBlockType) {
        case 0: return {0, 0, 0x00, true};
        case 8: return {8, 0, 0x00, false};
        case 13: return {13, 0, 0x20, false};
        case 128: return {1, 0, 0x00, true};
        case 136: return {1, 0, 0x00, false};
        default: return {1, 0, 0x20, false};
        }
    }
}

class ModePageDrives : public DriveTestBus {
protected:
    // Runs one combination on a new bus: it reads the page, makes the call, then compares the sent
    // bytes with the page as read plus the intended changes. A field changed by accident therefore
    // fails too.
    void CheckWriteParams(Form form, int dataBlockType, bool multi, bool bufeAsked, bool pageHasBufe) {
        StartBus("[" + Recorder(1, pageHasBufe ? R"("bufe": "changeable-on")" : R"("bufe": "changeable")") + "]");
        const std::vector<uint8_t> before = SensePage10(1, 0x05);
        // The code below writes up to byte 15 of the page after an 8-byte header, so at least 24
        // bytes must be there.
        ASSERT_GE(before.size(), 8u + 16u);
        boxes_->clear();
        // The page read above was logged as well. Clearing leaves just the traffic of the call
        // under test.
        bus().clearLog();

        const int writeType = form == Form::Standard ? WRITE_TYPE_SAO : WRITE_TYPE_RAW;
        const int result = CallOf(form)(0, 1, 0, writeType, 0, dataBlockType, multi ? 1 : 0, bufeAsked ? 1 : 0, 150);

        const auto selects = Log(0x55);
        ASSERT_EQ(selects.size(), 1u);
        const std::vector<uint8_t>& sent = selects[0].dataOut;
        ASSERT_EQ(sent.size(), before.size());
        // Bytes 7 and 8 of MODE SELECT(10) give the parameter list length, which must match the
        // data sent.
        EXPECT_EQ(bytes::getBe16(selects[0].cdb.data() + 7), sent.size());
        EXPECT_EQ(selects[0].cdb[1] & 0x10, 0x10);  // page format

        std::vector<uint8_t> expected = before;
        // The data length has meaning in a reply but is reserved when the page is sent back, so it
        // goes out as zero, together with the medium type.
        expected[0] = expected[1] = expected[2] = 0;
        const PageValues v = Expected(form, dataBlockType);
        uint8_t* page = expected.data() + 8;
        EXPECT_EQ(page[0], 0x85);  // the drive's page is savable
        page[0] = 0x05;            // and goes back with PS cleared
        // 0xE0 keeps the top three bits, including a BUFE the drive already had on. The test-write
        // bit and the old write type are cleared, then the new type goes in. BUFE can be added
        // this way but not removed.
        page[2] = uint8_t((page[2] & 0xE0) | (bufeAsked ? 0x40 : 0) | writeType);
        // This byte is built anew, not merged: a multi-session request with track mode 4 gives
        // 0xC4, and bits 4 and 5 end up 0.
        page[3] = uint8_t((multi && v.multiAsAsked ? 0xC0 : 0) | v.trackMode);
        page[4] = v.blockType;
        page[8] = v.sessionFormat;
        // Bytes 14 and 15 form one big-endian value, the 150 passed as the last argument.
        page[14] = 0;
        page[15] = 150;
        EXPECT_EQ(sent, expected);
        if (pageHasBufe) {
            EXPECT_EQ(sent[8 + 2] & 0x40, 0x40);  // a BUFE that reads 1 stays 1
        }

        // The result is the drive's verdict, and a refusal shows its box.
        const bool accepted = selects[0].status == ASPI_STATUS_DONE;
        EXPECT_EQ(result, accepted ? 0 : -1);
        const auto shown = boxes_->shown();
        EXPECT_EQ(shown.size(), accepted ? 0u : 1u);
        if (!shown.empty()) {
            // Searching backwards from position 0 can match at the start alone, so this tests the
            // prefix.
            EXPECT_EQ(shown[0].text.rfind("ModeSelect10\n\n", 0), 0u);
        }
    }
};

// 4 forms, 6 types and three yes/no choices make 192 runs. The trace names the failing one, since
// every failure is reported from the same lines of the helper.
TEST_F(ModePageDrives, WriteParamsMatrix) {
    for (Form form : {Form::Standard, Form::Raw96, Form::Raw16, Form::RawCopy})
        for (int dataBlockType : {0, 8, 13, 128, 136, 141})
            for (bool multi : {false, true})
                for (bool bufeAsked : {false, true})
                    for (bool pageHasBufe : {false, true}) {
                        SCOPED_TRACE(std::string(FormName(form)) + " type " + std::to_string(dataBlockType) +
                                     (multi ? " multi" : " single") + (bufeAsked ? " BUFE asked" : "") +
                                     (pageHasBufe ? " page BUFE" : ""));
                        // The old bus is dropped first, so a page changed by one run can't become
                        // the starting page of the next.
                        bus_.reset();
                        CheckWriteParams(form, dataBlockType, multi, bufeAsked, pageHasBufe);
                    }
}

TEST_F(ModePageDrives, WriteParamsCarryTheTestWriteBitAndRefuseOtherBlockTypes) {
    StartBus("[" + Recorder(1, "") + "]");
    EXPECT_EQ(SetWriteParams(0, 1, 0, WRITE_TYPE_TAO, 1, 8, 0, 0, 150), 0);
    ASSERT_EQ(Log(0x55).size(), 1u);
    // The whole byte is compared: 0x10 is the test-write bit, and with BUFE neither asked for nor
    // on, no other flag may appear.
    EXPECT_EQ(Log(0x55)[0].dataOut[8 + 2], 0x10 | WRITE_TYPE_TAO);
    // 9 is not among the accepted types. The call fails before a MODE SELECT is sent, so the count
    // below stays at 1.
    EXPECT_EQ(SetWriteParams(0, 1, 0, WRITE_TYPE_TAO, 0, 9, 0, 0, 150), -1);
    EXPECT_EQ(Log(0x55).size(), 1u);
}

// A drive that sends a block descriptor with its MODE SENSE(10) reply although asked not to.
void SendBlockDescriptorAnyway(AspiExecRequest& r) {
    // A failed command has no reply to reshape, and other commands pass through unchanged.
    if (r.cdb[0] != 0x5A || r.status != ASPI_STATUS_DONE) return;
    auto* d = static_cast<uint8_t*>(r.data);
    const int length = bytes::getBe16(d) + 2;
    // The ranges overlap, so this needs memmove. It expects a reply without a descriptor and 8
    // spare bytes behind it in the buffer.
    std::memmove(d + 16, d + 8, size_t(length - 8));
    std::memset(d + 8, 0, 8);
    // The block length fills bytes 5 to 7 of the descriptor, which starts at byte 8 of the reply.
    bytes::putBe24(d + 13, 2048);
    // The reply has grown by 8, and the field leaves out its own 2 bytes. Without the update the
    // end of the page would lie past the stated length.
    bytes::putBe16(d, uint16_t(length + 8 - 2));
    bytes::putBe16(d + 6, 8);
}

TEST_F(ModePageDrives, WriteParamsSetTheBlockLengthOfADescriptorTheDriveSentAnyway) {
    StartBus("[" + Recorder(1, "") + "]");
    SetReplyHook(SendBlockDescriptorAnyway);
    SetWriteParams(0, 1, 0, WRITE_TYPE_TAO, 0, 13, 0, 0, 150);
    ASSERT_EQ(Log(0x55).size(), 1u);
    const std::vector<uint8_t> sent = Log(0x55)[0].dataOut;
    ASSERT_GE(sent.size(), 16u + 9u);
    // Bytes 14 and 15 are the lower two of the three-byte block length. The 2048 put there by the
    // hook must have been replaced by the length for type 13.
    EXPECT_EQ(bytes::getBe16(sent.data() + 14), 2332);
    EXPECT_EQ(sent[16], 0x05);
    EXPECT_EQ(sent[16 + 4], 13);
    EXPECT_EQ(sent[16 + 3] & 0x0F, 4);
    EXPECT_EQ(sent[16 + 8], 0x20);
}

// The block length each form writes into a block descriptor the drive sent:
// user-data types at their own length, raw types by the sub-channel they carry.
TEST_F(ModePageDrives, WriteParamsFamilySetsTheBlockLengthOfEachDataBlockType) {
    // A raw sector has 2352 bytes. With 96 bytes of sub-channel it makes 2448, with 16 it makes
    // 2368. Types 8 and 13 keep 2048 and 2332 except in the Raw96 form, which uses 2352 for both.
    const struct {
        Form form;
        int lengths[6];  // for 0, 8, 13, 128, 136, 141
    } table[] = {
        {Form::Standard, {2352, 2048, 2332, 2352, 2352, 2352}},
        {Form::Raw96, {2352, 2352, 2352, 2448, 2448, 2448}},
        {Form::Raw16, {2352, 2048, 2332, 2368, 2368, 2368}},
        {Form::RawCopy, {2352, 2048, 2332, 2448, 2448, 2448}},
    };
    const int types[6] = {0, 8, 13, 128, 136, 141};
    StartBus("[" + Recorder(1, "") + "]");
    SetReplyHook(SendBlockDescriptorAnyway);
    for (const auto& row : table) {
        for (int i = 0; i < 6; ++i) {
            SCOPED_TRACE(std::string(FormName(row.form)) + " type " + std::to_string(types[i]));
            // The drive stays on the bus for the whole table, so the log is cleared to find one
            // MODE SELECT for each call.
            bus().clearLog();
            // The result isn't checked, because the test is about the bytes sent, whether or not
            // the drive accepts the combination.
            CallOf(row.form)(0, 1, 0, WRITE_TYPE_RAW, 0, types[i], 0, 0, 150);
            const auto selects = Log(0x55);
            ASSERT_EQ(selects.size(), 1u);
            const std::vector<uint8_t>& sent = selects[0].dataOut;
            ASSERT_GE(sent.size(), 16u + 16u);
            EXPECT_EQ(bytes::getBe16(sent.data() + 14), row.lengths[i]);
        }
    }
}

struct CapabilityDrive {
    const char* name;
    const char* device;
    int writerKind;
    uint8_t testWrite;
    int maxRead, maxWrite, bufferKb;
    uint8_t upc, isrc;
};

TEST_F(ModePageDrives, CapabilitiesThroughModeSense10AndThroughTheSixByteFallback) {
    // The last line of each entry is what the call must report. Where the drive text gives no
    // maxReadSpeed, the expected value is the emulated drive's own default.
    const CapabilityDrive drives[] = {
        {"CD-RW recorder", R"({"target": 1, "lun": 0, "kind": "cd-recorder", "vendor": "V", "product": "P", "revision": "1",
           "medium": {"type": "none"}, "bufferKB": 4096, "maxReadSpeed": 8467, "speeds": [706, 1411, 2822]})",
         2, 1, 8467, 2822, 4096, 1, 1},
        {"CD-R recorder without test write", R"({"target": 1, "lun": 0, "kind": "cd-recorder", "vendor": "V", "product": "P",
           "revision": "1", "medium": {"type": "none"}, "writesCdRw": false, "testWrite": false, "bufferKB": 512,
           "speeds": [706]})",
         1, 0, 7056, 706, 512, 1, 1},
        {"reader", R"({"target": 1, "lun": 0, "kind": "cd-reader", "vendor": "V", "product": "P", "revision": "1",
           "medium": {"type": "none"}, "bufferKB": 128})",
         0, 0, 8467, 0, 128, 0, 0},
    };
    for (const CapabilityDrive& d : drives) {
        for (bool fallback : {false, true}) {
            SCOPED_TRACE(std::string(d.name) + (fallback ? " through MODE SENSE(6)" : " through MODE SENSE(10)"));
            bus_.reset();
            StartBus(std::string("[") + d.device + "]");
            // Sense 05/20/00 means that the command code is not supported. The capabilities must
            // then come through the 6-byte command with the same results.
            if (fallback) Fail(0x5A, 1, vbus::Sense{0x05, 0x20, 0x00}, 0);
            // The start values are outside what any drive here reports, so an output that was not
            // filled in fails its check.
            int kind = -1, maxRead = -1, maxWrite = -1, buffer = -1;
            uint8_t test = 9, accurate = 9, commands = 9, barCode = 9, upc = 9, isrc = 9;
            const uint64_t start = nowMs();
            EXPECT_EQ(GetDriveCapabilities(0, 1, 0, &kind, &test, &accurate, &commands, &maxRead, &maxWrite, &buffer,
                                           &barCode, &upc, &isrc),
                      0);
            // The call must take at least 30 ms on the test clock, so dropping its waiting time
            // fails here.
            EXPECT_GE(nowMs() - start, 30u);
            EXPECT_EQ(kind, d.writerKind);
            EXPECT_EQ(test, d.testWrite);
            EXPECT_EQ(accurate, 1);
            EXPECT_EQ(commands, 1);
            EXPECT_EQ(maxRead, d.maxRead);
            EXPECT_EQ(maxWrite, d.maxWrite);
            EXPECT_EQ(buffer, d.bufferKb);
            EXPECT_EQ(barCode, 0);
            EXPECT_EQ(upc, d.upc);
            EXPECT_EQ(isrc, d.isrc);
            const auto sixes = Log(0x1A);
            // The short command is a fallback: it is sent once when the long one fails, and not at
            // all otherwise.
            EXPECT_EQ(sixes.size(), fallback ? 1u : 0u);
            if (fallback && !sixes.empty()) {
                EXPECT_EQ(sixes[0].cdb[2], 0x2A);
            }
            // No speed was set on this bus, so the current speeds equal the maxima.
            int read = -1, write = -1;
            EXPECT_EQ(GetCurrentSpeeds(0, 1, 0, &read, &write), 0);
            EXPECT_EQ(read, d.maxRead);
            EXPECT_EQ(write, d.maxWrite);
        }
    }
    // Switching to the fallback must not show a message box.
    EXPECT_TRUE(boxes_->shown().empty());
}

TEST_F(ModePageDrives, WriterKindOfEachWritingBitPair) {
    StartBus("[" + Recorder(1, "") + "]");
    for (uint8_t bits : {0, 1, 2, 3}) {
        SetReplyHook([bits](AspiExecRequest& r) {
            if (r.cdb[0] != 0x5A || r.status != ASPI_STATUS_DONE) return;
            auto* d = static_cast<uint8_t*>(r.data);
            // Page byte 3 holds the writing bits, bit 0 for CD-R and bit 1 for CD-RW. The other
            // bits are kept so that just this pair varies.
            d[8 + 3] = uint8_t((d[8 + 3] & ~0x03) | bits);
        });
        int kind = -1;
        // Outputs the caller doesn't need may be null, so this also runs each of those branches.
        EXPECT_EQ(GetDriveCapabilities(0, 1, 0, &kind, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                       nullptr, nullptr),
                  0);
        static constexpr int kKinds[] = {0, 1, 2, 2};  // CD-RW writing alone still writes both
        EXPECT_EQ(kind, kKinds[bits]) << int(bits);
    }
}

TEST_F(ModePageDrives, CurrentSpeedsFollowSetCdSpeed) {
    StartBus("[" + Recorder(1, R"("speeds": [706, 1411, 2822, 4234])") + "]");
    EXPECT_EQ(SetCdSpeed(0, 1, 0, 1411), 0);
    const auto set = Log(0xBB);
    ASSERT_EQ(set.size(), 1u);
    // The read speed is sent as 0xFFFF, the maximum, so choosing a write speed doesn't slow down
    // reading. That is why the read speed below is still 7056.
    EXPECT_EQ(bytes::getBe16(set[0].cdb.data() + 2), 0xFFFF);
    EXPECT_EQ(bytes::getBe16(set[0].cdb.data() + 4), 1411);
    int read = 0, write = 0;
    EXPECT_EQ(GetCurrentSpeeds(0, 1, 0, &read, &write), 0);
    EXPECT_EQ(write, 1411);
    EXPECT_EQ(read, 7056);
}

struct UnderrunCase {
    const char* name;
    const char* bufe;
    int vendorType;
    bool senseFails;
    int expected;
};

// A changeable BUFE is enough, then class 9, then a BUFE that is already on. If page 5 can't be
// read the answer is 0, even for class 9, as the last case shows.
TEST_F(ModePageDrives, BufferUnderrunFreeFromTheChangeableBitTheClassOrTheCurrentBit) {
    const UnderrunCase cases[] = {
        {"BUFE changeable", "changeable", 0, false, 1},
        {"class 9 without BUFE", "off", 9, false, 1},
        {"BUFE set but not changeable", "on", 0, false, 1},
        {"no BUFE", "off", 0, false, 0},
        {"page 5 cannot be read", "changeable", 9, true, 0},
    };
    for (const UnderrunCase& c : cases) {
        SCOPED_TRACE(c.name);
        bus_.reset();
        StartBus("[" + Recorder(1, std::string(R"("bufe": ")") + c.bufe + "\"") + "]");
        // Sense 05/24/00 means an invalid field in the command. It hits every MODE SENSE(10), so
        // neither the changeable nor the current values can be had.
        if (c.senseFails) Fail(0x5A, 1, vbus::Sense{0x05, 0x24, 0x00}, 0);
        EXPECT_EQ(HasBufferUnderrunFree(0, 1, 0, c.vendorType), c.expected);
        const auto senses = Log(0x5A);
        ASSERT_FALSE(senses.empty());
        // 0x45 is page 5 with 0x40 added, which asks for a mask of the changeable bits. That
        // reading comes first.
        EXPECT_EQ(senses[0].cdb[2], 0x45);
    }
    EXPECT_TRUE(boxes_->shown().empty());
}

TEST_F(ModePageDrives, JustLinkOnlyOnDrivesWithTheVendorPage) {
    StartBus("[" + Recorder(1, R"("justLink": true)") + ", " + Recorder(2, "") + "]");
    EXPECT_EQ(HasJustLink(0, 1, 0), 1);
    // With a last argument of 0 the page is still written back and the call succeeds, but the bit
    // keeps its value.
    EXPECT_EQ(SetJustLink(0, 1, 0, 0), 0);
    ASSERT_EQ(Log(0x55).size(), 1u);
    EXPECT_EQ(Log(0x55)[0].dataOut[8 + 3] & 0x01, 0);  // unchanged
    EXPECT_EQ(SetJustLink(0, 1, 0, 1), 0);
    // The page is read from the drive again, since the bit in the sent data alone wouldn't show
    // that it was stored.
    EXPECT_EQ(SensePage10(1, 0x30)[8 + 3] & 0x01, 0x01);
    // The bit is never cleared here.
    EXPECT_EQ(SetJustLink(0, 1, 0, 0), 0);
    EXPECT_EQ(SensePage10(1, 0x30)[8 + 3] & 0x01, 0x01);

    bus().clearLog();
    EXPECT_EQ(HasJustLink(0, 2, 0), 0);
    // Without the vendor page there is nothing to change, so the call fails without sending a MODE
    // SELECT or showing a box.
    EXPECT_EQ(SetJustLink(0, 2, 0, 1), -1);
    EXPECT_TRUE(Log(0x55).empty());
    EXPECT_TRUE(boxes_->shown().empty());
}

TEST_F(ModePageDrives, BlockLengthWithDensityOneRefused) {
    StartBus("[" + Recorder(1, "") + ", " + Recorder(2, R"("refuseDensity1": true)") + "]");
    int old = 0;
    // A length of 0 just reads the current one, so no MODE SELECT(6), 0x15, may appear in the log.
    EXPECT_EQ(GetSetBlockLength(0, 1, 0, 0, &old), 0);
    EXPECT_EQ(old, 2048);
    EXPECT_TRUE(Log(0x15).empty());

    struct Step {
        int target, length;
        // One entry for each attempt, in order. 2048 is first tried with density 1 and, if the
        // drive refuses, again with 0, hence {1, 0} on target 2. The other lengths go out with
        // density 0 at once.
        std::vector<uint8_t> densities;  // of the MODE SELECT(6) commands sent
        int result;
    } steps[] = {
        {1, 2352, {0}, 0}, {1, 2048, {1}, 0}, {2, 2336, {0}, 0}, {2, 2048, {1, 0}, 0},
    };
    for (const Step& s : steps) {
        bus().clearLog();
        EXPECT_EQ(GetSetBlockLength(0, s.target, 0, s.length, nullptr), s.result) << s.length;
        const auto selects = Log(0x15);
        // This must stop the test on a mismatch, as the loop below indexes densities by the number
        // of commands.
        ASSERT_EQ(selects.size(), s.densities.size()) << s.length;
        for (size_t i = 0; i < selects.size(); ++i) {
            const auto& list = selects[i].dataOut;
            // A 4-byte header and one 8-byte descriptor, with no page behind them.
            ASSERT_EQ(list.size(), 12u);
            EXPECT_EQ(list[0], 0);
            EXPECT_EQ(list[1], 0);
            EXPECT_EQ(list[3], 8);
            EXPECT_EQ(list[4], s.densities[i]);
            // The low two bytes of the block length are enough for the lengths used here, all
            // below 65536.
            EXPECT_EQ(bytes::getBe16(list.data() + 10), s.length);
            EXPECT_EQ(selects[i].cdb[4], 12);
        }
        // Reading back proves that the last attempt took effect, which matters where the first was
        // refused.
        EXPECT_EQ(GetSetBlockLength(0, s.target, 0, 0, &old), 0);
        EXPECT_EQ(old, s.length);
    }
    EXPECT_TRUE(boxes_->shown().empty());
}

TEST_F(ModePageDrives, FourByteHeaderRepliesAreRepairedAndUsed) {
    StartBus("[" + Recorder(1, R"("modeSense10ShortHeader": true, "bufferKB": 1234)") + "]");
    int kind = -1, buffer = -1;
    EXPECT_EQ(GetDriveCapabilities(0, 1, 0, &kind, nullptr, nullptr, nullptr, nullptr, nullptr, &buffer, nullptr,
                                   nullptr, nullptr),
              0);
    EXPECT_EQ(kind, 2);
    EXPECT_EQ(buffer, 1234);
    // Falling back to the short command would give the same figures, so its absence is what shows
    // that the repair worked.
    EXPECT_TRUE(Log(0x1A).empty());  // no fallback: the repaired reply served

    EXPECT_EQ(HasBufferUnderrunFree(0, 1, 0, 0), 1);
    EXPECT_EQ(SetWriteParams(0, 1, 0, WRITE_TYPE_TAO, 0, 8, 1, 1, 150), 0);
    const auto selects = Log(0x55);
    ASSERT_EQ(selects.size(), 1u);
    const std::vector<uint8_t> sent = selects[0].dataOut;
    ASSERT_GE(sent.size(), 8u + 16u);
    EXPECT_EQ(bytes::getBe16(sent.data() + 6), 0);  // no block descriptor
    EXPECT_EQ(sent[8], 0x05);
    // The length comes from the page itself: an 8-byte header, 2 bytes of page header and the page
    // length. Leftover bytes from the repair must not be sent.
    EXPECT_EQ(sent.size(), 8u + 2 + sent[9]);
    EXPECT_EQ(sent[8 + 2], 0x40 | WRITE_TYPE_TAO);
    // 0xC0 from the multi-session request plus track mode 4 for data.
    EXPECT_EQ(sent[8 + 3], 0xC4);
    EXPECT_TRUE(boxes_->shown().empty());
}

// Replies whose offsets point past what they hold: the probes answer as for a
// failed read and nothing is read or written out of bounds.
TEST_F(ModePageDrives, OversizedLengthsInRepliesFailSilently) {
    StartBus("[" + Recorder(1, R"("justLink": true)") + "]");
    const struct {
        const char* name;
        // Changes one length field in place after the drive has answered, leaving the rest of the
        // reply valid.
        std::function<void(uint8_t*)> bend;
    } bends[] = {
        {"block descriptor length past the buffer", [](uint8_t* d) { bytes::putBe16(d + 6, 0x7FF0); }},
        {"page length past the reply", [](uint8_t* d) { d[8 + 1] = 0xFF; }},
        {"mode data length shorter than the page", [](uint8_t* d) { bytes::putBe16(d, 6); }},
        {"4-byte header reading past the buffer", [](uint8_t* d) { d[0] = 0xF8, d[1] = 0, d[5] = 0xC8, d[7] = 0xF0; }},
    };
    for (const auto& b : bends) {
        SCOPED_TRACE(b.name);
        SetReplyHook([&b](AspiExecRequest& r) {
            // Both command sizes are bent, otherwise the capabilities call could recover through
            // an untouched 6-byte reply. The bends use the long layout, so in a short reply they
            // hit other bytes.
            if ((r.cdb[0] == 0x5A || r.cdb[0] == 0x1A) && r.status == ASPI_STATUS_DONE)
                b.bend(static_cast<uint8_t*>(r.data));
        });
        bus().clearLog();
        // The 7s would survive if a failed call left its outputs alone.
        int kind = 7, buffer = 7;
        uint8_t test = 7;
        const int capabilities =
            GetDriveCapabilities(0, 1, 0, &kind, &test, nullptr, nullptr, nullptr, nullptr, &buffer, nullptr, nullptr,
                                 nullptr);
        // The outcome is left open, as a bent 6-byte reply may still be usable. If the call fails,
        // though, its outputs must read 0.
        if (capabilities != 0) {
            EXPECT_EQ(kind, 0);
            EXPECT_EQ(test, 0);
            EXPECT_EQ(buffer, 0);
        }
        for (Form form : {Form::Standard, Form::Raw96, Form::Raw16, Form::RawCopy})
            EXPECT_EQ(CallOf(form)(0, 1, 0, WRITE_TYPE_TAO, 0, 8, 0, 0, 150), -1) << FormName(form);
        EXPECT_EQ(SetJustLink(0, 1, 0, 1), -1);
        EXPECT_EQ(HasJustLink(0, 1, 0), 0);
        // A page that could not be located must not be written back, so none of the five setting
        // calls may reach MODE SELECT.
        EXPECT_TRUE(Log(0x55).empty());
    }
    EXPECT_TRUE(boxes_->shown().empty());
}

}  // namespace
