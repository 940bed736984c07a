#include "Lib_cpmimage.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "AppSeams.h"
#include "Lib_global.h"
#include "Stringtable.h"

namespace {

// The first-track array of sessions 71 and above holds the TOC mark and the
// session disc types when the mark is set.
constexpr int kSessionsBesideTocMark = 70;

bool ReadAllAt(int handle, uint8_t* data, size_t bytes, off_t offset) {
    while (bytes > 0) {
        const ssize_t got = ::pread(handle, data, bytes, offset);
        if (got <= 0) return false;
        data += got;
        bytes -= size_t(got);
        offset += got;
    }
    return true;
}


bool NameMatches(const DiscLayoutRecord& record, const char* imageName) {
    for (int i = 0; i < 9; ++i) {
        const unsigned char want = static_cast<unsigned char>(imageName[i]);
        const unsigned char have = static_cast<unsigned char>(record.imageName[i]);
        if (std::toupper(want) != std::toupper(have)) return false;
    }
    return true;
}

}  // namespace

int ImageSectorBytes(int trackMode) {
    switch (trackMode) {
    case 0: return 2352;
    case 1: return 2048;
    case 2: return 2336;
    default: return 0;
    }
}

int64_t ImageDataBytes(const DiscLayoutRecord& record) {
    int64_t bytes = 0;
    const int tracks = LayoutTrackCount(record);
    for (int i = 0; i < tracks; ++i)
        bytes += (int64_t(record.trackLastReadable[i]) - record.trackStart[i] + 1) * ImageSectorBytes(record.trackMode[i]);
    return bytes;
}

ImageHeaderCheck CheckImageHeader(const DiscLayoutRecord& record, int64_t fileSize, const char* imageName) {
    if (!NameMatches(record, imageName)) return IMAGE_HEADER_NAME;
    if (const ImageHeaderCheck layout = CheckLayoutFields(record); layout != IMAGE_HEADER_OK) return layout;
    if (fileSize >= 0 && fileSize < kDiscLayoutRecordBytes + ImageDataBytes(record)) return IMAGE_HEADER_SHORT_FILE;
    return IMAGE_HEADER_OK;
}

ImageHeaderCheck CheckLayoutFields(const DiscLayoutRecord& record) {
    const int sessions = record.sessionCount;
    if (sessions < 1 || sessions > kLayoutMaxSessions) return IMAGE_HEADER_SESSIONS;
    if (sessions > kSessionsBesideTocMark && LayoutTocMark(record) == kLayoutTocMark) return IMAGE_HEADER_SESSIONS;
    const int tracks = record.trackCount;
    if (tracks < 1 || tracks > kLayoutMaxTracks) return IMAGE_HEADER_TRACKS;

    // Sessions hold tracks 1 .. n, each session at least one, in order.
    int expectedFirst = 1;
    for (int s = 0; s < sessions; ++s) {
        const int first = record.sessionFirstTrack[s], last = record.sessionLastTrack[s];
        if (first != expectedFirst || last < first || last > tracks) return IMAGE_HEADER_TRACKS;
        expectedFirst = last + 1;
    }
    if (expectedFirst != tracks + 1) return IMAGE_HEADER_TRACKS;

    for (int t = 0; t < tracks; ++t)
        if (ImageSectorBytes(record.trackMode[t]) == 0) return IMAGE_HEADER_MODE;

    const int32_t discLeadOut = record.trackStart[tracks];
    if (discLeadOut <= 0 || discLeadOut >= kImageAddressLimit) return IMAGE_HEADER_ADDRESS;
    for (int s = 0; s < sessions; ++s) {
        const int32_t leadOut = record.sessionLeadOut[s];
        if (leadOut <= 0 || leadOut >= kImageAddressLimit) return IMAGE_HEADER_ADDRESS;
        for (int t = record.sessionFirstTrack[s]; t <= record.sessionLastTrack[s]; ++t) {
            const int32_t start = record.trackStart[t - 1], last = record.trackLastReadable[t - 1];
            if (start < 0 || start > last || last >= leadOut || last >= discLeadOut) return IMAGE_HEADER_ADDRESS;
        }
    }
    return IMAGE_HEADER_OK;
}

ImageHeaderCheck ReadImageHeader(int handle, DiscLayoutRecord& record, const char* imageName) {
    std::memset(&record, 0, sizeof record);
    const int64_t size = FileSizeOf(handle);
    if (size < kDiscLayoutRecordBytes) return IMAGE_HEADER_SHORT_FILE;
    if (!ReadAllAt(handle, reinterpret_cast<uint8_t*>(&record), sizeof record, 0)) return IMAGE_HEADER_SHORT_FILE;
    return CheckImageHeader(record, size, imageName);
}

int CheckSourceImage(int handle, DiscLayoutRecord& record, const char* imageName) {
    if (ReadImageHeader(handle, record, imageName) == IMAGE_HEADER_OK) return 1;
    MessageBoxToFront(GetMessageText(kMsgImageNotUsable), GetMessageText(1), MB_OK | MB_ICONSTOP);
    return 0;
}

int SeekImageTrack(int handle, int track, const char* imageName) {
    DiscLayoutRecord header;
    if (ReadImageHeader(handle, header, imageName) != IMAGE_HEADER_OK) return -1;
    if (track < 1 || track > header.trackCount) return -1;
    int64_t offset = kDiscLayoutRecordBytes;
    for (int i = 0; i < track - 1; ++i)
        offset += (int64_t(header.trackLastReadable[i]) - header.trackStart[i] + 1) * ImageSectorBytes(header.trackMode[i]);
    return ::lseek(handle, off_t(offset), SEEK_SET) == off_t(offset) ? 0 : -1;
}

CpmImageWriter::~CpmImageWriter() { Close(); }

int CpmImageWriter::Create(const std::string& path) {
    Close();
    handle_ = OpenFileHandle(path, fmOpenWrite);
    if (handle_ < 0) return -1;
    path_ = path;
    temporary_ = false;
    finished_ = false;
    return 0;
}

int CpmImageWriter::CreateTemporary(const std::string& folder, const std::string& extension) {
    Close();
    std::string pattern = folder;
    if (!pattern.empty() && pattern.back() != '/') pattern += '/';
    pattern += std::to_string(static_cast<long long>(std::time(nullptr))) + "XXXXXX" + extension;
    // O_EXCL: an existing name, a symlink included, is never opened.
    const int fd = ::mkostemps(pattern.data(), int(extension.size()), O_CLOEXEC);
    if (fd < 0) return -1;
    handle_ = fd;
    if (handle_ == 0) {
        // 0 reads as "no handle" to the callers.
        handle_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        ::close(fd);
        if (handle_ < 0) {
            ::unlink(pattern.c_str());
            return -1;
        }
    }
    path_ = pattern;
    temporary_ = true;
    finished_ = false;
    return 0;
}

int CpmImageWriter::WriteHeader(const DiscLayoutRecord& record) {
    if (handle_ < 0) return -1;
    return WriteFull(handle_, reinterpret_cast<const uint8_t*>(&record), sizeof record) ? 0 : -1;
}

int CpmImageWriter::Append(const uint8_t* data, size_t bytes) {
    if (handle_ < 0) return -1;
    return WriteFull(handle_, data, bytes) ? 0 : -1;
}

int CpmImageWriter::Finish(const DiscLayoutRecord& record) {
    if (handle_ < 0) return -1;
    // A header the image check refuses would make a file no copy can record.
    if (CheckLayoutFields(record) != IMAGE_HEADER_OK || ::lseek(handle_, 0, SEEK_SET) != 0 ||
        WriteHeader(record) != 0) {
        Discard();
        return -1;
    }
    finished_ = true;
    return 0;
}

void CpmImageWriter::Discard() {
    if (handle_ >= 0) ::close(handle_);
    if (!path_.empty()) ::unlink(path_.c_str());
    handle_ = -1;
    path_.clear();
    finished_ = false;
    temporary_ = false;
}

void CpmImageWriter::Close() {
    if (handle_ < 0 && path_.empty()) return;
    if (temporary_ || !finished_) {
        Discard();
        return;
    }
    ::close(handle_);
    handle_ = -1;
    path_.clear();
    finished_ = false;
}
