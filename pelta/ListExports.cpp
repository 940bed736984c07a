// Unit ListExports.
#include "ListExports.h"

#include "Common.h"
#include "ConForm.h"
#include "Errors.h"
#include "MiscProcs.h"
#include "PeltaMain.h"
#include "UniIO.h"

#include <fnmatch.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace pelta {

namespace {

constexpr int32_t kListAnyFile = PELTA_LIST_ANY_FILE;
constexpr int32_t kListByName = PELTA_LIST_BY_NAME;

// Strips bytes up to and including the space from both ends, so tabs and line breaks go too; text
// made only of such bytes comes back empty. The cast to unsigned matters where char is signed:
// without it the bytes of a UTF-8 name from 0x80 up would compare as negative and be cut off as
// blanks.
std::string Trimmed(const std::string& text) {
    size_t first = 0, last = text.size();
    while (first < last && static_cast<unsigned char>(text[first]) <= ' ') ++first;
    while (last > first && static_cast<unsigned char>(text[last - 1]) <= ' ') --last;
    return text.substr(first, last - first);
}

// The host's patterns know only "*" and "?": every other character, "[" and
// "\" among them, stands for itself.
std::string FnmatchPattern(const std::string& pattern) {
    std::string out;
    for (char c : pattern) {
        // fnmatch reads a backslash as an escape for the character after it, so "a[1]*.bmp"
        // becomes "a\[1\]*.bmp" and matches the brackets literally.
        if (c == '[' || c == ']' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// Case-insensitive order; names that differ only in case keep one order on
// every run.
bool NameLess(const std::string& a, const std::string& b) {
    const int folded = strcasecmp(a.c_str(), b.c_str());
    // The case-sensitive tie-break returns equality only for identical strings, which also puts
    // duplicates next to each other for std::unique.
    return folded != 0 ? folded < 0 : a < b;
}

// Adds in 64 bits and clamps to the int32_t range, so a huge set of files pins the total at its
// limit instead of wrapping: 2147483000 + 1000 gives 2147483647.
int32_t SaturatedAdd(int32_t total, int64_t more) {
    return int32_t(std::clamp<int64_t>(int64_t(total) + more, INT32_MIN, INT32_MAX));
}

// Records a contained failure of one step as an export does, so that the step
// handled last shows in the last-error record.
template <class Body>
void ContainedStep(Body&& body) {
    // Both records are reset first, so what is found after the body belongs to this step alone.
    SetLastErrorRec(0);
    MonClearError();
    try {
        body();
    } catch (...) {
        // An exception that left no monitor error would otherwise go unnoticed; it gets the
        // general code here.
        if (MonNoError()) PeltaLastError.code = PELTA_ERR_UNEXPECTED;
    }
    const int32_t code = PeltaLastError.code;
    SetLastErrorRec(code);
    // A monitor error still pending decides the final code, whether the body threw or returned
    // normally.
    if (!MonNoError()) PeltaLastError.code = PELTA_ERR_LIBRARY;
}

// Whether one regular file passes the filter; a probed file's media goes into
// the totals of the list once it is taken.
bool JudgeAndCount(FileList& list, const std::string& full, int32_t fileType, PeltaScanFunc scanCallback,
                   void* scanData) {
    // Compared as a whole value, not as a bit. The file is taken without being opened, so it adds
    // nothing to the totals.
    if (fileType == kListAnyFile) return true;
    // Judged from the format table without a probe, so the totals stay as they are here too. With
    // further bits set beside kListByName, the format must also have at least one of those
    // capabilities.
    if (fileType & kListByName) {
        FmtRow row;
        FmtTableRow(full, row, kFmtRead);
        return row.id != K_AUTO && (fileType == kListByName || (fileType & row.caps));
    }
    UniInfoRec probe;
    const bool found = HostFileProbe(full, 0, scanCallback, scanData, probe);
    // The probe keeps its failures to itself: a file it cannot read is not taken.
    MonClearError();
    // A failed probe and a format that cannot be read both end as K_AUTO, so one test rejects the
    // two cases.
    const int32_t caps = found ? FmtCaps(probe.formatID, kFmtRead) : K_AUTO;
    if (caps == K_AUTO) return false;
    // A stream counts only if it can be decoded and has usable dimensions; the audio test below
    // does the same with the sample rate.
    const bool video = probe.hasVideo && probe.videoReadable && probe.width != 0 && probe.height != 0;
    const bool audio = probe.hasAudio && probe.audioReadable && probe.sampleRate != 0.0;
    // A fileType of 0 takes every readable format; otherwise one shared bit is enough at this
    // point.
    if (fileType != 0 && !(fileType & caps)) return false;
    // The capabilities describe the format, not this file, so a container that may hold pictures
    // is still refused when this one has none. Asking for pictures and sound together requires
    // both streams.
    if ((fileType & (kCapSingle | kCapPictures)) && !video) return false;
    if ((fileType & (kCapSound | kCapAudio)) && !audio) return false;
    // From here on the file is accepted. Both streams are counted whatever the filter asked for,
    // so a file taken for its sound also adds its frames.
    if (video) {
        list.frames = SaturatedAdd(list.frames, probe.frames);
        // Areas are compared in 64 bits and both sides are taken from one file, so resX is not
        // necessarily the widest width: after 400x300 (120000), a 1000x100 picture (100000)
        // changes nothing.
        if (int64_t(list.resX) * list.resY < int64_t(probe.width) * probe.height) {
            list.resX = probe.width;
            list.resY = probe.height;
        }
        // Limits the result rather than the file: a 32-bit picture raises the depth to 24, and a
        // 4-bit one leaves the initial 8.
        if (list.bpp < probe.bitsPerPixel) list.bpp = std::clamp(probe.bitsPerPixel, 8, 24);
        if (probe.fps > list.fps) list.fps = probe.fps;
    }
    if (audio) {
        list.samples = SaturatedAdd(list.samples, probe.sampleFrames);
        const double rate = std::round(probe.sampleRate);
        // Clamping before the conversion keeps the double within int32_t; 96000 Hz is recorded as
        // 44100.
        if (rate > list.audFreq) list.audFreq = int32_t(std::clamp(rate, 8000.0, 44100.0));
        if (list.audChan < probe.channels) list.audChan = std::clamp(probe.channels, 1, 2);
        if (list.audBits < probe.bitsPerSample) list.audBits = std::clamp(probe.bitsPerSample, 8, 16);
    }
    return true;
}

// One piece of the list of names: a name or a pattern in one folder. Only
// regular files are taken (directories, devices and FIFOs never are).
void _PeltaFilesAddBlock(FileList& list, const std::string& piece, int32_t fileType, PeltaScanFunc scanCallback,
                         void* scanData) {
    ExportLogLine("  _PeltaFilesAddBlock");
    const size_t slash = piece.rfind('/');
    // The slash stays with the folder, so "/a.wav" searches "/" and not an empty path. A piece
    // without a slash searches the current directory.
    const std::string folder = slash == std::string::npos ? std::string(".") : piece.substr(0, slash + 1);
    const std::string pattern = FnmatchPattern(slash == std::string::npos ? piece : piece.substr(slash + 1));
    // Purely textual: "." and ".." are folded without consulting the disk, and the names stored
    // later stay valid if the current directory changes.
    const std::string prefix = AddBS(std::filesystem::absolute(folder).lexically_normal().string());
    std::error_code ec;
    std::filesystem::directory_iterator entries(prefix, ec);
    // A folder that cannot be opened contributes no names and raises no error.
    if (ec) return;
    // Matches are gathered apart from the list, so sorting them cannot disturb the order of names
    // added by earlier pieces.
    std::vector<std::string> taken;
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        // Plain names pass through the same case-insensitive match, so "a.wav" may take both
        // "A.WAV" and "a.wav". Without FNM_PERIOD, "*" also matches names that begin with a dot.
        if (fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) != 0) continue;
        const std::string full = prefix + name;
        struct stat st;
        // stat follows symbolic links, so a link to a regular file is taken under the link's own
        // name.
        if (::stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // A failure while one entry is judged skips that entry only.
        try {
            if (!JudgeAndCount(list, full, fileType, scanCallback, scanData)) continue;
        } catch (...) {
            // Otherwise ContainedStep would find this entry's error afterwards and report the
            // whole piece as failed.
            MonClearError();
            continue;
        }
        ExportLogLine("  " + full);
        taken.push_back(full);
    }
    std::sort(taken.begin(), taken.end(), NameLess);
    // Works within this piece; a file matched by two pieces is listed twice.
    taken.erase(std::unique(taken.begin(), taken.end()), taken.end());
    list.names.insert(list.names.end(), taken.begin(), taken.end());
}

void _PeltaFilesCollect(FileList& list, const std::string& names, int32_t fileType, PeltaScanFunc scanCallback,
                        void* scanData) {
    ExportLogLine("  _PeltaFilesCollect");
    const std::string all = Trimmed(names);
    int position = 1;
    std::string piece;
    while (GetNextBlock(all, ";", piece, position)) {
        piece = Trimmed(piece);
        // Skipped before ContainedStep, so a trailing ";" does not reset the error left by the
        // piece before it.
        if (piece.empty()) continue;
        // Each piece is a step of its own: a failure in one does not keep the later ones from
        // being searched.
        ContainedStep([&] { _PeltaFilesAddBlock(list, piece, fileType, scanCallback, scanData); });
    }
    // Applies when no rate has been found yet. Afterwards only a faster file changes it, because
    // JudgeAndCount replaces the rate only with a larger one.
    if (std::fabs(list.fps) < 0.0001) list.fps = 30.0;
    ExportLogLine("    listString=" + all);
    ExportLogLine("    frames=" + LogInt(list.frames));
    ExportLogLine("    resX=" + LogInt(list.resX));
    ExportLogLine("    resY=" + LogInt(list.resY));
    ExportLogLine("    bpp=" + LogInt(list.bpp));
    ExportLogLine("    fps=" + LogFloat(list.fps));
    ExportLogLine("    samples=" + LogInt(list.samples));
    ExportLogLine("    audFreq=" + LogInt(list.audFreq));
    ExportLogLine("    audChan=" + LogInt(list.audChan));
    ExportLogLine("    audBits=" + LogInt(list.audBits));
}

std::string LogCount(int32_t value) {
    return LogInt(value);
}
std::string LogRate(double value) {
    return LogFloat(value);
}

// A getter of one total.
int32_t ListTotal(const char* name, FileList* list, int32_t FileList::*field) {
    return PeltaExport<int32_t>(
        name, 0, {{"mList", LogFunc(list)}}, [&] { return HandleOf(list, "mList").*field; }, LogCount);
}

// A getter of three values into the host's variables (left unwritten on failure).
void ListTriple(const char* name, FileList* list, const char* const labels[3], int32_t FileList::*const fields[3],
                int32_t* out[3]) {
    PlainExport(name, {{"mList", LogFunc(list)}}, [&] {
        const FileList& l = HandleOf(list, "mList");
        for (int i = 0; i < 3; ++i) {
            // A null pointer means the host does not want that value; it is still logged.
            if (out[i]) *out[i] = l.*fields[i];
            ExportLogLine(std::string("  ") + labels[i] + "=" + LogInt(l.*fields[i]));
        }
    });
}

}  // namespace

double PeltaListGetFrameRate(FileList* mList) {
    return PeltaExport<double>(
        "PeltaMain.PeltaListGetFrameRate", 0.0, {{"mList", LogFunc(mList)}},
        [&] { return HandleOf(mList, "mList").fps; }, LogRate);
}

}  // namespace pelta

using namespace pelta;

extern "C" {

// The host owns the list and gives it back through PeltaListFree.
PeltaList* PeltaListAlloc(void) {
    return PeltaExport<FileList*>(
        "PeltaMain.PeltaListAlloc", nullptr, {}, [] { return new FileList; },
        +[](FileList* list) { return LogFunc(list); });
}

void PeltaListFree(PeltaList* mList) {
    // Does not go through HandleOf; deleting a null list does nothing.
    PlainExport("PeltaMain.PeltaListFree", {{"mList", LogFunc(mList)}}, [&] { delete mList; });
}

int32_t PeltaListAdd(PeltaList* mList, const char* fileSpec, int32_t fileType, PeltaScanFunc scanCallback,
                     void* scanData) {
    return PeltaExport<int32_t>(
        "PeltaMain.PeltaListAdd", 0,
        {{"mList", LogFunc(mList)}, {"fileSpec", LogName(fileSpec)}, {"fileType", LogInt(fileType)}},
        [&] {
            FileList& list = HandleOf(mList, "mList");
            // The result is the growth of the list, so it counts the names added by this call and
            // not the whole list. A null fileSpec gives 0.
            const size_t before = list.names.size();
            if (fileSpec) _PeltaFilesCollect(list, fileSpec, fileType, scanCallback, scanData);
            return int32_t(list.names.size() - before);
        },
        LogCount);
}

int32_t PeltaListGetNameEx(PeltaList* mList, int32_t fileIndex, char* filename, int32_t size) {
    return PeltaExport<int32_t>("PeltaMain.PeltaListGetName", 0,
                                {{"mList", LogFunc(mList)}, {"fileIndex", LogInt(fileIndex)}}, [&] {
                                    const FileList& list = HandleOf(mList, "mList");
                                    if (!filename || size < 1) throw std::invalid_argument("no buffer for the name");
                                    const bool found = fileIndex >= 0 && size_t(fileIndex) < list.names.size();
                                    // An index out of range is not an error: the buffer receives
                                    // an empty string and the result is 0, against -1 for a name
                                    // found.
                                    const std::string name = found ? list.names[size_t(fileIndex)] : std::string();
                                    // One byte is kept for the terminator and a longer name is
                                    // cut: with size 5, "/tmp/a.wav" arrives as "/tmp".
                                    const size_t n = std::min(name.size(), size_t(size) - 1);
                                    std::memcpy(filename, name.data(), n);
                                    filename[n] = 0;
                                    ExportLogLine("  filename=" + std::string(filename));
                                    return found ? int32_t(-1) : int32_t(0);
                                });
}

int32_t PeltaListGetName(PeltaList* mList, int32_t fileIndex, char* filename) {
    // The size is assumed, so the host's buffer must hold PELTA_NAME_BUFFER bytes.
    return PeltaListGetNameEx(mList, fileIndex, filename, PELTA_NAME_BUFFER);
}

int32_t PeltaListGetFileCount(PeltaList* mList) {
    return PeltaExport<int32_t>(
        "PeltaMain.PeltaListGetFileCount", 0, {{"mList", LogFunc(mList)}},
        [&] { return int32_t(std::min<size_t>(HandleOf(mList, "mList").names.size(), INT32_MAX)); }, LogCount);
}

int32_t PeltaListGetFrameCount(PeltaList* mList) {
    return ListTotal("PeltaMain.PeltaListGetFrameCount", mList, &FileList::frames);
}

void PeltaListGetMaxRes(PeltaList* mList, int32_t* resX, int32_t* resY, int32_t* bpp) {
    static const char* const labels[3] = {"resX", "resY", "bpp"};
    // ListTriple pairs labels, fields and out by index, so the three arrays must keep the same
    // order.
    static int32_t FileList::*const fields[3] = {&FileList::resX, &FileList::resY, &FileList::bpp};
    int32_t* out[3] = {resX, resY, bpp};
    ListTriple("PeltaMain.PeltaListGetMaxRes", mList, labels, fields, out);
}

int32_t PeltaListGetSampleCount(PeltaList* mList) {
    return ListTotal("PeltaMain.PeltaListGetSampleCount", mList, &FileList::samples);
}

void PeltaListGetAudioFormat(PeltaList* mList, int32_t* sampleRate, int32_t* channels, int32_t* bits) {
    static const char* const labels[3] = {"sampleRate", "channels", "bits"};
    static int32_t FileList::*const fields[3] = {&FileList::audFreq, &FileList::audChan, &FileList::audBits};
    int32_t* out[3] = {sampleRate, channels, bits};
    ListTriple("PeltaMain.PeltaListGetAudioFormat", mList, labels, fields, out);
}

}  // extern "C"
