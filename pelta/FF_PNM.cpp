/*
 * Reads grey and colour portable maps into 8-bit or blue-first 24-bit pictures, and writes 24-bit
 * pictures as text or binary colour maps. PNMOpen_ parses the header token by token through one
 * process-wide buffer, and PNMLoad carries on from the point where the header ended: text samples
 * still come from the buffer, while binary samples are read straight from the file at the offset
 * the buffer has counted. Saving uses the same buffer for output, so a read and a write cannot be
 * interleaved, and ResetBuffer has to run before the first byte of each file.
 */
#include "FF_PNM.h"

#include "Errors.h"
#include "FFBasic.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace pelta {

namespace {

constexpr int kPnmBufferSize = 4096;
constexpr int kPnmMaxToken = 511;

// The reading and writing buffer (one file at a time in the process).
struct PnmBuffer {
    // When reading, the bytes from position up to fill are still unread. When writing, the bytes
    // below fill wait for PNMFlush and position plays no part.
    uint8_t data[kPnmBufferSize];
    int32_t fill = 0;
    int32_t position = 0;
    int64_t consumed = 0;  // bytes taken from the file so far
    int32_t handle = K_AUTO;
};
PnmBuffer Buf;

// Process-wide and used by saving alone; a loaded file's form comes from its magic digit.
bool PnmAscii = false;

// Drops whatever an earlier file left behind. The count restarts at 0, which is right only for a
// handle that stands at the start of its file.
void ResetBuffer(int32_t handle) {
    Buf.fill = Buf.position = 0;
    Buf.consumed = 0;
    Buf.handle = handle;
}

// Refills the buffer; false at the end of the file.
bool PNMReadBuf_() {
    int64_t read = 0;
    // The byte count alone decides: a short block near the end of the file is normal, and a count
    // of zero or less means the end.
    FReadExact(Buf.handle, Buf.data, kPnmBufferSize, read);
    Buf.fill = int32_t(std::max<int64_t>(read, 0));
    Buf.position = 0;
    return Buf.fill > 0;
}

// The next byte, or -1 at the end of the file.
int PNMGetChar() {
    if (Buf.position >= Buf.fill && !PNMReadBuf_()) return -1;
    // Counts bytes handed out, not bytes read ahead, so consumed is the file offset of the next
    // unread byte. PNMLoad relies on this to find the first binary sample.
    ++Buf.consumed;
    return Buf.data[Buf.position++];
}

// A comment stands for the line end that closes it.
int PNMGetCharC() {
    int c = PNMGetChar();
    if (c == '#')
        do c = PNMGetChar();
        while (c != '\n' && c != '\r' && c != -1);
    return c;
}

bool PNMIsSpace(int c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// Up to maximum bytes of the next token; the white space ending it is taken.
// The file may end a token, but not before one.
std::string PNMReadToken(int maximum) {
    maximum = std::min(maximum, kPnmMaxToken);
    int c;
    do c = PNMGetCharC();
    while (PNMIsSpace(c));
    if (c < 0) MonFail(kMonGroupImage, 9, __LINE__);  // the file ends inside the header or samples
    std::string token(1, char(c));
    // A token cut at maximum leaves the byte after it unread, whereas a shorter token takes
    // exactly one white space byte. In "P6\n2 2\n255\n" the token 255 takes its line feed, so
    // consumed is 11 and a binary sample that happens to look like white space is not swallowed.
    while (int(token.size()) < maximum) {
        c = PNMGetCharC();
        if (c < 0 || PNMIsSpace(c)) break;
        token += char(c);
    }
    return token;
}

// A decimal token, or -1 when it is not one (or beyond any picture's sizes).
int64_t Decimal(const std::string& token) {
    // Ten digits at most keep the sum far inside 64 bits; 4294967296 passes this test and is then
    // turned into -1 by the INT32_MAX check.
    if (token.empty() || token.size() > 10) return -1;
    int64_t value = 0;
    for (char c : token) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value <= INT32_MAX ? value : -1;
}

// Position of the highest set bit: 255 gives 7, 1 gives 0, and 0 gives -1.
int HighestBit(int64_t value) {
    int k = -1;
    while (value > 0) value >>= 1, ++k;
    return k;
}

// Brings a sample to eight bits with whichever shift PNMOpen_ set; at most one of the two is
// non-zero. With a maximum of 15 the left shift is 4, so 15 becomes 240; with 65535 the right
// shift is 8, so 65535 becomes 255.
uint8_t Sample(const PnmFileRec& f, uint32_t value) {
    return f.sampleRightShift ? uint8_t(value >> f.sampleRightShift) : uint8_t(value << f.sampleShift);
}

void PNMFlush(int32_t out) {
    if (Buf.fill > 0 && FWrite(out, Buf.data, Buf.fill) != 0) MonAbort();
    Buf.fill = 0;
}

void PNMWriteStr(int32_t out, const std::string& text) {
    for (char c : text) {
        // Flushing before the store, not after it, lets text longer than the buffer pass through
        // in pieces.
        if (Buf.fill == kPnmBufferSize) PNMFlush(out);
        Buf.data[Buf.fill++] = uint8_t(c);
    }
}

// A sample as its decimal value and a line feed.
void PNMWriteByte(int32_t out, uint8_t value) {
    // The longest entry is three digits and a line feed, such as "255\n", so four free bytes are
    // enough for the copy below.
    if (kPnmBufferSize - Buf.fill < 4) PNMFlush(out);
    char text[4];
    const int n = std::snprintf(text, sizeof text, "%u", unsigned(value));
    std::memcpy(Buf.data + Buf.fill, text, size_t(n));
    Buf.fill += n;
    Buf.data[Buf.fill++] = '\n';
}

}  // namespace

int32_t PNMSetCodec(int32_t value) {
    if (value != K_AUTO) PnmAscii = value != 0;
    return PnmAscii ? -1 : 0;
}

// Leaves the file open and the shared buffer just past the header. The caller must take its
// samples before another PNM file is opened or saved, and closes the handle itself.
void PNMOpen_(PnmFileRec& f, const std::string& name) {
    MonProc("FF_PNM.PNMOpen_", [&] {
        f = PnmFileRec{};
        if (FOpen(f.handle, name, kFRead) != 0) MonAbort();
        f.fileSize = FGetSize(f.handle);
        ResetBuffer(f.handle);
        // The limit of two bytes splits the magic from whatever follows it, even without white
        // space between them.
        const std::string magic = PNMReadToken(2);
        if (magic[0] != 'P') MonFail(kMonGroupImage, 2, __LINE__);
        const char digit = magic.size() > 1 ? magic[1] : 0;
        // The sizes and supported stay 0 here, so PNMLoad refuses the file while PNMInfo can still
        // report on it.
        if (digit < '1' || digit > '6') return;  // no header of a known map follows
        f.ascii = digit == '2' || digit == '3' ? -1 : 0;
        f.bitsPerPixel = digit == '2' || digit == '5' ? 8 : digit == '3' || digit == '6' ? 24 : 0;
        const int64_t width = Decimal(PNMReadToken(16));
        const int64_t height = Decimal(PNMReadToken(16));
        // Bitmaps (1 and 4) have no maximum value.
        const int64_t maximum = f.bitsPerPixel ? Decimal(PNMReadToken(16)) : 1;
        if (width < 0 || height < 0 || maximum < 0) MonFail(kMonGroupImage, 2, __LINE__);
        f.width = int32_t(width);
        f.height = int32_t(height);
        f.maxValue = int32_t(maximum);
        // The shifts line up the top bit of the maximum with bit 7: 1023 has its highest bit at 9
        // and gives a right shift of 2, 100 has it at 6 and gives a left shift of 1, and 128 to
        // 255 need none.
        const int k = HighestBit(maximum);
        if (maximum > 255) f.sampleRightShift = k - 7;  // two-byte samples: their highest bits
        else if (maximum >= 2) f.sampleShift = 7 - k;
        f.bytesPerPixel = f.bitsPerPixel / 8;
        f.supported = f.bytesPerPixel > 0 && f.width > 0 && f.height > 0 && maximum >= 1 && maximum <= 65535 ? -1 : 0;
    });
}

void PNMLoad(const std::string& name, Qimg& image) {
    MonProc("FF_PNM.PNMLoad", [&] {
        PnmFileRec f;
        PNMOpen_(f, name);
        if (!f.supported) MonFail(kMonGroupImage, 1, __LINE__);
        if (ImgByteSize(f.width, f.height, f.bitsPerPixel) < 0) MonFail(kMonGroupMemory, kMemInvalidRequest, __LINE__);
        // Binary samples the file cannot hold are refused before allocating.
        const int64_t sampleBytes = int64_t(f.width) * f.height * f.bytesPerPixel * (f.maxValue > 255 ? 2 : 1);
        // Buf.consumed is the header's length at this point. Text samples have no fixed size, so a
        // short text file shows up only when PNMReadToken meets the end.
        if (!f.ascii && Buf.consumed + sampleBytes > f.fileSize) MonFail(kMonGroupFile, kFileReadFault, __LINE__);
        _imgalloc_(image, f.width, f.height, f.bitsPerPixel, __LINE__, "FF_PNM.PNMLoad.img");
        if (!MemIsTracked(image.pixels)) MonAbort();
        std::memset(image.palette, 0, kPaletteBytes);
        const int64_t count = int64_t(f.width) * f.height * f.bytesPerPixel;
        uint8_t* pixels = image.Data();
        const bool wide = f.maxValue > 255;
        if (f.ascii) {
            for (int64_t i = 0; i < count; ++i) {
                const int64_t v = Decimal(PNMReadToken(16));
                if (v < 0) MonFail(kMonGroupImage, 9, __LINE__);
                pixels[i] = Sample(f, uint32_t(v));
            }
        } else if (!wide) {
            // The buffer has usually read past the header already, so the file position is too far
            // on; the seek goes back to the first sample before the direct read.
            if (FSeek(f.handle, Buf.consumed) != 0 || FRead(f.handle, pixels, count) != 0) MonAbort();
            if (f.sampleShift)
                for (int64_t i = 0; i < count; ++i) pixels[i] = Sample(f, pixels[i]);
        } else {
            // Two bytes a sample, most significant first.
            if (count > kMemMaxBlockSize / 2) MonFail(kMonGroupMemory, kMemInvalidRequest, __LINE__);
            MemPtr<uint8_t> samples;
            if (_memalloc_(samples, 2 * count, __LINE__, "FF_PNM.PNMLoad.samples", MemKind::Common) != 0) MonAbort();
            if (FSeek(f.handle, Buf.consumed) != 0 || FRead(f.handle, samples.get(), 2 * count) != 0) MonAbort();
            for (int64_t i = 0; i < count; ++i) pixels[i] = Sample(f, uint32_t(samples[2 * i] << 8 | samples[2 * i + 1]));
            MemFree(samples);
        }
        // Grey samples act as indexes into a grey palette. Colour samples are stored red first in
        // the file and blue first in the picture, so they are swapped in place.
        if (f.bitsPerPixel == 8) MakeGreyPal(image.palette);
        else SwapRBInPlace(3, int64_t(f.width) * f.height, pixels);
        FClose(f.handle);
    });
}

void PNMSave(const std::string& name, Qimg& source) {
    MonProc("FF_PNM.PNMSave", [&] {
        if (!ImgIsAllocated(source)) MonFail(kMonGroupImage, 9, __LINE__);
        FFWriteRec rec;
        FFInit(kFmtPnm, rec, &source, 1);
        // What gets written is the picture FFInit leaves in rec, not source; the code below counts
        // on three bytes a pixel. FFDone closes the pair at the end.
        const Qimg& image = *rec.image;
        if (FDelete(name) != 0) MonAbort();
        int32_t out = K_AUTO;
        if (FOpen(out, name, kFWrite | kFCreate) != 0) MonAbort();
        // Registered only once the file is open. The lambda keeps its own copy of the name.
        MonSetCleanup([name] { std::remove(name.c_str()); });
        ResetBuffer(out);
        PNMWriteStr(out, std::string(PnmAscii ? "P3" : "P6") + "\n" + std::to_string(image.width) + " " +
                             std::to_string(image.height) + "\n255\n");
        // Binary rows bypass the buffer, so the header has to reach the file before them.
        PNMFlush(out);
        const int64_t rowBytes = int64_t(image.width) * 3;
        MemPtr<uint8_t> row;
        if (!PnmAscii &&
            _memalloc_(row, rowBytes, __LINE__, "FF_PNM.PNMSave.tmpdata", MemKind::Common) != 0)
            MonAbort();
        for (int64_t y = 0; y < image.height; ++y) {
            const uint8_t* in = image.Data() + y * rowBytes;
            if (PnmAscii) {
                for (int64_t x = 0; x < image.width; ++x, in += 3) {
                    PNMWriteByte(out, in[2]);
                    PNMWriteByte(out, in[1]);
                    PNMWriteByte(out, in[0]);
                }
            } else {
                SwapRBRow(3, image.width, row.get(), in);
                if (FWrite(out, row.get(), rowBytes) != 0) MonAbort();
            }
        }
        // The last samples are still in the buffer, since PNMWriteByte flushes only when room runs
        // out.
        if (PnmAscii) PNMFlush(out);
        MemFree(row);
        FClose(out);
        FFDone(rec);
    });
}

// Reports header values only. A bitmap (P1 or P4) shows its width and height but 0 bits per pixel,
// and is marked unreadable.
void PNMInfo(const std::string& name, MediaInfo& info) {
    MonProc("FF_PNM.PNMInfo", [&] {
        PnmFileRec f;
        PNMOpen_(f, name);
        info.fileSize = double(f.fileSize);
        info.width = f.width;
        info.height = f.height;
        info.bytesPerPixel = f.bytesPerPixel;
        info.bitsPerPixel = 8 * f.bytesPerPixel;
        info.frames = 1;
        info.videoCodec = f.ascii ? "Ascii encoded" : "Binary encoded";
        info.hasVideo = f.width > 0 ? -1 : 0;
        info.videoReadable = f.supported;
        FClose(f.handle);
    });
}

}  // namespace pelta
