// Unit Errors: the error monitor and the trace.
//
// Library errors are (group, code) pairs raised inside the library as EMon and
// turned into the last-error record at the exported interface, so that no
// exception ever reaches the host. The monitor keeps a stack of frames, one per
// monitored procedure being run; a failing frame runs its clean-up, frees the
// tracked blocks and closes the files registered since it was entered, and
// passes the error to the enclosing frame unless it is quiet.
//
// A monitored procedure is written
//     MonProc("Unit.Routine", [&] { ...body... });
// which is TraceEnter, MonEnter, the body inside a handler that calls MonExcept,
// MonLeave and TraceLeave. Failures in the body are raised with MonError,
// MonErrorMsg or MonAbort.
//
// The trace is a text file that a host switches on (TraceStart) for diagnosis:
// a banner, every error and warning with the path of procedure names that led to
// it, and memory and disk figures. It is never followed through a symbolic link.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>

namespace pelta {

// Error groups.
enum : int32_t {
    kMonGroupCodec = 1,    // an outside codec library's own message
    kMonGroupOther = 2,    // a message of its own
    kMonGroupRuntime = 3,  // an exception caught by MonExcept
    kMonGroupGeneral = 4,
    kMonGroupMemory = 5,
    kMonGroupFile = 6,
    kMonGroupImage = 7,
    kMonGroupAudio = 8,
    kMonGroupAvi = 9,
    kMonGroupAviSystem = 10,
    kMonGroupVfw = 11,
    kMonGroupMovie = 12,
    kMonGroupWav = 13,
    kMonGroupMovieAlt = 14,
    kMonGroupHav = 15,
    kMonGroupUni = 16,
    kMonGroupFlic = 17,
    kMonGroupAcm = 19,
    kMonGroupWinMM = 20,
};

// General codes (group 4).
enum : int32_t { kGenOutOfRange = 1, kGenNotSupported = 2, kGenInvalidType = 3 };

// The code of an error that carries its own text.
constexpr int32_t kMonMaxInt = 2147483647;
constexpr int kMonMaxFrames = 256;
constexpr int kTraceMaxNames = 256;
// Line separator of texts handed to TraceLogText.
constexpr const char* kLineEnd = "\r\n";

// The library's exception. Its message is the error text, empty for MonAbort.
class EMon : public std::exception {
public:
    explicit EMon(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

using MonCleanup = std::function<void()>;

// One entry of the frame stack.
struct MonFrame {
    int32_t blockCount = 0;  // tracked blocks at entry
    int32_t fileCount = 0;   // file-table rows at entry
    int32_t failed = 0;      // 0 or -1
    int32_t quiet = 0;       // 0 or -1
    int32_t group = 0;
    int32_t code = 0;
    MonCleanup cleanup;  // run once when the frame fails
};

// Frames.
void MonEnterEx(bool quiet);
void MonEnter();
void MonEnterQuiet();
void MonLeave();
void MonExcept();
void MonSetCleanup(MonCleanup cleanup);
void MonQuietNext();
[[noreturn]] void MonAbort();
void MonReleaseSince();
void MonRunCleanup(MonFrame& frame);
// Index of the top frame (0 when no frame is open).
int MonDepth();

// Errors and warnings.
void MonErrorEx(int32_t group, int32_t code, const char* text, int line);
void MonError(int32_t group, int32_t code, int line);
void MonErrorMsg(int32_t group, const std::string& text, int line);
// MonError followed by MonAbort: records the error and leaves the frame.
[[noreturn]] void MonFail(int32_t group, int32_t code, int line);
void MonRaise(int32_t group, int32_t code);
bool MonNoError();
int32_t MonGetErrorGroup();
int32_t MonGetErrorCode();
void MonClearError();
std::string MonErrorText(int32_t group, int32_t code);
std::string MonLastErrorText();
void MonWarningEx(int32_t group, int32_t code, const char* text, int line);
void MonWarning(int32_t group, int32_t code, int line);
void MonWarningMsg(int32_t group, const std::string& text, int line);
bool MonNoWarning();
int32_t MonGetWarningGroup();
int32_t MonGetWarningCode();
void MonClearWarning();
// At unload: reports frames still open and empties the stacks.
void MonFinalize();
// At unload, last: switches the trace off and releases the monitor's state.
void ErrorsRelease();

// Trace.
// The user's own state folder for trace files ($XDG_STATE_HOME/libpelta, else
// ~/.local/state/libpelta), made (mode 0700) when missing.
std::string TraceStateFolder();
void TraceSetFile(const std::string& name);
const std::string& TraceFileName();
bool TraceIsOn();
void TraceStart(const std::string& banner);
void TraceReset();
// Names must outlive their stay on the stack (the routines pass literals).
// Returns true when the name was stacked.
bool TraceEnter(const char* name);
void TraceLeave();
void TraceCallPath(std::string& text);
void TraceWriteLine(const std::string& text);
void TraceLogText(const std::string& text);
void TraceMemoryInfo();
void TraceDriveInfo(const std::string& root);
void TraceProblem(char mark, int32_t group, int32_t code, int line);
void TraceErrorLine(int32_t group, int32_t code, int line);
void TraceWarningLine(int32_t group, int32_t code, int line);

// Stacks a routine's name for the trace for the life of the object.
class TraceScope {
public:
    explicit TraceScope(const char* name) : pushed_(TraceEnter(name)) {}
    ~TraceScope() {
        if (pushed_) TraceLeave();
    }
    TraceScope(const TraceScope&) = delete;
    TraceScope& operator=(const TraceScope&) = delete;

private:
    bool pushed_;
};

// Runs body as a monitored procedure named name (unit name, a point, routine name).
template <class Body>
void MonProcEx(const char* name, bool quiet, Body&& body) {
    TraceScope trace(name);
    MonEnterEx(quiet);
    try {
        body();
    } catch (...) {
        MonExcept();
    }
    MonLeave();
}

template <class Body>
void MonProc(const char* name, Body&& body) {
    MonProcEx(name, false, std::forward<Body>(body));
}

// A quiet frame: its failure stays recorded (MonNoError, MonGetErrorGroup,
// MonGetErrorCode) until the next frame is pushed, and nothing is raised.
template <class Body>
void MonProcQuiet(const char* name, Body&& body) {
    MonProcEx(name, true, std::forward<Body>(body));
}

}  // namespace pelta
