// Unit FF_HAV (see FF_HAV.h).
#include "FF_HAV.h"

#include "Basic.h"
#include "ConForm.h"
#include "Errors.h"
#include "HavCodec.h"

#include <algorithm>
#include <cstring>

namespace pelta {

namespace {

// The choices of codec and key frame spacing are shared by all writers. The two are taken at
// different moments: HAVCreate copies gKeyFrames into the new file's header, while gCodec is read
// when the first frame is saved, so a codec set between the two calls still takes effect.
int32_t gCodec = kHavFast;
int32_t gKeyFrames = 25;

// Tags in the first four bytes of each chunk. Frame, palette, strips and sound chunks have a head
// of 16 bytes, a strip's table entry has 20; that size is stored right behind the tag and the
// readers compare it.
constexpr int32_t kChunkFrame = 1, kChunkPalette = 2, kChunkSound = 3, kChunkStrips = 4, kChunkStrip = 5;
constexpr int32_t kMaxFrames = 65536;
constexpr int32_t kPaletteChunkBytes = 16 + kPaletteBytes;

// Files are little-endian and fields may lie at any address, so numbers are put together byte by
// byte. The bytes are widened to unsigned before the shift, which keeps a top byte of 128 or more
// from overflowing a signed int.
int32_t Get32(const uint8_t* p) { return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24); }
void Put32(uint8_t* p, int32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(uint32_t(v) >> (8 * i));
}
void Put32s(std::vector<uint8_t>& out, std::initializer_list<int32_t> values) {
    for (int32_t v : values) {
        uint8_t b[4];
        Put32(b, v);
        out.insert(out.end(), b, b + 4);
    }
}

// Offsets must stay in step with UnpackHeader. fps sits at byte 36, which is not a multiple of 8,
// hence memcpy rather than a pointer cast; it is stored in the byte order of the machine.
void PackHeader(const HavHeader& h, uint8_t* b) {
    std::memset(b, 0, kHavHeaderSize);
    std::memcpy(b, h.magic, 4);
    Put32(b + 4, h.headerSize);
    Put32(b + 8, h.version);
    Put32(b + 12, h.width);
    Put32(b + 16, h.height);
    Put32(b + 20, h.bytesPerPixel);
    Put32(b + 24, h.codec);
    Put32(b + 28, h.frames);
    Put32(b + 32, h.keyFrames);
    std::memcpy(b + 36, &h.fps, 8);
    Put32(b + 44, h.soundFlags);
    Put32(b + 48, h.sampleRate);
    Put32(b + 52, h.firstSound);
    Put32(b + 56, h.singleStrip);
    Put32(b + 60, h.sampleFrames);
}

// Expects a full-size buffer. HAVOpen zeroes its buffer first, so the fields that a shorter header
// does not contain come out as 0.
void UnpackHeader(const uint8_t* b, HavHeader& h) {
    std::memcpy(h.magic, b, 4);
    h.headerSize = Get32(b + 4);
    h.version = Get32(b + 8);
    h.width = Get32(b + 12);
    h.height = Get32(b + 16);
    h.bytesPerPixel = Get32(b + 20);
    h.codec = Get32(b + 24);
    h.frames = Get32(b + 28);
    h.keyFrames = Get32(b + 32);
    std::memcpy(&h.fps, b + 36, 8);
    h.soundFlags = Get32(b + 44);
    h.sampleRate = Get32(b + 48);
    h.firstSound = Get32(b + 52);
    h.singleStrip = Get32(b + 56);
    h.sampleFrames = Get32(b + 60);
}

const uint8_t kMagic[4] = {0x48, 0x41, 0x56, 0x1A};

// Never returns, so the checks below can use it as a guard and go on as if their condition held.
[[noreturn]] void Invalid(int line) { MonFail(kMonGroupMovie, kMovieInvalidFormat, line); }

// A short read counts as a broken file and ends in Invalid, whereas failed seeks and writes go to
// MonAbort.
void Read(HavFile& hf, void* buffer, int64_t count, int line) {
    int64_t got = 0;
    if (!FReadExact(hf.handle, buffer, count, got)) Invalid(line);
}
void Seek(HavFile& hf, int64_t position) {
    if (position < 0 || FSeek(hf.handle, position) != 0) MonAbort();
}
void Write(HavFile& hf, const void* buffer, int64_t count) {
    if (FWrite(hf.handle, buffer, count) != 0) MonAbort();
}
void WriteAt(HavFile& hf, int64_t position, const void* buffer, int64_t count) {
    Seek(hf, position);
    Write(hf, buffer, count);
}

// An entry takes 12 bytes: offset, firstRead, flags. Entry 5 of a block thus starts at byte 60,
// and 256 entries fill 3072 bytes.
void UnpackIndex(const uint8_t* b, HavIndexEntry* index) {
    for (int i = 0; i < 256; ++i) index[i] = {Get32(b + 12 * i), Get32(b + 12 * i + 4), Get32(b + 12 * i + 8)};
}
void PackIndex(const HavIndexEntry* index, uint8_t* b) {
    for (int i = 0; i < 256; ++i) {
        Put32(b + 12 * i, index[i].offset);
        Put32(b + 12 * i + 4, index[i].firstRead);
        Put32(b + 12 * i + 8, index[i].flags);
    }
}

// Replaces the entries in memory without storing them, so a writer has to write out its current
// block first. A block with no place in the directory reads as zeros, and HAVImgLoadNext refuses
// an entry whose offset is 0.
void ReadIndexBlock(HavFile& hf, int32_t block) {
    uint8_t b[kHavIndexBlockSize] = {};
    if (hf.directory[block] > 0) {
        Seek(hf, hf.directory[block]);
        Read(hf, b, kHavIndexBlockSize, __LINE__);
    }
    UnpackIndex(b, hf.index);
    hf.indexBlock = block;
}

// HAVUpdateVP_: the index block of frame n (clamped to the frames).
void UpdateVP(HavFile& hf, int32_t n) {
    // Frames count from 1 and a block holds 256 of them: frame 256 is in block 0, frame 257 in
    // block 1. The clamp also makes frame 0, the counter before any load, a valid argument.
    n = std::clamp(n, 1, std::max(1, hf.header.frames));
    int32_t block = (n - 1) / 256;
    if (block != hf.indexBlock) ReadIndexBlock(hf, block);
}

// Bit 2 of the flags means stereo; the low two bits both set mean 16-bit samples, anything else
// 8-bit. HAVSndSave builds the same flags, for example 7 for 16-bit stereo.
WaveFormat WaveOf(int32_t soundFlags, int32_t rate) {
    WaveFormat w;
    SndMakeFormat(w, rate, (soundFlags & 4) ? 2 : 1, (soundFlags & 3) == 3 ? 16 : 8);
    return w;
}

// The file stores red first, pictures store blue first. The caller must have checked that first +
// count stays within 256.
void PaletteToImage(const uint8_t* rgb, int32_t first, int32_t count, uint8_t* palette) {
    for (int32_t i = 0; i < count; ++i) {
        uint8_t* e = palette + 3 * (first + i);
        e[0] = rgb[3 * i + 2];
        e[1] = rgb[3 * i + 1];
        e[2] = rgb[3 * i];
    }
}

// A palette chunk at pos of a record of size bytes; false when it does not fit.
bool ReadPalette(const uint8_t* rec, int64_t size, int64_t& pos, uint8_t* palette) {
    // Moves pos past the chunk only on success. The range test subtracts from 256 instead of
    // adding, so huge values cannot overflow it. A chunk with first 240 and count 16 passes, fills
    // entries 240 to 255 and advances pos by 16 + 48 = 64.
    if (pos + 16 > size) return false;
    int32_t count = Get32(rec + pos + 8), first = Get32(rec + pos + 12);
    if (Get32(rec + pos + 4) != 16 || count < 0 || first < 0 || count > 256 || first > 256 - count) return false;
    if (pos + 16 + 3 * int64_t(count) > size) return false;
    PaletteToImage(rec + pos + 16, first, count, palette);
    pos += 16 + 3 * int64_t(count);
    return true;
}

int32_t RowBytes(const HavFile& hf) { return hf.header.width * hf.header.bytesPerPixel; }

// Bit 0 of the codec number selects the fast unpacker. The unpackers receive no separate previous
// frame, so for a delta strip dest must already hold the same rows of the frame before.
void Decode(HavFile& hf, const uint8_t* data, int64_t size, uint8_t* dest, int32_t rows) {
    bool ok = (hf.header.codec & 1)
                  ? HVDCFastUnpack(data, size, dest, hf.header.width, rows, hf.header.bytesPerPixel)
                  : HVDCBestUnpack(data, size, dest, hf.header.width, rows, hf.header.bytesPerPixel);
    if (!ok) MonFail(kMonGroupMovie, kHavDecompressFault, __LINE__);
}

// The strips of a record: decoded into the image (and the prediction buffer).
void LoadStrips(HavFile& hf, Qimg& image, const HavIndexEntry& entry, int64_t pos) {
    const uint8_t* rec = hf.diskBuf.data();
    const int64_t size = entry.firstRead;
    // The whole strip table has to lie in the part of the record read so far. As a strip has at
    // least one row, there cannot be more strips than rows.
    if (pos + 16 > size || Get32(rec + pos + 4) != 16) Invalid(__LINE__);
    const int32_t n = Get32(rec + pos + 8);
    const int32_t L = RowBytes(hf);
    if (n < 1 || n > hf.header.height || pos + 16 + 20 * int64_t(n) > size) Invalid(__LINE__);
    // Kept from frame to frame: with prediction the codec works on predicted values, and the next
    // delta frame builds on the ones left here.
    if (hf.predictive && hf.predictImg.empty()) hf.predictImg.assign(size_t(hf.frameBytes), 0);
    int64_t entryPos = pos + 16;
    // Strip data follow the table without gaps and the entries store no offsets, so a strip is
    // found by adding up the sizes before it.
    int64_t dataPos = entryPos + 20 * int64_t(n);  // offset of the strip's data in the record
    int64_t out = 0;
    std::vector<uint8_t> extra;
    for (int32_t i = 0; i < n; ++i, entryPos += 20) {
        const uint8_t* e = rec + entryPos;
        const int32_t dataSize = Get32(e + 8), rows = Get32(e + 12), compressed = Get32(e + 16);
        // Checked before any pixel is written. With rows of 960 bytes and a frame of 230400, after
        // 200 rows 38400 bytes are left, so at most 40 more rows are accepted.
        if (Get32(e) != kChunkStrip || Get32(e + 4) != 20 || dataSize < 0 || rows < 1 ||
            rows > (hf.frameBytes - out) / L || dataSize > hf.frameBytes + kHavCodecSlack)
            Invalid(__LINE__);
        const int64_t bytes = int64_t(rows) * L;
        const uint8_t* data;
        // The first read covers only the leading strips the writer counted. Data reaching past it
        // are fetched from the file on their own, at the record's offset plus the position within
        // the record.
        if (dataPos + dataSize <= size) {
            data = rec + dataPos;
        } else {
            extra.assign(size_t(dataSize), 0);
            Seek(hf, int64_t(entry.offset) + dataPos);
            Read(hf, extra.data(), dataSize, __LINE__);
            data = extra.data();
        }
        uint8_t* pixels = image.Data() + out;
        if (!compressed) {
            if (dataSize < bytes) Invalid(__LINE__);
            std::memcpy(pixels, data, size_t(bytes));
            // A raw strip holds plain pixels. They are predicted here all the same, since the next
            // delta frame needs the predicted form of these rows as its base.
            if (hf.predictive) HAVPredict(bytes / 3, hf.predictImg.data() + out, pixels);
        } else if (hf.predictive) {
            // Decoded into the prediction buffer, not the picture, because that is where the
            // preceding frame's values in the codec's own form are. The picture then gets the
            // values turned back into pixels.
            Decode(hf, data, dataSize, hf.predictImg.data() + out, rows);
            HAVUnpredict(bytes / 3, pixels, hf.predictImg.data() + out);
        } else {
            Decode(hf, data, dataSize, pixels, rows);
        }
        dataPos += dataSize;
        out += bytes;
    }
}

// Converts the first t rows to a key-frame stream; the raw size when it gives up.
int64_t TrialSize(const HavFile& hf, const uint8_t* source, int32_t t, std::vector<uint8_t>& work) {
    int32_t n = HVDCBest(source, work.data(), nullptr, false, hf.header.bytesPerPixel, t, hf.header.width);
    return n == 0 ? hf.frameBytes : n;
}

}  // namespace

// A value other than the two codecs changes nothing and merely asks for the current setting.
int32_t HAVCodec(int32_t value) {
    if (value == kHavBest || value == kHavFast) gCodec = value;
    return gCodec;
}

// K_AUTO only asks. Negative values become 0, which makes the first frame the sole key frame of a
// file.
int32_t HAVKeyFrameRate(int32_t value) {
    if (value != K_AUTO) gKeyFrames = std::max(value, 0);
    return gKeyFrames;
}

// Nearest means at or before n, as decoding can only run forward. With a spacing of 25, frame 25
// gives 1, frame 26 gives 26 and frame 60 gives 51. This has to match the delta test in
// HAVImgSave.
int32_t HAVNearestKeyFrame(const HavFile& hf, int32_t n) {
    const int32_t k = hf.header.keyFrames;
    if (k <= 0) return 1;
    int32_t c = std::clamp(n, 1, std::max(1, hf.header.frames));
    return ((c - 1) / k) * k + 1;
}

void HAVOpen(HavFile& target, const std::string& name) {
    MonProc("FF_HAV.HAVOpen", [&] {
        // Built aside: a file refused leaves the record empty.
        target = HavFile{};
        HavFile opened;
        HavFile& hf = opened;
        if (FOpen(hf.handle, name, kFRead) != 0) MonAbort();
        uint8_t b[kHavHeaderSize] = {};
        int64_t got = 0;
        // The first 8 bytes, magic and header size, tell how many more header bytes to read.
        bool ok = FReadExact(hf.handle, b, 8, got) && std::memcmp(b, kMagic, 4) == 0;
        int32_t size = ok ? Get32(b + 4) : 0;
        // Header sizes other than 8..64 are not ours.
        ok = ok && size >= 8 && size <= kHavHeaderSize && FReadExact(hf.handle, b + 8, size - 8, got);
        if (!ok) {
            FClose(hf.handle);
            hf.handle = 0;
            Invalid(__LINE__);
        }
        UnpackHeader(b, hf.header);
        if (hf.header.version != kHavVersion) {
            FClose(hf.handle);
            hf.handle = 0;
            MonFail(kMonGroupMovie, kHavUnsupported, __LINE__);
        }
        HavHeader& h = hf.header;
        hf.fileSize = FGetSize(hf.handle);
        // Counts from the file are limited before they size a buffer or drive a loop. A file
        // without frames may still carry sound, so the picture fields are checked only when there
        // are frames.
        if (h.frames < 0 || h.frames > kMaxFrames || h.keyFrames < 0 || h.sampleFrames < 0) Invalid(__LINE__);
        if (h.frames > 0) {
            if (h.bytesPerPixel < 1 || h.bytesPerPixel > 3) Invalid(__LINE__);
            int64_t bytes = ImgByteSize(h.width, h.height, 8 * h.bytesPerPixel);
            // The limit of 1 GiB lets frameBytes, and sums with the codec slack, be held in 32
            // bits.
            if (bytes <= 0 || bytes > (int64_t(1) << 30)) Invalid(__LINE__);
            hf.frameBytes = int32_t(bytes);
        }
        uint8_t dir[kHavDirectorySize];
        // Read from where the header ended, so a shorter header moves the directory forward with
        // it.
        Read(hf, dir, kHavDirectorySize, __LINE__);
        for (int i = 0; i < 256; ++i) hf.directory[i] = Get32(dir + 4 * i);
        // No block is loaded yet; -1 matches no block number, so the first UpdateVP is sure to
        // read.
        hf.indexBlock = -1;
        if (h.frames > 0) ReadIndexBlock(hf, 0);
        // Bit 1 of the codec number marks prediction, which works on pixels of three bytes.
        hf.predictive = (h.codec & 2) != 0;
        if (hf.predictive && h.bytesPerPixel != 3) Invalid(__LINE__);
        if (h.soundFlags != 0) {
            if (h.sampleRate <= 0 || h.sampleRate > 1000000) Invalid(__LINE__);
            hf.wave = WaveOf(h.soundFlags, h.sampleRate);
        }
        target = std::move(opened);
    });
}

// Stores n - 1, so the next load delivers frame n. Nothing is decoded here: if n is not a key
// frame, that load still builds on what the picture and the prediction buffer hold. HAVImgLoad is
// the call that starts from a key frame.
void HAVImgSetPos(HavFile& hf, int32_t n) {
    MonProc("FF_HAV.HAVImgSetPos", [&] { hf.counter = std::clamp(n, 1, std::max(1, hf.header.frames)) - 1; });
}

void HAVImgLoadNext(HavFile& hf, Qimg& image) {
    MonProc("FF_HAV.HAVImgLoadNext", [&] {
        const HavHeader& h = hf.header;
        if (hf.counter + 1 > h.frames) MonFail(kMonGroupHav, kHavEndReached, __LINE__);
        if (hf.writer || hf.frameBytes <= 0 || h.bytesPerPixel < 1 || h.bytesPerPixel > 3) Invalid(__LINE__);
        const int32_t bpp = 8 * h.bytesPerPixel;
        // A picture of the right size is kept with its pixels, because a delta frame without
        // prediction changes the previous frame in place.
        if (image.width != h.width || image.height != h.height || image.bitsPerPixel != bpp || !image.Data())
            _imgalloc_(image, h.width, h.height, bpp, __LINE__, "FF_HAV.HAVImgLoadNext.image");
        UpdateVP(hf, hf.counter + 1);
        const HavIndexEntry entry = hf.index[hf.counter % 256];
        const int64_t limit = int64_t(hf.frameBytes) + kHavCodecSlack;
        // firstRead must hold at least the record's head of 16 bytes and must fit the buffer
        // allocated next.
        if (entry.offset <= 0 || entry.firstRead < 16 || entry.firstRead > limit) Invalid(__LINE__);
        hf.diskBuf.assign(size_t(limit), 0);
        Seek(hf, entry.offset);
        Read(hf, hf.diskBuf.data(), entry.firstRead, __LINE__);
        hf.paletteChanged = 0;
        const uint8_t* rec = hf.diskBuf.data();
        if (Get32(rec) != kChunkFrame || Get32(rec + 4) != 16) Invalid(__LINE__);
        const int32_t chunks = Get32(rec + 8);
        // A record has one chunk, the strips, or two, with a palette in front.
        if (chunks < 1 || chunks > 2) Invalid(__LINE__);
        int64_t pos = 16;
        for (int32_t c = 0; c < chunks; ++c) {
            if (pos + 16 > entry.firstRead) Invalid(__LINE__);
            int32_t type = Get32(rec + pos);
            if (type == kChunkPalette) {
                if (!ReadPalette(rec, entry.firstRead, pos, image.palette)) Invalid(__LINE__);
                hf.paletteChanged = -1;
            } else if (type == kChunkStrips) {
                // The strips end the record, so anything announced after them is not looked at.
                LoadStrips(hf, image, entry, pos);
                break;
            } else {
                Invalid(__LINE__);
            }
        }
        // Advanced last: a frame that fails to load remains the next one.
        hf.counter++;
    });
}

namespace {

// HAVGetPal: the palette of the newest frame from `to` down to `from` that has one.
void GetPal(HavFile& hf, uint8_t* palette, int32_t from, int32_t to) {
    // Palettes are stored only when they change, so the one valid for frame `to` may lie many
    // frames back. Bit 0 of the index flags marks frames that have one, which spares reading the
    // records of the others.
    for (int32_t n = to; n >= from; --n) {
        UpdateVP(hf, n);
        const HavIndexEntry& e = hf.index[(n - 1) % 256];
        if (!(e.flags & 1) || e.offset <= 0) continue;
        uint8_t rec[16 + kPaletteChunkBytes] = {};
        int64_t want = std::min<int64_t>(sizeof rec, std::max(0, e.firstRead));
        Seek(hf, e.offset);
        int64_t got = 0;
        // The result is ignored on purpose: got says how much arrived, and the checks below accept
        // a palette that fits into it. The 32 bytes asked for there are the heads of the record
        // and the palette chunk.
        FReadExact(hf.handle, rec, want, got);
        int64_t pos = 16;
        if (got >= 32 && Get32(rec) == kChunkFrame && Get32(rec + 16) == kChunkPalette &&
            ReadPalette(rec, got, pos, palette)) {
            hf.paletteChanged = -1;
            break;
        }
    }
    // The search may have switched index blocks, so the block of the current frame is brought
    // back.
    UpdateVP(hf, hf.counter);
}

}  // namespace

void HAVImgLoad(HavFile& hf, Qimg& image, int32_t n, int32_t flags) {
    MonProc("FF_HAV.HAVImgLoad", [&] {
        if (n < 0 || n > hf.header.frames) Invalid(__LINE__);
        // The next frame in line needs no key frame search; 0 asks for it explicitly.
        if (n == 0 || n == hf.counter + 1) {
            HAVImgLoadNext(hf, image);
            return;
        }
        const bool sequential = flags & 1;
        // The picture already holds this frame, so there is nothing to decode.
        if (sequential && n == hf.counter) MonAbort();
        const int32_t key = HAVNearestKeyFrame(hf, n);
        // Decoding goes on from the current frame only if no key frame lies between it and n. With
        // a spacing of 25 and the counter at 30, frame 40 has key 26, so 31 to 40 are decoded;
        // frame 60 has key 51, so the counter jumps to 50 and 51 to 60 are decoded. Without the
        // flag the picture may hold anything, and decoding restarts at the key.
        if (!(sequential && key <= hf.counter && hf.counter < n)) hf.counter = key - 1;
        bool palette = false;
        while (hf.counter < n) {
            HAVImgLoadNext(hf, image);
            // Any palette met on the way counts, not just one in frame n itself.
            palette = palette || hf.paletteChanged;
        }
        // Even a key frame lacks a palette if it did not change there. After a jump that met none,
        // the valid one has to be looked up in earlier frames.
        if (hf.header.bytesPerPixel == 1 && !sequential && !palette) {
            hf.paletteChanged = 0;
            GetPal(hf, image.palette, 1, n);
        } else {
            hf.paletteChanged = palette ? -1 : 0;
        }
    });
}

// Writes nothing to the file yet: the header needs the size and depth of the pictures, known only
// at the first HAVImgSave. Sound can therefore be saved only after a frame.
void HAVCreate(HavFile& hf, const std::string& name, double fps) {
    MonProc("FF_HAV.HAVCreate", [&] {
        hf = HavFile{};
        FDelete(name);
        if (FOpen(hf.handle, name, kFCreate) != 0) MonAbort();
        std::memcpy(hf.header.magic, kMagic, 4);
        hf.header.headerSize = kHavHeaderSize;
        hf.header.version = kHavVersion;
        hf.header.keyFrames = gKeyFrames;
        hf.header.fps = fps;
        hf.writer = -1;
        hf.indexBlock = 0;
    });
}

void HAVImgSave(HavFile& hf, const Qimg& image) {
    MonProc("FF_HAV.HAVImgSave", [&] {
        HavHeader& h = hf.header;
        if (!hf.writer) MonAbort();
        if (!hf.headerWritten) {
            if (image.bytesPerPixel < 1 || image.bytesPerPixel > 3 || !image.Data())
                MonFail(kMonGroupMovie, kMovieWriteFault, __LINE__);
            h.width = image.width;
            h.height = image.height;
            h.bytesPerPixel = image.bytesPerPixel;
            // Prediction is provisional for three-byte pictures; the trial further down may still
            // turn it off.
            h.codec = gCodec == kHavFast ? kHavFast : image.bytesPerPixel == 3 ? kHavBestP : kHavBest;
            hf.predictive = h.codec == kHavBestP;
            uint8_t head[kHavHeaderSize];
            PackHeader(h, head);
            // Header, directory and first index block take their places at the start of the file
            // now. The directory and index go out as zeros and get their contents later, at the
            // latest in HAVClose.
            std::vector<uint8_t> zero(kHavDirectorySize + kHavIndexBlockSize, 0);
            WriteAt(hf, 0, head, kHavHeaderSize);
            Write(hf, zero.data(), int64_t(zero.size()));
            hf.directory[0] = kHavHeaderSize + kHavDirectorySize;
            hf.fileSize = kHavHeaderSize + kHavDirectorySize + kHavIndexBlockSize;
            hf.frameBytes = image.size;
            h.singleStrip = hf.frameBytes <= kHavSingleStripLimit ? 1 : 0;
            hf.headerWritten = -1;
        } else if (image.width != h.width || image.height != h.height || image.bytesPerPixel != h.bytesPerPixel ||
                   !image.Data()) {
            // Every frame has the size and depth of the first.
            MonFail(kMonGroupMovie, kMovieWriteFault, __LINE__);
        }
        // The directory has 256 blocks of 256 entries, exactly 65536 frames.
        if (hf.counter >= kMaxFrames) MonFail(kMonGroupMovie, kMovieWriteFault, __LINE__);
        const int32_t L = RowBytes(hf);
        // Index block of the frame.
        const int32_t block = hf.counter / 256;
        // Only one index block is in memory, so the old one is stored before another takes its
        // place. A new block is appended at the end of the file, between frame records; an
        // existing one, reached by moving the position, is read back.
        if (block != hf.indexBlock) {
            uint8_t b[kHavIndexBlockSize];
            PackIndex(hf.index, b);
            WriteAt(hf, hf.directory[hf.indexBlock], b, kHavIndexBlockSize);
            if (hf.directory[block] != 0) {
                ReadIndexBlock(hf, block);
            } else {
                hf.directory[block] = int32_t(hf.fileSize);
                std::memset(b, 0, sizeof b);
                WriteAt(hf, hf.fileSize, b, kHavIndexBlockSize);
                hf.fileSize += kHavIndexBlockSize;
                UnpackIndex(b, hf.index);
                hf.indexBlock = block;
            }
        }
        HavIndexEntry& entry = hf.index[hf.counter % 256];
        // The record will start at the present end of the file. firstRead is filled in once the
        // strip sizes are known.
        entry = HavIndexEntry{int32_t(hf.fileSize), 0, 0};
        // Chunks before the strips.
        std::vector<uint8_t> rec;
        // Room for the record's head, completed when the number of chunks and the total size are
        // known.
        Put32s(rec, {0, 0, 0, 0});
        int32_t chunks = 1;
        // One-byte pictures store a palette with the first frame and then only when it differs
        // from the last one stored.
        if (h.bytesPerPixel == 1 && (hf.counter == 0 || std::memcmp(hf.lastPalette, image.palette, kPaletteBytes) != 0)) {
            std::memcpy(hf.lastPalette, image.palette, kPaletteBytes);
            Put32s(rec, {kChunkPalette, 16, 256, 0});
            for (int i = 0; i < 256; ++i) {
                rec.push_back(image.palette[3 * i + 2]);
                rec.push_back(image.palette[3 * i + 1]);
                rec.push_back(image.palette[3 * i]);
            }
            entry.flags |= 1;
            chunks = 2;
        }
        int64_t stripBytes = hf.frameBytes, limit = int64_t(hf.frameBytes) + kHavCodecSlack;
        if (h.singleStrip) {
            // The limit is rounded down to whole rows. A frame within the limit then fits one
            // strip, and a larger frame takes its full size as strip size, so a frame of whole
            // rows is one strip either way. The reader accepts several.
            stripBytes = int64_t(kHavSingleStripLimit / L) * L;
            limit = kHavSingleStripLimit;
        }
        const int32_t strips = int32_t((hf.frameBytes + stripBytes - 1) / stripBytes);
        // Kept as a position, not a pointer, because rec may move in memory as strip data are
        // added.
        const size_t tablePos = rec.size();
        rec.resize(tablePos + 16 + 20 * size_t(strips));
        const uint8_t* pixels = image.Data();
        std::vector<uint8_t> work(size_t(hf.frameBytes) + kHavCodecSlack);
        if (hf.predictive && hf.counter == 0) {
            // Prediction trial on the first half of the first frame.
            int32_t t = h.height / 2 == 0 ? h.height : h.height / 2;
            std::vector<uint8_t> predicted(size_t(t) * L);
            HAVPredict(int64_t(t) * h.width, predicted.data(), pixels);
            // A tie goes to plain pixels, also when the codec gives up on both. The header in the
            // file still names the predictive codec at this point; HAVClose writes the final one.
            if (TrialSize(hf, predicted.data(), t, work) >= TrialSize(hf, pixels, t, work)) {
                hf.predictive = false;
                h.codec = kHavBest;
            }
        }
        if (hf.predictive && hf.predictImg.empty()) hf.predictImg.assign(size_t(hf.frameBytes), 0);
        const int32_t k = h.keyFrames;
        // The counter is still zero-based here: with a spacing of 25, counter 25 (frame 26) is
        // stored whole. 0 makes every later frame a delta, 1 makes none.
        const bool delta = hf.counter > 0 && (k == 0 || hf.counter % k != 0);
        // With a spacing of 1 no frame refers to another, so no copy of the last frame is kept.
        if (hf.counter == 0 && k != 1) hf.prevImg.assign(size_t(hf.frameBytes), 0);
        int32_t counted = 0;
        bool counting = true;
        int64_t offset = 0;
        for (int32_t i = 0; i < strips; ++i) {
            const int32_t rows = int32_t(std::min<int64_t>(stripBytes, hf.frameBytes - offset) / L);
            const int64_t bytes = int64_t(rows) * L;
            const uint8_t* source = pixels + offset;
            if (hf.predictive) {
                HAVPredict(bytes / 3, hf.predictImg.data() + offset, source);
                source = hf.predictImg.data() + offset;
            }
            const uint8_t* prev = hf.prevImg.empty() ? nullptr : hf.prevImg.data() + offset;
            int32_t n = (h.codec & 1) ? HVDCFast(source, work.data(), prev, delta, h.bytesPerPixel, rows, h.width)
                                      : HVDCBest(source, work.data(), prev, delta, h.bytesPerPixel, rows, h.width);
            // A result of 0 means the codec gave up. The strip is then stored raw, from the
            // original pixels even when prediction is on, which is what LoadStrips expects of a
            // raw strip.
            const uint8_t* data = n ? work.data() : pixels + offset;
            const int32_t size = n ? n : int32_t(bytes);
            uint8_t* e = rec.data() + tablePos + 16 + 20 * size_t(i);
            Put32(e, kChunkStrip);
            Put32(e + 4, 20);
            Put32(e + 8, size);
            Put32(e + 12, rows);
            Put32(e + 16, n ? 1 : 0);
            // Counts leading strips whose data end within the limit. After the first that does not
            // fit, counting stops for good, because the reader's first read is one continuous
            // piece.
            if (counting && int64_t(rec.size()) + size <= limit) {
                ++counted;
            } else {
                counting = false;
            }
            rec.insert(rec.end(), data, data + size);
            offset += bytes;
        }
        // Done after all strips are packed, since they compare with the old contents. The copy is
        // taken in the form the codec saw, predicted or plain, to match the next frame's source.
        if (!hf.prevImg.empty())
            std::memcpy(hf.prevImg.data(), hf.predictive ? hf.predictImg.data() : pixels, size_t(hf.frameBytes));
        // Fetched anew, as the inserts above may have moved the buffer.
        uint8_t* t = rec.data() + tablePos;
        Put32(t, kChunkStrips);
        Put32(t + 4, 16);
        Put32(t + 8, strips);
        Put32(t + 12, counted);
        Put32(rec.data(), kChunkFrame);
        Put32(rec.data() + 4, 16);
        Put32(rec.data() + 8, chunks);
        Put32(rec.data() + 12, int32_t(rec.size()));
        // All that precedes the strip data, plus the counted strips. A 24-bit frame with one strip
        // of 5000 bytes gives 16 + 16 + 20 + 5000 = 5052; with a palette the table starts at 800
        // and the sum is 5836.
        int64_t firstRead = int64_t(tablePos) + 16 + 20 * int64_t(strips);
        {
            const uint8_t* se = rec.data() + tablePos + 16;
            for (int32_t i = 0; i < counted; ++i) firstRead += Get32(se + 20 * i + 8);
        }
        entry.firstRead = int32_t(firstRead);
        WriteAt(hf, hf.fileSize, rec.data(), int64_t(rec.size()));
        hf.fileSize += int64_t(rec.size());
        hf.counter++;
        // Rewriting an earlier frame after moving the position does not lower the number of
        // frames.
        h.frames = std::max(h.frames, hf.counter);
    });
}

void HAVSndSave(HavFile& hf, const SndRec& sound) {
    MonProc("FF_HAV.HAVSndSave", [&] {
        if (!hf.writer) MonAbort();
        if (!sound.samples.get() || sound.frames <= 0) MonAbort();
        // The header, directory and first index block come with the first frame.
        if (!hf.headerWritten) MonFail(kMonGroupMovie, kMovieWriteFault, __LINE__);
        HavHeader& h = hf.header;
        const int32_t offset = int32_t(hf.fileSize);
        // The first chunk settles the sound format of the file; later chunks in another format are
        // converted to it.
        if (h.firstSound == 0) {
            h.firstSound = offset;
            hf.wave = sound.format;
            h.sampleRate = int32_t(sound.format.samplesPerSec);
            h.soundFlags = (sound.format.bitsPerSample == 16 ? 3 : 1) | (sound.format.channels == 2 ? 4 : 0);
            hf.wave = WaveOf(h.soundFlags, h.sampleRate);
        } else {
            // Chunks form a chain: the field at byte 8 of the preceding chunk, written as 0, now
            // receives this chunk's offset.
            uint8_t b[4];
            Put32(b, offset);
            WriteAt(hf, int64_t(hf.lastChunk) + 8, b, 4);
        }
        const SndRec* source = &sound;
        SndRec converted;
        if (SndFormatDiffers(sound.format, hf.wave)) {
            SndConvert(sound, converted, hf.wave);
            source = &converted;
        }
        std::vector<uint8_t> head;
        Put32s(head, {kChunkSound, 16, 0, source->frames});
        WriteAt(hf, offset, head.data(), 16);
        const int64_t bytes = int64_t(source->frames) * hf.wave.blockAlign;
        Write(hf, source->samples.get(), bytes);
        hf.fileSize += 16 + bytes;
        hf.lastChunk = offset;
        h.sampleFrames += source->frames;
        hf.soundPosition = h.sampleFrames;
    });
}

namespace {

// Loads the sound chunk at offset into the audio buffer; false at the chain's end.
// Chains run forward only (a chunk pointing back ends the chain).
bool LoadChunk(HavFile& hf, int32_t offset, int32_t& frames) {
    // Offset 0 marks the end of the chain; a chunk whose head would pass the end of the file ends
    // it as well.
    if (offset <= 0 || offset + 16 > hf.fileSize)
        return false;
    uint8_t b[16];
    Seek(hf, offset);
    Read(hf, b, 16, __LINE__);
    frames = Get32(b + 12);
    // Computed in 64 bits and compared with what is left of the file before the buffer is
    // allocated.
    const int64_t bytes = int64_t(frames) * hf.wave.blockAlign;
    if (Get32(b) != kChunkSound || frames < 0 || bytes > hf.fileSize - offset - 16) Invalid(__LINE__);
    hf.audioBuf.assign(size_t(bytes), 0);
    Read(hf, hf.audioBuf.data(), bytes, __LINE__);
    hf.audioOffset = 0;
    hf.lastChunk = offset;
    hf.readStarted = -1;
    int32_t next = Get32(b + 8);
    // As offsets only grow, the loops that follow the chain come to an end.
    hf.nextSound = next > offset ? next : 0;
    return true;
}

}  // namespace

void HAVSndSeek(HavFile& hf, int32_t position) {
    MonProc("FF_HAV.HAVSndSeek", [&] {
        const HavHeader& h = hf.header;
        if (h.firstSound == 0 || h.soundFlags == 0 || position < 0 || position > h.sampleFrames) MonAbort();
        hf.lastChunk = 0;
        hf.readStarted = 0;
        int64_t before = 0;
        int32_t offset = h.firstSound, frames = 0;
        for (;;) {
            // The emptied buffer together with nextSound 0 is how HAVSndLoad recognises the end of
            // the sound.
            if (!LoadChunk(hf, offset, frames)) {
                hf.audioBuf.clear();
                hf.nextSound = 0;
                break;
            }
            // `before` counts the sample frames in the chunks passed. With chunks of 1000 and 500
            // and position 1200, the first is skipped and reading starts 200 frames into the
            // second. The last chunk is kept even if it ends too early, and the offset is then cut
            // to its end.
            if (before + frames > position || hf.nextSound == 0) break;
            before += frames;
            offset = hf.nextSound;
        }
        hf.audioOffset = std::min<int64_t>((position - before) * hf.wave.blockAlign, int64_t(hf.audioBuf.size()));
    });
}

void HAVSndLoad(HavFile& hf, SndRec& sound, int32_t position, int32_t count, int32_t flags) {
    MonProc("FF_HAV.HAVSndLoad", [&] {
        const HavHeader& h = hf.header;
        if (h.firstSound == 0 || h.soundFlags == 0 || count <= 0) MonAbort();
        // Reading goes on without a seek only if the caller allows it, the position is where the
        // last load ended and a chunk is loaded; otherwise the chain is walked from its start.
        if (!((flags & 1) && position == hf.soundPosition && hf.readStarted)) HAVSndSeek(hf, position);
        const int64_t align = hf.wave.blockAlign;
        if (hf.nextSound == 0 && hf.audioOffset >= int64_t(hf.audioBuf.size())) {
            sound.frames = 0;
            MonAbort();
        }
        const int64_t want = int64_t(count) * align;
        _sndalloc_(sound, want, __LINE__, "FF_HAV.HAVSndLoad.sound");
        sound.format = hf.wave;
        int64_t copied = 0;
        bool ended = false;
        for (;;) {
            int64_t take = std::min<int64_t>(want - copied, int64_t(hf.audioBuf.size()) - hf.audioOffset);
            if (take > 0) {
                std::memcpy(sound.samples.get() + copied, hf.audioBuf.data() + hf.audioOffset, size_t(take));
                copied += take;
                hf.audioOffset += take;
            }
            // Tested before the next chunk is loaded, so a request ending exactly at a chunk's end
            // does not read further.
            if (copied >= want) break;
            int32_t frames = 0;
            if (hf.nextSound == 0 || !LoadChunk(hf, hf.nextSound, frames)) {
                ended = true;
                break;
            }
        }
        // Near the end fewer frames than asked for may arrive. The sound keeps them, with its true
        // length and the position updated, before the call ends in MonAbort.
        sound.frames = int32_t(copied / align);
        hf.soundPosition = position + sound.frames;
        if (ended) MonAbort();
    });
}

void HAVClose(HavFile& hf) {
    MonProc("FF_HAV.HAVClose", [&] {
        hf.prevImg = {};
        hf.predictImg = {};
        hf.audioBuf = {};
        hf.diskBuf = {};
        if (hf.writer && hf.handle) {
            uint8_t head[kHavHeaderSize];
            PackHeader(hf.header, head);
            if (hf.headerWritten) {
                // Written a second time because the number of frames, the codec after the trial
                // and the sound fields are final only now.
                WriteAt(hf, 0, head, kHavHeaderSize);
                if (hf.counter > 0) {
                    uint8_t b[kHavIndexBlockSize];
                    PackIndex(hf.index, b);
                    // The current index block and the whole directory exist only in memory until
                    // here; a written file cannot be read back properly without this call.
                    WriteAt(hf, hf.directory[hf.indexBlock], b, kHavIndexBlockSize);
                    uint8_t dir[kHavDirectorySize];
                    for (int i = 0; i < 256; ++i) Put32(dir + 4 * i, hf.directory[i]);
                    WriteAt(hf, kHavHeaderSize, dir, kHavDirectorySize);
                }
            }
        }
        if (hf.handle) FClose(hf.handle);
        // With the handle at 0 a second close does nothing further.
        hf.handle = 0;
    });
}

void HAVInfo(const std::string& name, MediaInfo& info) {
    MonProc("FF_HAV.HAVInfo", [&] {
        // Uses a record of its own and decodes no frame; all values come from the header and the
        // file size.
        HavFile hf;
        HAVOpen(hf, name);
        info.fileSize = double(hf.fileSize);
        const HavHeader& h = hf.header;
        if (h.frames > 0) {
            info.width = h.width;
            info.height = h.height;
            info.bytesPerPixel = h.bytesPerPixel;
            info.bitsPerPixel = 8 * h.bytesPerPixel;
            info.frames = h.frames;
            info.fps = h.fps;
            info.videoCodec = h.codec == kHavBest   ? "HAV BEST codec"
                              : h.codec == kHavFast ? "HAV FAST codec"
                              : h.codec == kHavBestP ? "HAV BEST-P codec"
                                                     : "N/A";
            info.hasVideo = -1;
            info.videoReadable = -1;
        }
        // Sound is reported only if a format is given and a first chunk exists, the same condition
        // HAVSndLoad sets.
        if (h.soundFlags != 0 && h.firstSound != 0) {
            info.fileWaveFormat = hf.wave;
            info.pcmWaveFormat = hf.wave;
            info.sampleFrames = h.sampleFrames;
            info.audioCodec = "PCM, uncompressed";
            info.hasAudio = -1;
            info.audioReadable = -1;
        }
        HAVClose(hf);
    });
}

}  // namespace pelta
