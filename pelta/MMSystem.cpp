/*
 * Converts wave format records to and from their file bytes, and walks or builds RIFF chunks on
 * top of the library's file table. The handle in MmioFile is the shared state: opening sets it,
 * closing zeroes it, and the other calls check it. For reading, mmioDescend records where a
 * chunk's data lies and mmioAscend jumps past it. For writing, mmioCreateChunk, mmioWrite and
 * mmioAscend follow one another, with inner chunks ascended before outer ones, because the size is
 * taken from the current position.
 */
#include "MMSystem.h"

#include "Basic.h"
#include "Bytes.h"
#include "Errors.h"

namespace pelta {

namespace {

// Runs a file-table routine that raises its failure, inside a quiet frame: the
// failure ends up as a false result instead of an exception of the caller.
template <class Fn>
bool Quietly(const char* name, Fn&& fn) {
    // Stays false if fn is left by a failure, since the assignment is then not reached.
    bool ok = false;
    MonProcQuiet(name, [&] { ok = fn(); });
    return ok;
}

}  // namespace

WaveFormat WaveFormatFromBytes(const uint8_t* bytes, int64_t size) {
    // The zeroed copy lets the fields be read at fixed offsets whatever the size: a 16-byte record
    // leaves extraSize 0, and bytes beyond 18 are ignored.
    uint8_t raw[kWaveFormatSize] = {};
    for (int64_t i = 0; i < size && i < kWaveFormatSize; ++i) raw[i] = bytes[i];
    WaveFormat f;
    f.formatTag = bytes::getLe16(raw + 0);
    f.channels = bytes::getLe16(raw + 2);
    f.samplesPerSec = bytes::getLe32(raw + 4);
    f.avgBytesPerSec = bytes::getLe32(raw + 8);
    f.blockAlign = bytes::getLe16(raw + 12);
    f.bitsPerSample = bytes::getLe16(raw + 14);
    f.extraSize = bytes::getLe16(raw + 16);
    return f;
}

void WaveFormatToBytes(const WaveFormat& f, uint8_t out[kWaveFormatSize]) {
    bytes::putLe16(out + 0, f.formatTag);
    bytes::putLe16(out + 2, f.channels);
    bytes::putLe32(out + 4, f.samplesPerSec);
    bytes::putLe32(out + 8, f.avgBytesPerSec);
    bytes::putLe16(out + 12, f.blockAlign);
    bytes::putLe16(out + 14, f.bitsPerSample);
    bytes::putLe16(out + 16, f.extraSize);
}

int32_t mmioOpen(MmioFile& file, const std::string& name, uint32_t mode) {
    // Cleared first, so a failed open leaves the file marked as closed.
    file.handle = 0;
    int32_t handle = 0;
    int32_t flags = mode == kMmioCreate ? (kFWrite | kFCreate) : kFRead;
    if (!Quietly("MMSystem.mmioOpen", [&] { return FOpen(handle, name, flags) == 0; })) return kMmioErrCannotOpen;
    file.handle = handle;
    return kMmioOk;
}

int32_t mmioClose(MmioFile& file) {
    if (file.handle != 0) FClose(file.handle);
    file.handle = 0;
    return kMmioOk;
}

int64_t mmioSeek(MmioFile& file, int64_t position) {
    if (file.handle == 0 || position < 0) return -1;
    if (!Quietly("MMSystem.mmioSeek", [&] { return FSeek(file.handle, position) == 0; })) return -1;
    // The position is read back, so a seek that ended elsewhere counts as failed.
    return FGetPos(file.handle) == position ? position : -1;
}

int64_t mmioTell(const MmioFile& file) {
    if (file.handle == 0) return -1;
    int64_t pos = FGetPos(file.handle);
    return pos < 0 ? -1 : pos;
}

int64_t mmioSize(const MmioFile& file) {
    if (file.handle == 0) return -1;
    int64_t size = FGetSize(file.handle);
    return size < 0 ? -1 : size;
}

int64_t mmioRead(MmioFile& file, void* buffer, int64_t count) {
    if (file.handle == 0 || count < 0) return -1;
    int64_t read = 0;
    // The count reported through read is the result, so a short read shows as a smaller number and
    // not as -1.
    FReadExact(file.handle, buffer, count, read);
    return read;
}

int64_t mmioWrite(MmioFile& file, const void* buffer, int64_t count) {
    if (file.handle == 0 || count < 0) return -1;
    if (count == 0) return 0;
    if (!Quietly("MMSystem.mmioWrite", [&] { return FWrite(file.handle, buffer, count) == 0; })) return -1;
    return count;
}

int32_t mmioDescend(MmioFile& file, MmChunkInfo& chunk, const MmChunkInfo* parent) {
    int64_t pos = mmioTell(file);
    if (pos < 0) return kMmioErrCannotSeek;
    // For a parent with data at 8 and size 36 the end is 44: a header at 36 just fits, one at 40
    // does not. Without a parent there is no limit.
    int64_t end = parent ? parent->dataOffset + int64_t(parent->cksize) : INT64_MAX;
    if (pos + 8 > end) return kMmioErrChunkNotFound;
    uint8_t head[12];
    if (mmioRead(file, head, 8) != 8) return kMmioErrChunkNotFound;
    MmChunkInfo ck;
    ck.ckid = bytes::getLe32(head);
    ck.cksize = bytes::getLe32(head + 4);
    ck.dataOffset = pos + 8;
    // The form type belongs to the chunk's data, so dataOffset stays at pos + 8 while the file
    // position moves on to pos + 12, where the first inner chunk starts.
    if (ck.ckid == kFourccRiff || ck.ckid == kFourccList) {
        if (pos + 12 > end || mmioRead(file, head + 8, 4) != 4) return kMmioErrChunkNotFound;
        ck.fccType = bytes::getLe32(head + 8);
    }
    // Assigned only on success, so a failed call leaves the caller's record untouched. The fresh
    // record has no flags, so ascending will not patch it.
    chunk = ck;
    return kMmioOk;
}

int32_t mmioAscend(MmioFile& file, MmChunkInfo& chunk) {
    int64_t size = int64_t(chunk.cksize);
    if (chunk.flags & kMmioDirty) {
        int64_t pos = mmioTell(file);
        if (pos < chunk.dataOffset) return kMmioErrCannotSeek;
        // The position must be at the end of the data here. With data at 44 and position 49, the
        // size is 5: it goes into the field at 40, a pad byte into 49, and the position ends at
        // 50.
        size = pos - chunk.dataOffset;
        if (size > int64_t(UINT32_MAX)) return kMmioErrCannotWrite;
        if (size != int64_t(chunk.cksize)) {
            uint8_t field[4];
            bytes::putLe32(field, uint32_t(size));
            if (mmioSeek(file, chunk.dataOffset - 4) < 0) return kMmioErrCannotSeek;
            if (mmioWrite(file, field, 4) != 4) return kMmioErrCannotWrite;
            chunk.cksize = uint32_t(size);
        }
        if (size & 1) {
            uint8_t pad = 0;
            // Patching the size moved the position, so the end of the data has to be sought again.
            if (mmioSeek(file, chunk.dataOffset + size) < 0) return kMmioErrCannotSeek;
            if (mmioWrite(file, &pad, 1) != 1) return kMmioErrCannotWrite;
        }
        // A second ascend then only seeks and cannot take a new size from a later position.
        chunk.flags &= ~kMmioDirty;
    }
    if (mmioSeek(file, chunk.dataOffset + size + (size & 1)) < 0) return kMmioErrCannotSeek;
    return kMmioOk;
}

int32_t mmioCreateChunk(MmioFile& file, MmChunkInfo& chunk, uint32_t flags) {
    int64_t pos = mmioTell(file);
    if (pos < 0) return kMmioErrCannotSeek;
    bool form = flags & (kMmioCreateRiff | kMmioCreateList);
    if (flags & kMmioCreateRiff) chunk.ckid = kFourccRiff;
    if (flags & kMmioCreateList) chunk.ckid = kFourccList;
    uint8_t head[12];
    bytes::putLe32(head, chunk.ckid);
    // The caller's cksize is provisional; if it proves right, mmioAscend skips the patch.
    bytes::putLe32(head + 4, chunk.cksize);
    bytes::putLe32(head + 8, chunk.fccType);
    int64_t count = form ? 12 : 8;
    if (mmioWrite(file, head, count) != count) return kMmioErrCannotWrite;
    // Also pos + 8 for a form, so its four type bytes count towards the size.
    chunk.dataOffset = pos + 8;
    chunk.flags = kMmioDirty;
    return kMmioOk;
}

int32_t mmioFlush(MmioFile& file) {
    // Writes go straight to the file; there is no buffer to empty.
    return file.handle != 0 ? kMmioOk : kMmioErrCannotWrite;
}

}  // namespace pelta
