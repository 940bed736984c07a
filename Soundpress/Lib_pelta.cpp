/*
 * Converts sound files to CD-format WAV and measures them through the media library's C interface.
 * ConvertToCdWave first loads the source into a list to learn its length and rate, then checks the
 * space, and only then runs a job. The job's callback takes the source path from gSource, so a
 * second conversion must not start while one is running. That matters because the scan and
 * progress callbacks handle window messages in the middle of the work.
 */
#include "Lib_pelta.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <filesystem>

#include "AppSeams.h"
#include "pelta.h"

namespace {

constexpr int32_t kListSoundFiles = 16;
constexpr int32_t kWavFormat = 12;
constexpr int32_t kWavKbps = 150;
constexpr int32_t kSeqNumbered = 2;
constexpr int32_t kStopAndDelete = 1;
constexpr int kCdRate = 44100;
constexpr int kCdFrameBytes = 2352;
constexpr int kFramesPerSecond = 75;

// The source of the running conversion (one at a time, user-interface thread).
std::string gSource;
int64_t gFreeSpaceForTests = -1;

void OnPeltaScan(PeltaScanRec*) { ProcessMessages(); }

// Called during PeltaConvert for each block of input: block 0 names the file, and the next request
// is told that there is no more.
void OnPeltaAudioSource(PeltaJob* mData, int32_t block) {
    // The whole file is the conversion's one audio block.
    if (block == 0) PeltaSrcSetFile(mData, gSource.c_str());
    else PeltaSrcFinished(mData);
}

void OnPeltaProgress(PeltaJob*, int32_t, int32_t, int32_t) { ProcessMessages(); }

void OnPeltaError(PeltaJob*, const char*, int32_t* action) {
    // A source that fails to load stops the conversion and deletes its output.
    if (action) *action = kStopAndDelete;
}

// Gives an empty text when the library has recorded no error, which is how callers tell the two
// cases apart.
std::string LastErrorText() {
    PeltaErrorRec rec{};
    PeltaGetLastError(&rec);
    if (rec.code == PELTA_ERR_OK) return {};
    char text[PELTA_ERROR_BUFFER] = {};
    PeltaMakeErrorStrEx(&rec, text, int32_t(sizeof text));
    return text;
}

// Returns -1 when the file system cannot be asked. The blocks counted are those open to ordinary
// users, in units of the fragment size.
int64_t FreeBytesOf(const std::string& path) {
    if (gFreeSpaceForTests >= 0) return gFreeSpaceForTests;
    // The file system that holds the path: its folder, as the file may not exist yet.
    std::string folder = std::filesystem::path(path).parent_path().string();
    if (folder.empty()) folder = ".";
    struct statvfs fs {};
    if (::statvfs(folder.c_str(), &fs) != 0) return -1;
    return int64_t(fs.f_bavail) * int64_t(fs.f_frsize);
}

}  // namespace

bool LoadPeltaLibrary() { return true; }

// The size follows the playing time, not the source's own bytes: 22050 samples at 22050 Hz last
// one second and need 75 x 2352 = 176400 bytes. Multiplying in 64 bits before dividing keeps the
// fraction and cannot overflow for a 32-bit count.
uint64_t CdAudioBytes(uint32_t sampleFrames, int sampleRate) {
    if (sampleRate <= 0) return 0;
    return uint64_t(sampleFrames) * kCdFrameBytes * kFramesPerSecond / uint64_t(sampleRate);
}

bool CheckConversionSpace(const std::string& outputPath, uint32_t sampleFrames, int sampleRate) {
    const int64_t free = FreeBytesOf(outputPath);
    // The negative test must come first, as -1 cast to unsigned would look like endless room. A
    // failed space check also leaves an existing output untouched.
    if (free < 0 || uint64_t(free) < CdAudioBytes(sampleFrames, sampleRate)) return false;
    // Opening creates the file for its owner only or empties an existing one, and fails if the
    // last part of the path is a symbolic link.
    const int fd = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

void SetFreeSpaceForTests(int64_t bytes) { gFreeSpaceForTests = bytes; }

bool ConvertToCdWave(const std::string& source, const std::string& output, std::string* error) {
    if (error) error->clear();
    gSource = source;
    PeltaList* list = PeltaListAlloc();
    if (!list) {
        if (error) *error = LastErrorText();
        return false;
    }
    PeltaListAdd(list, source.c_str(), kListSoundFiles, OnPeltaScan, nullptr);
    bool ok = false;
    const int32_t samples = PeltaListGetSampleCount(list);
    // No samples means that the library could not read the source as sound.
    if (samples <= 0) {
        if (error) *error = LastErrorText();
    } else {
        int32_t rate = 0, channels = 0, bits = 0;
        PeltaListGetAudioFormat(list, &rate, &channels, &bits);
        // When this check fails, the error text stays empty, because the library has nothing to
        // report.
        if (CheckConversionSpace(output, uint32_t(samples), rate)) {
            if (PeltaJob* job = PeltaAlloc()) {
                // Source, callbacks, output and format must all be set before PeltaConvert, which
                // does the whole job before it returns; 0 is success.
                PeltaAssignAudioSource(job, OnPeltaAudioSource);
                PeltaAssignProgress(job, OnPeltaProgress);
                PeltaAssignError(job, OnPeltaError);
                PeltaSetOutputFile(job, nullptr, output.c_str());
                PeltaSetAudioFormat(job, kCdRate, 2, 16);
                PeltaSetBitRate(job, kWavFormat, kWavKbps);
                ok = PeltaConvert(job) == 0;
                if (!ok && error) *error = LastErrorText();
                PeltaFree(job);
            } else if (error) {
                *error = LastErrorText();
            }
        }
    }
    PeltaListFree(list);
    gSource.clear();
    return ok;
}

// Returns false without touching the outputs when the file cannot be opened or its figures are out
// of range.
bool GetSoundFileInfo(const std::string& path, int* channels, int* sampleRate, int* bytesPerSecond,
                      int* bytesPerSample, int* bitsPerSample, int* minutes, int* seconds, int* frames) {
    PeltaSnd* sound = PeltaSndAlloc();
    PeltaFileInfoRec info{};
    bool ok = false;
    if (PeltaFile* file = PeltaFileOpen(path.c_str(), kSeqNumbered, &info, nullptr, nullptr)) {
        // Whole samples a second and bytes a second as ints: a format beyond
        // them is no sound the program can take.
        const double rate = std::isfinite(info.samplesPerSecond) ? std::trunc(info.samplesPerSecond) : 0;
        // A rate outside the int range gives -1, which the test below refuses. At 44100 Hz with
        // 4-byte blocks the result is 176400.
        const int64_t perSecond = rate >= 0 && rate <= INT32_MAX ? int64_t(rate) * info.blockAlign : -1;
        // These limits protect the arithmetic below: channels above zero for the division, and a
        // finite length under 1e7 seconds so that the conversions to int stay in range.
        if (info.sampleFrames > 0 && info.channels > 0 && std::isfinite(info.audioSeconds) &&
            info.audioSeconds >= 0 && info.audioSeconds < 1e7 && perSecond >= 0 && perSecond <= INT32_MAX) {
            // A length of 125.5 seconds splits into 2 minutes, 5 seconds and 37 frames, since 0.5
            // x 75 = 37.5 is cut, not rounded.
            const double total = info.audioSeconds;
            const double whole = std::trunc(total);
            if (channels) *channels = info.channels;
            if (sampleRate) *sampleRate = int(rate);
            if (bytesPerSample) *bytesPerSample = info.blockAlign / info.channels;
            if (bitsPerSample) *bitsPerSample = info.bitsPerSample;
            if (bytesPerSecond) *bytesPerSecond = int(perSecond);
            if (minutes) *minutes = int(std::trunc(total / 60));
            if (seconds) *seconds = int(whole) % 60;
            if (frames) *frames = int(std::trunc((total - whole) * kFramesPerSecond));
            ok = true;
        }
        PeltaFileClose(file);
    }
    if (sound) PeltaSndFree(sound);
    return ok;
}
