/*
 * Turns wave audio, either PCM, float or coded, into integer PCM of a chosen rate, channel count
 * and sample width. The source's format record is parsed when a stream is opened; coded data then
 * pass through a libavcodec decoder, and whatever differs from the destination goes through
 * libswresample. Converted bytes collect in one pending buffer inside the stream, from which a
 * convert call hands out as much as the caller has room for. The rest waits for further take
 * calls. Samples still held by the parser, decoder and resampler come out when a convert call
 * carries the end flag, and the next convert call after that starts afresh.
 */
#include "Acm.h"

#include "Bytes.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace pelta {

namespace {

// Sample layouts of PCM data.
enum class Sample { None, U8, S16, S24, S32, F32, F64 };

// Sizes are those of the caller's data, so S24 counts 3 bytes here although it takes 4 inside the
// resampler.
int BytesOf(Sample s) {
    switch (s) {
    case Sample::U8: return 1;
    case Sample::S16: return 2;
    case Sample::S24: return 3;
    case Sample::S32:
    case Sample::F32: return 4;
    case Sample::F64: return 8;
    default: return 0;
    }
}

// libswresample has no packed 24-bit format: such samples travel as 32-bit.
AVSampleFormat AvFormatOf(Sample s) {
    switch (s) {
    case Sample::U8: return AV_SAMPLE_FMT_U8;
    case Sample::S16: return AV_SAMPLE_FMT_S16;
    case Sample::S24:
    case Sample::S32: return AV_SAMPLE_FMT_S32;
    case Sample::F32: return AV_SAMPLE_FMT_FLT;
    case Sample::F64: return AV_SAMPLE_FMT_DBL;
    default: return AV_SAMPLE_FMT_NONE;
    }
}

// Other widths, such as 12 or 20 bits, give None, which makes both the source and the destination
// check refuse the format.
Sample PcmSample(int bits) {
    switch (bits) {
    case 8: return Sample::U8;
    case 16: return Sample::S16;
    case 24: return Sample::S24;
    case 32: return Sample::S32;
    default: return Sample::None;
    }
}

// The sub-format identifier of the extensible record is the format tag followed
// by these fixed bytes.
constexpr uint8_t kSubFormatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
// Extensible record: valid bits (2), channel mask (4), sub-format (16).
constexpr size_t kExtensibleExtra = 22;
// Frames of mu-law and A-law data handed to the decoder at a time.
constexpr int64_t kLawFramesPerPacket = 4096;
// Frames of PCM data converted at a time.
constexpr int64_t kPcmFramesPerStep = 65536;
// libswresample's channel limit.
constexpr int kMaxResampleChannels = 64;

struct Source {
    // Once ReadSource has accepted the record, channels, samplesPerSec and blockAlign are nonzero,
    // and later code divides by them without testing.
    WaveFormat f;
    // The bytes after the fixed record. They become the decoder's extradata, and acmStreamSize
    // reads the samples per block of ADPCM from the first two.
    std::vector<uint8_t> extra;
    uint16_t tag = 0;             // the sub-format of an extensible record
    Sample sample = Sample::None;  // PCM and float data
    // AV_CODEC_ID_NONE marks PCM and float data, which need no decoder; sample then tells their
    // layout.
    AVCodecID codec = AV_CODEC_ID_NONE;
};

// Fills s from a raw format record and returns false for a format that cannot be converted. On
// false, s may be partly filled.
bool ReadSource(const uint8_t* bytes, int64_t size, Source& s) {
    if (!bytes || size < kWaveFormatBaseSize) return false;
    s.f = WaveFormatFromBytes(bytes, size);
    if (size > kWaveFormatSize) {
        // The record's own count of extra bytes is not relied on: if it claims 22 and 10 follow,
        // 10 are kept.
        int64_t n = std::min<int64_t>(s.f.extraSize, size - kWaveFormatSize);
        s.extra.assign(bytes + kWaveFormatSize, bytes + kWaveFormatSize + n);
    }
    const WaveFormat& f = s.f;
    if (f.channels == 0 || f.samplesPerSec == 0 || f.blockAlign == 0) return false;
    s.tag = f.formatTag;
    if (s.tag == kWaveTagExtensible) {
        // The sub-format starts at byte 6: its tag is bytes 6-7 and the fixed tail bytes 8-21, so
        // the size test for 22 bytes must come before the compare.
        if (s.extra.size() < kExtensibleExtra || std::memcmp(s.extra.data() + 8, kSubFormatTail, 14) != 0)
            return false;
        s.tag = bytes::getLe16(s.extra.data() + 6);
        if (s.tag != kWaveTagPcm && s.tag != kWaveTagFloat) return false;
    }
    switch (s.tag) {
    case kWaveTagPcm: s.sample = PcmSample(f.bitsPerSample); break;
    case kWaveTagFloat:
        s.sample = f.bitsPerSample == 32 ? Sample::F32 : f.bitsPerSample == 64 ? Sample::F64 : Sample::None;
        break;
    case kWaveTagMsAdpcm: s.codec = AV_CODEC_ID_ADPCM_MS; break;
    case kWaveTagImaAdpcm: s.codec = AV_CODEC_ID_ADPCM_IMA_WAV; break;
    case kWaveTagMuLaw: s.codec = AV_CODEC_ID_PCM_MULAW; break;
    case kWaveTagALaw: s.codec = AV_CODEC_ID_PCM_ALAW; break;
    case kWaveTagGsm610: s.codec = AV_CODEC_ID_GSM_MS; break;
    case kWaveTagMp3: s.codec = AV_CODEC_ID_MP3; break;
    default: return false;
    }
    if (s.codec != AV_CODEC_ID_NONE) return true;
    // PCM and float data: one block is one sample of every channel.
    return s.sample != Sample::None && int64_t(f.blockAlign) == int64_t(f.channels) * BytesOf(s.sample);
}

// Returns None for a destination that cannot be written. The tag must be plain PCM, so float and
// extensible records are refused even when their samples would fit.
Sample DestinationSample(const WaveFormat& d) {
    if (d.formatTag != kWaveTagPcm || d.channels == 0 || d.samplesPerSec == 0) return Sample::None;
    Sample s = PcmSample(d.bitsPerSample);
    if (s == Sample::None || int64_t(d.blockAlign) != int64_t(d.channels) * BytesOf(s)) return Sample::None;
    return s;
}

}  // namespace

// State of one conversion. The converting methods return false on failure and may leave output
// half made; acmStreamConvert turns that into an error code.
struct AcmStream {
    Source src;
    WaveFormat dst;
    Sample dstSample = Sample::None;
    bool identity = false;  // the data pass unchanged

    // These four stay null for PCM and float sources, and parser is set for MP3 alone.
    AVCodecContext* decoder = nullptr;
    AVCodecParserContext* parser = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;

    SwrContext* swr = nullptr;
    // The kind of input swr was built for; UseResampler compares against it to decide whether to
    // rebuild.
    int swrFormat = -1, swrRate = 0, swrChannels = 0;
    int64_t swrIn = 0, swrOut = 0;  // sample frames the resampler took and gave

    std::vector<uint8_t> pending;  // converted bytes, from taken on not yet handed out
    size_t taken = 0;
    // Resampler output before it is packed into pending; kept as a member so that its memory is
    // reused.
    std::vector<uint8_t> scratch;
    // Holds either 24-bit samples widened to 32 bits or MP3 bytes with the padding the parser
    // needs.
    std::vector<uint8_t> input;
    // used is set by the first convert call, ended by a completed Flush; together they decide when
    // acmStreamConvert resets.
    bool used = false, ended = false;

    // The libav free functions accept null, so a stream whose opening failed halfway can be
    // deleted like a complete one.
    ~AcmStream() {
        swr_free(&swr);
        if (parser) av_parser_close(parser);
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&decoder);
    }

    // On failure the objects already made stay in the stream, and acmStreamOpen frees them by
    // deleting it.
    bool OpenDecoder() {
        const AVCodec* codec = avcodec_find_decoder(src.codec);
        if (!codec) return false;
        decoder = avcodec_alloc_context3(codec);
        packet = av_packet_alloc();
        frame = av_frame_alloc();
        if (!decoder || !packet || !frame) return false;
        // The decoder's rate is a signed int, so a larger 32-bit rate is held at INT32_MAX instead
        // of turning negative.
        decoder->sample_rate = int(std::min<uint32_t>(src.f.samplesPerSec, INT32_MAX));
        av_channel_layout_default(&decoder->ch_layout, src.f.channels);
        // Has to be set before data are decoded: the ADPCM decoders work out the samples of a
        // packet from it.
        decoder->block_align = src.f.blockAlign;
        decoder->bits_per_coded_sample = src.f.bitsPerSample;
        decoder->bit_rate = int64_t(src.f.avgBytesPerSec) * 8;
        if (!src.extra.empty()) {
            // Allocated with av_mallocz because the codec context takes ownership and frees it
            // itself. The zeroed padding is there because libavcodec may read past the end of the
            // data.
            decoder->extradata = static_cast<uint8_t*>(av_mallocz(src.extra.size() + AV_INPUT_BUFFER_PADDING_SIZE));
            if (!decoder->extradata) return false;
            std::memcpy(decoder->extradata, src.extra.data(), src.extra.size());
            decoder->extradata_size = int(src.extra.size());
        }
        if (avcodec_open2(decoder, codec, nullptr) < 0) return false;
        if (src.codec == AV_CODEC_ID_MP3) {
            // MPEG audio arrives as a byte stream; the parser cuts it into frames.
            parser = av_parser_init(src.codec);
            if (!parser) return false;
        }
        return true;
    }

    // Prepares the stream for unrelated input. Converted bytes not yet taken are dropped, so the
    // caller must fetch them first.
    void Reset() {
        // A decoder that was drained refuses further packets until its buffers are flushed.
        if (decoder) avcodec_flush_buffers(decoder);
        if (parser) {
            av_parser_close(parser);
            parser = av_parser_init(src.codec);
        }
        // swrIn and swrOut need no clearing here, since UseResampler zeroes them whenever it
        // builds a resampler.
        swr_free(&swr);
        swrFormat = -1;
        pending.clear();
        taken = 0;
        ended = false;
    }

    // The resampler for input of this kind, made anew when the kind changes
    // (what the old one still holds is flushed first).
    bool UseResampler(int format, int rate, int channels) {
        if (swr && format == swrFormat && rate == swrRate && channels == swrChannels) return true;
        if (swr && !FlushResampler()) return false;
        swr_free(&swr);
        // The counts belong to one resampler. They are cleared after the flush above, which still
        // needs the old ones.
        swrIn = swrOut = 0;
        if (channels < 1 || channels > kMaxResampleChannels || rate < 1) return false;
        int outChannels = dst.channels;
        AVChannelLayout in, out;
        av_channel_layout_default(&in, channels);
        av_channel_layout_default(&out, outChannels);
        int rc = swr_alloc_set_opts2(&swr, &out, AvFormatOf(dstSample), int(dst.samplesPerSec), &in,
                                     AVSampleFormat(format), rate, 0, nullptr);
        // The resampler keeps its own copies of the layouts, so they can be released before the
        // result is tested.
        av_channel_layout_uninit(&in);
        av_channel_layout_uninit(&out);
        if (rc < 0 || !swr) return false;
        // Other differing counts up to 8, such as 6 to 2, are left to libswresample's own mixing.
        if (channels != outChannels && (channels == 1 || outChannels == 1 || channels > 8 || outChannels > 8)) {
            // Mono is the average of all channels and goes to every channel; other
            // unusual counts keep the channels they share.
            std::vector<double> matrix(size_t(outChannels) * size_t(channels), 0.0);
            for (int o = 0; o < outChannels; ++o)
                for (int i = 0; i < channels; ++i) {
                    // One row per output channel: stereo to mono gives the row 0.5, 0.5, while 10
                    // to 4 channels keeps the first four and drops the rest.
                    double& m = matrix[size_t(o) * size_t(channels) + size_t(i)];
                    if (outChannels == 1) m = 1.0 / channels;
                    else if (channels == 1) m = 1.0;
                    else m = o == i ? 1.0 : 0.0;
                }
            // libswresample takes a custom matrix only before swr_init, so this order must stay.
            if (swr_set_matrix(swr, matrix.data(), channels) < 0) return false;
        }
        if (swr_init(swr) < 0) return false;
        swrFormat = format;
        swrRate = rate;
        swrChannels = channels;
        return true;
    }

    void Append(const uint8_t* data, size_t bytes) { pending.insert(pending.end(), data, data + bytes); }

    // Resamples count input frames (none: flush) into the pending bytes.
    bool Resample(const uint8_t* const* in, int count) {
        // An upper bound that includes samples still held inside the resampler, so the output
        // buffer can take whatever this call gives.
        int room = swr_get_out_samples(swr, count);
        if (room < 0) return false;
        // Keeps scratch from being empty, so that out points at real memory.
        if (room == 0) room = 1;
        // This is the frame size the resampler writes; for S24 that is 4 bytes a sample, not the 3
        // of dst.blockAlign.
        int outBytes = av_get_bytes_per_sample(AvFormatOf(dstSample)) * dst.channels;
        scratch.resize(size_t(room) * size_t(outBytes));
        uint8_t* out = scratch.data();
        int n = swr_convert(swr, &out, room, const_cast<const uint8_t**>(in), count);
        if (n < 0) return false;
        swrIn += count;
        swrOut += n;
        if (dstSample != Sample::S24) {
            Append(scratch.data(), size_t(n) * size_t(outBytes));
            return true;
        }
        size_t samples = size_t(n) * dst.channels;
        size_t at = pending.size();
        pending.resize(at + samples * 3);
        // Drops the low byte of each little-endian 32-bit sample: 78 56 34 12 becomes 56 34 12.
        for (size_t i = 0; i < samples; ++i) std::memcpy(&pending[at + i * 3], &scratch[i * 4 + 1], 3);
        return true;
    }

    // Takes whole blocks, as acmStreamConvert has already cut bytes to a multiple of blockAlign.
    bool ConvertPcm(const uint8_t* data, int64_t bytes) {
        if (identity) {
            Append(data, size_t(bytes));
            return true;
        }
        int64_t frames = bytes / src.f.blockAlign;
        // A rate above INT32_MAX turns negative in the cast and is then refused by UseResampler.
        if (!UseResampler(AvFormatOf(src.sample), int(src.f.samplesPerSec), src.f.channels)) return false;
        for (int64_t done = 0; done < frames;) {
            // Working in steps keeps the frame count within an int and bounds the size of the work
            // buffers.
            int64_t step = std::min(kPcmFramesPerStep, frames - done);
            const uint8_t* p = data + done * src.f.blockAlign;
            if (src.sample == Sample::S24) {
                int64_t samples = step * src.f.channels;
                input.resize(size_t(samples) * 4);
                for (int64_t i = 0; i < samples; ++i) {
                    // The zero goes into the low byte, which scales the sample by 256: 0x123456
                    // becomes 0x12345600. Resample's packing is the reverse.
                    input[size_t(i) * 4] = 0;
                    std::memcpy(&input[size_t(i) * 4 + 1], p + i * 3, 3);
                }
                p = input.data();
            }
            if (!Resample(&p, int(step))) return false;
            done += step;
        }
        return true;
    }

    // Takes frames until the decoder wants more input (EAGAIN) or is drained (EOF), both of which
    // count as success.
    bool Receive() {
        for (;;) {
            int rc = avcodec_receive_frame(decoder, frame);
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
            if (rc < 0) return true;  // a damaged packet gives nothing
            // The resampler follows the decoded frame, not the format record, so a stream whose
            // real rate or channel count differs is still converted properly, even if it changes
            // midway.
            bool ok = UseResampler(frame->format, frame->sample_rate, frame->ch_layout.nb_channels) &&
                      Resample(frame->extended_data, frame->nb_samples);
            // Released before ok is tested, so a failure does not leave the frame holding its
            // buffers.
            av_frame_unref(frame);
            if (!ok) return false;
        }
    }

    // Copies the data into a packet of its own, which has the padding the decoder needs. Returns
    // false for a failed allocation or resampling, not for damaged data.
    bool Decode(const uint8_t* data, int size) {
        if (av_new_packet(packet, size) < 0) return false;
        std::memcpy(packet->data, data, size_t(size));
        int rc = avcodec_send_packet(decoder, packet);
        av_packet_unref(packet);
        if (rc < 0 && rc != AVERROR(EAGAIN)) return true;  // damaged data are skipped
        return Receive();
    }

    bool ConvertCoded(const uint8_t* data, int64_t bytes) {
        if (parser) {
            input.assign(data, data + bytes);
            input.resize(size_t(bytes) + AV_INPUT_BUFFER_PADDING_SIZE, 0);
            const uint8_t* p = input.data();
            int64_t left = bytes;
            while (left > 0) {
                uint8_t* out = nullptr;
                int outSize = 0;
                int step = int(std::min<int64_t>(left, INT32_MAX / 2));
                // This used is the number of bytes the parser consumed and hides the stream's flag
                // of the same name. outSize stays 0 while a frame is still incomplete.
                int used = av_parser_parse2(parser, decoder, &out, &outSize, p, step, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
                if (used < 0) return false;
                p += used;
                left -= used;
                if (outSize > 0 && !Decode(out, outSize)) return false;
                // Without progress in either direction the loop would never end.
                if (used == 0 && outSize == 0) break;
            }
            return true;
        }
        // A packet is one block, but mu-law and A-law blocks are a single frame and are grouped:
        // stereo with a block of 2 gives packets of 8192 bytes.
        int64_t packetBytes = src.f.blockAlign;
        if (src.codec == AV_CODEC_ID_PCM_MULAW || src.codec == AV_CODEC_ID_PCM_ALAW)
            packetBytes *= kLawFramesPerPacket;
        for (int64_t done = 0; done < bytes; done += packetBytes)
            if (!Decode(data + done, int(std::min(packetBytes, bytes - done)))) return false;
        return true;
    }

    // Empties the stages in the order the data pass them, parser, decoder, resampler, as each may
    // still feed the next.
    bool Flush() {
        if (parser) {
            uint8_t* out = nullptr;
            int outSize = 0;
            // An empty input tells the parser that the stream is over, so it gives up the last
            // frame it was holding.
            av_parser_parse2(parser, decoder, &out, &outSize, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
            if (outSize > 0 && !Decode(out, outSize)) return false;
        }
        if (decoder) {
            // A null packet switches the decoder to draining; Receive then collects the delayed
            // frames.
            avcodec_send_packet(decoder, nullptr);
            if (!Receive()) return false;
        }
        if (swr && !FlushResampler()) return false;
        ended = true;
        return true;
    }

    // Gives out what the resampler holds: as many sample frames as its input
    // makes at the output rate. libswresample gives back nothing of an input
    // shorter than its filter, so silence pushes such an input through and the
    // output is cut to that length.
    bool FlushResampler() {
        // Saved first because Resample adds the silence below to swrIn as well. For the same
        // reason the resampler must be rebuilt before it takes real input again.
        const int64_t input = swrIn;
        // Rounded to the nearest frame: 1000 frames from 44100 to 48000 Hz are 1088.4, so 1088 are
        // wanted.
        const int64_t wanted = (input * int64_t(dst.samplesPerSec) + swrRate / 2) / swrRate;
        if (!Resample(nullptr, 0)) return false;
        if (swrOut < wanted) {
            // At 44100 Hz this is 4410 frames; the floor of 256 matters at rates below 2560 Hz.
            const int chunk = std::max(swrRate / 10, 256);
            uint8_t** silence = nullptr;
            if (av_samples_alloc_array_and_samples(&silence, nullptr, swrChannels, chunk, AVSampleFormat(swrFormat),
                                                   0) < 0)
                return false;
            av_samples_set_silence(silence, 0, chunk, swrChannels, AVSampleFormat(swrFormat));
            bool ok = true;
            // A tenth of a second of silence at a time; the filter is far shorter.
            for (int round = 0; ok && swrOut < wanted && round < 20; ++round) ok = Resample(silence, chunk);
            // The samples lie in one allocation that starts at the first pointer, so that is freed
            // before the pointer array.
            av_freep(&silence[0]);
            av_freep(&silence);
            if (!ok || swrOut < wanted) return false;
        }
        // The surplus lies at the end of pending. With 5000 frames given, 1088 wanted and 4-byte
        // frames, 15648 bytes are cut, though never bytes already handed out.
        const size_t excess = size_t(swrOut - wanted) * dst.blockAlign;
        pending.resize(pending.size() - std::min(excess, pending.size() - taken));
        swrOut = wanted;
        return true;
    }

    int64_t Pending() const { return int64_t(pending.size() - taken); }

    // Copies up to capacity bytes and moves taken past them. The buffer is cleared once it has
    // been read to its end, so new output can be appended behind a remainder in the meantime.
    void Take(uint8_t* destination, int64_t capacity, int64_t& used) {
        used = std::min(capacity, Pending());
        if (used > 0) std::memcpy(destination, pending.data() + taken, size_t(used));
        taken += size_t(used);
        if (taken == pending.size()) {
            pending.clear();
            taken = 0;
        }
    }
};

// Proposes PCM with the source's channels and rate. PCM keeps its width; coded and float data get
// 16 bits. No decoder is looked up, so acmStreamOpen can still refuse the source.
int32_t acmFormatSuggest(const uint8_t* source, int64_t sourceSize, WaveFormat& pcm) {
    Source s;
    if (!ReadSource(source, sourceSize, s)) return kAcmErrNotPossible;
    WaveFormat out;
    out.formatTag = kWaveTagPcm;
    out.channels = s.f.channels;
    out.samplesPerSec = s.f.samplesPerSec;
    bool plainPcm = s.tag == kWaveTagPcm && s.codec == AV_CODEC_ID_NONE;
    out.bitsPerSample = plainPcm ? s.f.bitsPerSample : 16;
    uint32_t align = uint32_t(out.channels) * (out.bitsPerSample / 8);
    // The block size field has 16 bits: 40000 channels of 16 bits would need 80000 bytes and are
    // refused.
    if (align > UINT16_MAX) return kAcmErrNotPossible;
    out.blockAlign = uint16_t(align);
    out.avgBytesPerSec = uint32_t(std::min<uint64_t>(uint64_t(out.samplesPerSec) * align, UINT32_MAX));
    // Written last, so a refused source leaves the caller's record untouched.
    pcm = out;
    return kAcmOk;
}

// On success the caller owns the stream and gives it back through acmStreamClose; on failure
// stream is null.
int32_t acmStreamOpen(AcmStream*& stream, const uint8_t* source, int64_t sourceSize, const WaveFormat& destination) {
    stream = nullptr;
    AcmStream* s = new (std::nothrow) AcmStream;
    if (!s) return kAcmErrNoMem;
    s->dst = destination;
    s->dstSample = DestinationSample(destination);
    if (!ReadSource(source, sourceSize, s->src) || s->dstSample == Sample::None) {
        delete s;
        return kAcmErrNotPossible;
    }
    const Source& src = s->src;
    // A float source never matches here, because the destination sample is one of the integer
    // layouts.
    s->identity = src.codec == AV_CODEC_ID_NONE && src.sample == s->dstSample &&
                  src.f.samplesPerSec == destination.samplesPerSec && src.f.channels == destination.channels;
    // The channel limit is the resampler's, so data passed through unchanged are exempt from it.
    bool ok = s->identity || destination.channels <= kMaxResampleChannels;
    if (ok && src.codec != AV_CODEC_ID_NONE) ok = s->OpenDecoder();
    if (!ok) {
        delete s;
        return kAcmErrNotPossible;
    }
    stream = s;
    return kAcmOk;
}

// Estimates the output for a given amount of source from the format record, without touching the
// stream's state or counting bytes already pending.
int32_t acmStreamSize(AcmStream* stream, int64_t sourceBytes, int64_t& destinationBytes) {
    if (!stream) return kAcmErrInvalHandle;
    if (sourceBytes < 0) return kAcmErrInvalParam;
    const Source& s = stream->src;
    const WaveFormat& f = s.f;
    int64_t blocks = sourceBytes / f.blockAlign;
    int64_t channels = f.channels;
    int64_t frames = 0;
    switch (s.codec) {
    case AV_CODEC_ID_NONE: frames = blocks; break;
    case AV_CODEC_ID_PCM_MULAW:
    case AV_CODEC_ID_PCM_ALAW: frames = blocks * f.blockAlign / channels; break;
    case AV_CODEC_ID_ADPCM_IMA_WAV: {
        int64_t perBlock = s.extra.size() >= 2 ? bytes::getLe16(s.extra.data()) : 0;
        int64_t bits = f.bitsPerSample ? f.bitsPerSample : 4;
        // A mono block of 256 bytes at 4 bits has a 4-byte header: 252 * 8 / 4 + 1 = 505 samples,
        // the extra one being stored in the header.
        if (perBlock == 0) perBlock = (f.blockAlign - 4 * channels) * 8 / (bits * channels) + 1;
        frames = blocks * std::max<int64_t>(perBlock, 0);
        break;
    }
    case AV_CODEC_ID_ADPCM_MS: {
        int64_t perBlock = s.extra.size() >= 2 ? bytes::getLe16(s.extra.data()) : 0;
        // A mono block of 256 bytes has a 7-byte header: 249 * 2 + 2 = 500 samples, two of them
        // stored in the header.
        if (perBlock == 0) perBlock = (f.blockAlign - 7 * channels) * 2 / channels + 2;
        // A block smaller than its header would give a negative count, which is raised to 0.
        frames = blocks * std::max<int64_t>(perBlock, 0);
        break;
    }
    case AV_CODEC_ID_GSM_MS: frames = blocks * 320; break;
    case AV_CODEC_ID_MP3:
        if (f.avgBytesPerSec == 0) return kAcmErrNotPossible;
        // Based on the average byte rate: at 16000 bytes a second and 44100 Hz, 32000 bytes give
        // 88200 frames. With a variable bit rate the true count can differ.
        frames = int64_t(double(sourceBytes) * f.samplesPerSec / f.avgBytesPerSec);
        break;
    default: return kAcmErrNotPossible;
    }
    if (f.samplesPerSec != stream->dst.samplesPerSec)
        frames = int64_t(double(frames) * stream->dst.samplesPerSec / f.samplesPerSec + 0.999999);
    destinationBytes = frames * stream->dst.blockAlign;
    return kAcmOk;
}

// Consumes whole blocks of source and hands out what fits into destination. A result larger than
// capacity is no error; the remainder is fetched with acmStreamTake.
int32_t acmStreamConvert(AcmStream* stream, const uint8_t* source, int64_t sourceBytes, int64_t& sourceUsed,
                         uint8_t* destination, int64_t capacity, int64_t& destinationUsed, uint32_t flags) {
    // Cleared before any test, so every error return reports nothing used.
    sourceUsed = 0;
    destinationUsed = 0;
    if (!stream) return kAcmErrInvalHandle;
    if (sourceBytes < 0 || capacity < 0 || (sourceBytes > 0 && !source) || (capacity > 0 && !destination))
        return kAcmErrInvalParam;
    try {
        // A start flag on a fresh stream needs no reset, whereas a stream that was ended is reset
        // even without the flag.
        if (((flags & kAcmConvertStart) && stream->used) || stream->ended) stream->Reset();
        stream->used = true;
        // Bytes of an incomplete block are left out of sourceUsed, and the caller passes them
        // again: with a block of 4, 10 bytes use 8.
        int64_t bytes = sourceBytes / stream->src.f.blockAlign * stream->src.f.blockAlign;
        bool ok = stream->src.codec == AV_CODEC_ID_NONE ? stream->ConvertPcm(source, bytes)
                                                        : stream->ConvertCoded(source, bytes);
        if (ok && (flags & kAcmConvertEnd)) ok = stream->Flush();
        if (!ok) return kAcmErrError;
        sourceUsed = bytes;
        stream->Take(destination, capacity, destinationUsed);
    } catch (const std::bad_alloc&) {
        // Growing the stream's vectors can throw; the exception is caught here and reported as a
        // code.
        return kAcmErrNoMem;
    }
    return kAcmOk;
}

int64_t acmStreamPending(const AcmStream* stream) { return stream ? stream->Pending() : 0; }

// Hands out pending bytes without converting more; repeat until acmStreamPending returns 0, since
// a later reset would discard them.
int32_t acmStreamTake(AcmStream* stream, uint8_t* destination, int64_t capacity, int64_t& destinationUsed) {
    destinationUsed = 0;
    if (!stream) return kAcmErrInvalHandle;
    if (capacity < 0 || (capacity > 0 && !destination)) return kAcmErrInvalParam;
    stream->Take(destination, capacity, destinationUsed);
    return kAcmOk;
}

// Accepts a null stream, and clears the caller's pointer so that closing twice does no harm.
int32_t acmStreamClose(AcmStream*& stream) {
    delete stream;
    stream = nullptr;
    return kAcmOk;
}

// An unknown tag gives an empty string, which AcmAudioName relies on to put its own wording.
std::string acmFormatTagName(uint16_t tag) {
    switch (tag) {
    case kWaveTagPcm: return "PCM";
    case kWaveTagMsAdpcm: return "Microsoft ADPCM";
    case kWaveTagFloat: return "IEEE Float";
    case kWaveTagALaw: return "CCITT A-Law";
    case kWaveTagMuLaw: return "CCITT u-Law";
    case kWaveTagImaAdpcm: return "IMA ADPCM";
    case kWaveTagGsm610: return "GSM 6.10";
    case kWaveTagMp3: return "MPEG Layer-3";
    case kWaveTagExtensible: return "Extensible";
    default: return "";
    }
}

// The number is shown even for known tags: tag 1 gives "(#1) PCM, uncompressed".
std::string AcmAudioName(uint16_t tag) {
    std::string name = tag == kWaveTagPcm ? "PCM, uncompressed" : acmFormatTagName(tag);
    return "(#" + std::to_string(tag) + ") " + (name.empty() ? "Unknown codec" : name);
}

}  // namespace pelta
