#include "Lib_dvmimage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "Bytes.h"
#include "Lib_global.h"

namespace {

std::atomic<uint64_t> gPartLimit{kDvmPartLimit};

// Written sectors are handed to writeback in steps of this size, so that the
// disk works while the copy goes on instead of after it.
constexpr uint64_t kWritebackStep = 8ull << 20;

}  // namespace

uint64_t DvmPartLimit() { return gPartLimit.load(std::memory_order_relaxed); }
void DvmWriter::SetPartLimitForTests(uint64_t bytes) {
    gPartLimit.store(bytes ? bytes : kDvmPartLimit, std::memory_order_relaxed);
}

uint32_t DvmHeader::SectorCount() const { return bytes::getLe32(&bytes[24]); }
void DvmHeader::SetSectorCount(uint32_t count) { bytes::putLe32(&bytes[24], count); }

void InitDvmHeader(DvmHeader& header) {
    header.bytes.fill(0);
    std::memcpy(header.bytes.data(), kDvmMagic, sizeof kDvmMagic);  // with its zero
}

bool DvmMagicMatches(const DvmHeader& header) {
    for (size_t i = 0; i + 1 < sizeof kDvmMagic; ++i)
        if (std::toupper(header.bytes[i]) != std::toupper(uint8_t(kDvmMagic[i]))) return false;
    return true;
}

std::string DvmPartName(const std::string& name, int part) {
    if (part == 0) return name;
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%03d", part);
    return name + suffix;
}

DvmCheck CheckDvmImage(const std::string& name, DvmHeader& header) {
    const int handle = OpenFileHandle(name, fmOpenRead | fmShareDenyNone);
    if (handle <= 0) return DvmCheck::CannotOpen;
    const int64_t got = ReadFull(handle, header.bytes.data(), kDvmHeaderBytes);
    ::close(handle);
    if (got != kDvmHeaderBytes || !DvmMagicMatches(header)) return DvmCheck::Rejected;
    // The parts must hold every sector the count names: a missing or short
    // part would otherwise be found only in the middle of a write.
    const uint64_t wanted = uint64_t(header.SectorCount()) * kDvdSectorBytes;
    uint64_t held = 0;
    for (int part = 0; held < wanted; ++part) {
        struct stat st {};
        if (::stat(DvmPartName(name, part).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return DvmCheck::Rejected;
        const uint64_t size = uint64_t(st.st_size);
        if (size > DvmPartLimit()) return DvmCheck::Rejected;
        const uint64_t data = part == 0 ? size - kDvmHeaderBytes : size;
        if (data == 0) return DvmCheck::Rejected;
        held += data;
    }
    return DvmCheck::Ok;
}

void DeleteDvmImage(const std::string& name, int extraParts) {
    for (int part = 0; part <= extraParts; ++part) ::unlink(DvmPartName(name, part).c_str());
}

DvmWriter::~DvmWriter() { Close(); }

int DvmWriter::CreatePart(int part) const {
    const std::string path = DvmPartName(name_, part);
    return exclusive_ ? CreateFileExclusive(path) : OpenFileHandle(path, fmOpenWrite);
}

DvmWriter::Status DvmWriter::Create(const std::string& name, const DvmHeader& header, bool exclusive) {
    Close();
    name_ = name;
    extraParts_ = 0;
    partBytes_ = 0;
    exclusive_ = exclusive;
    handle_ = CreatePart(0);
    if (handle_ <= 0) {
        handle_ = -1;
        return Status::CannotCreate;
    }
    if (!WriteFull(handle_, header.bytes.data(), header.bytes.size())) return Status::ShortWrite;
    partBytes_ = kDvmHeaderBytes;
    queuedTo_ = 0;
    return Status::Ok;
}

DvmWriter::Status DvmWriter::WriteRun(const uint8_t* sectors, int n) {
    const uint64_t bytes = uint64_t(n) * kDvdSectorBytes;
    if (handle_ <= 0) return Status::CannotCreate;
    if (partBytes_ + bytes > DvmPartLimit()) {
        ::close(handle_);
        handle_ = CreatePart(extraParts_ + 1);
        partBytes_ = 0;
        queuedTo_ = 0;
        if (handle_ <= 0) {
            // Not made: a file of that name is not this image's to delete.
            handle_ = -1;
            return Status::CannotCreate;
        }
        ++extraParts_;
    }
    if (!WriteFull(handle_, sectors, size_t(bytes))) return Status::ShortWrite;
    partBytes_ += bytes;
    if (partBytes_ - queuedTo_ >= kWritebackStep) {
        // Advice only: a failure shows in the writes and the close.
        ::sync_file_range(handle_, off64_t(queuedTo_), off64_t(partBytes_ - queuedTo_), SYNC_FILE_RANGE_WRITE);
        queuedTo_ = partBytes_;
    }
    return Status::Ok;
}

void DvmWriter::Close() {
    if (handle_ > 0) ::close(handle_);
    handle_ = -1;
}

void DvmWriter::Discard() {
    Close();
    if (!name_.empty()) DeleteDvmImage(name_, extraParts_);
    extraParts_ = 0;
}

DvmReader::~DvmReader() { Close(); }

bool DvmReader::Open(const std::string& name) {
    Close();
    name_ = name;
    part_ = 0;
    handle_ = OpenFileHandle(name, fmOpenRead | fmShareDenyNone);
    if (handle_ <= 0) {
        handle_ = -1;
        return false;
    }
    if (::lseek(handle_, kDvmHeaderBytes, SEEK_SET) != kDvmHeaderBytes) {
        Close();
        return false;
    }
    return true;
}

bool DvmReader::ReadRun(uint8_t* sectors, int n) {
    if (handle_ <= 0) return false;
    const size_t bytes = size_t(n) * kDvdSectorBytes;
    size_t have = 0;
    // A run may go on in the next part wherever the part ends: an image the
    // check takes reads whole, whatever size its parts were cut to.
    while (have < bytes) {
        const int64_t got = ReadFull(handle_, sectors + have, bytes - have);
        if (got < 0) return false;
        have += size_t(got);
        if (have == bytes) break;
        if (IsEndOfFile(handle_) != 1) return false;
        Close();
        ++part_;
        handle_ = OpenFileHandle(DvmPartName(name_, part_), fmOpenRead | fmShareDenyNone);
        if (handle_ <= 0) {
            handle_ = -1;
            return false;
        }
    }
    return true;
}

void DvmReader::Close() {
    if (handle_ > 0) ::close(handle_);
    handle_ = -1;
}
