/*
 * Pins small helpers for time text, rounding, box fitting, dates, paths and pixel fills to
 * hand-worked results. Where a helper has many edge cases, a table of structs holds arguments and
 * expected values, and one loop checks each row and names its input on a mismatch. The error test
 * instead makes its call inside a monitored frame and examines what survives afterwards.
 */
#include "Basic.h"
#include "Errors.h"
#include "MiscProcs.h"
#include "PeltaTestUtil.h"

#include <cmath>

using namespace pelta;

namespace {

struct SecCase {
    int flags;
    double seconds;
    const char* text;
};

TEST(MiscProcs, SecToStr) {
    // With flags 0 leading parts that are zero are dropped, down to an empty text for 0. Fractions
    // are cut, so 59.999 without milliseconds stays at 59, and hours run past two digits: 360000 /
    // 3600 = 100.
    const SecCase cases[] = {
        {0, 3725.5, "01:02:05.500"},
        {0, 65, "01:05"},
        {0, 5.25, "05.250"},
        {0, 0.5, "0.500"},
        {0, 0, ""},
        {0, 60, "01:00"},    // whole minutes still show their seconds
        {0, 3600, "01:00:00"},
        {kSecHours | kSecNoMillis, 0, "00:00:00"},
        {kSecHours | kSecNoMillis, 59.999, "00:00:59"},
        {kSecHours | kSecNoMillis, 3725.9, "01:02:05"},
        {kSecHours | kSecNoMillis, 360000, "100:00:00"},
        {kSecMillis, 0, "0.000"},
        {kSecSeconds, 3, "03"},
        {kSecMinutes, 3, "00:03"},
    };
    for (const SecCase& c : cases) EXPECT_EQ(SecToStr(c.flags, c.seconds), c.text) << c.flags << " " << c.seconds;
}

TEST(MiscProcs, RoundExCutsDigits) {
    // Digits are dropped towards zero: 1.999 does not become 2.00, and -2.56 gives -2.5, not -2.6.
    EXPECT_DOUBLE_EQ(RoundEx(2, 1.999), 1.99);
    EXPECT_DOUBLE_EQ(RoundEx(2, 0.29), 0.29);  // 0.29 x 100 is 28.999... in binary
    EXPECT_DOUBLE_EQ(RoundEx(0, 7.9), 7.0);
    EXPECT_DOUBLE_EQ(RoundEx(-3, 7.9), 7.0);  // decimals clamped to 0..10
    EXPECT_DOUBLE_EQ(RoundEx(1, -2.56), -2.5);
    EXPECT_DOUBLE_EQ(RoundEx(12, 1.123456789012345), 1.1234567890);
}

struct DivCase {
    int32_t value, step, result;
};

TEST(MiscProcs, DivNearestAndWrapAround) {
    // A half step goes up (12 is 1.5 steps of 8, giving 16), and a positive step is also the
    // smallest result, so 3 and -20 both give 8. Near the top the closest multiple, 2147483648,
    // does not fit in 32 bits, so the one below is expected.
    const DivCase cases[] = {
        {14, 8, 16}, {3, 8, 8}, {-20, 8, 8}, {12, 8, 16}, {11, 8, 8}, {64, 16, 64},
        {5, 0, 5},                                // no multiples of 0
        {2147483647, 8, 2147483640},              // no overflow near the top
    };
    for (const DivCase& c : cases) EXPECT_EQ(DivNearest(c.value, c.step), c.result) << c.value << "/" << c.step;
    EXPECT_DOUBLE_EQ(DivNearestF(14.0, 8.0), 16.0);
    EXPECT_DOUBLE_EQ(DivNearestF(0.1, 0.5), 0.5);
    EXPECT_DOUBLE_EQ(DivNearestF(3.0, 0.0), 3.0);
    // Both bounds belong to the range: one past either end lands on the opposite bound.
    EXPECT_EQ(WrapAround(11, 0, 10), 0);
    EXPECT_EQ(WrapAround(-1, 0, 10), 10);
    EXPECT_EQ(WrapAround(5, 0, 10), 5);
}

struct BoxCase {
    int32_t w, h, bw, bh;
    bool force;
    int32_t left, top, nw, nh;
};

TEST(MiscProcs, CalcBoxResize) {
    // The smaller ratio decides: 640x480 in 320x320 scales by 0.5 to 320x240, leaving (320 - 240)
    // / 2 = 40 above. Without force a smaller picture keeps its size and is only centred; with it,
    // 100x50 grows by 3.2 to 320x160.
    const BoxCase cases[] = {
        {640, 480, 320, 320, false, 0, 40, 320, 240},
        {100, 50, 320, 240, false, 110, 95, 100, 50},
        {100, 50, 320, 240, true, 0, 40, 320, 160},
        {480, 640, 320, 320, false, 40, 0, 240, 320},
        {10000, 1, 100, 100, false, 0, 49, 100, 1},  // never thinner than one pixel
        {0, 50, 320, 240, true, 0, 0, 320, 240},     // no ratio: the box
        {640, 480, 0, 240, false, 0, 0, 0, 240},
    };
    for (const BoxCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " in " << c.bw << "x" << c.bh);
        // No row expects -1, so an output left unwritten shows up, also for empty sizes.
        int32_t left = -1, top = -1, nw = -1, nh = -1;
        CalcBoxResize(c.w, c.h, c.bw, c.bh, c.force, left, top, nw, nh);
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(top, c.top);
        EXPECT_EQ(nw, c.nw);
        EXPECT_EQ(nh, c.nh);
    }
}

// The out-of-range error is caught where it arises: the caller's frame goes on
// and keeps what it took.
TEST(MiscProcs, CalcBoxResizeErrorLeavesTheCallersFrameAlone) {
    // Declared outside the monitored frame so that it can still be queried once that frame has
    // ended.
    MemOwner block;
    bool wentOn = false;
    std::string outcome = "none";
    try {
        MonProc("T.Caller", [&] {
            _memalloc_(block, 10, __LINE__, "T.Caller.buf", MemKind::Common);
            int32_t l, t, w, h;
            CalcBoxResize(0, 0, 100, 100, true, l, t, w, h);
            // The error stays readable here although nothing was thrown into this frame.
            EXPECT_EQ(MonGetErrorGroup(), kMonGroupGeneral);
            EXPECT_EQ(MonGetErrorCode(), kGenOutOfRange);
            wentOn = true;
        });
    } catch (const EMon& e) {
        outcome = e.what();
    }
    EXPECT_EQ(outcome, "none");
    EXPECT_TRUE(wentOn);
    EXPECT_TRUE(MemIsTracked(block));
}

struct DateCase {
    const char* text;
    bool valid;
    int y, m, d;
};

TEST(MiscProcs, AnsiStrToDate) {
    const DateCase cases[] = {
        {"2024-02-29", true, 2024, 2, 29},
        {"1899-12-30", true, 1899, 12, 30},
        {"2000-01-01 and more", true, 2000, 1, 1},
        {"2023-02-29", false, 0, 0, 0},
        {"2024-13-01", false, 0, 0, 0},
        {"2024-00-10", false, 0, 0, 0},
        {"0000-01-01", false, 0, 0, 0},
        {"2024-1-01", false, 0, 0, 0},
        {"abcd-01-01", false, 0, 0, 0},
        {"2024-01", false, 0, 0, 0},
        {"", false, 0, 0, 0},
    };
    for (const DateCase& c : cases) {
        // The fallback passed to the parser is also the expected value of invalid rows.
        double expected = -7;
        if (c.valid) {
            ASSERT_TRUE(TryEncodeDate(c.y, c.m, c.d, expected));
        }
        EXPECT_EQ(AnsiStrToDate(c.text, -7), expected) << c.text;
    }
    // Fixed anchors, independent of the encoder used above: day 0 is a valid date, so 0 could not
    // signal failure.
    EXPECT_EQ(AnsiStrToDate("1899-12-30", -7), 0.0);
    EXPECT_EQ(AnsiStrToDate("1900-01-01", -7), 2.0);
}

TEST(MiscProcs, PathAndTextHelpers) {
    EXPECT_EQ(AddBS("/tmp/a"), "/tmp/a/");
    EXPECT_EQ(AddBS("/tmp/a/"), "/tmp/a/");
    EXPECT_EQ(AddBS(""), "");
    EXPECT_EQ(GetAppDir().back(), '/');

    int pos = 1;
    EXPECT_TRUE(FindNextMarker("ab--cd--", "--", pos));
    EXPECT_EQ(pos, 3);
    // Positions count from 1, and starting one past a hit is enough to find the next.
    pos = 4;
    EXPECT_TRUE(FindNextMarker("ab--cd--", "--", pos));
    EXPECT_EQ(pos, 7);
    EXPECT_FALSE(FindNextMarker("ab--cd--", "", pos));

    std::string block;
    std::vector<std::string> blocks;
    pos = 1;
    while (GetNextBlock("a;bb;;c", ";", block, pos)) blocks.push_back(block);
    EXPECT_EQ(blocks, (std::vector<std::string>{"a", "bb", "", "c"}));
    EXPECT_EQ(pos, 8);
}

TEST(MiscProcs, FillColorWritesTheDepthsEncodingAndStopsAtTheEnd) {
    uint8_t rgb[4 * 3];
    std::fill(std::begin(rgb), std::end(rgb), 0xEE);
    // Only two of the 100 pixels fit after pixel 2. Red sits in the colour's low byte but is
    // stored last, in blue, green, red order.
    FillColor(rgb, 4, 24, 2, 100, 0x0000FF);  // red
    EXPECT_EQ(std::vector<uint8_t>(rgb, rgb + 12),
              (std::vector<uint8_t>{0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0, 0, 255, 0, 0, 255}));

    uint8_t words[3 * 2] = {};
    // Only the low 16 bits count, stored low byte first.
    FillColor(words, 3, 16, 0, 2, 0x12345678);
    EXPECT_EQ(std::vector<uint8_t>(words, words + 6), (std::vector<uint8_t>{0x78, 0x56, 0x78, 0x56, 0, 0}));

    uint8_t quads[2 * 4] = {};
    FillColor(quads, 2, 32, 1, 1, 0x11223344);
    EXPECT_EQ(std::vector<uint8_t>(quads, quads + 8), (std::vector<uint8_t>{0, 0, 0, 0, 0x44, 0x33, 0x22, 0x11}));

    uint8_t bytes[4] = {};
    FillColor(bytes, 4, 8, 3, 5, 0x1FF);
    FillColor(bytes, 4, 8, 4, 5, 0x22);  // starts past the end: nothing
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4), (std::vector<uint8_t>{0, 0, 0, 0xFF}));
    EXPECT_EQ(SwapRB(0x11223344u), 0x11443322u);
}

}  // namespace
