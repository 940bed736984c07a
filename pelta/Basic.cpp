/*
 * Keeps one table of heap blocks and one of open files in a single state object made on demand,
 * and adds helpers for text, bytes, dates and timers. A block's row is found by its pointer
 * together with its MemOwner, so an owner whose row is gone frees nothing. A file handle is looked
 * up to a row, and the row gives the descriptor. Both tables stay dense: the last row moves into a
 * freed one, so a row index is good only until the next release. Most failures go to MonError as a
 * code that the call also returns.
 */
#include "Basic.h"

#include "Errors.h"
#include "TimeSeam.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <iomanip>
#include <locale>
#include <sstream>
#include <unistd.h>

namespace pelta {

namespace {

struct FileRow {
    // The caller's key to the row, counted up by AddFile. It is not the row's index, so it stays
    // valid when the row moves.
    int32_t handle = 0;
    int32_t text = 0;  // 0 binary, -1 text
    std::string name;
    int fd = -1;
};

struct BasicState {
    // Only the first blockCount rows are in use, and the same holds for files and fileCount. Rows
    // past the count are reset to their empty value on release.
    std::array<TrackedBlock, kMemMaxBlocks> blocks;
    int32_t blockCount = 0;
    int32_t highestCount = 0;
    std::array<FileRow, kFileMaxRows> files;
    int32_t fileCount = 0;
    // Grows with each opened file and is not lowered on close, so a handle kept after its close
    // does not reach a file opened later.
    int32_t lastHandle = 0;
    std::string lastFileName;
};

// Made on first use and released by BasicRelease at unload, so that neither the
// order in which statics are destroyed nor unloading the library leaves a stale
// or leaked table. An owner destroyed after the release finds no table.
BasicState* gBasic = nullptr;

// Makes the tables when there are none, even after BasicRelease. Code that can run during unload
// must test gBasic first, as FindOwned does.
BasicState& S() {
    if (!gBasic) gBasic = new BasicState;
    return *gBasic;
}

// Round(size x 1.05) with ties to even, then up to a multiple of 4. The size is
// already bounded, so the products stay far inside 64 bits.
int64_t RoundedSize(int64_t size) {
    // 30 gives 3150, so q is 31 and r is 50; the odd q goes up to 32, already a multiple of 4. 10
    // gives q 10 and r 50; the even q stays and the last step makes it 12.
    int64_t scaled = size * 105;
    int64_t q = scaled / 100, r = scaled % 100;
    if (r > 50 || (r == 50 && (q & 1))) ++q;
    return (q + 3) / 4 * 4;
}

// Builds the label that MemReport prints: kind letter, tag and source line. Without a tag it shows
// the row at allocation time, which may no longer be the block's row once FreeRow has moved it.
std::string Describe(MemKind kind, const std::string& tag, int32_t row, int line) {
    std::string d(1, char(kind));
    d += ':';
    d += tag.empty() ? "Handle #" + IntToStrEx(uint32_t(row), 0) : tag;
    d += ':';
    d += IntToStrEx(uint32_t(line), 100);
    return d;
}

// Row of the block registered to this owner (block and owner both match), or -1.
// Rows are searched from the top: the blocks freed first are usually the newest.
int32_t FindOwned(const void* block, const MemOwner* owner) {
    // Testing gBasic here lets a late owner destructor run without creating a new table. A null
    // block is refused before the search.
    if (!block || !gBasic) return -1;
    BasicState& s = S();
    for (int32_t i = s.blockCount - 1; i >= 0; --i)
        if (s.blocks[i].block == block && s.blocks[i].owner == owner) return i;
    return -1;
}

// Frees the block and closes the gap with the last row. The owner's own pointer is left alone, so
// a caller whose owner lives on must clear it.
void FreeRow(int32_t row) {
    BasicState& s = S();
    std::free(s.blocks[row].block);
    int32_t last = s.blockCount - 1;
    // Skipped when the freed row is itself the last, which would otherwise be moved onto itself.
    if (row != last) s.blocks[row] = std::move(s.blocks[last]);
    s.blocks[last] = TrackedBlock{};
    s.blockCount = last;
}

int32_t FindFile(int32_t handle) {
    BasicState& s = S();
    for (int32_t i = 0; i < s.fileCount; ++i)
        if (s.files[i].handle == handle) return i;
    return -1;
}

// Takes over an open descriptor. There is no bounds check here: the open routines compare
// fileCount with kFileMaxRows before they open anything.
int32_t AddFile(int fd, const std::string& name, bool text) {
    BasicState& s = S();
    FileRow& row = s.files[s.fileCount++];
    row.handle = ++s.lastHandle;
    row.text = text ? -1 : 0;
    row.name = name;
    row.fd = fd;
    return row.handle;
}

// Opens a file that is not a directory (a directory opens fine for reading on
// Linux and only fails at the first read).
int OpenFile(const std::string& name, int flags) {
    int fd;
    // A signal can interrupt the open, so it is tried again. O_CLOEXEC keeps the descriptor from
    // leaking into programs started by exec, and the mode 0666 matters only with O_CREAT, where
    // the umask narrows it.
    do fd = ::open(name.c_str(), flags | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads until count bytes are in or the file ends; returns the bytes read.
int64_t ReadAll(int fd, void* buffer, int64_t count) {
    // One read may return less than was asked for, so the loop goes on from where it stopped. An
    // error ends it like the end of the file does, and callers see either one as a count that is
    // too small.
    auto* p = static_cast<uint8_t*>(buffer);
    int64_t done = 0;
    while (done < count) {
        ssize_t n = ::read(fd, p + done, size_t(count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    return done;
}

// Writes on after partial writes and interrupted calls. A result below count means that the write
// failed, with the first bytes possibly already in the file.
int64_t WriteAll(int fd, const void* buffer, int64_t count) {
    auto* p = static_cast<const uint8_t*>(buffer);
    int64_t done = 0;
    while (done < count) {
        ssize_t n = ::write(fd, p + done, size_t(count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    return done;
}

// Shared by FClose and TXTClose; an unknown handle is ignored. A failed close only gives a warning
// and the row still goes, since Linux releases the descriptor even then and a second close could
// hit another file.
void CloseRow(int32_t handle) {
    BasicState& s = S();
    int32_t row = FindFile(handle);
    if (row < 0) return;
    if (::close(s.files[row].fd) != 0) MonWarning(kMonGroupFile, kFileCloseFault, __LINE__);
    int32_t last = s.fileCount - 1;
    if (row != last) s.files[row] = std::move(s.files[last]);
    s.files[last] = FileRow{};
    s.fileCount = last;
}

// Counts the year from March so that the leap day falls at its end, then works in eras of 400
// years, or 146097 days. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080;
// 584388 + 135080 - 719468 gives 0.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;  // days since 1970-01-01
}

constexpr double kUnixEpochDate = 25569.0;    // 1970-01-01 as a date-time
constexpr double kVirtualEpochDate = 36526.0;  // 2000-01-01: where virtual time starts
constexpr double kMsPerDay = 86400000.0;

}  // namespace

// Hands _memalloc_ and MemFree a writable reference to the owner's pointer, so that they can
// change it together with the table row.
struct MemAccess {
    static void*& block(MemOwner& owner) { return owner.block_; }
};

// ---------------------------------------------------------------- owners

MemOwner::~MemOwner() {
    int32_t row = FindOwned(block_, this);
    if (row >= 0) FreeRow(row);
}

// Moves the block and then points its row at the new owner. Without that step the new owner would
// not match the row, and its destructor would free nothing.
MemOwner::MemOwner(MemOwner&& other) noexcept : block_(other.block_) {
    other.block_ = nullptr;
    int32_t row = FindOwned(block_, &other);
    if (row >= 0) S().blocks[row].owner = this;
}

MemOwner& MemOwner::operator=(MemOwner&& other) noexcept {
    if (this == &other) return *this;
    // The block held so far is freed before the pointer is overwritten, as it could not be found
    // by this owner afterwards. The self-assignment test above keeps that from freeing the very
    // block being moved.
    int32_t mine = FindOwned(block_, this);
    if (mine >= 0) FreeRow(mine);
    block_ = other.block_;
    other.block_ = nullptr;
    int32_t row = FindOwned(block_, &other);
    if (row >= 0) S().blocks[row].owner = this;
    return *this;
}

// Gives up ownership but leaves the block in the table with a null owner, so it still counts and
// MemReport still lists it. MemFreeDetached releases it. An owner without a tracked block gives
// null.
void* MemOwner::detach() noexcept {
    int32_t row = FindOwned(block_, this);
    void* block = row >= 0 ? block_ : nullptr;
    if (row >= 0) S().blocks[row].owner = nullptr;
    block_ = nullptr;
    return block;
}

// ---------------------------------------------------------------- tracked memory

int32_t _memalloc_(MemOwner& owner, int64_t size, int line, const std::string& tag, MemKind kind) {
    TraceScope trace("Basic._memalloc_");
    BasicState& s = S();
    int32_t code = 0;
    // The plain size is tested before RoundedSize is called, which keeps its product in range. The
    // rounded size is tested again because the added 5 percent can pass the limit.
    if (size <= 0 || size > kMemMaxBlockSize || RoundedSize(size) > kMemMaxBlockSize) {
        code = kMemInvalidRequest;
    } else {
        int64_t rounded = RoundedSize(size);
        void*& held = MemAccess::block(owner);
        // MemKind::New takes a fresh row without looking for an earlier block, so an owner that
        // already holds one must be freed first. The other kinds resize the tracked block, or
        // allocate when there is none.
        int32_t row = kind == MemKind::New ? -1 : FindOwned(held, &owner);
        if (row < 0) {
            // The table is checked first so that a refused block is never allocated.
            if (s.blockCount >= kMemMaxBlocks) {
                code = kMemTableFull;
            } else if (void* block = std::calloc(1, size_t(rounded)); !block) {
                code = kMemAllocFault;
            } else {
                row = s.blockCount;
                s.blocks[row] = TrackedBlock{block, &owner, rounded, Describe(kind, tag, row, line)};
                held = block;
                s.blockCount++;
                if (s.blockCount > s.highestCount) s.highestCount = s.blockCount;
            }
        } else {
            TrackedBlock& b = s.blocks[row];
            void* block;
            if (kind == MemKind::String) {
                // A string buffer is replaced, not grown: its contents are not kept.
                block = std::calloc(1, size_t(rounded));
                // The old buffer goes only once the new one exists, so after a failure the owner
                // still holds its former block.
                if (block) std::free(b.block);
            } else {
                block = std::realloc(b.block, size_t(rounded));
                // realloc leaves the added bytes undefined. Clearing from the old size on keeps
                // the promise that calloc gives for new blocks, that bytes not yet written are
                // zero.
                if (block && rounded > b.size) std::memset(static_cast<uint8_t*>(block) + b.size, 0, size_t(rounded - b.size));
            }
            if (!block) {
                // The row and the owner's pointer are untouched here, as realloc keeps the old
                // block when it fails.
                code = kMemReallocFault;
            } else {
                b.block = block;
                b.owner = &owner;
                b.size = rounded;
                b.description = Describe(kind, tag, row, line);
                held = block;
            }
        }
    }
    MonError(kMonGroupMemory, code, line);
    return code;
}

// Does nothing for an owner without a tracked block, beyond clearing the warning.
void MemFree(MemOwner& owner) {
    MonClearWarning();
    void*& held = MemAccess::block(owner);
    int32_t row = FindOwned(held, &owner);
    if (row < 0) return;
    FreeRow(row);
    held = nullptr;
}

// Matches only rows whose owner is null, so a block that an owner still holds cannot be freed
// through its bare pointer.
void MemFreeDetached(void* block) {
    int32_t row = FindOwned(block, nullptr);
    if (row >= 0) FreeRow(row);
}

void MemXchg(MemOwner& a, MemOwner& b) {
    TraceScope trace("Basic.MemXchg");
    int32_t ra = FindOwned(a.get(), &a), rb = FindOwned(b.get(), &b);
    if (ra < 0 || rb < 0) {
        MonError(kMonGroupMemory, kMemManagerFault, __LINE__);
        return;
    }
    BasicState& s = S();
    std::swap(s.blocks[ra].block, s.blocks[rb].block);
    std::swap(s.blocks[ra].size, s.blocks[rb].size);
}

// Mode 1 matches the block, 2 the owner and 3 both in the same row; K_AUTO means no match. The
// index found is good only until a row is freed.
int32_t FindMemHandle(const MemOwner& owner, int mode) {
    BasicState& s = S();
    for (int32_t i = 0; i < s.blockCount; ++i) {
        const TrackedBlock& b = s.blocks[i];
        bool byBlock = b.block == owner.get(), byOwner = b.owner == &owner;
        if ((mode == 1 && byBlock) || (mode == 2 && byOwner) || (mode == 3 && byBlock && byOwner)) return i;
    }
    return K_AUTO;
}

bool MemIsTracked(const MemOwner& owner) { return FindOwned(owner.get(), &owner) >= 0; }

int32_t MemHandleCount() { return S().blockCount; }
int32_t MemHighestCount() { return S().highestCount; }
const TrackedBlock& MemRow(int32_t index) { return S().blocks.at(size_t(index)); }

// Keeps the first n rows. Going from the top down frees the last row each time, so no other row
// moves during the loop.
void MemFreeAbove(int32_t n) {
    for (int32_t i = S().blockCount - 1; i >= n && i >= 0; --i) FreeRow(i);
}

// Lists and also releases whatever is still tracked: after the call both tables are empty. The
// text is logged only if something was left, and an empty result means that nothing was.
std::string MemReport() {
    BasicState& s = S();
    std::string text;
    if (s.blockCount > 0) {
        text += "Max. allocated memory handles: " + IntToStrEx(uint32_t(s.highestCount), 100) + kLineEnd;
        text += std::string("Memory handles not freed:") + kLineEnd;
        for (int32_t i = s.blockCount - 1; i >= 0; --i) {
            const TrackedBlock& b = s.blocks[i];
            text += "  " + b.description + ":" + IntToStrEx(uint32_t(b.size), 100) + " bytes" + kLineEnd;
            // The text is built first, because FreeRow clears the row that b refers to.
            FreeRow(i);
        }
    }
    if (s.fileCount > 0) {
        text += "Files not closed: " + IntToStrEx(uint32_t(s.fileCount), 100) + kLineEnd;
        for (int32_t i = s.fileCount - 1; i >= 0; --i) {
            text += "  " + s.files[i].name + kLineEnd;
            if (s.files[i].text) TXTClose(s.files[i].handle);
            else FClose(s.files[i].handle);
        }
    }
    if (!text.empty()) TraceLogText(text);
    return text;
}

// ---------------------------------------------------------------- file table

int32_t FOpen(int32_t& handle, const std::string& name, int32_t flags) {
    TraceScope trace("Basic.FOpen");
    BasicState& s = S();
    // Set before anything can fail, so a caller never keeps an old handle after an error.
    handle = K_AUTO;
    s.lastFileName = name;
    // Read wins when both access flags are set, and neither flag means read and write.
    int access = (flags & kFRead) ? O_RDONLY : (flags & kFWrite) ? O_WRONLY : O_RDWR;
    int32_t code = 0;
    int fd = -1;
    if (s.fileCount >= kFileMaxRows) {
        code = kFileTableFull;
    } else if (flags & kFCreate) {
        // A file being created has to be writable, so read-only access is widened to read and
        // write. An existing file is emptied.
        fd = OpenFile(name, (access == O_RDONLY ? O_RDWR : access) | O_CREAT | O_TRUNC);
        if (fd < 0) code = kFileCreateFault;
    } else if (flags & kFAppend) {
        // Append here only starts at the end and needs an existing file. FSeek can still move the
        // position, unlike in TXTOpen, where O_APPEND sends each write to the end.
        fd = OpenFile(name, access);
        if (fd < 0) {
            code = kFileAppendFault;
        } else if (::lseek(fd, 0, SEEK_END) < 0) {
            ::close(fd);
            code = kFileSeekFault;
        }
    } else {
        fd = OpenFile(name, access);
        if (fd < 0) code = kFileOpenFault;
    }
    if (code == 0) handle = AddFile(fd, name, false);
    MonError(kMonGroupFile, code, __LINE__);
    return code;
}

// All or nothing: a file that ends early gives kFileReadFault, though the bytes before the end are
// already in the buffer. An unknown handle or a count of zero or less reads nothing and returns 0,
// the same as success.
int32_t FRead(int32_t handle, void* buffer, int64_t count) {
    TraceScope trace("Basic.FRead");
    int32_t row = FindFile(handle);
    if (row < 0 || count <= 0) return 0;
    int32_t code = ReadAll(S().files[row].fd, buffer, count) == count ? 0 : kFileReadFault;
    MonError(kMonGroupFile, code, __LINE__);
    return code;
}

int32_t FWrite(int32_t handle, const void* buffer, int64_t count) {
    TraceScope trace("Basic.FWrite");
    int32_t row = FindFile(handle);
    if (row < 0 || count <= 0) return 0;
    int32_t code = WriteAll(S().files[row].fd, buffer, count) == count ? 0 : kFileWriteFault;
    MonError(kMonGroupFile, code, __LINE__);
    return code;
}

int32_t FSeek(int32_t handle, int64_t position) {
    TraceScope trace("Basic.FSeek");
    int32_t row = FindFile(handle);
    if (row < 0) return 0;
    int32_t code = ::lseek(S().files[row].fd, off_t(position), SEEK_SET) < 0 ? kFileSeekFault : 0;
    MonError(kMonGroupFile, code, __LINE__);
    return code;
}

// Unlike FRead it reports nothing to MonError, tells how many bytes came in and returns false for
// an unknown handle. A count of zero succeeds on an open file, a negative one fails.
bool FReadExact(int32_t handle, void* buffer, int64_t count, int64_t& read) {
    read = 0;
    int32_t row = FindFile(handle);
    if (row < 0) return false;
    if (count <= 0) return count == 0;
    read = ReadAll(S().files[row].fd, buffer, count);
    return read == count;
}

void FClose(int32_t handle) {
    TraceScope trace("Basic.FClose");
    CloseRow(handle);
}

void FCloseAbove(int32_t n) {
    BasicState& s = S();
    for (int32_t i = s.fileCount - 1; i >= n && i >= 0; --i) {
        if (s.files[i].text) TXTClose(s.files[i].handle);
        else FClose(s.files[i].handle);
    }
}

// K_AUTO stands for an unknown handle or a failed query, which keeps it apart from an empty file
// with size 0.
int64_t FGetSize(int32_t handle) {
    int32_t row = FindFile(handle);
    struct stat st;
    if (row < 0 || ::fstat(S().files[row].fd, &st) != 0) return K_AUTO;
    return int64_t(st.st_size);
}

int64_t FGetPos(int32_t handle) {
    int32_t row = FindFile(handle);
    if (row < 0) return K_AUTO;
    off_t pos = ::lseek(S().files[row].fd, 0, SEEK_CUR);
    return pos < 0 ? K_AUTO : int64_t(pos);
}

int32_t FileCount() { return S().fileCount; }

int32_t FDelete(const std::string& name) {
    TraceScope trace("Basic.FDelete");
    S().lastFileName = name;
    // Deleting needs no write permission on the file itself, so a read-only file
    // goes as any other.
    int32_t code = 0;
    // A file that is already absent counts as deleted, also when part of its path is not a
    // directory.
    if (::unlink(name.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) code = kFileDeleteFault;
    MonError(kMonGroupFile, code, __LINE__);
    return code;
}

// An existing file under the new name is replaced, as rename does on this platform. A move to
// another file system fails.
int32_t FRename(const std::string& oldName, const std::string& newName) {
    TraceScope trace("Basic.FRename");
    S().lastFileName = oldName;
    int32_t code = ::rename(oldName.c_str(), newName.c_str()) != 0 ? kFileRenameFault : 0;
    MonError(kMonGroupFile, code, __LINE__);
    return code;
}

// Gives 0 for a missing name and for anything but a regular file, so 0 does not prove that an
// empty file exists.
double FileSizeEx(const std::string& name) {
    struct stat st;
    if (::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return double(st.st_size);
}

int32_t TXTOpen(int32_t& handle, const std::string& name, int32_t flags) {
    TraceScope trace("Basic.TXTOpen");
    BasicState& s = S();
    handle = K_AUTO;
    s.lastFileName = name;
    int32_t code = 0;
    int fd = -1;
    if (s.fileCount >= kFileMaxRows) {
        code = kFileTableFull;
    } else if (flags & kFCreate) {
        fd = OpenFile(name, O_WRONLY | O_CREAT | O_TRUNC);
        if (fd < 0) code = kFileCreateFault;
    } else if (flags & kFAppend) {
        fd = OpenFile(name, O_WRONLY | O_APPEND);
        if (fd < 0) code = kFileAppendFault;
    } else {
        fd = OpenFile(name, O_RDONLY);
        if (fd < 0) code = kFileOpenFault;
    }
    if (code == 0) handle = AddFile(fd, name, true);
    MonError(kMonGroupFile, code, __LINE__);
    return code;
}

int32_t TXTWrite(int32_t handle, const std::string& text) {
    TraceScope trace("Basic.TXTWrite");
    int32_t row = FindFile(handle);
    if (row < 0) return 0;
    // The newline joins the text before writing, so a line normally goes out in one write call.
    std::string line = text + "\n";
    int64_t n = int64_t(line.size());
    int32_t code = WriteAll(S().files[row].fd, line.data(), n) == n ? 0 : kFileWriteFault;
    MonError(kMonGroupFile, code, __LINE__);
    return code;
}

void TXTClose(int32_t handle) {
    TraceScope trace("Basic.TXTClose");
    CloseRow(handle);
}

// Leaves both results as they were when the query fails, so callers set their defaults beforehand.
// Free space is what an unprivileged process may use. The casts make the products 64-bit before
// the division.
void GetDiskSpaceKB(const std::string& root, int64_t& totalKB, int64_t& freeKB) {
    struct statvfs vfs;
    if (::statvfs(root.c_str(), &vfs) != 0) return;
    totalKB = int64_t(uint64_t(vfs.f_blocks) * vfs.f_frsize / 1024);
    freeKB = int64_t(uint64_t(vfs.f_bavail) * vfs.f_frsize / 1024);
}

const std::string& LastFileName() { return S().lastFileName; }

// Drops the tables only: it closes no files and frees no tracked blocks, so MemReport has to run
// earlier if those are to be released.
void BasicRelease() {
    delete gBasic;
    gBasic = nullptr;
}

// ---------------------------------------------------------------- helpers

std::string IntToStrEx64(uint64_t value, int width) {
    // The width also carries the style: from 200 it pads with zeros, from 100 it groups by
    // thousands, and the rest is the minimum length. Value 1234567 with width 112 gives
    // "1,234,567" after three spaces; 42 with 205 gives "00042".
    std::string digits = std::to_string(value);
    char pad = ' ';
    if (width >= 200) {
        width -= 200;
        pad = '0';
    } else if (width >= 100) {
        width -= 100;
        // Commas go in from the right, so the positions still to come do not shift: 1234567 gets
        // one at 4, then one at 1.
        for (int i = int(digits.size()) - 3; i > 0; i -= 3) digits.insert(size_t(i), 1, ',');
    }
    if (int(digits.size()) < width) digits.insert(0, size_t(width) - digits.size(), pad);
    return digits;
}

std::string IntToStrEx(uint32_t value, int width) { return IntToStrEx64(value, width); }

std::string FloatToStrWD(double value, int width, int decimals) {
    if (decimals < 0) decimals = 0;
    if (width < 0) width = 0;
    // The classic locale: a host's global locale must not change the decimal point.
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << std::fixed << std::setprecision(decimals) << std::setw(width) << value;
    return text.str();
}

// The lower bound is applied last and so wins if the bounds are crossed: 5 with min 10 and max 3
// gives 10.
int32_t ClampInt(int32_t value, int32_t min, int32_t max) {
    if (value > max) value = max;
    if (value < min) value = min;
    return value;
}

// A NaN fails both comparisons and comes back unchanged.
double ClampFloat(double value, double min, double max) {
    if (value > max) value = max;
    if (value < min) value = min;
    return value;
}

int32_t IntMax(int32_t a, int32_t b) { return a > b ? a : b; }

bool SameFloat(double a, double b) { return std::fabs(a - b) <= 0.0001; }

bool AnyBits(int32_t a, int32_t b) { return (a & b) != 0; }

void FillBytes(void* destination, int64_t count, uint8_t value) {
    if (count > 0) std::memset(destination, value, size_t(count));
}

// memmove allows the two ranges to overlap.
void MoveBytes(void* destination, const void* source, int64_t count) {
    if (count > 0) std::memmove(destination, source, size_t(count));
}

void ExchangeBytes(void* a, void* b, int64_t count) {
    auto* pa = static_cast<uint8_t*>(a);
    auto* pb = static_cast<uint8_t*>(b);
    for (int64_t i = 0; i < count; ++i) std::swap(pa[i], pb[i]);
}

// Returns 1 when the first differing byte is smaller in a, 2 when it is larger and 0 for equal
// ranges. This is not the sign convention of memcmp.
int CompareBytes(const void* a, const void* b, int64_t count) {
    auto* pa = static_cast<const uint8_t*>(a);
    auto* pb = static_cast<const uint8_t*>(b);
    for (int64_t i = 0; i < count; ++i)
        if (pa[i] != pb[i]) return pa[i] < pb[i] ? 1 : 2;
    return 0;
}

uint16_t Swap16(uint16_t value) { return uint16_t(value << 8 | value >> 8); }

uint32_t Swap32(uint32_t value) {
    return value << 24 | (value & 0xFF00u) << 8 | (value >> 8 & 0xFF00u) | value >> 24;
}

void SwapInt16(int16_t& value) { value = int16_t(Swap16(uint16_t(value))); }

void SwapInt32(int32_t& value) { value = int32_t(Swap32(uint32_t(value))); }

// Stops at the first character that is not a digit, so "12ab" gives 12, while "-5" and null give
// 0. Too many digits wrap around in unsigned arithmetic, which is defined where signed overflow is
// not.
int32_t PCharToInt(const char* text) {
    uint32_t value = 0;
    for (; text && *text >= '0' && *text <= '9'; ++text) value = value * 10 + uint32_t(*text - '0');
    return int32_t(value);
}

int64_t Int64ToKB(int64_t count) { return count / 1024; }

// Days with the time as the fraction. Under virtual time the clock starts at 2000-01-01 and moves
// with nowMs; otherwise it is the system clock in UTC, with no local offset.
double NowDateTime() {
    if (isVirtualTime()) return kVirtualEpochDate + double(nowMs()) / kMsPerDay;
    using namespace std::chrono;
    auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    return kUnixEpochDate + double(ms) / kMsPerDay;
}

// The date is written only on success. February gets its extra day in leap years, so 2000-02-29
// passes and 1900-02-29 does not.
bool TryEncodeDate(int year, int month, int day, double& date) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (day > kDays[month - 1] + (month == 2 && leap ? 1 : 0)) return false;
    date = double(DaysFromCivil(year, month, day)) + kUnixEpochDate;
    return true;
}

// Notes the start on two clocks, the date-time and the millisecond ticks, for TimerElapsed to
// compare.
void TimerStart(TimerRec& timer) {
    timer.startTime = NowDateTime();
    timer.startTicks = uint32_t(nowMs());
}

double TimerElapsed(TimerRec& timer) {
    int64_t clockMs = std::llround((NowDateTime() - timer.startTime) * kMsPerDay);
    // Unsigned 32-bit subtraction survives one wrap of the counter: from 0xFFFFFF00 to 0x00000100
    // it gives 512 ms.
    int64_t tickMs = int64_t(uint32_t(uint32_t(nowMs()) - timer.startTicks));
    return TimerSettle(timer, clockMs, tickMs);
}

double TimerSettle(TimerRec& timer, int64_t clockMs, int64_t tickMs) {
    if (clockMs < 0) clockMs = 0;
    // The ticks count unless they run a full second or more ahead of the clock. Ticks 5000 with
    // clock 4500 give 5000; ticks 5000 with clock 3900 give 3900.
    int64_t ms = tickMs - clockMs >= 1000 ? clockMs : tickMs;
    // Splits the total into its parts, from which the seconds are then rebuilt: 3723004 ms gives 1
    // h, 2 min, 3 s and 4 ms, so elapsed is 3723.004.
    timer.hours = uint16_t(ms / 3600000);
    timer.minutes = uint16_t(ms / 60000 % 60);
    timer.seconds = uint16_t(ms / 1000 % 60);
    timer.milliseconds = uint16_t(ms % 1000);
    timer.elapsed = timer.hours * 3600.0 + timer.minutes * 60.0 + timer.seconds + timer.milliseconds * 0.001;
    return timer.elapsed;
}

}  // namespace pelta
