/*
 * Holds sounds as tracked sample blocks and edits, converts and loads them. The editing operations
 * recompute block align and byte rate with SndCheckFormat, then ask HeldFrames how much of a block
 * can still be read, because a failed frame may have released it. A conversion runs in a fixed
 * order: WaveConvertInit opens the stream, WaveConvert fills the buffer, TakePending fetches what
 * did not fit and WaveConvertDone closes the stream. SndLoad repeats the middle two steps over
 * many reads, with a converter and a carry that its caller keeps between calls.
 */
#include "SndBasic.h"

#include "Errors.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace pelta {

namespace {

// Raises an error of the running frame. A frame that a callee has already ended
// through MonAbort raises nothing more, so the body is ended here all the same.
void Alloc(MemOwner& owner, int64_t size, int line, const char* tag) {
    // There is no MonProc here, so MonAbort ends the caller's body and nothing after the call
    // writes to a block that was not granted.
    if (_memalloc_(owner, size, line, tag, MemKind::Common) != 0) MonAbort();
}

// Frames a sound's block really holds at this block align: none when the block
// is no longer tracked (a failed frame released it), never more than allocated.
int32_t HeldFrames(const SndRec& sound, int64_t blockAlign) {
    if (sound.frames <= 0 || blockAlign <= 0 || !MemIsTracked(sound.samples)) return 0;
    // The smaller figure wins: with frames 100, allocated 300 and block align 4, only 75 frames
    // are held.
    return int32_t(std::min<int64_t>(sound.frames, sound.allocated / blockAlign));
}

// A record whose block a failed frame released becomes an empty sound.
void DropLostBlock(SndRec& sound) {
    // The format is kept, so silence can still be added in it.
    if (MemIsTracked(sound.samples)) return;
    sound.samples = MemPtr<uint8_t>{};
    sound.allocated = 0;
    sound.frames = 0;
}

// In the default rounding mode ties go to the even number: 2.5 gives 2 and 3.5 gives 4.
int64_t RoundHalfEven(double value) { return int64_t(std::nearbyint(value)); }

void CloseStream(WaveConverter& converter) {
    if (converter.stream) acmStreamClose(converter.stream);
    // Flags belong to one stream; a start or end flag left here would otherwise reach the next
    // one.
    converter.flags = 0;
}

// Moves what the converter still holds behind produced bytes of a buffer,
// growing the buffer as needed.
void TakePending(WaveConverter& converter, MemOwner& buffer, int64_t& produced, int line, const char* tag) {
    // Runs until nothing is pending. With 8400 bytes produced and 600 pending, the block is
    // resized to 9000 and the 600 go in at offset 8400. The address is taken after the resize,
    // which may move the block.
    while (converter.stream && acmStreamPending(converter.stream) > 0) {
        int64_t more = acmStreamPending(converter.stream);
        Alloc(buffer, produced + more, line, tag);
        int64_t took = 0;
        acmStreamTake(converter.stream, static_cast<uint8_t*>(buffer.get()) + produced, more, took);
        produced += took;
    }
}

}  // namespace

// ---------------------------------------------------------------- converter record

WaveConverter::~WaveConverter() { CloseStream(*this); }

// The source gives up its stream, so that two records never close the same one.
WaveConverter::WaveConverter(WaveConverter&& other) noexcept : stream(other.stream), flags(other.flags) {
    other.stream = nullptr;
    other.flags = 0;
}

WaveConverter& WaveConverter::operator=(WaveConverter&& other) noexcept {
    if (this != &other) {
        // The stream held so far is closed before its pointer is overwritten; the self test above
        // keeps a record from closing the stream it is about to keep.
        CloseStream(*this);
        stream = other.stream;
        flags = other.flags;
        other.stream = nullptr;
        other.flags = 0;
    }
    return *this;
}

// ---------------------------------------------------------------- formats

void SndMakeFormat(WaveFormat& format, int32_t rate, int32_t channels, int32_t bits) {
    // Fills in the derived fields without refusing anything; SndCheckFormat does that. Rate 44100,
    // 2 channels and 16 bits give block align 4 and 176400 bytes per second. Bits are divided as
    // whole numbers, so 12 bits count as one byte.
    format.formatTag = kWaveTagPcm;
    format.channels = uint16_t(channels);
    format.samplesPerSec = uint32_t(rate);
    format.bitsPerSample = uint16_t(bits);
    format.blockAlign = uint16_t(channels * (bits / 8));
    format.avgBytesPerSec = uint32_t(rate) * format.blockAlign;
    format.extraSize = 0;
}

bool SndCheckFormat(WaveFormat& format) {
    if (format.bitsPerSample == 0 || format.samplesPerSec == 0 || format.channels == 0) return false;
    // Fewer than 8 bits would make an empty block; a block or a byte rate beyond
    // the record's fields cannot be described.
    int64_t align = int64_t(format.channels) * (format.bitsPerSample / 8);
    // Computed in 64 bits, so that an oversized product is seen here and not cut off by the 16-bit
    // and 32-bit fields. The format is changed only once both values fit.
    int64_t rate = int64_t(format.samplesPerSec) * align;
    if (align == 0 || align > UINT16_MAX || rate > UINT32_MAX) return false;
    format.blockAlign = uint16_t(align);
    format.avgBytesPerSec = uint32_t(rate);
    return true;
}

int SndFormatDiffers(const WaveFormat& a, const WaveFormat& b) {
    bool same = a.formatTag == b.formatTag && a.channels == b.channels && a.samplesPerSec == b.samplesPerSec &&
                a.avgBytesPerSec == b.avgBytesPerSec && a.blockAlign == b.blockAlign &&
                a.bitsPerSample == b.bitsPerSample;
    return same ? 0 : 1;
}

// ---------------------------------------------------------------- records

void SndInit(SndRec& sound) {
    sound.samples = MemPtr<uint8_t>{};
    sound.allocated = 0;
    sound.frames = 0;
    sound.format = WaveFormat{};
}

void SndFree(SndRec& sound) {
    MonProc("SndBasic.SndFree", [&] {
        MemFree(sound.samples);
        // Clears the format along with the sizes; a caller that still needs the format must save
        // it first.
        SndInit(sound);
    });
}

void _sndalloc_(SndRec& sound, int64_t bytes, int line, const std::string& tag) {
    MonProc("SndBasic._sndalloc_", [&] {
        // This clears the format too, so callers set the format after this call, not before it.
        if (!MemIsTracked(sound.samples)) SndInit(sound);
        if (_memalloc_(sound.samples, bytes, line, "(SndAlloc):" + tag, MemKind::Common) != 0) MonAbort();
        // Reached only when the request succeeded, so a failed one leaves the recorded size as it
        // was.
        sound.allocated = int32_t(bytes);
    });
}

// ---------------------------------------------------------------- operations

void SndAddSilence(SndRec& sound, int32_t frames) {
    // The frames argument is the length to reach, not the amount to add: a sound of 100 frames
    // called with 150 gains 50, and one that already has 150 or more is left alone.
    MonProc("SndBasic.SndAddSilence", [&] {
        if (!SndCheckFormat(sound.format)) MonFail(kMonGroupAudio, kAudioInvalidFormat, __LINE__);
        // The default format replaces a missing tag before any size is taken from
        // the format, so that the frame count and the block stay in step.
        if (sound.format.formatTag == 0) sound.format = kDefaultWaveFormat;
        DropLostBlock(sound);
        int64_t align = sound.format.blockAlign;
        int64_t have = int64_t(HeldFrames(sound, align)) * align;
        int64_t need = int64_t(frames) * align;
        if (have >= need) MonAbort();
        if (sound.allocated < need) {
            Alloc(sound.samples, need, __LINE__, "SndBasic.SndAddSilence.snd.SndData");
            sound.allocated = int32_t(need);
        }
        // Only the new tail is written. Samples of 8 bits are unsigned with their midpoint at
        // 0x80; wider ones are signed and silent at 0.
        std::memset(sound.samples.get() + have, sound.format.bitsPerSample == 8 ? 0x80 : 0, size_t(need - have));
        sound.frames = frames;
    });
}

void SndMakeSilence(SndRec& sound, int32_t frames, int32_t rate, int32_t channels, int32_t bits) {
    MonProc("SndBasic.SndMakeSilence", [&] {
        SndMakeFormat(sound.format, rate, channels, bits);
        // With no frames counted, SndAddSilence overwrites the block from its start and reuses it
        // when it is large enough. A frame count of 0 or less leaves an empty sound in the new
        // format.
        sound.frames = 0;
        SndAddSilence(sound, frames);
    });
}

void SndJoin(SndRec& destination, const SndRec& source) {
    MonProc("SndBasic.SndJoin", [&] {
        // The check works on a copy, because the source is const and its derived fields may be
        // stale.
        WaveFormat format = source.format;
        if (!SndCheckFormat(format)) MonAbort();
        int32_t count = HeldFrames(source, format.blockAlign);
        if (count == 0) MonAbort();
        DropLostBlock(destination);
        SndRec temp;
        const SndRec* from = &source;
        // Joining a sound to itself first copies it, since growing the destination may move the
        // very block being read. The count was taken above, so the sound is doubled once.
        if (&destination == &source) {
            SndMove(source, temp, 0, count);
            from = &temp;
        }
        // An empty destination has no samples to match, so it takes the source's format and no
        // conversion is needed.
        if (destination.frames == 0 && SndFormatDiffers(destination.format, format)) destination.format = format;
        if (SndFormatDiffers(destination.format, format)) {
            SndConvert(*from, temp, destination.format);
            from = &temp;
            // Resampling changes the number of frames: 1000 at 22050 become about 2000 at 44100.
            count = temp.frames;
        }
        int64_t align = destination.format.blockAlign;
        int64_t at = int64_t(destination.frames) * align;
        int64_t need = at + int64_t(count) * align;
        if (destination.allocated < need) {
            Alloc(destination.samples, need, __LINE__, "SndBasic.SndJoin.join_to.sndData");
            destination.allocated = int32_t(need);
        }
        // With 100 frames present, 50 to add and block align 4, at is 400 and need is 600, so 200
        // bytes go in behind the old samples.
        std::memcpy(destination.samples.get() + at, from->samples.get(), size_t(need - at));
        destination.frames += count;
        SndFree(temp);
    });
}

void SndMove(const SndRec& source, SndRec& destination, int32_t start, int32_t count) {
    MonProc("SndBasic.SndMove", [&] {
        WaveFormat format = source.format;
        if (!SndCheckFormat(format)) MonAbort();
        int64_t align = format.blockAlign;
        int32_t frames = HeldFrames(source, align);
        if (start < 0 || start >= frames) MonAbort();
        // Of 100 frames, start 90 and count 20 leave 10. The difference is taken in 64 bits before
        // the result is narrowed.
        count = int32_t(std::min<int64_t>(count, int64_t(frames) - start));
        if (count <= 0) MonAbort();
        int64_t bytes = int64_t(count) * align;
        if (&source == &destination) {
            // Within one sound the two ranges may overlap, which memmove allows and memcpy does
            // not. The block keeps its size; only the frame count shrinks.
            std::memmove(destination.samples.get(), destination.samples.get() + start * align, size_t(bytes));
        } else {
            _sndalloc_(destination, bytes, __LINE__, "SndBasic.SndMove.dest");
            // The allocation runs in a monitored procedure of its own, so its outcome is tested
            // here before the copy.
            if (!destination.samples) MonAbort();
            std::memcpy(destination.samples.get(), source.samples.get() + start * align, size_t(bytes));
        }
        // Set after the allocation, which may have cleared the record. The two derived fields then
        // come from the checked copy, so the destination has them right even if the source does
        // not.
        destination.format = source.format;
        destination.format.blockAlign = format.blockAlign;
        destination.format.avgBytesPerSec = format.avgBytesPerSec;
        destination.frames = count;
    });
}

void SndDelete(SndRec& sound, int32_t start, int32_t count) {
    MonProc("SndBasic.SndDelete", [&] {
        WaveFormat format = sound.format;
        if (!SndCheckFormat(format)) MonAbort();
        DropLostBlock(sound);
        int64_t align = format.blockAlign;
        int32_t frames = HeldFrames(sound, align);
        if (start < 0 || start >= frames || count <= 0) MonAbort();
        // A range that runs past the end only lowers the frame count: deleting 20 from frame 90 of
        // 100 leaves 90, and the block is not touched. The sum is 64-bit, so a huge count cannot
        // wrap.
        if (int64_t(start) + count > frames) {
            sound.frames = start;
            return;
        }
        int64_t rest = int64_t(frames) - start - count;
        // With 100 frames, start 20 and count 30, the 50 frames from frame 50 on move down to
        // frame 20, and 70 remain. The move must come before the block is shrunk below.
        std::memmove(sound.samples.get() + start * align, sound.samples.get() + (int64_t(start) + count) * align,
                     size_t(rest * align));
        sound.frames = frames - count;
        // Deleting every frame leaves an empty sound with its block.
        int64_t bytes = int64_t(sound.frames) * align;
        if (bytes > 0) {
            Alloc(sound.samples, bytes, __LINE__, "SndBasic.SndDelete.snd.sndData");
            sound.allocated = int32_t(bytes);
        }
    });
}

void SndConvert(const SndRec& source, SndRec& destination, const WaveFormat& format) {
    MonProc("SndBasic.SndConvert", [&] {
        WaveFormat from = source.format;
        int32_t frames = SndCheckFormat(from) ? HeldFrames(source, from.blockAlign) : 0;
        if (frames == 0) MonAbort();
        WaveFormat target = format;
        if (!SndCheckFormat(target)) MonFail(kMonGroupAudio, kAudioConvertFault, __LINE__);
        int64_t sourceBytes = int64_t(frames) * from.blockAlign;
        // Scales the source size by the ratio of byte rates plus 5 percent. From 22050 to 176400
        // bytes per second, 1000 bytes give 8400. The margin also keeps the capacity above the
        // source size when both formats are equal and WaveConvert merely copies.
        double estimate = double(target.avgBytesPerSec) / from.avgBytesPerSec * double(sourceBytes) * 1.05;
        int64_t capacity = std::max<int64_t>(RoundHalfEven(std::min(estimate, 4e9)), target.blockAlign);
        // Converting a sound into itself goes through a second record.
        SndRec temp;
        SndRec& out = &source == &destination ? temp : destination;
        _sndalloc_(out, capacity, __LINE__, "SndBasic.SndConvert.dest");
        if (!out.samples) MonAbort();
        WaveConverter converter;
        WaveConvertInit(converter, from, target);
        // Added after WaveConvertInit, which assigns the flags anew.
        converter.flags |= kAcmConvertEnd;  // the whole sound is one stream
        uint8_t head[kWaveFormatSize];
        WaveFormatToBytes(from, head);
        int64_t produced = 0;
        WaveConvert(converter, source.samples.get(), out.samples.get(), sourceBytes, capacity, produced, head,
                    kWaveFormatSize, target);
        TakePending(converter, out.samples, produced, __LINE__, "SndBasic.SndConvert.dest");
        WaveConvertDone(converter);
        // TakePending may have grown the block past the estimate: capacity 8400 and 9000 bytes
        // produced give 9000.
        out.allocated = int32_t(std::max(capacity, produced));
        out.format = target;
        out.frames = int32_t(produced / target.blockAlign);
        if (&out == &temp) {
            destination.samples = std::move(temp.samples);
            destination.allocated = temp.allocated;
            destination.format = temp.format;
            destination.frames = temp.frames;
        }
    });
}

// ---------------------------------------------------------------- converter

void WaveConvertInit(WaveConverter& converter, const uint8_t* source, int32_t sourceSize,
                     const WaveFormat& destination) {
    MonProc("SndBasic.WaveConvertInit", [&] {
        CloseStream(converter);
        int32_t rc = acmStreamOpen(converter.stream, source, sourceSize, destination);
        if (rc != kAcmOk) MonFail(kMonGroupAcm, rc, __LINE__);
        converter.flags = kAcmConvertBlockAlign | kAcmConvertStart;
    });
}

void WaveConvertInit(WaveConverter& converter, const WaveFormat& source, const WaveFormat& destination) {
    uint8_t head[kWaveFormatSize];
    WaveFormat plain = source;
    // Only the fixed header is passed on, so it must not announce extra bytes behind it.
    plain.extraSize = 0;
    WaveFormatToBytes(plain, head);
    WaveConvertInit(converter, head, kWaveFormatSize, destination);
}

namespace {

// One conversion through the open stream; the start flag goes with the first
// conversion of a stream alone.
void WaveConvert_(WaveConverter& converter, const uint8_t* source, uint8_t* destination, int64_t sourceBytes,
                  int64_t capacity, int64_t& destinationBytes) {
    MonProc("SndBasic.WaveConvert_", [&] {
        if (!converter.stream) MonFail(kMonGroupAcm, kAcmErrInvalHandle, __LINE__);
        int64_t size = 0;
        int32_t rc = acmStreamSize(converter.stream, sourceBytes, size);
        if (rc != kAcmOk) MonFail(kMonGroupAcm, rc, __LINE__);
        int64_t used = 0;
        rc = acmStreamConvert(converter.stream, source, sourceBytes, used, destination, capacity, destinationBytes,
                              converter.flags);
        if (rc != kAcmOk) MonFail(kMonGroupAcm, rc, __LINE__);
        // Start and end flags apply to the conversion just made; later ones keep block alignment
        // alone until a caller adds the end flag again.
        converter.flags = kAcmConvertBlockAlign;
    });
}

}  // namespace

void WaveConvert(WaveConverter& converter, const uint8_t* source, uint8_t* destination, int64_t sourceBytes,
                 int64_t capacity, int64_t& destinationBytes, const uint8_t* sourceFormat, int32_t sourceFormatSize,
                 const WaveFormat& destinationFormat) {
    // Cleared before the monitored body, so that a call that ends early reports no output.
    destinationBytes = 0;
    MonProc("SndBasic.WaveConvert", [&] {
        if (sourceBytes < 1 || capacity < 1) MonAbort();
        WaveFormat from = WaveFormatFromBytes(sourceFormat, sourceFormatSize);
        // Equal formats are copied without the stream, so no open stream is needed for them.
        if (SndFormatDiffers(from, destinationFormat) == 0) {
            if (capacity < sourceBytes) MonFail(kMonGroupAudio, kAudioWaveFault, __LINE__);
            std::memcpy(destination, source, size_t(sourceBytes));
            destinationBytes = sourceBytes;
            return;
        }
        // This PCM format serves only as a test that the source can be decoded; the conversion
        // itself uses the formats the stream was opened with.
        WaveFormat pcm = from;
        if (from.formatTag != kWaveTagPcm && acmFormatSuggest(sourceFormat, sourceFormatSize, pcm) != kAcmOk)
            MonFail(kMonGroupAudio, kAudioWaveFault, __LINE__);
        if (!SndCheckFormat(pcm)) MonFail(kMonGroupAudio, kAudioWaveFault, __LINE__);
        WaveConvert_(converter, source, destination, sourceBytes, capacity, destinationBytes);
    });
}

void WaveConvertDone(WaveConverter& converter) {
    MonProc("SndBasic.WaveConvertDone", [&] { CloseStream(converter); });
}

// ---------------------------------------------------------------- loading

void SndLoad(WaveConverter& converter, SndStreamState& state, const SndReadProc& read, int32_t frames, SndRec& sound) {
    MonProc("SndBasic.SndLoad", [&] {
        int64_t align = state.decoded.blockAlign;
        if (align <= 0 || frames <= 0) MonAbort();
        int64_t wanted = int64_t(frames) * align;
        _sndalloc_(sound, wanted, __LINE__, "SndBasic.SndLoad.sh");
        if (!sound.samples) MonAbort();
        // The sound starts at 0 frames and gets its count once the bytes are in place.
        sound.format = state.decoded;
        sound.frames = 0;
        uint8_t* out = sound.samples.get();
        if (!MemIsTracked(state.carry)) {
            state.carry = MemPtr<uint8_t>{};
            state.carryLength = state.carryPosition = 0;
        }
        // Bytes left from earlier loads go out first. If they cover the request, nothing is read.
        int64_t left = int64_t(state.carryLength) - state.carryPosition;
        if (left >= wanted) {
            std::memcpy(out, state.carry.get() + state.carryPosition, size_t(wanted));
            state.carryPosition += int32_t(wanted);
            sound.frames = frames;
        } else {
            int64_t got = std::max<int64_t>(left, 0);
            if (got > 0) std::memcpy(out, state.carry.get() + state.carryPosition, size_t(got));
            state.carryLength = state.carryPosition = 0;
            if (!state.endFlag) {
                double ratio = state.ratio > 0 && std::isfinite(state.ratio) ? state.ratio : 1.0;
                MemPtr<uint8_t> buffer;
                for (;;) {
                    int32_t blocks = 0;
                    int64_t bytes = 0;
                    read(buffer, wanted - got, blocks, bytes);
                    if (bytes <= 0 || blocks <= 0) {
                        state.endFlag = -1;
                        break;
                    }
                    // Blocks are counted before the conversion, because reaching the total is what
                    // puts the end flag on the last one.
                    state.blocksConsumed += blocks;
                    // Allows twice the expected output: 4 blocks at 1152 frames each with block
                    // align 4 give 36864 bytes.
                    double estimate = std::min(double(blocks) * ratio * double(align) * 2, 1e9);
                    int64_t capacity = std::max<int64_t>(RoundHalfEven(estimate), align);
                    Alloc(state.carry, capacity, __LINE__, "SndBasic.SndLoad.sl.SndData");
                    if (state.blocksConsumed >= state.totalBlocks) converter.flags |= kAcmConvertEnd;
                    int64_t produced = 0;
                    WaveConvert(converter, buffer.get(), state.carry.get(), bytes, capacity, produced,
                                state.sourceFormat.get(), state.sourceFormatSize, state.decoded);
                    // Decoded frames beyond the estimate stay in the carry as well.
                    TakePending(converter, state.carry, produced, __LINE__, "SndBasic.SndLoad.sl.SndData");
                    state.carryLength = int32_t(produced);
                    // Each pass overwrites the carry, which loses nothing: the loop goes on only
                    // when everything produced has been taken. With 2500 bytes still wanted and
                    // 6000 produced, 2500 are delivered and 3500 wait for the next load.
                    int64_t take = std::min(wanted - got, produced);
                    std::memcpy(out + got, state.carry.get(), size_t(take));
                    got += take;
                    state.carryPosition = int32_t(take);
                    state.endFlag = state.blocksConsumed >= state.totalBlocks ? -1 : 0;
                    if (got >= wanted || state.endFlag) break;
                }
                MemFree(buffer);
            }
            // At the end of the source this may be fewer frames than asked for, down to 0.
            sound.frames = int32_t(got / align);
        }
        if (state.carryPosition >= state.carryLength) state.carryLength = state.carryPosition = 0;
    });
}

}  // namespace pelta
