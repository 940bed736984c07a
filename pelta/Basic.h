// Unit Basic: the value K_AUTO, the tracked-block table behind every heap block
// of the library, the file table behind every file it opens, and the small
// numeric, text and byte helpers every unit uses.
//
// A monitor frame (unit Errors) notes how many blocks and files exist when it is
// entered; when it fails it frees and closes everything registered since. The
// memory and file routines report their result through MonError, so inside an
// open frame a non-zero code becomes an exception of that frame; without a frame
// the code is simply returned.
#pragma once

#include <cstdint>
#include <string>

namespace pelta {

// "Automatic, unset, query only or not found" wherever an integer or a double is
// passed. Negative as a signed value, so "found" tests are written index >= 0.
constexpr int32_t K_AUTO = -1357902468;  // bit pattern 0xAF100D7C
constexpr double K_AUTO_FLOAT = -1357902468.0;

// Memory result codes (error group 5).
enum : int32_t {
    kMemAllocFault = 1,
    kMemManagerFault = 2,
    kMemReallocFault = 3,
    kMemFreeFault = 4,  // warning only
    kMemInvalidRequest = 5,
    kMemTableFull = 6,
};

// File result codes (error group 6).
enum : int32_t {
    kFileOpenFault = 1,
    kFileCreateFault = 2,
    kFileReadFault = 3,
    kFileWriteFault = 4,
    kFileSeekFault = 5,
    kFileDeleteFault = 6,
    kFileAppendFault = 7,
    kFileCloseFault = 8,  // warning only
    kFileNotExist = 9,
    kFileRenameFault = 10,
    kFileTableFull = 11,
};

constexpr int32_t kMemMaxBlocks = 10240;
constexpr int32_t kFileMaxRows = 64;
// Largest block after rounding: every record that carries a block size keeps it
// in a signed 32-bit field, so a larger request is refused before allocation.
constexpr int64_t kMemMaxBlockSize = 0x7FFFFFFF;

// Kind of a tracked block; its letter starts the block's description.
enum class MemKind : char {
    String = 'S',  // zero-terminated string buffer (string allocator)
    New = 'N',     // always a new block, even when the owner already holds one
    Common = 'C',  // any other block
};

// The owner variable of one tracked block. A row of the table is identified by
// the block's address together with the owner's address, and moving an owner
// moves its row along, so an owner left holding a block that a failed frame has
// freed can never free another block that happens to get the same address.
// Destroying an owner frees its block if the owner still holds it.
class MemOwner {
public:
    MemOwner() noexcept = default;
    ~MemOwner();
    MemOwner(MemOwner&& other) noexcept;
    MemOwner& operator=(MemOwner&& other) noexcept;
    MemOwner(const MemOwner&) = delete;
    MemOwner& operator=(const MemOwner&) = delete;

    void* get() const noexcept { return block_; }
    explicit operator bool() const noexcept { return block_ != nullptr; }
    // Hands the block out of the owner (a handle given to the host). The row stays
    // in the table without an owner until MemFreeDetached, a frame release or the
    // unload report frees it. Returns nullptr when the owner holds no tracked block.
    void* detach() noexcept;

private:
    friend struct MemAccess;
    void* block_ = nullptr;
};

// Typed view of an owner.
template <class T>
class MemPtr : public MemOwner {
public:
    T* get() const noexcept { return static_cast<T*>(MemOwner::get()); }
    T& operator[](int64_t i) const noexcept { return get()[i]; }
    T* operator->() const noexcept { return get(); }
};

// One row of the tracked-block table.
struct TrackedBlock {
    void* block = nullptr;
    const MemOwner* owner = nullptr;  // nullptr once detached
    int64_t size = 0;                 // bytes as allocated (after rounding)
    std::string description;          // kind letter ":" tag or "Handle #n" ":" line
};

// Allocates (or resizes) the block held by the owner and registers it; see the
// unit's source for the rounding. New blocks and the grown part of a resized
// block are zero-filled. Returns 0 or memory code 1, 3, 5 or 6 (raised as group 5).
int32_t _memalloc_(MemOwner& owner, int64_t size, int line, const std::string& tag, MemKind kind);
// Frees the owner's block, removes its row and empties the owner; an owner whose
// block is not in the table is left as it is.
void MemFree(MemOwner& owner);
// Frees a block that was handed out with MemOwner::detach.
void MemFreeDetached(void* block);
// Exchanges the block pointers and sizes of the rows of a and b (owners and
// descriptions stay); memory code 2 when either is not tracked. The caller then
// exchanges the contents of the two owner records.
void MemXchg(MemOwner& a, MemOwner& b);
// Row of the owner's block or K_AUTO: mode 1 matches the block address, mode 2
// the owner's address, mode 3 both; the first match from row 0 upwards wins.
int32_t FindMemHandle(const MemOwner& owner, int mode);
// True when the owner holds a block registered to it.
bool MemIsTracked(const MemOwner& owner);
int32_t MemHandleCount();
int32_t MemHighestCount();
const TrackedBlock& MemRow(int32_t index);
// Frees rows count-1 down to n (owners are not touched).
void MemFreeAbove(int32_t n);
// The unload report: lists and releases every block and file still registered.
// Writes it to the trace and returns it.
std::string MemReport();

// FOpen flags.
enum : int32_t {
    kFRead = 1,    // read only
    kFWrite = 2,   // write only (neither: read and write)
    kFCreate = 4,  // create or truncate
    kFAppend = 8,  // open, then position at the end
};

// File table. Handles are numbered from 1 and never reused while the library is
// loaded; on failure an out handle is K_AUTO.
int32_t FOpen(int32_t& handle, const std::string& name, int32_t flags);
int32_t FRead(int32_t handle, void* buffer, int64_t count);
int32_t FWrite(int32_t handle, const void* buffer, int64_t count);
int32_t FSeek(int32_t handle, int64_t position);
// Reads without raising; true when all count bytes were read.
bool FReadExact(int32_t handle, void* buffer, int64_t count, int64_t& read);
void FClose(int32_t handle);
void FCloseAbove(int32_t n);
int64_t FGetSize(int32_t handle);
int64_t FGetPos(int32_t handle);
int32_t FileCount();
int32_t FDelete(const std::string& name);
int32_t FRename(const std::string& oldName, const std::string& newName);
// File size in bytes, 0 when the file cannot be examined.
double FileSizeEx(const std::string& name);
int32_t TXTOpen(int32_t& handle, const std::string& name, int32_t flags);
int32_t TXTWrite(int32_t handle, const std::string& text);
void TXTClose(int32_t handle);
// Total and caller-available space of the file system holding root, in KB. Any
// failure leaves the outputs as they were.
void GetDiskSpaceKB(const std::string& root, int64_t& totalKB, int64_t& freeKB);
// The name last given to FOpen, TXTOpen, FDelete or FRename (the file error
// texts end with it).
const std::string& LastFileName();
// At unload, after MemReport: releases the tables themselves.
void BasicRelease();

// Helpers (no trace, no monitor).
std::string IntToStrEx(uint32_t value, int width);
std::string IntToStrEx64(uint64_t value, int width);  // the same for 64-bit figures
std::string FloatToStrWD(double value, int width, int decimals);
int32_t ClampInt(int32_t value, int32_t min, int32_t max);
double ClampFloat(double value, double min, double max);
int32_t IntMax(int32_t a, int32_t b);
bool SameFloat(double a, double b);
bool AnyBits(int32_t a, int32_t b);
void FillBytes(void* destination, int64_t count, uint8_t value);
void MoveBytes(void* destination, const void* source, int64_t count);
void ExchangeBytes(void* a, void* b, int64_t count);
// 0 when equal; 1 when the first differing byte of a is the smaller, else 2.
int CompareBytes(const void* a, const void* b, int64_t count);
void SwapInt16(int16_t& value);
void SwapInt32(int32_t& value);
uint16_t Swap16(uint16_t value);
uint32_t Swap32(uint32_t value);
int32_t PCharToInt(const char* text);
int64_t Int64ToKB(int64_t count);

// Date-time as a count of days since 1899-12-30 (the interface's date values).
// In virtual time (tests) the clock advances with the time seam.
double NowDateTime();
// False when the date does not exist.
bool TryEncodeDate(int year, int month, int day, double& date);

struct TimerRec {
    double elapsed = 0;  // seconds
    uint16_t hours = 0, minutes = 0, seconds = 0, milliseconds = 0;
    double startTime = 0;     // date-time
    uint32_t startTicks = 0;  // milliseconds
};
void TimerStart(TimerRec& timer);
double TimerElapsed(TimerRec& timer);
// The step of TimerElapsed once both clocks are read: the tick count stands
// unless it runs ahead of the clock by a second or more.
double TimerSettle(TimerRec& timer, int64_t clockMs, int64_t tickMs);

}  // namespace pelta
