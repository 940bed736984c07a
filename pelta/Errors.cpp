/*
 * Keeps a stack of frames for running procedures, turns failures into (group, code) pairs with
 * texts, and writes a diagnostic text file. An error is recorded and traced by MonErrorEx, then
 * MonRaise cleans up the top frame and throws; MonExcept catches it and MonLeave hands the outcome
 * to the enclosing frame, throwing again there. All of this shares one lazily made MonitorState,
 * whose disabled and guard flags keep clean-up and trace code from raising errors of their own. A
 * static object also routes FFmpeg's error messages into the trace while the library is loaded.
 */
#include "Errors.h"

#include "Basic.h"
#include "winutils.h"

extern "C" {
#include <libavutil/log.h>
}

#include <array>
#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <utility>
#include <vector>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstdarg>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace pelta {

namespace {

// Frames, the latest error and warning, and the trace share this one record. It has no lock of its
// own; the error exports reach it while holding PeltaExportLock.
struct MonitorState {
    // Frames 1..256 plus frame 0, which receives what the outermost frame passes.
    std::array<MonFrame, kMonMaxFrames + 1> frames;
    // Index of the top frame, so frames[0] is valid even when no procedure is open.
    int depth = 0;
    int handlers = 0;  // MonExcept calls since the last MonLeave
    // While set, frames are neither pushed, left nor failed; clean-up and release code runs in
    // this state.
    bool disabled = false;
    bool guard = false;  // while set, MonErrorEx ignores every call
    bool quietNext = false;
    int32_t errorGroup = 0, errorCode = 0;
    std::string errorText;
    int32_t warningGroup = 0, warningCode = 0;
    std::string warningText;

    // Also switched off for the length of each write, so that a line cannot start another line.
    bool traceOn = false;
    std::string traceFile;
    std::array<const char*, kTraceMaxNames> names{};
    int nameDepth = 0;
};

// Made on first use, released by ErrorsRelease at unload.
MonitorState* gMonitor = nullptr;

// A call after ErrorsRelease makes a fresh state, with no frames and the trace off.
MonitorState& M() {
    if (!gMonitor) gMonitor = new MonitorState;
    return *gMonitor;
}

MonFrame& Top() { return M().frames[size_t(M().depth)]; }

// FFmpeg's own messages never reach the host's standard error: its errors go
// to the trace, everything else is dropped.
void CodecLog(void* object, int level, const char* format, va_list arguments) {
    // FFmpeg's levels grow as messages get less serious, so a larger number than AV_LOG_ERROR
    // means a warning or mere information.
    if (level > AV_LOG_ERROR) return;
    static std::mutex lock;
    // FFmpeg may log from several codec threads at once; the lock lets one message through at a
    // time.
    std::lock_guard<std::mutex> hold(lock);
    char line[1024];
    int prefix = 1;
    // A message too long for the buffer is cut to 1023 characters and still logged; only a
    // formatting failure drops it.
    if (av_log_format_line2(object, level, format, arguments, line, sizeof line, &prefix) < 0) return;
    if (TraceIsOn()) TraceLogText(std::string("Codec library: ") + line);
}

using CodecLogProc = void (*)(void*, int, const char*, va_list);

// The writable memory of the FFmpeg library that keeps the log handler.
std::vector<std::pair<uintptr_t, uintptr_t>> CodecLogSegments() {
    std::vector<std::pair<uintptr_t, uintptr_t>> segments;
    Dl_info info{};
    // The library is identified through the address of one of its own functions. If that fails,
    // the empty result makes InstallCodecLog fall back to FFmpeg's default handler.
    if (!dladdr(reinterpret_cast<void*>(&av_log_set_callback), &info) || !info.dli_fname) return segments;
    struct Search {
        const char* name;
        std::vector<std::pair<uintptr_t, uintptr_t>>* out;
    } search{info.dli_fname, &segments};
    dl_iterate_phdr(
        [](dl_phdr_info* object, size_t, void* data) {
            auto* s = static_cast<Search*>(data);
            // Returning 0 makes dl_iterate_phdr go on to the next loaded object, while the 1 below
            // ends the search once the library was found.
            if (!object->dlpi_name || std::strcmp(object->dlpi_name, s->name) != 0) return 0;
            for (int i = 0; i < object->dlpi_phnum; ++i) {
                const ElfW(Phdr)& h = object->dlpi_phdr[i];
                // The handler is kept in a variable, so only loaded segments with write permission
                // can hold it.
                if (h.p_type == PT_LOAD && (h.p_flags & PF_W))
                    s->out->emplace_back(object->dlpi_addr + h.p_vaddr, object->dlpi_addr + h.p_vaddr + h.p_memsz);
            }
            return 1;
        },
        &search);
    return segments;
}

// Copying the bytes avoids treating arbitrary library memory as an object of this type, and works
// whatever the alignment of the address.
CodecLogProc ReadProc(uintptr_t at) {
    CodecLogProc proc;
    std::memcpy(&proc, reinterpret_cast<const void*>(at), sizeof proc);
    return proc;
}

// Installed while the library is loaded. FFmpeg tells no one which handler is
// in place, so the one the host had is found where setting ours changes
// FFmpeg's memory, and given back at unload unless the host has set another
// since; without it, FFmpeg's own default is put back, never a handler that is
// gone.
struct InstallCodecLog {
    uintptr_t slot = 0;  // where FFmpeg keeps its handler
    CodecLogProc host = av_log_default_callback;

    InstallCodecLog() {
        const auto segments = CodecLogSegments();
        // Every pointer-sized word is saved before the handler is set, because the old value is
        // gone afterwards.
        std::vector<CodecLogProc> before;
        for (const auto& [start, end] : segments)
            for (uintptr_t at = start; at + sizeof(CodecLogProc) <= end; at += sizeof(CodecLogProc))
                before.push_back(ReadProc(at));
        av_log_set_callback(CodecLog);
        // Both loops must walk the words in the same order, since k pairs a word with its saved
        // value. With 8-byte pointers, segments of 64 and 16 bytes give k 0 to 7 and then 8 to 9.
        size_t k = 0, found = 0;
        for (const auto& [start, end] : segments)
            for (uintptr_t at = start; at + sizeof(CodecLogProc) <= end; at += sizeof(CodecLogProc), ++k)
                if (ReadProc(at) == CodecLog && before[k] != CodecLog) {
                    ++found;
                    slot = at;
                    host = before[k];
                }
        // No changed word, or more than one, leaves it unclear where the handler is kept. A wrong
        // guess could later install a pointer that is no function, so the default is used.
        if (found != 1) {
            slot = 0;
            host = av_log_default_callback;
        }
    }
    ~InstallCodecLog() {
        // With no known slot the current handler cannot be checked, and the default is set
        // regardless.
        if (!slot || ReadProc(slot) == CodecLog) av_log_set_callback(host);
    }
} gInstallCodecLog;

// Just the low 32 bits are passed on, as an unsigned number: -1 goes in as 4294967295.
std::string Num(int64_t value) { return IntToStrEx(uint32_t(value), 0); }

// The trace's default home: the user's state folder, never a shared one.
std::string DefaultTraceFolder() {
    // A relative or empty XDG_STATE_HOME is ignored, so the trace folder does not depend on the
    // current directory this way. Only when HOME is missing or empty too does the path start at
    // ".".
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state == '/')
        return std::string(state) + "/libpelta";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.local/state/libpelta";
}

void MakeFolders(const std::string& folder) {
    // Makes each parent before its child: "/a/b" gives "/a" at i = 2 and "/a/b" at i = 4. Starting
    // at 1 skips the leading slash. Results are ignored because a folder that exists already is
    // the usual case; a real failure shows when the file is opened.
    for (size_t i = 1; i <= folder.size(); ++i)
        if (i == folder.size() || folder[i] == '/') ::mkdir(folder.substr(0, i).c_str(), 0700);
}

// Opens the trace file for one line without following a symbolic link, and only
// when it is a regular file (a FIFO put in its place would block the host).
int OpenTraceFile(const std::string& name, int flags) {
    // O_NONBLOCK keeps the open itself from waiting on a FIFO, and O_CLOEXEC keeps the descriptor
    // out of programs the host starts. The mode 0600 matters only when the flags create the file.
    int fd = ::open(name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) return -1;
    struct stat st;
    // The check is made on the open descriptor, not on the name, so the file examined is the very
    // one that will be written.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Figures from /proc/meminfo in KB, 0 for a missing one.
void MemInfoKB(int64_t& total, int64_t& available, int64_t& swapTotal, int64_t& swapFree) {
    total = available = swapTotal = swapFree = 0;
    std::ifstream in("/proc/meminfo");
    std::string key;
    int64_t value;
    std::string unit;
    // Each turn reads a name and a number, and getline then takes the rest of the line: "MemTotal:
    // 16384 kB" gives the key "MemTotal:", 16384 and the unit. Reading stops at the first line
    // that does not fit this form.
    while (in >> key >> value) {
        std::getline(in, unit);
        if (key == "MemTotal:") total = value;
        else if (key == "MemAvailable:") available = value;
        else if (key == "SwapTotal:") swapTotal = value;
        else if (key == "SwapFree:") swapFree = value;
    }
}

// Processor family as the system reports it (the processor level), 0 when unknown.
int CpuFamily() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        // Matches only at the start of a line, and the first processor listed with a colon decides
        // for all.
        if (line.rfind("cpu family", 0) == 0) {
            auto colon = line.find(':');
            if (colon != std::string::npos) return std::atoi(line.c_str() + colon + 1);
        }
    }
    return 0;
}

void WriteSystemLines() {
    struct utsname u;
    // When uname fails, the processor line is left out as well.
    if (::uname(&u) == 0) {
        int major = 0, minor = 0, build = 0;
        // Parts that cannot be read stay 0; a release such as "6.1.0-13" gives 6, 1 and 0, the
        // rest being ignored.
        std::sscanf(u.release, "%d.%d.%d", &major, &minor, &build);
        // The platform is reported as the NT family; the build numbers that
        // name an older system replace that name.
        std::string name = "Win NT or compatible";
        switch (build) {
        case 950: name = "Win 95"; break;
        case 1998: name = "Win 98"; break;
        case 2195: name = "Win 2000"; break;
        case 2222: name = "Win 98SE"; break;
        case 3000: name = "Win ME"; break;
        default: break;
        }
        TraceWriteLine("OS: " + name + " v" + Num(major) + "." + Num(minor) + " - build " + Num(build));
        const char* cpu = "N/A";
        switch (CpuFamily()) {
        case 3: cpu = "i386"; break;
        case 4: cpu = "i486"; break;
        case 5: cpu = "i586"; break;
        case 6: cpu = "i686"; break;
        default: break;
        }
        // sysconf answers -1 when it does not know the count, and one processor is then reported.
        long count = ::sysconf(_SC_NPROCESSORS_ONLN);
        TraceWriteLine(std::string("CPU: ") + cpu + ", processors: " + Num(count > 0 ? count : 1));
    }
}

}  // namespace

// ---------------------------------------------------------------- frames

void MonEnterEx(bool quiet) {
    MonitorState& m = M();
    if (m.disabled) return;
    if (m.depth >= kMonMaxFrames) {
        // Too deep a chain of procedures: a fatal library error of the running
        // call, which the export reports to the host, instead of ending the host.
        m.quietNext = false;
        // Normally this call throws by itself. The throw below is reached when the guard is set or
        // the top frame has failed already, cases in which MonErrorEx returns. MonProcEx enters
        // the frame outside its own try block, so the exception lands in the calling procedure.
        MonErrorMsg(kMonGroupRuntime, "Fatal error: internal monitoring overflow.", 0);
        throw EMon("Fatal error: internal monitoring overflow.");
    }
    // The outermost procedure uses frames[1], and at the depth limit the last index is 256. The
    // entry is wiped first because it still holds what an earlier procedure left there.
    MonFrame& f = m.frames[size_t(m.depth + 1)];
    f = MonFrame{};
    if (m.depth == 0) m.handlers = 0;
    // These counts are the marks MonReleaseSince goes back to, so they must be taken before the
    // body registers anything.
    f.blockCount = MemHandleCount();
    f.fileCount = FileCount();
    f.quiet = (quiet || m.quietNext) ? -1 : 0;
    m.depth++;
    MonClearError();
    MonClearWarning();
    m.quietNext = false;
}

void MonEnter() { MonEnterEx(false); }
void MonEnterQuiet() { MonEnterEx(true); }

void MonLeave() {
    MonitorState& m = M();
    if (m.disabled || m.depth == 0) return;
    // Frames whose procedures were left without their own MonLeave are dropped;
    // their outcome moves to the frame that is left now.
    if (m.handlers > 1) {
        int target = m.depth - (m.handlers - 1);
        if (target < 1) target = 1;
        MonFrame& from = Top();
        MonFrame& to = m.frames[size_t(target)];
        to.group = from.group;
        to.code = from.code;
        if (from.failed) to.failed = -1;
        m.depth = target;
    }
    MonFrame& f = Top();
    // A frame marked failed by its callee is passed over by MonExcept, so its clean-up and release
    // happen here. If the frame raised the error itself, the clean-up has already run and been
    // cleared, and is not repeated.
    if (f.group != 0 && f.code != 0) {
        MonRunCleanup(f);
        MonReleaseSince();
    }
    int32_t group = f.group, code = f.code, failed = f.failed;
    bool quiet = f.quiet != 0;
    f.cleanup = nullptr;
    m.depth--;
    m.handlers = 0;
    // Set for quiet frames too, which is how their caller can ask MonNoError afterwards. A
    // procedure that succeeded sets both to 0.
    m.errorGroup = group;
    m.errorCode = code;
    if (quiet) return;
    // A frame that has failed stays failed: an abort passed up from a callee is
    // not undone by a later callee that succeeds.
    MonFrame& outer = Top();
    // For the outermost procedure this is frame 0, which so ends up with the final outcome.
    outer.group = group;
    outer.code = code;
    if (failed) outer.failed = -1;
    // An abort without an error pair is not thrown again here; only the failed mark reaches the
    // enclosing frame.
    if (group != 0 && code != 0 && failed != 0) throw EMon(MonErrorText(group, code));
}

void MonExcept() {
    MonitorState& m = M();
    if (m.disabled) return;
    // Counted even if the frame has failed already, since MonLeave works out the number of skipped
    // frames from it.
    m.handlers++;
    // An exception in a frame that has not failed is recorded even when a quiet
    // callee left its error readable: that error belongs to the callee.
    if (m.depth == 0 || Top().failed) return;
    MonFrame& f = Top();
    // Fetched before the clean-up runs, which may raise and swallow exceptions of its own.
    std::string text = GetExceptMsg();
    // The clean-up goes first because it may still use the blocks and files that MonReleaseSince
    // gives back.
    MonRunCleanup(f);
    MonReleaseSince();
    m.errorGroup = kMonGroupRuntime;
    // This code marks an error that carries its own text, kept in errorText.
    m.errorCode = kMonMaxInt;
    m.errorText = text;
    f.group = kMonGroupRuntime;
    f.code = kMonMaxInt;
    f.failed = -1;
    TraceErrorLine(kMonGroupRuntime, kMonMaxInt, 0);
}

// A frame holds one clean-up, so a second call replaces the first. With no open frame, or with the
// monitor disabled, the function is dropped.
void MonSetCleanup(MonCleanup cleanup) {
    MonitorState& m = M();
    if (m.disabled || m.depth == 0) return;
    Top().cleanup = std::move(cleanup);
}

// The mark is used up by the next frame entered, and also by an entry refused for depth. An entry
// made while the monitor is disabled leaves it standing.
void MonQuietNext() { M().quietNext = true; }

void MonAbort() {
    MonitorState& m = M();
    // Marking the frame first keeps MonExcept from recording the empty exception as a runtime
    // error.
    if (!m.disabled && m.depth > 0) Top().failed = -1;
    throw EMon("");
}

void MonReleaseSince() {
    MonitorState& m = M();
    if (m.disabled || m.depth == 0) return;
    bool guard = m.guard;
    // With both flags set, monitored procedures called while freeing push no frames and their
    // errors are ignored. The error being handled therefore stays as it was recorded.
    m.disabled = true;
    m.guard = true;
    try {
        MemFreeAbove(Top().blockCount);
        FCloseAbove(Top().fileCount);
    } catch (...) {
    }
    m.guard = guard;
    // Plain false is right here, because the function returns at the top when the flag is already
    // set.
    m.disabled = false;
}

void MonRunCleanup(MonFrame& frame) {
    if (!frame.cleanup) return;
    MonitorState& m = M();
    // Taken out of the frame before it is called, so it runs at most once even if this function is
    // entered again for the same frame. A moved-from std::function has no specified content, hence
    // the explicit null.
    MonCleanup cleanup = std::move(frame.cleanup);
    frame.cleanup = nullptr;
    bool disabled = m.disabled, guard = m.guard;
    m.disabled = true;
    m.guard = true;
    // An exception from the clean-up is swallowed so that it cannot replace the failure that led
    // here.
    try {
        cleanup();
    } catch (...) {
    }
    m.guard = guard;
    m.disabled = disabled;
}

int MonDepth() { return M().depth; }

// ---------------------------------------------------------------- errors

void MonErrorEx(int32_t group, int32_t code, const char* text, int line) {
    MonitorState& m = M();
    if (m.guard) return;
    // Writing the trace can itself run into errors, and these must not overwrite the one being
    // reported.
    m.guard = true;
    if (group != 0 && code != 0) {
        m.errorGroup = group;
        m.errorCode = code;
        m.errorText = text ? text : "";
        TraceErrorLine(group, code, line);
        // The path has just been written, so the name stack starts afresh. Scopes still open then
        // call TraceLeave on an empty stack, which it allows.
        m.nameDepth = 0;
    }
    m.guard = false;
    MonRaise(group, code);
}

void MonError(int32_t group, int32_t code, int line) { MonErrorEx(group, code, nullptr, line); }

void MonFail(int32_t group, int32_t code, int line) {
    MonError(group, code, line);
    // Reached only when MonError returned instead of throwing, and ensures that the caller never
    // goes on.
    MonAbort();
}

void MonErrorMsg(int32_t group, const std::string& text, int line) {
    MonErrorEx(group, kMonMaxInt, text.c_str(), line);
}

void MonRaise(int32_t group, int32_t code) {
    MonitorState& m = M();
    // A frame raises only once: after its failure, further errors are recorded by MonErrorEx but
    // not thrown.
    if (m.disabled || m.depth == 0 || group == 0 || code == 0 || Top().failed) return;
    MonFrame& f = Top();
    f.group = group;
    f.code = code;
    MonRunCleanup(f);
    MonReleaseSince();
    // The mark tells MonExcept that this exception is already recorded, and lets MonLeave pass the
    // error on.
    f.failed = -1;
    throw EMon(MonErrorText(group, code));
}

bool MonNoError() { return M().errorGroup == 0 && M().errorCode == 0; }
int32_t MonGetErrorGroup() { return M().errorGroup; }
int32_t MonGetErrorCode() { return M().errorCode; }

void MonClearError() {
    MonitorState& m = M();
    // Keeps an error under report from being wiped by a procedure that the reporting code enters.
    if (m.guard) return;
    m.errorGroup = m.errorCode = 0;
    m.errorText.clear();
}

std::string MonErrorText(int32_t group, int32_t code) {
    if (group == 0 || code == 0) return "No errors.";
    auto pick = [code](std::initializer_list<const char*> texts, const char* other) -> std::string {
        // Codes count from 1, so code 2 of group 4 picks the second text, "Not supported.", while
        // code 9 is past the end and gives the general one.
        if (code >= 1 && size_t(code) <= texts.size()) return *(texts.begin() + (code - 1));
        return other;
    };
    switch (group) {
    case 1:
    case 2:
    // These groups carry their own text, and only that of the latest error is kept. It has to be
    // asked for before MonClearError empties it, which also happens on entering a frame.
    case 3: return M().errorText;
    case 4: return pick({"Out of range.", "Not supported.", "Invalid variable type."}, "General \"GEN\" error.");
    case 5:
        return pick({"Memory allocation fault.", "Memory manager fault.", "Memory reallocation fault.",
                     "Memory could not be deallocated.", "Invalid memory request.", "Fatal memory manager error."},
                    "General memory fault.");
    case 6: {
        const std::string& name = LastFileName();
        // Codes whose text names the file are answered here, using the last file name at the time
        // of asking.
        switch (code) {
        case 1: return "Cannot open file: " + name;
        case 2: return "Cannot create file: " + name;
        case 6: return "Cannot delete file: " + name;
        case 7: return "Cannot append to file: " + name;
        default: break;
        }
        // The list keeps places for codes 1, 2, 6 and 7, answered above, so that code 8 still
        // finds the eighth entry.
        return pick({"", "", "Cannot read from file.", "Cannot write to file.", "Cannot seek in file.", "", "",
                     "Cannot close file.", "File not exist.", "File name change failed.", "Fatal file manager fault."},
                    "General file handling fault.");
    }
    case 7:
        return pick({"Image format not supported.", "Invalid image format.", "Cannot decompress image data.",
                     "Image header invalid.", "Cannot compress image data.", "Cannot initialize image function.",
                     "Cannot initialize image compression data.", "Cannot open image file.", "Image data corrupted.",
                     "Cannot realize palette.", "Cannot create image file."},
                    "General image handling fault.");
    case 8:
        return pick({"Audio conversion error.", "Audio conversion error (ACM).", "Audio conversion error (WAVE).",
                     "Invalid audio format."},
                    "General audio handling fault.");
    case 9:
        return pick({"Cannot read from AVI file.", "Cannot write to AVI file.", "Cannot read audio data from AVI file.",
                     "Cannot write audio data to AVI file.", "Cannot open AVI file.", "Cannot create AVI file.",
                     "Cannot initialize AVI codec.",
                     "AVI audio stream not valid (decompressor not found?), ignoring audio"},
                    "General AVI handling fault.");
    case 10: return "AVI subsystem malfunction: " + Num(code);
    case 11: return "Video For Windows malfunction: " + Num(code);
    case 12:
    case 14:
        return pick({"Invalid movie format.", "Cannot write to movie file.", "Cannot decompress movie image data.",
                     "Cannot compress movie image data.", "Movie format not supported.", "Cannot open movie file.",
                     "End of movie reached.", "Cannot create movie file."},
                    "General \"MVI\" handling fault.");
    case 13:
        return pick({"Cannot open WAV file.", "Cannot create WAV file.", "Cannot read from WAV file.",
                     "Cannot write to WAV file.", "Cannot seek in WAV file."},
                    "general \"WAV\" handling fault.");
    case 15: return pick({"End of HAV movie reached."}, "General \"HAV\" handling fault.");
    case 16: return pick({"UNI protocol fault."}, "General \"UNI\" handling fault.");
    case 17: return pick({"End of FLIC movie reached."}, "General \"FLIC\" handling fault.");
    case 19: return "Fatal error in Audio Compression Manager: " + Num(code);
    case 20: return "Fatal error in Win-MM: " + Num(code);
    default: return "Undefined error: " + Num(group) + ":" + Num(code);
    }
}

std::string MonLastErrorText() { return MonErrorText(M().errorGroup, M().errorCode); }

void MonWarningEx(int32_t group, int32_t code, const char* text, int line) {
    MonitorState& m = M();
    // Unlike an error, a warning raises nothing and leaves the frames alone. A zero group or code
    // clears the warning held.
    if (group != 0 && code != 0) {
        m.warningGroup = group;
        m.warningCode = code;
        // Stored before the trace call, because TraceProblem reads the text of groups 1 to 3 from
        // here.
        m.warningText = text ? text : "";
        TraceWarningLine(group, code, line);
    } else {
        MonClearWarning();
    }
}

void MonWarning(int32_t group, int32_t code, int line) { MonWarningEx(group, code, nullptr, line); }

void MonWarningMsg(int32_t group, const std::string& text, int line) {
    MonWarningEx(group, kMonMaxInt, text.c_str(), line);
}

bool MonNoWarning() { return M().warningGroup == 0 && M().warningCode == 0; }
int32_t MonGetWarningGroup() { return M().warningGroup; }
int32_t MonGetWarningCode() { return M().warningCode; }

void MonClearWarning() {
    MonitorState& m = M();
    m.warningGroup = m.warningCode = 0;
    m.warningText.clear();
}

void MonFinalize() {
    MonitorState& m = M();
    // Logged first, while the depth is still known. Clean-ups left in open frames are discarded
    // without being run.
    if (m.depth > 0) TraceLogText("Monitoring failure: " + Num(m.depth) + " hanging processes.");
    for (auto& f : m.frames) f = MonFrame{};
    m.depth = 0;
    m.nameDepth = 0;
}

void ErrorsRelease() {
    delete gMonitor;
    // Nulled so that a late call through M() makes a new state instead of using freed memory.
    gMonitor = nullptr;
}

// ---------------------------------------------------------------- trace

std::string TraceStateFolder() {
    const std::string folder = DefaultTraceFolder();
    MakeFolders(folder);
    return folder;
}

void TraceSetFile(const std::string& name) { M().traceFile = name; }

const std::string& TraceFileName() {
    MonitorState& m = M();
    // The default is settled on first use, so later changes of the environment do not move the
    // file. Setting an empty name brings the default back.
    if (m.traceFile.empty()) m.traceFile = DefaultTraceFolder() + "/trace.txt";
    return m.traceFile;
}

bool TraceIsOn() { return M().traceOn; }

void TraceStart(const std::string& banner) {
    MonitorState& m = M();
    bool guard = m.guard;
    m.guard = true;
    // Switched off first, so a start that fails leaves no trace running on the earlier file.
    TraceReset();
    const std::string& name = TraceFileName();
    // Folders are made for the default place only; a folder named by the host must exist already.
    if (m.traceFile == DefaultTraceFolder() + "/trace.txt") MakeFolders(DefaultTraceFolder());
    // Deleted and created anew; O_EXCL also refuses a link put in its place.
    bool deleted = ::unlink(name.c_str()) == 0 || errno == ENOENT;
    // A file that was not there counts as deleted. If the old one cannot be removed, nothing is
    // opened and the trace stays off.
    int fd = deleted ? OpenTraceFile(name, O_WRONLY | O_CREAT | O_EXCL) : -1;
    if (fd >= 0) {
        ::close(fd);
        // Has to come before the banner, since TraceWriteLine ignores calls while the trace is
        // off.
        m.traceOn = true;
        m.nameDepth = 0;
        TraceWriteLine(banner);
        std::time_t now = std::time(nullptr);
        std::tm local{};
        char when[32] = "";
        if (::localtime_r(&now, &local)) std::strftime(when, sizeof when, "%Y-%m-%d, %H:%M", &local);
        TraceWriteLine(std::string("Trace started at ") + when);
        WriteSystemLines();
        TraceWriteLine(std::string(40, '-'));
    }
    m.guard = guard;
}

void TraceReset() {
    MonitorState& m = M();
    m.traceOn = false;
    m.nameDepth = 0;
}

bool TraceEnter(const char* name) {
    MonitorState& m = M();
    // A full stack refuses the name, and TraceScope remembers this so that it does not remove
    // someone else's.
    if (!m.traceOn || m.nameDepth >= kTraceMaxNames) return false;
    m.names[size_t(m.nameDepth++)] = name;
    return true;
}

void TraceLeave() {
    MonitorState& m = M();
    // The stack may have been emptied by MonErrorEx since the name was added, so the depth is
    // checked before it is lowered.
    if (m.traceOn && m.nameDepth > 0) m.nameDepth--;
}

// Joins the names from the outermost inwards, such as "A.X:B.Y". With the trace off, text keeps
// what it held.
void TraceCallPath(std::string& text) {
    MonitorState& m = M();
    if (!m.traceOn) return;
    text.clear();
    for (int i = 0; i < m.nameDepth; ++i) {
        if (i) text += ':';
        text += m.names[size_t(i)];
    }
}

void TraceWriteLine(const std::string& text) {
    MonitorState& m = M();
    if (!m.traceOn) return;
    // Stops a nested call from recursing while the file is opened and written.
    m.traceOn = false;
    bool guard = m.guard;
    m.guard = true;
    // The file is opened anew for each line and never created here, so lines are dropped if it has
    // been removed.
    int fd = OpenTraceFile(TraceFileName(), O_WRONLY | O_APPEND);
    if (fd >= 0) {
        std::string line = text + "\n";
        size_t done = 0;
        // A write may take only part of the line, and an interrupted one is tried again. Any other
        // failure gives up the rest of the line without an error.
        while (done < line.size()) {
            ssize_t n = ::write(fd, line.data() + done, line.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += size_t(n);
        }
        ::close(fd);
    }
    m.traceOn = true;
    m.guard = guard;
}

void TraceLogText(const std::string& text) {
    if (!M().traceOn) return;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        size_t next = end == std::string::npos ? text.size() : end + 1;
        if (end == std::string::npos) end = text.size();
        // Both line endings are accepted: "a\r\nb" becomes "#a" and "#b". A line break at the very
        // end adds no empty line.
        if (end > start && text[end - 1] == '\r') --end;
        std::string line(1, '#');
        line.append(text, start, end - start);
        TraceWriteLine(line);
        start = next;
    }
}

void TraceMemoryInfo() {
    if (!M().traceOn) return;
    int64_t total, available, swapTotal, swapFree;
    MemInfoKB(total, available, swapTotal, swapFree);
    auto kb = [](int64_t v) { return IntToStrEx64(uint64_t(v), 100); };
    TraceLogText(std::string("Physical memory:") + kLineEnd + "  total: " + kb(total) + "k, free: " + kb(available) +
                 "k" + kLineEnd + "Swap memory:" + kLineEnd + "  total: " + kb(swapTotal) + "k, free: " + kb(swapFree) +
                 "k");
}

void TraceDriveInfo(const std::string& root) {
    if (!M().traceOn) return;
    int64_t total = 0, free = 0;
    GetDiskSpaceKB(root, total, free);
    TraceLogText("Drive " + root + kLineEnd + "  total: " + IntToStrEx64(uint64_t(total), 100) +
                 "k, free: " + IntToStrEx64(uint64_t(free), 100) + "k");
}

void TraceProblem(char mark, int32_t group, int32_t code, int line) {
    MonitorState& m = M();
    if (!m.traceOn) return;
    // MonErrorText would answer groups 1 to 3 with the latest error's text, so a warning of these
    // groups takes its own.
    std::string text = mark == '?' && group >= 1 && group <= 3 ? m.warningText : MonErrorText(group, code);
    // An error 4:2 is written as !4:2;"Not supported." and followed by a line with @, the path of
    // names and the source line number.
    TraceWriteLine(std::string(1, mark) + Num(group) + ":" + Num(code) + ";\"" + text + "\"");
    std::string path;
    TraceCallPath(path);
    TraceWriteLine("@" + path + ";" + Num(line));
    TraceMemoryInfo();
    TraceDriveInfo("/");
}

void TraceErrorLine(int32_t group, int32_t code, int line) { TraceProblem('!', group, code, line); }
void TraceWarningLine(int32_t group, int32_t code, int line) { TraceProblem('?', group, code, line); }

}  // namespace pelta
