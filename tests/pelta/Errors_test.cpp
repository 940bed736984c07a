/*
 * Drives the error monitor through nested, quiet, aborted and overflowing frames and then examines
 * what is left: the recorded group and code, the frame depth, tracked memory blocks, open files
 * and the trace. Most tests run their frames inside CatchAtExport, which hands back the text that
 * got out, or "none" when nothing did. The monitor's state is read through free functions after
 * the frames have ended, so a check has to come before the next frame, which may clear the
 * recorded error. Tests of the trace start it first and compare the lines of its file.
 */
#include "Basic.h"
#include "Errors.h"
#include "PeltaTestUtil.h"

#include <unistd.h>

#include <array>
#include <stdexcept>

using namespace pelta;

namespace {

// Tests assert absolute numbers of memory handles and open files, so they rely on starting with
// none of either.
class ErrorsTest : public PeltaTest {};

// Three nested frames; each takes a block and opens a file when entered and
// counts its clean-up. The frame at failAt then opens a missing file; the frame
// at quietAt (0: none) is quiet. Whatever the frames leave is examined at the end.
struct NestCase {
    // Ends up in the test's name, so it must be unique among the cases and consist of characters
    // googletest accepts there.
    const char* name;
    // From 1 (outermost) to 3; frames deeper than this are never entered.
    int failAt;
    // A number above failAt is never reached and so has no effect: with failAt 2 and quietAt 3 the
    // error still goes out to the export.
    int quietAt;
    // Equals quietAt - 1 when the quiet frame lies on the failing path, since the frames outside
    // it finish normally; 0 otherwise.
    int survivors;  // frames whose block and file must be left in place
    bool raised;    // the error reaches the export
};

// Found by googletest through argument-dependent lookup; without it a failing case would be
// printed as raw bytes.
void PrintTo(const NestCase& c, std::ostream* os) { *os << c.name; }

class NestedFrames : public ErrorsTest, public ::testing::WithParamInterface<NestCase> {};

TEST_P(NestedFrames, FailureReleasesExactlyWhatTheUnwoundFramesTook) {
    const NestCase& c = GetParam();
    std::string existing = MakeFile("in.bin", "data");
    std::string missing = Path("missing.bin");

    MemOwner outside;  // taken before any frame: never released by one
    ASSERT_EQ(_memalloc_(outside, 64, __LINE__, "T.Outside", MemKind::Common), 0);
    // Frames are numbered from 1, so element 0 stays unused in these three arrays.
    std::array<MemOwner, 4> blocks;
    std::array<int32_t, 4> files{};
    std::array<int, 4> cleanups{};

    // A std::function rather than auto, because the lambda has to name itself to recurse.
    std::function<void(int)> level = [&](int n) {
        auto body = [&, n] {
            // Registered before the block and the file are taken, so it is in place for a failure
            // at any later step. The number is captured by value and the counter outlives all
            // frames.
            MonSetCleanup([&cleanups, n] { ++cleanups[size_t(n)]; });
            _memalloc_(blocks[size_t(n)], 100, __LINE__, "T.Level.buf", MemKind::Common);
            FOpen(files[size_t(n)], existing, kFRead);
            if (n == c.failAt) {
                int32_t h;
                // Must leave the body by raising; the handle is never used, and reaching the next
                // line is itself a failure.
                FOpen(h, missing, kFRead);
                ADD_FAILURE() << "not raised";
            }
            // When an inner quiet frame has stopped the error, this call returns normally and the
            // frame goes on to a successful end.
            if (n < 3) level(n + 1);
        };
        // The empty first name lets the frame number serve as the index.
        static const char* const kNames[] = {"", "T.One", "T.Two", "T.Three"};
        // Both branches run the same body, so quietness is the only difference between the frames.
        if (n == c.quietAt) MonProcQuiet(kNames[n], body);
        else MonProc(kNames[n], body);
    };
    std::string outcome = CatchAtExport([&] { level(1); });

    // Traced for failAt 3 and quietAt 2: T.Three fails and is unwound, T.Two is unwound too but
    // stops the error, T.One finishes. The outcome is "none" with one survivor.
    EXPECT_EQ(outcome, c.raised ? "EMon:Cannot open file: " + missing : "none");
    EXPECT_EQ(MonDepth(), 0);
    // With no survivor no frame has finished successfully after the failure, so the error is still
    // recorded. This holds for a quiet outermost frame as well, where nothing was raised.
    if (c.survivors == 0) {
        EXPECT_EQ(MonGetErrorGroup(), 6);
        EXPECT_EQ(MonGetErrorCode(), kFileOpenFault);
    } else {
        EXPECT_TRUE(MonNoError());  // the outer frames that went on finished without one
    }
    EXPECT_TRUE(MemIsTracked(outside));
    // Stops at failAt because the deeper elements were never filled.
    for (int n = 1; n <= c.failAt; ++n) {
        SCOPED_TRACE(n);
        bool kept = n <= c.survivors;
        EXPECT_EQ(MemIsTracked(blocks[size_t(n)]), kept);
        // The file holds the four bytes "data", so a size of 4 tells a handle that is still open
        // from one the unwinding closed.
        EXPECT_EQ(FGetSize(files[size_t(n)]) == 4, kept);
        EXPECT_EQ(cleanups[size_t(n)], kept ? 0 : 1);  // run once, by the failing frames only
        // A released block's owner still holds the stale address; freeing it is
        // harmless and leaves every other block alone.
        MemFree(blocks[size_t(n)]);
    }
    // Only the block taken outside is left, because the loop above freed those of the survivors.
    // It closed no files, so their number still equals the survivors.
    EXPECT_EQ(MemHandleCount(), 1);
    EXPECT_EQ(FileCount(), c.survivors);
}

// The cases put the quiet frame outside, at and inside the failing one, and leave it out
// altogether.
INSTANTIATE_TEST_SUITE_P(Frames, NestedFrames,
                         ::testing::Values(NestCase{"InnermostUpToTheExport", 3, 0, 0, true},
                                           NestCase{"MiddleUpToTheExport", 2, 0, 0, true},
                                           NestCase{"CaughtByQuietOuter", 3, 1, 0, false},
                                           NestCase{"CaughtByQuietMiddle", 3, 2, 1, false},
                                           NestCase{"QuietFrameFailsItself", 3, 3, 2, false},
                                           NestCase{"QuietFrameNotOnThePath", 2, 3, 0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ErrorsTest, QuietFrameKeepsItsErrorUntilTheNextFrame) {
    MonProcQuiet("T.Quiet", [&] { MonError(kMonGroupFile, kFileOpenFault, __LINE__); });
    EXPECT_FALSE(MonNoError());
    EXPECT_EQ(MonGetErrorGroup(), 6);
    // The bare numbers here pin the values behind kMonGroupFile and kFileOpenFault.
    EXPECT_EQ(MonGetErrorCode(), 1);
    // An empty frame that succeeds is enough to clear the recorded error.
    MonProc("T.Next", [] {});
    EXPECT_TRUE(MonNoError());
}

TEST_F(ErrorsTest, QuietNextMakesTheCalleeQuiet) {
    std::string outcome = CatchAtExport([] {
        MonProc("T.Caller", [] {
            // Applies to the next frame entered, so it has to stand directly before the call whose
            // error the caller wants to handle.
            MonQuietNext();
            MonProc("T.Callee", [] { MonError(kMonGroupImage, 4, __LINE__); });
            EXPECT_EQ(MonGetErrorGroup(), kMonGroupImage);  // the caller inspects it itself
        });
    });
    // The error must not surface again when the caller itself ends.
    EXPECT_EQ(outcome, "none");
}

TEST_F(ErrorsTest, ZeroCodeDoesNothing) {
    // Code 0 means success whatever the group, so a result can be passed on without testing it
    // first.
    std::string outcome = CatchAtExport([] { MonProc("T.Zero", [] { MonError(6, 0, __LINE__); }); });
    EXPECT_EQ(outcome, "none");
    EXPECT_TRUE(MonNoError());
    // Without a frame a non-zero code is only recorded.
    EXPECT_EQ(CatchAtExport([] { MonError(6, 3, __LINE__); }), "none");
    EXPECT_EQ(MonGetErrorCode(), 3);
}

TEST_F(ErrorsTest, AbortEndsTheCalleeOnlyAndLeavesTheCallerFailedWithoutAnError) {
    // Needed because the outcome is "none" whether the caller went on or was cut short.
    bool callerWentOn = false;
    std::string outcome = CatchAtExport([&] {
        MonProc("T.Caller", [&] {
            MonProc("T.Callee", [] {
                // Unwinds T.Callee without recording an error. Control comes back to T.Caller,
                // which runs on but counts as failed from here.
                MonAbort();
                ADD_FAILURE() << "abort returned";
            });
            callerWentOn = true;
            MonError(kMonGroupFile, kFileReadFault, __LINE__);  // raises nothing: the frame has failed
            MonProc("T.Sibling", [] {});                        // a later success does not undo that
            MonError(kMonGroupFile, kFileReadFault, __LINE__);
        });
    });
    EXPECT_TRUE(callerWentOn);
    EXPECT_EQ(outcome, "none");
    EXPECT_EQ(MonDepth(), 0);
}

TEST_F(ErrorsTest, RuntimeExceptionBecomesGroupThreeWithItsDescription) {
    MemOwner block;
    std::string outcome = CatchAtExport([&] {
        MonProc("T.Throws", [&] {
            _memalloc_(block, 10, __LINE__, "T.Throws.buf", MemKind::Common);
            throw std::runtime_error("division by zero");
        });
    });
    // The text is the exception's type name, a colon and its what() string.
    EXPECT_EQ(outcome, "EMon:std::runtime_error: division by zero");
    EXPECT_EQ(MonGetErrorGroup(), kMonGroupRuntime);
    // An exception carries no number of its own, so the largest code stands in its place.
    EXPECT_EQ(MonGetErrorCode(), kMonMaxInt);
    EXPECT_EQ(MonLastErrorText(), "std::runtime_error: division by zero");
    // The throw does not pass through MonError, yet the frame has to release its block just the
    // same.
    EXPECT_FALSE(MemIsTracked(block));
}

// A quiet callee's error stays readable, but an exception raised afterwards in
// the caller is still the caller's failure.
TEST_F(ErrorsTest, ExceptionAfterAQuietFailureIsNotSwallowed) {
    std::string outcome = CatchAtExport([] {
        MonProc("T.Caller", [] {
            // Leaves a file error recorded; the exception that follows must replace it, which the
            // change to the runtime group shows.
            MonProcQuiet("T.Probe", [] { MonError(kMonGroupFile, kFileOpenFault, __LINE__); });
            throw std::logic_error("later fault");
        });
    });
    EXPECT_EQ(outcome, "EMon:std::logic_error: later fault");
    EXPECT_EQ(MonGetErrorGroup(), kMonGroupRuntime);
}

TEST_F(ErrorsTest, OverflowIsAFatalLibraryErrorOfTheCall) {
    MemOwner first;
    // Has no end condition: the recursion stops only when the monitor refuses another frame.
    std::function<void(int)> deeper = [&](int n) {
        MonProc("T.Deep", [&] {
            // Only the outermost frame takes a block, so its release proves that the unwinding
            // went all the way down the stack.
            if (n == 1) _memalloc_(first, 10, __LINE__, "T.Deep.buf", MemKind::Common);
            deeper(n + 1);
        });
    };
    std::string outcome = CatchAtExport([&] { deeper(1); });
    EXPECT_EQ(outcome, "EMon:Fatal error: internal monitoring overflow.");
    EXPECT_EQ(MonDepth(), 0);
    EXPECT_EQ(MonGetErrorGroup(), kMonGroupRuntime);
    EXPECT_FALSE(MemIsTracked(first));
    // The monitor works normally afterwards.
    EXPECT_EQ(CatchAtExport([] { MonProc("T.After", [] {}); }), "none");
}

struct TextCase {
    int32_t group, code;
    const char* text;
};

TEST(ErrorsText, GroupsAndCodes) {
    // Group 0 or code 0 gives "No errors." whatever the other number is. Codes put into a text are
    // printed unsigned in group 11, hence -1 as 4294967295, and unknown groups show both numbers.
    // The comparison is exact, down to the small "g" in group 13.
    const TextCase cases[] = {
        {0, 5, "No errors."},
        {4, 0, "No errors."},
        {4, 1, "Out of range."},
        {4, 9, "General \"GEN\" error."},
        {5, 6, "Fatal memory manager error."},
        {5, 99, "General memory fault."},
        {6, 3, "Cannot read from file."},
        {6, 8, "Cannot close file."},
        {6, 11, "Fatal file manager fault."},
        {6, 12, "General file handling fault."},
        {7, 11, "Cannot create image file."},
        {8, 2, "Audio conversion error (ACM)."},
        {9, 8, "AVI audio stream not valid (decompressor not found?), ignoring audio"},
        {10, 3, "AVI subsystem malfunction: 3"},
        {11, -1, "Video For Windows malfunction: 4294967295"},
        {12, 7, "End of movie reached."},
        {14, 9, "General \"MVI\" handling fault."},
        {13, 6, "general \"WAV\" handling fault."},
        {15, 1, "End of HAV movie reached."},
        {16, 2, "General \"UNI\" handling fault."},
        {17, 1, "End of FLIC movie reached."},
        {18, 5, "Undefined error: 18:5"},
        {19, 7, "Fatal error in Audio Compression Manager: 7"},
        {20, 2, "Fatal error in Win-MM: 2"},
        {42, kMonMaxInt, "Undefined error: 42:2147483647"},
    };
    for (const TextCase& c : cases) EXPECT_EQ(MonErrorText(c.group, c.code), c.text) << c.group << ":" << c.code;
}

// ------------------------------------------------------------------ trace

TEST_F(ErrorsTest, TraceShowsOneErrorLineWithTheCallPath) {
    std::string trace = StartTrace();
    std::string missing = Path("missing.bin");
    // The outcome is dropped, as only the trace matters here.
    CatchAtExport([&] {
        MonProc("T.One", [&] {
            MonProc("T.Two", [&] {
                MonProc("T.Three", [&] {
                    int32_t h;
                    FOpen(h, missing, kFRead);
                });
            });
        });
    });
    auto lines = Lines(trace);
    // Guards the indexing of the header below.
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0], "Pelta test");
    // Only the start is compared because the time differs from run to run.
    EXPECT_EQ(lines[1].rfind("Trace started at ", 0), 0u);
    EXPECT_EQ(lines[4], std::string(40, '-'));
    // The error passes through three frames and FOpen's own, but must be written once, so the
    // lines marked "!" are counted over the whole file.
    std::vector<size_t> marks;
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i][0] == '!') marks.push_back(i);
    ASSERT_EQ(marks.size(), 1u);
    size_t at = marks[0];
    EXPECT_EQ(lines[at], "!6:1;\"Cannot open file: " + missing + "\"");
    ASSERT_LT(at + 4, lines.size());
    // FOpen adds its own frame to the path, and the source line follows the semicolon. That number
    // is only checked to be positive, so edits to the library do not break the test.
    const std::string path = "@T.One:T.Two:T.Three:Basic.FOpen;";
    EXPECT_EQ(lines[at + 1].substr(0, path.size()), path);
    EXPECT_GT(std::stoi(lines[at + 1].substr(path.size())), 0);
    EXPECT_EQ(lines[at + 2], "#Physical memory:");
    EXPECT_EQ(lines[at + 3].rfind("#  total: ", 0), 0u);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "#Drive /"), lines.end());
}

TEST_F(ErrorsTest, LogTextWritesEachLineWithAMark) {
    std::string trace = StartTrace();
    // Counted first so that the test does not depend on the length of the header.
    size_t before = Lines(trace).size();
    TraceLogText("first\r\nsecond");
    TraceLogText("third\r\n");
    auto lines = Lines(trace);
    // Two lines from the first call and one from the second: a final line break does not start
    // another, empty line.
    ASSERT_EQ(lines.size(), before + 3);
    EXPECT_EQ(lines[before], "#first");
    EXPECT_EQ(lines[before + 1], "#second");
    EXPECT_EQ(lines[before + 2], "#third");
}

TEST_F(ErrorsTest, TraceOffStacksNothingAndWritesNothing) {
    std::string trace = Path("trace.txt");
    // Only names the file; tracing stays off until TraceStart.
    TraceSetFile(trace);
    EXPECT_FALSE(TraceEnter("T.Name"));
    // A preset value shows that the call leaves its argument alone instead of clearing it.
    std::string path = "unchanged";
    TraceCallPath(path);
    EXPECT_EQ(path, "unchanged");
    std::string outcome = CatchAtExport([] { MonProc("T.Off", [] { MonError(5, 1, __LINE__); }); });
    EXPECT_EQ(outcome, "EMon:Memory allocation fault.");  // raised and recorded all the same
    TraceWriteLine("nothing");
    EXPECT_FALSE(std::filesystem::exists(trace));
}

TEST_F(ErrorsTest, TraceIsNeverWrittenThroughALink) {
    std::string trace = StartTrace();
    std::string victim = MakeFile("victim.txt", "keep\n");
    // Swaps the file for a link while the trace is on, so the next write is the one that meets it.
    std::filesystem::remove(trace);
    std::filesystem::create_symlink(victim, trace);
    TraceWriteLine("through the link?");
    EXPECT_EQ(Lines(victim), std::vector<std::string>{"keep"});

    // Starting anew removes the link itself and creates a plain file.
    TraceStart("again");
    EXPECT_TRUE(TraceIsOn());
    EXPECT_FALSE(std::filesystem::is_symlink(trace));
    EXPECT_EQ(Lines(trace).at(0), "again");
    // Checked again because creating the new file through the link would have emptied the victim.
    EXPECT_EQ(Lines(victim), std::vector<std::string>{"keep"});
}

TEST_F(ErrorsTest, TraceThatCannotBeCreatedStaysOff) {
    // The parent folders do not exist, so the file cannot be created.
    TraceSetFile(Path("no/such/folder/trace.txt"));
    TraceStart("banner");
    EXPECT_FALSE(TraceIsOn());
}

TEST_F(ErrorsTest, WarningsNeverRaise) {
    std::string trace = StartTrace();
    std::string outcome = CatchAtExport([] {
        MonProc("T.Warn", [] { MonWarningMsg(kMonGroupCodec, "codec says hello", __LINE__); });
    });
    EXPECT_EQ(outcome, "none");
    EXPECT_FALSE(MonNoWarning());
    auto lines = Lines(trace);
    // Warnings are marked "?" where errors have "!". One given only as a message gets the largest
    // code, 2147483647.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "?1:2147483647;\"codec says hello\""), lines.end());
}

TEST_F(ErrorsTest, FinalizeReportsHangingFrames) {
    std::string trace = StartTrace();
    // Two frames are entered by hand and never left; finalizing has to count them and bring the
    // depth back to 0.
    MonEnter();
    MonEnter();
    MonFinalize();
    EXPECT_EQ(MonDepth(), 0);
    auto lines = Lines(trace);
    EXPECT_EQ(lines.back(), "#Monitoring failure: 2 hanging processes.");
}

}  // namespace
