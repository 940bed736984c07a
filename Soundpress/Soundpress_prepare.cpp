/*
 * Turns the listed sound files into CD audio ready for recording and lays them out on the disc.
 * PrepareAllTracks walks the paths, uses WAV files already in CD format directly and has
 * PrepareTrackFile convert the rest into temporary files. Results go into the shared TrackFiles
 * table and TrackListLayout. The temporary files must survive until the tracks are read, so
 * DeleteTemporaryFiles is called separately.
 */
#include "Soundpress_prepare.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>

#include "AppSeams.h"
#include "Lib_global.h"
#include "Lib_pelta.h"
#include "Lib_writetable.h"
#include "Mp3Probe.h"
#include "Stringtable.h"

// Parallel arrays with one index per row; temporaryName is filled only where a temporary file is
// in use.
TrackFileTable TrackFiles;
DiscLayoutRecord TrackListLayout{};

namespace {

constexpr int kMsgQuestion = 4;
constexpr int kUniqueTries = 100;

bool IsCdFormat(const PcmFormat& f) { return f.sampleRate == 44100 && f.bitsPerSample == 16 && f.channels == 2; }

}  // namespace

std::string MakeTemporaryWave(const std::string& folder) {
    // Keeps names apart within one process and second; the process id separates running programs.
    // The folder is joined as it is, so it must end in a separator.
    static std::atomic<unsigned> counter{0};
    const std::string stamp = std::to_string(static_cast<long long>(std::time(nullptr)));
    for (int i = 0; i < kUniqueTries; ++i) {
        const std::string name =
            folder + stamp + "sp" + std::to_string(::getpid()) + "_" + std::to_string(counter.fetch_add(1)) + ".wav";
        // Exclusive creation reserves the name at once. The empty file is closed and later
        // overwritten by the conversion.
        const int fd = CreateFileExclusive(name);
        if (fd >= 0) {
            ::close(fd);
            return name;
        }
        // Only a taken name is worth another try; other errors, such as a missing folder, would
        // recur.
        if (errno != EEXIST) return {};
    }
    return {};
}

bool PrepareTrackFile(PrepareView& view, const std::string& source, const std::string& temporaryName,
                      uint8_t& converted, PcmFormat& format, uint32_t& dataOffset, uint32_t& dataLength,
                      std::string& error) {
    view.SetPhaseText(GetMessageText(kMsgPrepareTrackData));
    view.SetPrepareFileText(source);
    converted = 0;
    PcmFormat parsed;
    uint32_t offset = 0, length = 0;
    // Stays true for files that aren't WAV but that the MP3 decoder or media library recognises. A
    // WAV at 48000 Hz is converted too.
    bool convert = true;
    if (ParseWaveHeader(source, parsed, offset, length)) {
        convert = !IsCdFormat(parsed);
    } else if (!GetMp3Info(source, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) &&
               !GetSoundFileInfo(source, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)) {
        error = source + GetMessageText(kMsgInvalidSoundFile);
        return false;
    }
    if (!convert) {
        // A track must hold one whole frame; a shorter one would never end
        // its session-at-once read.
        if (BytesToFrames(parsed, length) < 1) {
            error = source + GetMessageText(kMsgInvalidSoundFile);
            return false;
        }
        format = parsed;
        dataOffset = offset;
        dataLength = length;
        return true;
    }
    std::string libraryError;
    // The converted file is parsed again, so the offset and length describe the file that will
    // really be read.
    if (!temporaryName.empty() && ConvertToCdWave(source, temporaryName, &libraryError) &&
        ParseWaveHeader(temporaryName, parsed, offset, length) && IsCdFormat(parsed) &&
        BytesToFrames(parsed, length) >= 1) {
        converted = 1;
        format = parsed;
        dataOffset = offset;
        dataLength = length;
        return true;
    }
    if (!temporaryName.empty()) ::unlink(temporaryName.c_str());
    error = (temporaryName.empty() ? source : temporaryName) + GetMessageText(kMsgUseTempFileError);
    if (!libraryError.empty()) error += "\n\n" + libraryError;
    return false;
}

void PrepareAllTracks(PrepareView& view, const std::vector<std::string>& paths, const std::string& tempFolder) {
    TrackFileTable& t = TrackFiles;
    InitLayoutRecord(TrackListLayout);
    t.converted.fill(0);
    for (std::string& name : t.temporaryName) name.clear();
    t.count = 0;
    int total = 0;
    // Paths beyond the table's room are ignored.
    const int rows = std::min<int>(int(paths.size()), kTrackFileRoom);
    // r advances only on success, so Retry repeats the same row with a new temporary file. Cancel
    // clears the flag and ends the loop.
    for (int r = 0; r < rows && JobRunFlag.load() == 1;) {
        t.sourcePath[size_t(r)] = paths[size_t(r)];
        t.count = std::max(t.count, r + 1);
        std::string error;
        bool ok = false;
        // Only a file that is not CD audio needs a temporary file.
        PcmFormat parsed;
        uint32_t offset = 0, length = 0;
        const bool plain = ParseWaveHeader(paths[size_t(r)], parsed, offset, length) && IsCdFormat(parsed);
        std::string temporary;
        if (!plain) {
            temporary = MakeTemporaryWave(tempFolder);
            t.temporaryName[size_t(r)] = temporary;
        }
        if (!plain && temporary.empty()) {
            error = tempFolder + GetMessageText(kMsgUseTempFileError);
        } else {
            uint8_t converted = 0;
            ok = PrepareTrackFile(view, paths[size_t(r)], temporary, converted, t.format[size_t(r)],
                                  t.dataOffset[size_t(r)], t.dataLength[size_t(r)], error);
            t.converted[size_t(r)] = converted;
            // After a failure, or when no conversion took place, the temporary file is of no use
            // and is removed at once.
            if (!ok || !converted) {
                if (!temporary.empty()) ::unlink(temporary.c_str());
                t.temporaryName[size_t(r)].clear();
            }
        }
        if (ok) {
            // On the disc a track lasts at least four seconds: recorded at
            // once its file is followed by silence, track at once the recorder
            // pads it.
            const int frames = std::max(BytesToFrames(t.format[size_t(r)], t.dataLength[size_t(r)]), kShortestTrack);
            const int n = TrackListLayout.trackCount;
            TrackListLayout.trackMode[n] = 0;
            // With four seconds as 300 frames, files of 200 and 1000 frames give starts 0 and 300,
            // last frames 299 and 1299, and a total of 1300.
            TrackListLayout.trackStart[n] = total;
            TrackListLayout.trackLastReadable[n] = total + frames - 1;
            TrackListLayout.trackCount = n + 1;
            total += frames;
            ++r;
        } else if (MessageBoxToFront(error, GetMessageText(kMsgQuestion), MB_RETRYCANCEL | MB_ICONQUESTION) !=
                   IDRETRY) {
            JobRunFlag.store(0);
        }
        ProcessMessages();
    }
    // The entry after the last track marks the end of the layout; after a cancel it closes the
    // tracks prepared so far.
    TrackListLayout.trackStart[TrackListLayout.trackCount] = total;
}

void DeleteTemporaryFiles() {
    TrackFileTable& t = TrackFiles;
    // Covers the whole table rather than count, and clears each name, so a second call deletes
    // nothing.
    for (int r = 0; r < kTrackFileRoom; ++r) {
        if (!t.temporaryName[size_t(r)].empty()) ::unlink(t.temporaryName[size_t(r)].c_str());
        t.converted[size_t(r)] = 0;
        t.temporaryName[size_t(r)].clear();
    }
}
