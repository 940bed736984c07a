/*
 * Extracts a version number and a debug flag from a note embedded in an ELF file, without loading
 * or running the file. The path is opened and checked as a regular 64-bit little-endian ELF file,
 * its program header table is read, and each usable note segment is searched until a matching
 * record turns up. Offsets and sizes from the file are compared with its real size or the buffer
 * before they are used. The public functions split the record into four 16-bit parts or join these
 * as text.
 */
#include "Lib_getfilever.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "Bytes.h"

namespace {

// The terminating zero is part of the stored name, so sizeof serves both as the expected name size
// and as the length compared.
constexpr char kNoteName[] = "Vandrel";  // with its zero: name size 8
constexpr uint32_t kNoteType = 1;
constexpr uint32_t kNoteDescSize = 12;
// Bounds on what is read from an outside file.
constexpr uint16_t kMaxProgramHeaders = 4096;
constexpr uint64_t kMaxNoteSegment = 1u << 20;

// Owns the descriptor, so every early return in readVersionRecord closes it; copying is deleted
// because two owners would close it twice.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Loops because pread may deliver fewer bytes than asked. Reaching the end of the file before size
// bytes counts as failure, and a size of 0 succeeds at once.
bool readAt(int fd, uint64_t offset, void* buffer, size_t size) {
    auto* p = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        ssize_t n = ::pread(fd, p, size, off_t(offset));
        if (n <= 0) return false;
        p += n, offset += uint64_t(n), size -= size_t(n);
    }
    return true;
}

struct VersionRecord {
    uint32_t versionMs = 0;
    uint32_t versionLs = 0;
    uint32_t flags = 0;
};

// Walks the notes of one PT_NOTE segment; entries are padded to `align` (4 or 8).
bool findNote(const std::vector<unsigned char>& notes, uint64_t align, VersionRecord& record) {
    // Rounds up to a multiple of align, which must be a power of two: with 4, a size of 5 becomes
    // 8 and 8 stays 8.
    const auto pad = [align](uint64_t n) { return (n + align - 1) & ~(align - 1); };
    uint64_t pos = 0;
    // The subtraction cannot wrap, since pos moves on only to a next that was checked against the
    // buffer size. With align 4, a record with an 8-byte name and a 12-byte description takes 12 +
    // 8 + 12 = 32 bytes.
    while (notes.size() - pos >= 12) {
        const unsigned char* h = notes.data() + pos;
        // Widened to 64 bits so that sizes near 4 GiB cannot overflow the sums below.
        uint64_t nameSize = bytes::getLe32(h), descSize = bytes::getLe32(h + 4);
        uint32_t type = bytes::getLe32(h + 8);
        uint64_t nameAt = pos + 12;
        uint64_t descAt = nameAt + pad(nameSize);
        uint64_t next = descAt + pad(descSize);
        if (next > notes.size()) return false;
        if (type == kNoteType && nameSize == sizeof kNoteName && descSize == kNoteDescSize &&
            std::memcmp(notes.data() + nameAt, kNoteName, sizeof kNoteName) == 0) {
            const unsigned char* d = notes.data() + descAt;
            record.versionMs = bytes::getLe32(d);
            record.versionLs = bytes::getLe32(d + 4);
            record.flags = bytes::getLe32(d + 8);
            return true;
        }
        pos = next;
    }
    return false;
}

bool readVersionRecord(const std::string& path, VersionRecord& record) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return false;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const uint64_t fileSize = uint64_t(st.st_size);

    unsigned char ident[EI_NIDENT];
    if (!readAt(fd.get(), 0, ident, sizeof ident)) return false;
    // The suite is built as 64-bit little-endian ELF; anything else has no record of ours.
    if (std::memcmp(ident, ELFMAG, SELFMAG) != 0 || ident[EI_CLASS] != ELFCLASS64 || ident[EI_DATA] != ELFDATA2LSB)
        return false;
    Elf64_Ehdr eh;
    if (!readAt(fd.get(), 0, &eh, sizeof eh)) return false;
    if (eh.e_phentsize != sizeof(Elf64_Phdr) || eh.e_phnum == 0 || eh.e_phnum > kMaxProgramHeaders) return false;
    const uint64_t tableSize = uint64_t(eh.e_phnum) * sizeof(Elf64_Phdr);
    // Compares by subtraction, because e_phoff + tableSize could wrap for a huge offset.
    if (eh.e_phoff > fileSize || tableSize > fileSize - eh.e_phoff) return false;
    std::vector<Elf64_Phdr> headers(eh.e_phnum);
    if (!readAt(fd.get(), eh.e_phoff, headers.data(), tableSize)) return false;

    for (const Elf64_Phdr& ph : headers) {
        if (ph.p_type != PT_NOTE) continue;
        // A bad or oversized segment is only skipped; a later one may still hold the record.
        if (ph.p_offset > fileSize || ph.p_filesz > fileSize - ph.p_offset || ph.p_filesz > kMaxNoteSegment) continue;
        const uint64_t align = ph.p_align == 8 ? 8 : 4;
        std::vector<unsigned char> notes(ph.p_filesz);
        if (!readAt(fd.get(), ph.p_offset, notes.data(), notes.size())) continue;
        if (findNote(notes, align, record)) return true;
    }
    return false;
}

}  // namespace

int GetFileVersionParts(const std::string& path, int& major, int& minor, int& release, int& build, bool* debug) {
    VersionRecord record;
    if (!readVersionRecord(path, record)) return 0;
    major = int(record.versionMs >> 16);
    minor = int(record.versionMs & 0xFFFF);
    release = int(record.versionLs >> 16);
    build = int(record.versionLs & 0xFFFF);
    if (debug) *debug = (record.flags & 1) != 0;
    return 1;
}

int GetFileVersionText(const std::string& path, std::string& text, bool* debug) {
    int major, minor, release, build;
    if (!GetFileVersionParts(path, major, minor, release, build, debug)) {
        text.clear();
        return 0;
    }
    text = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(release) + "." +
           std::to_string(build);
    return 1;
}
