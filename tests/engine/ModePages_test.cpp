// The mode-page operations: the repair of MODE SENSE(10) replies sent with a
// 4-byte header and the bounds every reply is held to.
#include <gtest/gtest.h>

#include <vector>

#include "Lib_aspi_mode.h"

namespace {

// A reply in a buffer of exactly its size, so that a write or read past it is
// caught by the address sanitizer.
struct RepairCase {
    const char* name;
    std::vector<uint8_t> reply;
    std::vector<uint8_t> expected;  // empty: left as it was
};

std::vector<uint8_t> Padded(std::vector<uint8_t> bytes, size_t size) {
    bytes.resize(size, 0);
    return bytes;
}

TEST(FixModeSense10Header, RepairsFourByteHeadersAndLeavesEverythingElse) {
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
        std::vector<uint8_t> reply = c.reply;
        FixModeSense10Header(reply.data(), int(reply.size()));
        EXPECT_EQ(reply, c.expected.empty() ? c.reply : c.expected) << c.name;
    }
}

TEST(FixModeSense10Header, ShortBuffersAreLeftAlone) {
    std::vector<uint8_t> reply = {0x0C, 0, 0, 0, 0x05, 0x04, 0};
    const auto before = reply;
    FixModeSense10Header(reply.data(), int(reply.size()));
    EXPECT_EQ(reply, before);
    FixModeSense10Header(nullptr, 0);
}

struct LocateCase {
    const char* name;
    std::vector<uint8_t> reply;
    bool ten;  // MODE SENSE(10) layout, else (6)
    bool found;
    int page;
    int pageLength;
};

TEST(LocateModePage, PageMustLieWithinTheReplyAndBeTheOneAsked) {
    const LocateCase cases[] = {
        {"(10) page after the header", Padded({0x00, 0x0C, 0, 0, 0, 0, 0, 0, 0x85, 0x04}, 64), true, true, 8, 4},
        {"(10) page after a descriptor",
         Padded({0x00, 0x14, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 8, 0, 0x05, 0x04}, 64), true, true, 16, 4},
        {"(10) descriptor length past the reply", Padded({0x00, 0x0C, 0, 0, 0, 0, 0x01, 0x00, 0x05, 0x04}, 64), true,
         false, 0, 0},
        {"(10) mode data length shorter than the header", Padded({0x00, 0x04, 0, 0, 0, 0, 0, 0, 0x05, 0x04}, 64),
         true, false, 0, 0},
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
        if (found && c.found) {
            EXPECT_EQ(span.page, c.page) << c.name;
            EXPECT_EQ(span.pageLength, c.pageLength) << c.name;
        }
    }
}

}  // namespace
