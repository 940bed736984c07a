/*
 * Keeps a virtual disc in one regular file: a magic header, two slots that take turns holding the
 * JSON state, and the sectors from kDataOffset on. A commit writes the slot that doesn't hold the
 * current state, so a torn write leaves the previous state readable, and loading takes the newest
 * slot that passes its checks. The sequence numbers found in both slots form a stamp; when the
 * file's stamp differs from the remembered one, another program has committed, and commitState
 * refuses until loadState has run again. A counted file lock guards the header and state accesses
 * against other holders.
 */
#include "MediumFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "Bytes.h"
#include "CdSector.h"

namespace vbus {

namespace {

// Fifteen characters and the closing NUL fill the array exactly, and all 16 bytes are compared on
// opening.
constexpr char kMagic[16] = "VANDREL-DISC-2\n";
constexpr char kSlotMagic[8] = {'V', 'D', 'S', 'L', 'O', 'T', '0', '1'};
// The fields start at bytes 0, 8, 16 and 20, with the JSON text right after them. The checksum
// covers the text only.
constexpr size_t kSlotHeader = 24;  // magic, sequence, length, checksum

// Reads may come back short or be interrupted, hence the loop. Reaching the end of the file before
// length bytes counts as failure, so a file too short for a slot reads as having none there.
bool readFully(int fd, void* buffer, size_t length, int64_t offset) {
    auto* p = static_cast<uint8_t*>(buffer);
    while (length) {
        const ssize_t n = ::pread(fd, p, length, offset);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return false;
        }
        p += n;
        length -= size_t(n);
        offset += n;
    }
    return true;
}

bool writeFully(int fd, const void* buffer, size_t length, int64_t offset) {
    auto* p = static_cast<const uint8_t*>(buffer);
    while (length) {
        const ssize_t n = ::pwrite(fd, p, length, offset);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return false;
        }
        p += n;
        length -= size_t(n);
        offset += n;
    }
    return true;
}

}  // namespace

// An early return needs no cleanup of its own: the destructor closes the descriptor when f goes.
std::unique_ptr<MediumFile> MediumFile::open(const std::string& path, bool create, std::string* error) {
    std::unique_ptr<MediumFile> f(new MediumFile);
    f->path_ = path;
    if (path.empty()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "vandrel-disc-XXXXXX").string();
        f->fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
        // The name goes at once, while the open descriptor keeps the data; the file vanishes when
        // it is closed.
        if (f->fd_ >= 0) ::unlink(pattern.c_str());
        create = true;
    } else {
        if (create) {
            std::error_code ec;
            const auto parent = std::filesystem::path(path).parent_path();
            if (!parent.empty()) std::filesystem::create_directories(parent, ec);
        }
        // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
        f->fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), 0644);
    }
    if (f->fd_ < 0) {
        *error = (path.empty() ? std::string("temporary disc file") : path) + ": " + std::strerror(errno);
        return nullptr;
    }
    struct stat st{};
    ::fstat(f->fd_, &st);
    if (!S_ISREG(st.st_mode)) {
        *error = path + ": not a regular file";
        return nullptr;
    }
    if (st.st_size == 0) {
        // Another program may be making the same file: the header is written under the hold.
        Hold held(f.get());
        // The size is asked again under the hold: if another program wrote the header in the
        // meantime, this one must leave it alone and go on to the magic check below.
        if (::fstat(f->fd_, &st) == 0 && st.st_size == 0) {
            uint8_t header[4096] = {};
            std::memcpy(header, kMagic, sizeof kMagic);
            // Setting the length to kDataOffset leaves the rest as a hole that reads as zeros, so
            // neither slot shows the slot magic and the disc has no state yet.
            if (!writeFully(f->fd_, header, sizeof header, 0) || ::ftruncate(f->fd_, kDataOffset) != 0) {
                *error = path + ": " + std::strerror(errno);
                return nullptr;
            }
            return f;
        }
    }
    char magic[sizeof kMagic] = {};
    if (!readFully(f->fd_, magic, sizeof magic, 0) || std::memcmp(magic, kMagic, sizeof kMagic) != 0) {
        *error = path + ": not a disc file of the virtual bus";
        return nullptr;
    }
    // From here on changedElsewhere compares with what the slots held at opening.
    f->stamp_ = f->readStamp();
    return f;
}

// With a file already open this only compares stamps. Without one it tries to open a file that has
// since appeared, and answers true only if a state has been committed to it, since a bare header
// leaves the stamp at zeros. False covers both "nothing new" and a failed open; only the latter
// sets error.
bool MediumFile::newStateFor(std::unique_ptr<MediumFile>& file, const std::string& path, bool durable,
                             std::string* error) {
    if (file) return file->changedElsewhere();
    struct stat st{};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
    file = open(path, false, error);
    if (!file) return false;
    file->setDurable(durable);
    return file->stamp_ != Stamp{};
}

MediumFile::~MediumFile() {
    if (fd_ >= 0) ::close(fd_);
}

// Gathers the slots that pass every check, then takes the newest one that usable accepts. Finding
// none isn't an error: out stays an empty object and the result is still true.
bool MediumFile::loadState(nlohmann::json* out, std::string* error,
                           const std::function<bool(const nlohmann::json&)>& usable) {
    *out = nlohmann::json::object();
    std::vector<std::pair<uint64_t, nlohmann::json>> intact;
    Hold held(this);
    stamp_ = {};
    for (int slot = 0; slot < 2; ++slot) {
        const int64_t at = kSlotOffset + slot * kSlotSize;
        uint8_t head[kSlotHeader];
        if (!readFully(fd_, head, sizeof head, at) || std::memcmp(head, kSlotMagic, sizeof kSlotMagic) != 0) continue;
        const uint64_t sequence = bytes::getLe64(head + 8);
        // Noted before the remaining checks, so that a damaged slot counts as seen. Otherwise
        // changedElsewhere would keep reporting it and each commit would be refused.
        stamp_[size_t(slot)] = sequence;
        const uint32_t length = bytes::getLe32(head + 16);
        // Bounds the allocation below when the length field is damaged.
        if (length > kSlotSize - kSlotHeader) continue;
        std::vector<uint8_t> text(length);
        if (!readFully(fd_, text.data(), length, at + int64_t(kSlotHeader))) continue;
        if (cd::edc(text.data(), text.size()) != bytes::getLe32(head + 20)) continue;  // torn or damaged
        nlohmann::json state = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
        if (state.is_discarded() || !state.is_object()) continue;
        intact.emplace_back(sequence, std::move(state));
    }
    std::sort(intact.begin(), intact.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    // Should usable turn down every state, the next commit still numbers itself above the newest
    // intact one.
    if (!intact.empty()) sequence_ = intact.front().first;
    for (auto& [sequence, state] : intact) {
        if (usable && !usable(state)) continue;
        *out = std::move(state);
        // Falling back to an older state also sets the number back: if 7 is unusable and 6 is
        // taken, the next commit is 7 again and overwrites the unusable slot, not the good one.
        sequence_ = sequence;
        break;
    }
    (void)error;
    return true;
}

// Everything that can refuse the commit without touching the slots comes first. sequence_ and
// stamp_ move only once the slot has been written.
bool MediumFile::commitState(const nlohmann::json& state, std::string* error) {
    const std::string text = state.dump();
    if (text.size() > size_t(kSlotSize) - kSlotHeader) {
        *error = path_ + ": disc state too large";
        return false;
    }
    Hold held(this);
    if (!held.held()) {
        *error = path_ + ": another program holds the disc";
        return false;
    }
    // Checked under the hold, so no other program that takes the hold can commit between this test
    // and the write.
    if (changedElsewhere()) {
        *error = path_ + ": another program has changed the disc";
        return false;
    }
    // Sectors must reach the disk before the state that describes them; otherwise a crash could
    // leave a state claiming blocks that were never stored.
    if (durable_ && ::fdatasync(fd_) != 0) {
        *error = path_ + ": " + std::strerror(errno);
        return false;
    }
    const uint64_t sequence = sequence_ + 1;
    std::vector<uint8_t> slot(kSlotHeader + text.size());
    std::memcpy(slot.data(), kSlotMagic, sizeof kSlotMagic);
    bytes::putLe64(slot.data() + 8, sequence);
    bytes::putLe32(slot.data() + 16, uint32_t(text.size()));
    std::memcpy(slot.data() + kSlotHeader, text.data(), text.size());
    bytes::putLe32(slot.data() + 20, cd::edc(slot.data() + kSlotHeader, text.size()));
    // Even numbers go to slot 0 and odd ones to slot 1: after state 4 in slot 0, state 5 goes to
    // slot 1 and state 4 survives if the write is cut short.
    const int64_t at = kSlotOffset + int64_t(sequence % 2) * kSlotSize;
    if (!writeFully(fd_, slot.data(), slot.size(), at) || (durable_ && ::fdatasync(fd_) != 0)) {
        *error = path_ + ": " + std::strerror(errno);
        return false;
    }
    sequence_ = sequence;
    stamp_[sequence % 2] = sequence;
    return true;
}

// Cutting the file at kDataOffset drops the bytes from there on and leaves those before it, the
// header among them, in place.
bool MediumFile::discardSectors() {
    Hold held(this);
    return ::ftruncate(fd_, kDataOffset) == 0;
}

// Reads just the magic and sequence number, without checking length or checksum. A slot without
// the magic counts as 0.
MediumFile::Stamp MediumFile::readStamp() const {
    Stamp stamp{};
    for (int slot = 0; slot < 2; ++slot) {
        uint8_t head[16];
        if (readFully(fd_, head, sizeof head, kSlotOffset + slot * kSlotSize) &&
            std::memcmp(head, kSlotMagic, sizeof kSlotMagic) == 0)
            stamp[size_t(slot)] = bytes::getLe64(head + 8);
    }
    return stamp;
}

bool MediumFile::changedElsewhere() const { return readStamp() != stamp_; }

// Holds nest: only the outermost one takes the lock, so commitState can run inside a hold the
// caller already has. Each successful call needs one release.
bool MediumFile::hold() {
    if (holds_++ > 0 || !locking_) return true;
    // An open-file-description lock: held per open file, so that two buses of
    // one process exclude each other as two programs do, and not let go when
    // some other descriptor of the file is closed.
    struct flock lock{};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    // The lock is advisory and covers only the bytes before the slots. It guards the whole file
    // because every holder asks for this same range.
    lock.l_len = kSlotOffset;
    // Another program holds the file for one command at a time: a wait in real
    // time, whatever clock the drives keep.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHoldWaitMs);
    for (;;) {
        if (::fcntl(fd_, F_OFD_SETLK, &lock) == 0) return true;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EACCES) {
            locking_ = false;  // a file system without such locks: nothing to wait for
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            // Undoes the count taken on entry; without it the next call would look nested and
            // succeed without the lock.
            --holds_;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void MediumFile::release() {
    if (--holds_ > 0 || !locking_) return;
    // Open-file-description locks demand an l_pid of 0, which the empty braces provide.
    struct flock lock{};
    lock.l_type = F_UNLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = kSlotOffset;
    ::fcntl(fd_, F_OFD_SETLK, &lock);
}

// Splits the blocks into runs that are all zero or all not, and handles each run with one call:
// data, zero, zero, data becomes a write of 2048 bytes, a hole of 4096 and another write of 2048.
// A punched hole reads back as zeros but takes no space.
bool MediumFile::writeBlocks(const uint8_t* data, size_t count, int64_t offset) {
    constexpr size_t kBlock = 2048;
    static const uint8_t kZeros[kBlock] = {};
    const auto zero = [&](size_t i) { return std::memcmp(data + i * kBlock, kZeros, kBlock) == 0; };
    for (size_t i = 0; i < count;) {
        const bool zeros = zero(i);
        size_t end = i + 1;
        while (end < count && zero(end) == zeros) ++end;
        const int64_t at = offset + int64_t(i * kBlock);
        const size_t length = (end - i) * kBlock;
        // Where the file system cannot punch a hole, the zeros are written.
        const bool punched = zeros && ::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, at, off_t(length)) == 0;
        if (!punched && !writeFully(fd_, data + i * kBlock, length, at)) return false;
        i = end;
    }
    return true;
}

}  // namespace vbus
