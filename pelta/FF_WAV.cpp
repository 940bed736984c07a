#include "FF_WAV.h"

#include "Acm.h"
#include "Bytes.h"
#include "Errors.h"

#include <algorithm>
#include <cmath>

namespace pelta {

namespace {

constexpr uint32_t kFourccWave = mmioFOURCC('W', 'A', 'V', 'E');
constexpr uint32_t kFourccFmt = mmioFOURCC('f', 'm', 't', ' ');
constexpr uint32_t kFourccData = mmioFOURCC('d', 'a', 't', 'a');
// Least data read at a time, so that a tiny byte rate in a header does not turn
// reading into a crawl.
constexpr int64_t kWavMinRead = 4096;
// Blocks (of 320 samples) decoded and dropped before a sought GSM 6.10 frame.
// GSM's long-term predictor carries a difference in the decoder's state for a
// while on strongly periodic sound: 128 blocks (5.12 s at 8 kHz) settle it.
constexpr int64_t kGsmLeadInBlocks = 128;

void Alloc(MemOwner& owner, int64_t size, int line, const char* tag) {
    if (_memalloc_(owner, size, line, tag, MemKind::Common) != 0) MonAbort();
}

WaveFormat FileFormat(const WavFile& file) {
    const SndStreamState& st = file.stream;
    if (!MemIsTracked(st.sourceFormat)) return WaveFormat{};
    return WaveFormatFromBytes(st.sourceFormat.get(), st.sourceFormatSize);
}

double Ratio(const SndStreamState& st) { return st.ratio > 0 && std::isfinite(st.ratio) ? st.ratio : 1.0; }

void OpenConverter(WavFile& file) {
    if (!file.converterClosed) return;
    SndStreamState& st = file.stream;
    WaveConvertInit(file.converter, st.sourceFormat.get(), st.sourceFormatSize, st.decoded);
    file.converterClosed = 0;
}

// The read procedure: whole blocks of the file's data, about one second at a
// time, never beyond the "data" chunk (whatever follows it is not sound).
SndReadProc WavReader(WavFile& file) {
    return [&file](MemPtr<uint8_t>& buffer, int64_t, int32_t& blocks, int64_t& bytes) {
        blocks = 0;
        bytes = 0;
        WaveFormat wf = FileFormat(file);
        int64_t align = wf.blockAlign;
        if (align <= 0) return;
        int64_t second = wf.formatTag == kWaveTagPcm ? int64_t(wf.samplesPerSec) * align : int64_t(wf.avgBytesPerSec);
        second = std::clamp<int64_t>(second, kWavMinRead, kWavMaxByteRate);
        int64_t size = std::max<int64_t>(second / align, 1) * align;
        int64_t end = file.dataChunk.dataOffset + file.dataBytes;
        int64_t pos = mmioTell(file.handle);
        if (pos < 0) MonFail(kMonGroupWav, kWavReadFault, __LINE__);
        size = std::min(size, (end - pos) / align * align);
        if (size <= 0) return;
        Alloc(buffer, size, __LINE__, "FF_WAV.WAVLoad_.temp_buf");
        int64_t read = mmioRead(file.handle, buffer.get(), size);
        if (read <= 0) MonFail(kMonGroupWav, kWavReadFault, __LINE__);
        bytes = read;
        blocks = int32_t(read / align);
    };
}

}  // namespace

[[noreturn]] void WAVAbort_(WavFile& file) {
    mmioClose(file.handle);
    MonFail(kMonGroupWav, kWavOpenFault, __LINE__);
}

void ReadIntoExtra_(WavFile& file, MmChunkInfo& chunk) {
    if (chunk.dataOffset + int64_t(chunk.cksize) > mmioSize(file.handle))
        MonFail(kMonGroupWav, kWavReadFault, __LINE__);
    if (mmioAscend(file.handle, chunk) != kMmioOk) MonFail(kMonGroupWav, kWavReadFault, __LINE__);
}

int32_t FindChunkAndKeepExtras_(WavFile& file, MmChunkInfo& chunk, const MmChunkInfo& parent, uint32_t flags) {
    for (;;) {
        MmChunkInfo next;
        int32_t rc = mmioDescend(file.handle, next, &parent);
        if (rc != kMmioOk) return flags == 0 ? kMmioOk : rc;
        bool match = true;
        if (flags & kWavFindChunk) match = next.ckid == chunk.ckid;
        else if (flags & kWavFindRiff) match = next.ckid == kFourccRiff && next.fccType == chunk.fccType;
        else if (flags & kWavFindList) match = next.ckid == kFourccList && next.fccType == chunk.fccType;
        // The chunk looked for is judged by its caller; one to pass over must fit.
        if (match) {
            chunk = next;
            return kMmioOk;
        }
        if (next.cksize > kWavMaxChunkSize) WAVAbort_(file);
        ReadIntoExtra_(file, next);
    }
}

void WAVOpen(WavFile& file, const std::string& name) {
    MonProc("FF_WAV.WAVOpen", [&] {
        file = WavFile{};
        if (mmioOpen(file.handle, name, kMmioRead) != kMmioOk) MonFail(kMonGroupWav, kWavOpenFault, __LINE__);
        MmChunkInfo riff;
        if (mmioDescend(file.handle, riff, nullptr) != kMmioOk || riff.ckid != kFourccRiff ||
            riff.fccType != kFourccWave)
            WAVAbort_(file);
        // A RIFF size beyond the file (0xFFFFFFFF from a writer on a pipe) ends
        // with the file.
        const int64_t fileSize = mmioSize(file.handle);
        if (fileSize < 0) WAVAbort_(file);
        riff.cksize = uint32_t(
            std::min<int64_t>({int64_t(riff.cksize), fileSize - riff.dataOffset, int64_t(kWavMaxChunkSize)}));

        MmChunkInfo fmt;
        fmt.ckid = kFourccFmt;
        if (FindChunkAndKeepExtras_(file, fmt, riff, kWavFindChunk) != kMmioOk) WAVAbort_(file);
        if (fmt.cksize < uint32_t(kWaveFormatBaseSize) || fmt.cksize > kWavMaxFormatChunk) WAVAbort_(file);
        SndStreamState& st = file.stream;
        Alloc(st.sourceFormat, fmt.cksize, __LINE__, "FF_WAV.WAVOpen.wf.sl.InFormat");
        st.sourceFormatSize = int32_t(fmt.cksize);
        uint8_t* head = st.sourceFormat.get();
        if (mmioRead(file.handle, head, fmt.cksize) != int64_t(fmt.cksize) ||
            mmioAscend(file.handle, fmt) != kMmioOk)
            WAVAbort_(file);

        MmChunkInfo data;
        data.ckid = kFourccData;
        if (FindChunkAndKeepExtras_(file, data, riff, kWavFindChunk) != kMmioOk) WAVAbort_(file);
        file.dataChunk = data;

        WaveFormat wf = WaveFormatFromBytes(head, st.sourceFormatSize);
        if (wf.blockAlign == 0) WAVAbort_(file);
        // The sound ends where the chunk says or where the file does, whichever
        // comes first, after the last whole block; sox and FFmpeg read such
        // files the same way.
        const int64_t blocks =
            std::min<int64_t>(int64_t(data.cksize), std::max<int64_t>(fileSize - data.dataOffset, 0)) / wf.blockAlign;
        if (blocks > INT32_MAX) WAVAbort_(file);
        file.dataBytes = blocks * wf.blockAlign;
        st.totalBlocks = int32_t(blocks);
        st.totalFrames = st.totalBlocks;
        if (int32_t(wf.avgBytesPerSec) <= 0) {
            wf.avgBytesPerSec = uint32_t(std::min<uint64_t>(uint64_t(wf.samplesPerSec) * wf.blockAlign, UINT32_MAX));
            bytes::putLe32(head + 8, wf.avgBytesPerSec);
        }
        if (int64_t(wf.avgBytesPerSec) > kWavMaxByteRate) WAVAbort_(file);

        if (wf.formatTag == kWaveTagPcm) {
            st.decoded = wf;
            st.ratio = 1.0;
        } else {
            if (acmFormatSuggest(head, st.sourceFormatSize, st.decoded) != kAcmOk) MonAbort();
            WaveConverter probe;
            int32_t rc = acmStreamOpen(probe.stream, head, st.sourceFormatSize, st.decoded);
            if (rc != kAcmOk) MonFail(kMonGroupAcm, rc, __LINE__);
            int64_t decodedBytes = 0;
            rc = acmStreamSize(probe.stream, int64_t(st.totalBlocks) * wf.blockAlign, decodedBytes);
            if (rc != kAcmOk) MonFail(kMonGroupAcm, rc, __LINE__);
            acmStreamClose(probe.stream);
            int64_t frames = st.decoded.blockAlign ? decodedBytes / st.decoded.blockAlign : 0;
            if (frames > INT32_MAX) WAVAbort_(file);
            st.totalFrames = int32_t(frames);
        }
        st.ratio = st.totalBlocks > 0 ? double(st.totalFrames) / st.totalBlocks : 1.0;
        if (st.ratio == 0) st.ratio = 1.0;
        if (!SndCheckFormat(st.decoded)) MonAbort();
        file.converterClosed = -1;
        file.readable = -1;
        if (mmioSeek(file.handle, data.dataOffset) != data.dataOffset) MonFail(kMonGroupWav, kWavSeekFault, __LINE__);
    });
}

void WAVSeek(WavFile& file, int32_t frame) {
    MonProc("FF_WAV.WAVSeek", [&] {
        if (file.writer || !file.readable) MonAbort();
        SndStreamState& st = file.stream;
        int64_t align = FileFormat(file).blockAlign;
        if (align <= 0) MonAbort();
        double ratio = Ratio(st);
        if (frame < 0) frame = 0;
        int64_t block = int64_t(frame / ratio);
        bool inside = block < st.totalBlocks;
        if (!inside) block = std::max(st.totalBlocks - 1, 0);
        // The frame the next load starts at: the one asked for, or the last
        // block's first.
        const int64_t target = inside ? frame : int64_t(double(block) * ratio);
        // GSM 6.10 blocks carry no decoder state: decoding starts some blocks
        // earlier and the lead-in is dropped, so that the decoder has settled
        // into the state a sequential read has there.
        if (FileFormat(file).formatTag == kWaveTagGsm610) block = std::max<int64_t>(block - kGsmLeadInBlocks, 0);
        st.blocksConsumed = int32_t(block);
        // The decoder restarts at the block's first frame.
        st.position = int32_t(double(block) * ratio);
        int64_t offset = file.dataChunk.dataOffset + block * align;
        if (mmioSeek(file.handle, offset) != offset) MonFail(kMonGroupWav, kWavSeekFault, __LINE__);
        st.carryLength = st.carryPosition = 0;
        st.endFlag = 0;
        if (file.converter.stream) WaveConvertDone(file.converter);
        file.converterClosed = -1;
        // A frame inside a compressed block (or after a lead-in): the frames
        // before it are decoded and dropped, so that the next load starts there.
        if (target > st.position) {
            OpenConverter(file);
            SndRec skipped;
            SndLoad(file.converter, st, WavReader(file), int32_t(target - st.position), skipped);
            st.position += skipped.frames;
            SndFree(skipped);
        }
    });
}

void WAVLoad(WavFile& file, SndRec& sound, int32_t start, int32_t flags, int32_t count) {
    MonProc("FF_WAV.WAVLoad", [&] {
        sound.frames = 0;
        if (file.writer || !file.readable) MonAbort();
        SndStreamState& st = file.stream;
        if (!(flags & kWavContinue) || start != st.position) WAVSeek(file, start);
        if ((st.endFlag && st.carryPosition >= st.carryLength) || count <= 0) MonAbort();
        OpenConverter(file);
        SndLoad(file.converter, st, WavReader(file), count, sound);
        st.position += sound.frames;
    });
}

void WAVCreate(WavFile& file, const std::string& name) {
    MonProc("FF_WAV.WAVCreate", [&] {
        file = WavFile{};
        FDelete(name);
        if (mmioOpen(file.handle, name, kMmioCreate) != kMmioOk) MonFail(kMonGroupWav, kWavCreateFault, __LINE__);
        file.writer = -1;
    });
}

void WAVSave(WavFile& file, const SndRec& sound) {
    MonProc("FF_WAV.WAVSave", [&] {
        if (!file.writer || file.handle.handle == 0) MonAbort();
        SndStreamState& st = file.stream;
        if (!file.dataPositionSet) {
            // The first sound fixes the file's format; it must be one a PCM file
            // can state.
            WaveFormat format = sound.format;
            if (format.formatTag != kWaveTagPcm || !SndCheckFormat(format))
                MonFail(kMonGroupAudio, kAudioInvalidFormat, __LINE__);
            format.extraSize = 0;
            st.decoded = format;
            file.dataChunk = MmChunkInfo{};
            file.dataChunk.dataOffset = kWavHeaderSize;
            if (mmioSeek(file.handle, kWavHeaderSize) != kWavHeaderSize) MonFail(kMonGroupWav, kWavSeekFault, __LINE__);
            file.dataPositionSet = -1;
        } else if (SndFormatDiffers(sound.format, st.decoded)) {
            // Samples of another format would make the file wrong.
            MonFail(kMonGroupAudio, kAudioWaveFault, __LINE__);
        }
        int64_t align = st.decoded.blockAlign;
        int64_t frames = 0;
        if (sound.frames > 0 && MemIsTracked(sound.samples))
            frames = std::min<int64_t>(sound.frames, sound.allocated / align);
        int64_t bytes = frames * align;
        int64_t total = int64_t(file.dataChunk.cksize) + bytes;
        // The RIFF sizes are 32-bit: a file that would pass 4 GiB is refused
        // before a byte of this sound is written.
        if (kWavHeaderSize + total + (total & 1) > kWavMaxFileSize) MonFail(kMonGroupWav, kWavWriteFault, __LINE__);
        if (mmioWrite(file.handle, sound.samples.get(), bytes) != bytes) MonFail(kMonGroupWav, kWavWriteFault, __LINE__);
        st.position += int32_t(frames);
        file.dataChunk.cksize = uint32_t(total);
    });
}

namespace {

void FinishWriter(WavFile& file) {
    // A writer that never received a sound still makes a valid (empty) file.
    WaveFormat format = file.dataPositionSet ? file.stream.decoded : kDefaultWaveFormat;
    format.extraSize = 0;
    MmioFile& h = file.handle;
    if (mmioSeek(h, 0) != 0) MonFail(kMonGroupWav, kWavSeekFault, __LINE__);
    MmChunkInfo riff;
    riff.fccType = kFourccWave;
    int32_t rc = mmioCreateChunk(h, riff, kMmioCreateRiff);
    if (rc != kMmioOk) MonFail(kMonGroupWinMM, rc, __LINE__);
    MmChunkInfo fmt;
    fmt.ckid = kFourccFmt;
    fmt.cksize = kWaveFormatSize;
    rc = mmioCreateChunk(h, fmt, 0);
    if (rc != kMmioOk) MonFail(kMonGroupWinMM, rc, __LINE__);
    uint8_t record[kWaveFormatSize];
    WaveFormatToBytes(format, record);
    if (mmioWrite(h, record, kWaveFormatSize) != kWaveFormatSize) MonFail(kMonGroupWav, kWavWriteFault, __LINE__);
    rc = mmioAscend(h, fmt);
    if (rc != kMmioOk) MonFail(kMonGroupWinMM, rc, __LINE__);
    MmChunkInfo data;
    data.ckid = kFourccData;
    data.cksize = file.dataChunk.cksize;
    rc = mmioCreateChunk(h, data, 0);
    if (rc != kMmioOk) MonFail(kMonGroupWinMM, rc, __LINE__);
    int64_t end = data.dataOffset + int64_t(data.cksize);
    if (mmioSeek(h, end) != end) MonFail(kMonGroupWinMM, kMmioErrCannotSeek, __LINE__);
    rc = mmioAscend(h, data);
    if (rc == kMmioOk) rc = mmioAscend(h, riff);
    if (rc == kMmioOk) rc = mmioFlush(h);
    if (rc != kMmioOk) MonFail(kMonGroupWinMM, rc, __LINE__);
}

}  // namespace

void WAVClose(WavFile& file) {
    MonProc("FF_WAV.WAVClose", [&] {
        if (file.handle.handle == 0 && !file.writer && !file.readable) MonAbort();
        try {
            if (file.writer && file.handle.handle != 0) FinishWriter(file);
        } catch (...) {
            mmioClose(file.handle);
            file = WavFile{};
            throw;
        }
        if (file.converter.stream) WaveConvertDone(file.converter);
        mmioClose(file.handle);
        file = WavFile{};
    });
}

void WAVInfo(const std::string& name, MediaInfo& info) {
    MonProc("FF_WAV.WAVInfo", [&] {
        int32_t handle = 0;
        FOpen(handle, name, kFRead);
        info.fileSize = double(FGetSize(handle));
        FClose(handle);
        WavFile file;
        WAVOpen(file, name);
        const SndStreamState& st = file.stream;
        info.fileWaveFormat = FileFormat(file);
        info.pcmWaveFormat = st.decoded;
        info.hasAudio = st.totalBlocks >= 1 ? -1 : 0;
        info.sampleFrames = st.totalFrames;
        info.audioCodec = AcmAudioName(info.fileWaveFormat.formatTag);
        info.audioReadable = file.readable;
        WAVClose(file);
    });
}

}  // namespace pelta
