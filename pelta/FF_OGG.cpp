#include "FF_OGG.h"

#include "Errors.h"
#include "FFBasic.h"
#include "oggvorbis.h"

#include <algorithm>
#include <cfenv>
#include <climits>
#include <cmath>

namespace pelta {

namespace {

static_assert(kOggDecoderBlockSize == oggvorbis::kDecoderBlockSize, "the codec library's decoder block size");

constexpr int32_t kOggMinRate = 8000;
constexpr int32_t kOggMaxRate = 48000;
constexpr int32_t kOggBits = 16;

bool IsReader(const OggFile& file) { return !file.writer && MemIsTracked(file.decoder); }

// Releases the decoder of a reader: the library's state inside the block, the
// file, then the block.
void ReleaseReader(OggFile& file) {
    oggvorbis::ov_clear_2(&file.fileSlot, file.decoder.get());
    MemFree(file.decoder);
}

}  // namespace

void OggOpen(OggFile& file, const std::string& name) {
    MonProc("FF_OGG.OggOpen", [&] {
        file = OggFile{};
        if (_memalloc_(file.decoder, kOggDecoderBlockSize, __LINE__, "FF_OGG.OggOpen.oggF.vf", MemKind::Common) != 0)
            MonAbort();
        if (oggvorbis::ov_open_2(&file.fileSlot, name.c_str(), file.decoder.get(), nullptr, 0) < 0)
            MonFail(kMonGroupMovie, kMovieOpenFault, __LINE__);
        const oggvorbis::StreamInfo* info = oggvorbis::ov_info(file.decoder.get(), -1);
        // A stream whose channels or rate a wave format cannot state is not one
        // this reader can deliver.
        WaveFormat format;
        bool usable = info && info->channels > 0 && info->rate > 0;
        if (usable) {
            SndMakeFormat(format, info->rate, info->channels, kOggBits);
            usable = SndCheckFormat(format);
        }
        if (!usable) {
            ReleaseReader(file);
            MonFail(kMonGroupMovie, kMovieOpenFault, __LINE__);
        }
        file.format = format;
        // The reader delivers the links of a chained file as long as they keep
        // the first link's format (the codec layer ends the sound at the first
        // that changes it): the length counts those links only.
        const int32_t channels = info->channels, rate = info->rate;
        int64_t total = 0;
        for (int link = 0; link < INT_MAX; ++link) {
            const oggvorbis::StreamInfo* l = oggvorbis::ov_info(file.decoder.get(), link);
            if (!l || l->channels != channels || l->rate != rate) break;
            const int64_t frames = oggvorbis::ov_pcm_total(file.decoder.get(), link);
            if (frames < 0) break;
            total += frames;
        }
        file.total = int32_t(std::clamp<int64_t>(total, 0, INT32_MAX));
        file.name = name;
    });
}

void OggSeek(OggFile& file, int32_t frame) {
    if (!IsReader(file)) return;
    // The library lands on the frame before the position it is given; nothing
    // lies beyond the frames the reader delivers.
    frame = std::clamp(frame, 0, file.total);
    int64_t reached = oggvorbis::ov_pcm_seek(file.decoder.get(), int64_t(frame) + 1);
    if (reached >= 0) file.position = int32_t(std::min<int64_t>(reached, INT32_MAX));
}

void OggLoad(OggFile& file, SndRec& sound, int32_t start, int32_t flags, int32_t count) {
    MonProc("FF_OGG.OggLoad", [&] {
        sound.frames = 0;
        if (!IsReader(file) || count <= 0) MonAbort();
        if (!(flags & kOggContinue) || start != file.position) OggSeek(file, start);
        const int64_t align = file.format.blockAlign;
        _sndalloc_(sound, int64_t(count) * align, __LINE__, "FF_OGG.OggLoad.snd");
        uint8_t* out = sound.samples.get();
        int64_t gathered = 0;
        while (gathered < count) {
            int64_t room = std::min<int64_t>((count - gathered) * align, INT_MAX / align * align);
            long got = oggvorbis::ov_read(file.decoder.get(), reinterpret_cast<char*>(out + gathered * align),
                                          int(room), 0, 2, 1, &file.section);
            if (got <= 0) break;
            int64_t frames = got / align;
            gathered += frames;
            file.position += int32_t(frames);
        }
        sound.frames = int32_t(gathered);
        sound.format = file.format;
    });
}

void OggCreate(OggFile& file, const std::string& name) {
    MonProc("FF_OGG.OggCreate", [&] {
        file = OggFile{};
        file.writer = -1;
        file.name = name;
    });
}

void OggSave(OggFile& file, const SndRec& sound) {
    MonProc("FF_OGG.OggSave", [&] {
        if (!file.writer) MonAbort();
        if (!file.encoderCreated) {
            // The encoder takes 16-bit PCM: any other sound would be encoded as
            // noise, so it is refused before the file is made.
            WaveFormat format = sound.format;
            if (format.formatTag != kWaveTagPcm || format.bitsPerSample != kOggBits || !SndCheckFormat(format))
                MonFail(kMonGroupAudio, kAudioInvalidFormat, __LINE__);
            format.extraSize = 0;
            FDelete(file.name);
            if (!oggvorbis::ov_create(&file.encoder, file.name.c_str(), long(format.samplesPerSec),
                                      int(format.channels), FmtSettings.vorbisQuality))
                MonFail(kMonGroupMovie, kMovieCreateFault, __LINE__);
            file.format = format;
            file.encoderCreated = -1;
        } else if (SndFormatDiffers(sound.format, file.format)) {
            // Samples of another format would make the file wrong.
            MonFail(kMonGroupAudio, kAudioWaveFault, __LINE__);
        }
        std::fesetenv(FE_DFL_ENV);
        const int64_t align = file.format.blockAlign;
        int64_t frames = 0;
        if (sound.frames > 0 && MemIsTracked(sound.samples))
            frames = std::min<int64_t>(sound.frames, sound.allocated / align);
        if (!oggvorbis::ov_write(file.encoder, sound.samples.get(), long(frames * align)))
            MonFail(kMonGroupMovie, kMovieWriteFault, __LINE__);
        file.position += int32_t(frames);
    });
}

void OggClose(OggFile& file) {
    MonProc("FF_OGG.OggClose", [&] {
        bool lost = false;
        if (file.writer) {
            // The end of the stream goes out now; a file that did not take it all
            // is reported, not passed off as complete.
            if (file.encoderCreated && file.encoder) lost = !oggvorbis::ov_close(file.encoder);
        } else if (MemIsTracked(file.decoder)) {
            ReleaseReader(file);
        }
        file = OggFile{};
        if (lost) MonFail(kMonGroupMovie, kMovieWriteFault, __LINE__);
    });
}

void OggInfo(const std::string& name, MediaInfo& info) {
    MonProc("FF_OGG.OggInfo", [&] {
        info.fileSize = FileSizeEx(name);
        OggFile file;
        OggOpen(file, name);
        info.fileWaveFormat = file.format;
        info.pcmWaveFormat = file.format;
        info.hasAudio = file.total > 0 ? -1 : 0;
        info.sampleFrames = file.total;
        info.audioCodec = kOggCodecName;
        info.audioReadable = info.hasAudio;
        OggClose(file);
    });
}

int32_t OggQuality(int32_t quality) {
    if (quality != K_AUTO) {
        quality = std::clamp(quality, 0, 10);
        FmtSettings.vorbisQuality = quality * 0.1;
        return quality;
    }
    return int32_t(std::trunc(FmtSettings.vorbisQuality * 10));
}

void OggLegalFormat(const WaveFormat& source, WaveFormat& out) {
    out = source;
    out.bitsPerSample = kOggBits;
    out.samplesPerSec = uint32_t(std::clamp<int64_t>(source.samplesPerSec, kOggMinRate, kOggMaxRate));
}

}  // namespace pelta
