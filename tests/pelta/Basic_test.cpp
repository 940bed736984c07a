/*
 * Exercises the library's tables of memory blocks and open files, then its number, byte and timer
 * helpers. Blocks and files are recorded in shared tables, which the tests inspect by row number
 * and count, so the table tests rely on starting with empty ones. A memory owner frees its block
 * and row when it goes out of scope, unless the block was detached. Failures take two paths:
 * outside a MonProc frame the call returns an error code, while inside one it raises an error,
 * which CatchAtExport turns into text starting with "EMon:".
 */
#include "Basic.h"
#include "Errors.h"
#include "PeltaTestUtil.h"
#include "TimeSeam.h"
#include "winutils.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>

using namespace pelta;

namespace {

class BasicTest : public PeltaTest {};

// One request with the code expected back and the size expected in the table; a refused request
// registers nothing, hence 0.
struct AllocCase {
    int64_t size;
    int32_t code;
    int64_t registered;
};

// The registered size is the request plus 5 percent, rounded half to even, then raised to a
// multiple of 4. A request for 30 gives 31.5, which rounds to 32; a request for 1 gives 1.05, then
// 1, then 4.
TEST_F(BasicTest, AllocationRoundsSizesAndRefusesBadOnes) {
    const AllocCase cases[] = {
        {100, 0, 108},  // Round(105) = 105, up to a multiple of 4
        {1, 0, 4},
        {50, 0, 52},  // 52.5 rounds to the even 52
        {30, 0, 32},
        {0, kMemInvalidRequest, 0},
        {-1, kMemInvalidRequest, 0},
        {kMemMaxBlockSize, kMemInvalidRequest, 0},  // too large once the surplus is added
        {int64_t(1) << 40, kMemInvalidRequest, 0},
    };
    for (const AllocCase& c : cases) {
        SCOPED_TRACE(c.size);
        MemOwner owner;
        // No MonProc frame surrounds this call, so a bad size comes back as a code and the loop
        // can go on.
        EXPECT_EQ(_memalloc_(owner, c.size, 1, "T.Alloc.buf", MemKind::Common), c.code);
        if (c.code == 0) {
            ASSERT_EQ(MemHandleCount(), 1);
            EXPECT_EQ(MemRow(0).size, c.registered);
            auto* bytes = static_cast<uint8_t*>(owner.get());
            // New blocks are zero-filled: no stale heap bytes ever reach an output.
            EXPECT_EQ(std::count(bytes, bytes + c.registered, 0), c.registered);
        } else {
            EXPECT_EQ(MemHandleCount(), 0);
            EXPECT_FALSE(owner);
        }
    }
    EXPECT_EQ(MemHandleCount(), 0);  // the owners freed their blocks
}

// The same bad request that only returns a code elsewhere is raised here, because it is made
// inside a frame. Group and code stay readable after the error was caught; memory errors are group
// 5, file errors group 6.
TEST_F(BasicTest, InvalidRequestInsideAFrameRaisesItsText) {
    std::string outcome = CatchAtExport([] {
        MonProc("T.Alloc", [] {
            MemOwner owner;
            _memalloc_(owner, 0, 10, "T.Alloc.buf", MemKind::Common);
        });
    });
    EXPECT_EQ(outcome, "EMon:Invalid memory request.");
    EXPECT_EQ(MonGetErrorGroup(), 5);
    EXPECT_EQ(MonGetErrorCode(), kMemInvalidRequest);
}

TEST_F(BasicTest, ResizeKeepsTheRowAndContentsAndZeroFillsTheGrowth) {
    MemPtr<uint8_t> buf;
    ASSERT_EQ(_memalloc_(buf, 8, 1, "T.Resize.buf", MemKind::Common), 0);
    std::memset(buf.get(), 0xAB, 8);
    // A second Common request on an owner that already holds a block resizes it. The size becomes
    // 1000 + 50 = 1050, raised to 1052, and the row's description takes the number of the latest
    // call.
    ASSERT_EQ(_memalloc_(buf, 1000, 2, "T.Resize.buf", MemKind::Common), 0);
    EXPECT_EQ(MemHandleCount(), 1);
    EXPECT_EQ(MemRow(0).size, 1052);
    EXPECT_EQ(MemRow(0).description, "C:T.Resize.buf:2");
    for (int i = 0; i < 8; ++i) EXPECT_EQ(buf[i], 0xAB);
    // The first request registered only 8 bytes (8.4 rounds to 8), so everything from index 8 on
    // is growth and must be zero. ASSERT stops at the first stale byte instead of reporting a
    // thousand.
    for (int i = 8; i < 1052; ++i) ASSERT_EQ(buf[i], 0) << i;

    // Kind N always takes a new block: a second row, the owner holds the new one.
    void* first = buf.get();
    ASSERT_EQ(_memalloc_(buf, 16, 3, "T.Resize.extra", MemKind::New), 0);
    // The first block keeps its row although the owner now points to the second. Because it is
    // still allocated, the new address must differ.
    EXPECT_EQ(MemHandleCount(), 2);
    EXPECT_NE(buf.get(), first);
    EXPECT_EQ(MemRow(1).description, "N:T.Resize.extra:3");
}

TEST_F(BasicTest, TableHoldsTenThousandTwoHundredFortyBlocks) {
    // One owner more than the table has rows; the last is kept for the request that must fail.
    std::vector<MemOwner> owners(kMemMaxBlocks + 1);
    for (int i = 0; i < kMemMaxBlocks; ++i) ASSERT_EQ(_memalloc_(owners[size_t(i)], 4, i, "", MemKind::Common), 0);
    EXPECT_EQ(MemHandleCount(), kMemMaxBlocks);
    // A block without a name is called after its row index. Only the call number at the end gets
    // thousands separators: row 1234 reads "#1234" but ends in "1,234".
    EXPECT_EQ(MemRow(12).description, "C:Handle #12:12");
    EXPECT_EQ(MemRow(1234).description, "C:Handle #1234:1,234");

    MemOwner& last = owners.back();
    EXPECT_EQ(_memalloc_(last, 4, 1, "", MemKind::Common), kMemTableFull);  // no frame: returned
    EXPECT_FALSE(last);
    std::string outcome = CatchAtExport([&] {
        // The full table is reported as a code without a frame and as a fatal error within one; in
        // both cases the existing rows stay as they are.
        MonProc("T.Full", [&] { _memalloc_(last, 4, 1, "", MemKind::Common); });
    });
    EXPECT_EQ(outcome, "EMon:Fatal memory manager error.");
    EXPECT_EQ(MemHandleCount(), kMemMaxBlocks);
    EXPECT_GE(MemHighestCount(), kMemMaxBlocks);
}

// Two blocks are given away and a file is left open, so that the report has something to list and
// release. The listed sizes are the registered ones: 2000 becomes 2,100 and 100 becomes 108.
TEST_F(BasicTest, ReportAfterALeakListsAndReleasesEverything) {
    std::string trace = StartTrace();
    {
        MemOwner tagged, untagged;
        ASSERT_EQ(_memalloc_(tagged, 100, 299, "SndBasic.SndAddSilence.snd.SndData", MemKind::Common), 0);
        ASSERT_EQ(_memalloc_(untagged, 2000, 1234, "", MemKind::Common), 0);
        // Handles given away and never freed.
        tagged.detach();
        untagged.detach();
    }
    int32_t file;
    ASSERT_EQ(FOpen(file, MakeFile("open.bin", "data"), kFRead), 0);
    // The peak is read at run time instead of being written into the expected text. Width 100 asks
    // for thousands separators without padding, as the report prints it.
    std::string highest = IntToStrEx(uint32_t(MemHighestCount()), 100);

    std::string report = MemReport();
    EXPECT_EQ(report, "Max. allocated memory handles: " + highest + "\r\n" +
                          "Memory handles not freed:\r\n"
                          "  C:Handle #1:1,234:2,100 bytes\r\n"
                          "  C:SndBasic.SndAddSilence.snd.SndData:299:108 bytes\r\n"
                          "Files not closed: 1\r\n"
                          "  " + Path("open.bin") + "\r\n");
    // Producing the report also empties both tables.
    EXPECT_EQ(MemHandleCount(), 0);
    EXPECT_EQ(FileCount(), 0);

    auto lines = Lines(trace);
    auto at = std::find(lines.begin(), lines.end(), "#Memory handles not freed:");
    // Without this stop, a missing heading would make the reads of the following lines go past the
    // end.
    ASSERT_NE(at, lines.end());
    EXPECT_EQ(*(at + 1), "#  C:Handle #1:1,234:2,100 bytes");
    EXPECT_EQ(*(at + 2), "#  C:SndBasic.SndAddSilence.snd.SndData:299:108 bytes");
    EXPECT_EQ(*(at + 3), "#Files not closed: 1");
}

TEST_F(BasicTest, MovedOwnerTakesItsRowAlong) {
    MemOwner a;
    ASSERT_EQ(_memalloc_(a, 10, 1, "T.Move.a", MemKind::Common), 0);
    void* block = a.get();
    MemOwner b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_TRUE(MemIsTracked(b));
    // Each row points back to its owner, so moving an owner must also redirect the row; otherwise
    // the row would name an object that no longer holds the block.
    EXPECT_EQ(MemRow(0).owner, &b);
    MemFree(a);  // the old owner no longer holds anything
    EXPECT_EQ(MemHandleCount(), 1);
    std::vector<MemOwner> list;
    list.push_back(std::move(b));
    list.reserve(100);  // the vector moves its owners; the rows follow
    EXPECT_EQ(list[0].get(), block);
    EXPECT_TRUE(MemIsTracked(list[0]));
    TList_FreeAll_MemFree(list);
    EXPECT_EQ(MemHandleCount(), 0);
}

// An owner that holds an address registered to another owner (the situation of a
// stale owner whose freed block's address was given out again) frees nothing.
TEST_F(BasicTest, OwnerCannotFreeABlockRegisteredToAnother) {
    MemOwner a, b;
    ASSERT_EQ(_memalloc_(a, 10, 1, "T.Xchg.a", MemKind::Common), 0);
    ASSERT_EQ(_memalloc_(b, 20, 2, "T.Xchg.b", MemKind::Common), 0);
    void* blockA = a.get();
    void* blockB = b.get();
    // From here until the bytes are exchanged, the rows and the owners disagree: a still holds the
    // block that is now registered to b. Freeing needs address and owner to match, so MemFree(a)
    // must change nothing.
    MemXchg(a, b);  // rows exchanged, owners not yet
    EXPECT_EQ(FindMemHandle(a, 1), 1);  // by address alone a would find b's row
    EXPECT_FALSE(MemIsTracked(a));
    MemFree(a);
    EXPECT_EQ(MemHandleCount(), 2);
    EXPECT_EQ(a.get(), blockA);

    // The caller completes the exchange: each owner again holds its row's block.
    ExchangeBytes(&a, &b, sizeof(MemOwner));
    // The raw bytes were exchanged because a move would carry the rows along and disturb the
    // exchange already made in the table.
    EXPECT_EQ(a.get(), blockB);
    // This is b's size, 20 + 1 = 21 raised to 24; a's own block was registered with 12.
    EXPECT_EQ(MemRow(0).size, 24);  // a's row now has b's block and size
    EXPECT_TRUE(MemIsTracked(a));
    EXPECT_TRUE(MemIsTracked(b));
    MemFree(a);
    EXPECT_EQ(MemHandleCount(), 1);
    // Freeing a removes row 0 and b's row moves up into its place, so a row index is valid only
    // until the next free.
    EXPECT_EQ(MemRow(0).block, blockA);
}

TEST_F(BasicTest, ExchangeOfAnUntrackedOwnerIsAManagerFault) {
    MemOwner tracked, empty;
    ASSERT_EQ(_memalloc_(tracked, 10, 1, "T.Xchg.a", MemKind::Common), 0);
    EXPECT_EQ(CatchAtExport([&] { MonProc("T.Xchg", [&] { MemXchg(tracked, empty); }); }),
              "EMon:Memory manager fault.");
}

TEST_F(BasicTest, DetachedBlockIsFreedByAddress) {
    MemOwner owner;
    ASSERT_EQ(_memalloc_(owner, 10, 1, "T.Handle.h", MemKind::New), 0);
    // Detaching clears the row's owner but keeps the row, which is what lets the block be found
    // and freed by its address later.
    void* handle = owner.detach();
    EXPECT_FALSE(owner);
    EXPECT_EQ(MemRow(0).owner, nullptr);
    MemFreeDetached(handle);
    EXPECT_EQ(MemHandleCount(), 0);
}

// ------------------------------------------------------------------ files

TEST_F(BasicTest, FileTableIsFullAtSixtyFour) {
    std::string name = MakeFile("one.bin", "0123456789");
    std::vector<int32_t> handles;
    // The same file is opened again and again; every open takes its own row and handle, so the
    // limit counts opens and not distinct files.
    for (int i = 0; i < kFileMaxRows; ++i) {
        int32_t h;
        ASSERT_EQ(FOpen(h, name, kFRead), 0);
        handles.push_back(h);
    }
    EXPECT_EQ(handles.front(), handles.back() - (kFileMaxRows - 1));  // numbered upwards

    int32_t extra;
    EXPECT_EQ(FOpen(extra, name, kFRead), kFileTableFull);
    // A failed open overwrites the handle variable with K_AUTO, so no earlier handle is left in
    // it.
    EXPECT_EQ(extra, K_AUTO);
    EXPECT_EQ(CatchAtExport([&] { MonProc("T.Full", [&] { FOpen(extra, name, kFRead); }); }),
              "EMon:Fatal file manager fault.");
    EXPECT_EQ(FileCount(), kFileMaxRows);

    // Closing one file frees a row, and the next open succeeds, but with a new and higher number.
    // A stale copy of the closed handle therefore cannot refer to the new file.
    FClose(handles[3]);
    ASSERT_EQ(FOpen(extra, name, kFRead), 0);
    EXPECT_GT(extra, handles.back());  // a closed handle's number is not reused
    // Closes everything still open here, since handle numbers are not tied to any scope.
    FCloseAbove(0);
    EXPECT_EQ(FileCount(), 0);
}

TEST_F(BasicTest, OpenFailuresNameTheFile) {
    int32_t h;
    std::string missing = Path("missing.bin");
    EXPECT_EQ(FOpen(h, missing, kFRead), kFileOpenFault);
    EXPECT_EQ(h, K_AUTO);
    // MonErrorText is given only group and code, so the path in its text comes from the open that
    // has just failed. The check therefore has to follow that call directly.
    EXPECT_EQ(MonErrorText(6, kFileOpenFault), "Cannot open file: " + missing);
    EXPECT_EQ(FOpen(h, missing, kFAppend), kFileAppendFault);
    EXPECT_EQ(FOpen(h, Path("no/such/dir.bin"), kFCreate), kFileCreateFault);
    EXPECT_EQ(MonErrorText(6, kFileCreateFault), "Cannot create file: " + Path("no/such/dir.bin"));
    EXPECT_EQ(FOpen(h, dir_, kFRead), kFileOpenFault);  // a folder is no file
    EXPECT_EQ(FileCount(), 0);
}

TEST_F(BasicTest, ShortReadRaisesAndExactReadReports) {
    int32_t h;
    ASSERT_EQ(FOpen(h, MakeFile("ten.bin", "0123456789"), kFRead), 0);
    EXPECT_EQ(FGetSize(h), 10);
    char buffer[10] = {};
    // Four of the ten bytes remain after this position, so a read of ten must come up short.
    ASSERT_EQ(FSeek(h, 6), 0);
    EXPECT_EQ(CatchAtExport([&] { MonProc("T.Read", [&] { FRead(h, buffer, 10); }); }),
              "EMon:Cannot read from file.");
    // Opened before the frame was entered, the file stays open.
    ASSERT_EQ(FileCount(), 1);
    // The failed read may have moved the position, so it is set again before the second way of
    // reading is tried.
    ASSERT_EQ(FSeek(h, 6), 0);
    int64_t got = -1;
    // Unlike FRead, this call reports a short read through its result and stores the number of
    // bytes it got. The four bytes are in the buffer and the position is at the end.
    EXPECT_FALSE(FReadExact(h, buffer, 10, got));
    EXPECT_EQ(got, 4);
    EXPECT_EQ(std::string(buffer, 4), "6789");
    EXPECT_EQ(FGetPos(h), 10);
    EXPECT_EQ(FRead(h, buffer, 0), 0);       // count <= 0 does nothing
    EXPECT_EQ(FRead(K_AUTO, buffer, 5), 0);  // nor does an unknown handle
    FClose(h);
    EXPECT_EQ(FGetSize(h), K_AUTO);
}

TEST_F(BasicTest, CreateWriteAppendAndText) {
    std::string name = Path("out.bin");
    int32_t h;
    ASSERT_EQ(FOpen(h, name, kFCreate | kFWrite), 0);
    ASSERT_EQ(FWrite(h, "abc", 3), 0);
    FClose(h);
    ASSERT_EQ(FOpen(h, name, kFAppend | kFWrite), 0);
    // Appending starts at the end of the three bytes already there.
    EXPECT_EQ(FGetPos(h), 3);
    ASSERT_EQ(FWrite(h, "def", 3), 0);
    FClose(h);
    EXPECT_EQ(FileSizeEx(name), 6.0);
    // A missing file also gives 0, so this size cannot tell it from an empty one.
    EXPECT_EQ(FileSizeEx(Path("missing")), 0.0);

    std::string text = Path("out.txt");
    ASSERT_EQ(TXTOpen(h, text, kFCreate), 0);
    ASSERT_EQ(TXTWrite(h, "line one"), 0);
    TXTClose(h);
    ASSERT_EQ(TXTOpen(h, text, kFAppend), 0);
    ASSERT_EQ(TXTWrite(h, "line two"), 0);
    TXTClose(h);
    // The texts were written without line ends, yet they read back as two lines: TXTWrite ends
    // each line itself.
    EXPECT_EQ(Lines(text), (std::vector<std::string>{"line one", "line two"}));
    EXPECT_EQ(TXTOpen(h, Path("none.txt"), kFAppend), kFileAppendFault);
}

TEST_F(BasicTest, DeleteAndRename) {
    // Deleting a file that is not there counts as success.
    EXPECT_EQ(FDelete(Path("missing")), 0);
    std::string ro = MakeFile("ro.bin", "x");
    // Write permission is taken away to show that a read-only file is deleted all the same, while
    // a folder is refused below.
    ASSERT_EQ(::chmod(ro.c_str(), 0444), 0);
    EXPECT_EQ(FDelete(ro), 0);
    EXPECT_FALSE(std::filesystem::exists(ro));
    EXPECT_EQ(FDelete(dir_), kFileDeleteFault);
    EXPECT_EQ(MonErrorText(6, kFileDeleteFault), "Cannot delete file: " + dir_);

    std::string from = MakeFile("a.bin", "x");
    EXPECT_EQ(FRename(from, Path("b.bin")), 0);
    EXPECT_TRUE(std::filesystem::exists(Path("b.bin")));
    // The first rename took the source away, so the second has nothing to rename.
    EXPECT_EQ(FRename(from, Path("c.bin")), kFileRenameFault);
}

TEST_F(BasicTest, DiskSpaceOfAnExistingAndAMissingRoot) {
    // The starting values of -1 show that both results were really written. For a missing root the
    // variables keep what the caller put in, as the 7 and 8 below show.
    int64_t total = -1, free = -1;
    GetDiskSpaceKB(dir_, total, free);
    EXPECT_GT(total, 0);
    EXPECT_GE(free, 0);
    EXPECT_LE(free, total);
    int64_t keepTotal = 7, keepFree = 8;
    GetDiskSpaceKB(Path("missing/root"), keepTotal, keepFree);
    EXPECT_EQ(keepTotal, 7);
    EXPECT_EQ(keepFree, 8);
}

// ------------------------------------------------------------------ helpers

struct IntTextCase {
    uint32_t value;
    // Carries the format as well as the width: adding 100 asks for thousands separators, adding
    // 200 for leading zeros, and the rest is the minimum width. So 107 turns 1234 into seven
    // characters, comma included, and 205 turns 42 into "00042". A number longer than the width is
    // not cut.
    int width;
    const char* text;
};

TEST(BasicHelpers, IntToStrExWidths) {
    const IntTextCase cases[] = {
        {1234567, 100, "1,234,567"}, {42, 205, "00042"},         {42, 5, "   42"},
        {uint32_t(K_AUTO), 0, "2937064828"}, {123, 1, "123"},  {1234, 107, "  1,234"},
        {999, 100, "999"},           {1000, 100, "1,000"},       {0, 203, "000"},
    };
    for (const IntTextCase& c : cases) EXPECT_EQ(IntToStrEx(c.value, c.width), c.text) << c.value << "/" << c.width;
}

TEST(BasicHelpers, SmallArithmeticAndBytes) {
    // The arguments are value, minimum and maximum, here with the limits crossed.
    EXPECT_EQ(ClampInt(5, 10, 0), 10);  // min wins
    EXPECT_EQ(ClampInt(5, 0, 3), 3);
    // The tolerance lies between these two cases: a difference of 0.0001 still counts as equal,
    // 0.0002 does not.
    EXPECT_TRUE(SameFloat(1.0, 1.0001));
    EXPECT_FALSE(SameFloat(1.0, 1.0002));
    EXPECT_EQ(FloatToStrWD(3.14159, 8, 2), "    3.14");
    EXPECT_EQ(Swap32(0x11223344u), 0x44332211u);
    int16_t s = 0x1234;
    SwapInt16(s);
    EXPECT_EQ(s, 0x3412);
    // Reading stops at the first character that is no digit, and a leading zero does not make the
    // number octal.
    EXPECT_EQ(PCharToInt("01234x"), 1234);
    EXPECT_EQ(PCharToInt(nullptr), 0);

    uint8_t a[] = {1, 2, 3, 4}, b[] = {1, 2, 9, 0};
    EXPECT_EQ(CompareBytes(a, a, 4), 0);
    // The result tells which side is smaller at the first difference: 1 for the first argument, 2
    // for the second. Here 3 against 9 decides, and the last byte, where a is larger, no longer
    // counts.
    EXPECT_EQ(CompareBytes(a, b, 4), 1);
    EXPECT_EQ(CompareBytes(b, a, 4), 2);
    uint8_t run[] = {1, 2, 3, 4, 5, 6};
    // Destination comes first, then source. A plain forward copy would overwrite 3 and 4 before
    // reading them and end in 1, 2, 1, 2, 1, 2.
    MoveBytes(run + 2, run, 4);  // overlapping, upwards
    EXPECT_EQ(std::vector<uint8_t>(run, run + 6), (std::vector<uint8_t>{1, 2, 1, 2, 3, 4}));
}

TEST(BasicHelpers, TimerTakesTheTickCountUnlessItRunsAheadOfTheClock) {
    TimerRec t;
    // The clock comes first and the ticks second, both in milliseconds. The ticks win: 3725.48
    // seconds are 3600 + 120 + 5 and 480 milliseconds, which fills the fields checked below.
    EXPECT_DOUBLE_EQ(TimerSettle(t, 3725500, 3725480), 3725.48);
    EXPECT_EQ(t.hours, 1);
    EXPECT_EQ(t.minutes, 2);
    EXPECT_EQ(t.seconds, 5);
    EXPECT_EQ(t.milliseconds, 480);
    EXPECT_DOUBLE_EQ(TimerSettle(t, 2000, 5000), 2.0);  // ticks a second or more ahead: the clock stands
    // A lead of 999 milliseconds is still accepted, so the ticks count here.
    EXPECT_DOUBLE_EQ(TimerSettle(t, 2000, 2999), 2.999);
}

TEST(BasicHelpers, TimerFollowsVirtualTime) {
    // Virtual time has to be on before the timer starts, so that start and end are read from the
    // same clock. Real time is restored at the end for the tests that follow.
    useVirtualTime();
    TimerRec t;
    TimerStart(t);
    sleepMs(90500);
    EXPECT_NEAR(TimerElapsed(t), 90.5, 0.002);
    // TimerElapsed also fills the fields: 90.5 seconds contain one whole minute.
    EXPECT_EQ(t.minutes, 1);
    useRealTime();
}

}  // namespace
