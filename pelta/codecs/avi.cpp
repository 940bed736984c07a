// libavi-dd-1.1.1 over FFmpeg.
#include "avi.h"

#include "packed_scale.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>

namespace avi {

namespace {

struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

void PutLe16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void PutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint32_t GetLe32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Local files only: the "file:" protocol never reaches anything else.
std::string LocalUrl(const char* name) { return std::string("file:") + name; }

// One demuxer over the file with a decoder for one of its streams.
struct Decoding {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    int stream = -1;
    PacketPtr packet{av_packet_alloc()};
    FramePtr frame{av_frame_alloc()};
    bool drained = false;  // the decoder has been told the end
    int64_t lastPacketStamp = AV_NOPTS_VALUE;  // of the packet sent last since the open or seek

    ~Decoding() {
        avcodec_free_context(&codec);
        if (format) avformat_close_input(&format);
    }

    bool Open(const char* name, AVMediaType type) {
        const AVInputFormat* input = av_find_input_format("avi");
        if (!input || !packet || !frame) return false;
        if (avformat_open_input(&format, LocalUrl(name).c_str(), input, nullptr) < 0) {
            format = nullptr;
            return false;
        }
        if (avformat_find_stream_info(format, nullptr) < 0) return false;
        stream = av_find_best_stream(format, type, -1, -1, nullptr, 0);
        if (stream < 0) return false;
        for (unsigned i = 0; i < format->nb_streams; ++i)
            if (int(i) != stream) format->streams[i]->discard = AVDISCARD_ALL;
        const AVCodecParameters* par = format->streams[stream]->codecpar;
        const AVCodec* decoder = avcodec_find_decoder(par->codec_id);
        if (!decoder) return false;
        codec = avcodec_alloc_context3(decoder);
        if (!codec || avcodec_parameters_to_context(codec, par) < 0) return false;
        codec->thread_count = 1;
        return avcodec_open2(codec, decoder, nullptr) >= 0;
    }

    AVStream* Stream() const { return format->streams[stream]; }

    // The next decoded frame in frame; false at the end or on a failure.
    bool Next() {
        for (;;) {
            const int got = avcodec_receive_frame(codec, frame.get());
            if (got >= 0) return true;
            if (got != AVERROR(EAGAIN) || drained) return false;
            for (;;) {
                av_packet_unref(packet.get());
                if (av_read_frame(format, packet.get()) < 0) {
                    drained = true;
                    avcodec_send_packet(codec, nullptr);
                    break;
                }
                // Empty chunks hold no picture; the decoder would take them for the end.
                if (packet->stream_index != stream || packet->size == 0) continue;
                const int64_t t = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
                if (t != AV_NOPTS_VALUE) lastPacketStamp = t;
                const int sent = avcodec_send_packet(codec, packet.get());
                if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_INVALIDDATA) return false;
                break;
            }
        }
    }

    bool SeekTo(int64_t timestamp) {
        if (av_seek_frame(format, stream, timestamp, AVSEEK_FLAG_BACKWARD) < 0) return false;
        avcodec_flush_buffers(codec);
        drained = false;
        lastPacketStamp = AV_NOPTS_VALUE;
        return true;
    }
};

int BitsOf(int format) {
    switch (format) {
    case AV_PIX_FMT_PAL8:
    case AV_PIX_FMT_GRAY8: return 8;
    case AV_PIX_FMT_RGB555LE:
    case AV_PIX_FMT_RGB555BE:
    case AV_PIX_FMT_RGB565LE:
    case AV_PIX_FMT_RGB565BE:
    case AV_PIX_FMT_BGR555LE:
    case AV_PIX_FMT_BGR565LE:
    case AV_PIX_FMT_RGB444LE:
    case AV_PIX_FMT_BGR444LE: return 15;
    case AV_PIX_FMT_BGRA:
    case AV_PIX_FMT_RGBA:
    case AV_PIX_FMT_ARGB:
    case AV_PIX_FMT_ABGR:
    case AV_PIX_FMT_YUVA420P: return 32;
    default: return 24;
    }
}

AVPixelFormat PictureFormat(int bits) {
    switch (bits) {
    case 8: return AV_PIX_FMT_PAL8;
    case 15: return AV_PIX_FMT_RGB555LE;
    case 32: return AV_PIX_FMT_BGRA;
    default: return AV_PIX_FMT_BGR24;
    }
}

}  // namespace

// ---------------------------------------------------------------- reading

struct Reader {
    std::unique_ptr<Decoding> video;
    std::unique_ptr<Decoding> audio;
    int32_t width = 0, height = 0, bits = 0, frames = 0;
    double fps = 0;
    std::string name;
    int64_t firstStamp = 0;  // the time stamp of frame 0
    int64_t lastStamp = 0;   // of the frame decoded last
    bool synced = false;     // the decoder has given out a key frame since the last seek
    SwsContext* sws = nullptr;
    std::vector<uint8_t> rows;  // the conversion's padded rows
    uint8_t palette[768] = {};
    // The palettes the file brings, each with the time stamp of the first frame
    // it colours, in file order; a frame reached by a jump takes the last one
    // at or before it, not the palette the decoder holds from another frame.
    struct PaletteChange {
        int64_t stamp;
        uint8_t colours[768];  // blue, green, red
    };
    std::vector<PaletteChange> palettes;
    StreamFacts facts;
    // Sound.
    int outRate = 0, outChannels = 0, outBits = 0;
    AVSampleFormat outFormat = AV_SAMPLE_FMT_S16;
    SwrContext* swr = nullptr;
    int64_t nextSample = 0;          // sample frame at the head of pending
    std::vector<uint8_t> pending;    // decoded, not yet delivered
    bool audioEnd = false;

    ~Reader() {
        sws_freeContext(sws);
        swr_free(&swr);
    }
};

namespace {

// The time stamp of the frame just decoded; one past the last one when the
// decoder gives none. A frame the decoder gives out only when told the end (the
// key frame shown after the B pictures that lead it) comes after every packet.
int64_t StampOf(const Reader& r) {
    const Decoding& d = *r.video;
    const AVFrame* f = d.frame.get();
    const int64_t t = f->pkt_dts != AV_NOPTS_VALUE ? f->pkt_dts : f->best_effort_timestamp;
    if (t != AV_NOPTS_VALUE) return t;
    if (d.drained && d.lastPacketStamp != AV_NOPTS_VALUE) return std::max(r.lastStamp, d.lastPacketStamp) + 1;
    return r.lastStamp + 1;
}

bool OpenVideo(Reader& r, const char* name) {
    auto d = std::make_unique<Decoding>();
    if (!d->Open(name, AVMEDIA_TYPE_VIDEO)) return false;
    const AVStream* st = d->Stream();
    const AVCodecParameters* par = st->codecpar;
    if (par->width <= 0 || par->height <= 0 || par->width > 16384 || par->height > 16384) return false;
    // The index lists the frames there are; the header's length may count an
    // initial delay as well.
    int64_t frames = avformat_index_get_entries_count(st);
    if (frames <= 0) frames = st->nb_frames;
    if (frames <= 0 || frames > INT32_MAX) return false;
    r.width = par->width;
    r.height = par->height;
    r.bits = BitsOf(d->codec->pix_fmt);
    r.frames = int32_t(frames);
    const AVRational rate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
    r.fps = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0;
    if (r.fps <= 0 && st->time_base.num > 0) r.fps = 1.0 / av_q2d(st->time_base);
    // Frames are told by their time stamps: frame 0 is the first the decoder
    // gives out from the start.
    r.video = std::move(d);
    if (r.video->Next()) r.firstStamp = StampOf(r);
    return true;
}

bool OpenAudio(Reader& r, const char* name) {
    auto d = std::make_unique<Decoding>();
    if (!d->Open(name, AVMEDIA_TYPE_AUDIO)) return false;
    const AVStream* st = d->Stream();
    const AVCodecParameters* par = st->codecpar;
    const int channels = par->ch_layout.nb_channels;
    if (par->sample_rate <= 0 || channels <= 0 || channels > 8) return false;
    r.facts.audioTag = uint16_t(par->codec_tag);
    // The source's wave format record as the file holds it.
    std::vector<uint8_t>& f = r.facts.audioFormat;
    f.assign(18 + size_t(std::max(par->extradata_size, 0)), 0);
    PutLe16(&f[0], par->codec_tag);
    PutLe16(&f[2], uint32_t(channels));
    PutLe32(&f[4], uint32_t(par->sample_rate));
    PutLe32(&f[8], uint32_t(std::max<int64_t>(par->bit_rate / 8, 0)));
    PutLe16(&f[12], uint32_t(std::max(par->block_align, 0)));
    PutLe16(&f[14], uint32_t(std::max(par->bits_per_coded_sample, 0)));
    PutLe16(&f[16], uint32_t(std::max(par->extradata_size, 0)));
    if (par->extradata_size > 0) std::memcpy(&f[18], par->extradata, size_t(par->extradata_size));
    r.outRate = par->sample_rate;
    r.outChannels = channels;
    r.outBits = par->codec_id == AV_CODEC_ID_PCM_U8 ? 8 : 16;
    r.outFormat = r.outBits == 8 ? AV_SAMPLE_FMT_U8 : AV_SAMPLE_FMT_S16;
    AVChannelLayout layout;
    av_channel_layout_default(&layout, channels);
    AVChannelLayout& in = d->codec->ch_layout.nb_channels == channels ? d->codec->ch_layout : layout;
    if (swr_alloc_set_opts2(&r.swr, &layout, r.outFormat, r.outRate, &in, d->codec->sample_fmt,
                            d->codec->sample_rate > 0 ? d->codec->sample_rate : r.outRate, 0, nullptr) < 0 ||
        swr_init(r.swr) < 0) {
        av_channel_layout_uninit(&layout);
        return false;
    }
    av_channel_layout_uninit(&layout);
    r.audio = std::move(d);
    return true;
}

// Decodes the next frame of sound into pending; false at the end.
bool DecodeSound(Reader& r) {
    Decoding& d = *r.audio;
    if (!d.Next()) return false;
    const AVFrame* in = d.frame.get();
    const int bytesPerFrame = r.outChannels * r.outBits / 8;
    const int room = swr_get_out_samples(r.swr, in->nb_samples);
    if (room < 0) return false;
    const size_t used = r.pending.size();
    r.pending.resize(used + size_t(room) * size_t(bytesPerFrame));
    uint8_t* out = r.pending.data() + used;
    const int got = swr_convert(r.swr, &out, room, const_cast<const uint8_t**>(in->extended_data), in->nb_samples);
    if (got < 0) return false;
    r.pending.resize(used + size_t(got) * size_t(bytesPerFrame));
    return true;
}

// Counts the decoded sample frames of the whole stream (compressed sound has
// no other exact measure) and goes back to the start.
int64_t CountSound(Reader& r) {
    int64_t frames = 0;
    const int bytesPerFrame = r.outChannels * r.outBits / 8;
    while (DecodeSound(r)) {
        frames += int64_t(r.pending.size()) / bytesPerFrame;
        r.pending.clear();
    }
    return frames;
}

// Back to the first sample frame. The sound is opened afresh: a seek to the
// start lands after the first block of compressed (ADPCM) sound.
bool RewindSound(Reader& r) {
    r.pending.clear();
    r.nextSample = 0;
    r.audioEnd = false;
    swr_close(r.swr);
    if (swr_init(r.swr) < 0) return false;
    auto d = std::make_unique<Decoding>();
    if (!d->Open(r.name.c_str(), AVMEDIA_TYPE_AUDIO)) return false;
    r.audio = std::move(d);
    return true;
}

// The ARGB palette of FFmpeg as blue, green and red entries.
void CopyPalette(const uint8_t* argb, uint8_t* out) {
    for (int i = 0; i < 256; ++i) {
        const uint32_t v = GetLe32(argb + 4 * i);
        out[3 * i] = uint8_t(v);
        out[3 * i + 1] = uint8_t(v >> 8);
        out[3 * i + 2] = uint8_t(v >> 16);
    }
}

// Records where the palette of an 8-bit video stream changes: the demuxer hands
// a palette (the stream's own, then each change chunk's) with the next packet
// of the stream. False when the file cannot be read again.
bool RecordPalettes(Reader& r, const char* name) {
    AVFormatContext* format = nullptr;
    const AVInputFormat* input = av_find_input_format("avi");
    if (!input || avformat_open_input(&format, LocalUrl(name).c_str(), input, nullptr) < 0) return false;
    const int stream = r.video->stream;
    bool ok = stream < int(format->nb_streams);
    for (unsigned i = 0; ok && i < format->nb_streams; ++i)
        if (int(i) != stream) format->streams[i]->discard = AVDISCARD_ALL;
    PacketPtr packet(av_packet_alloc());
    ok = ok && packet;
    while (ok && av_read_frame(format, packet.get()) >= 0) {
        size_t size = 0;
        const uint8_t* argb = av_packet_get_side_data(packet.get(), AV_PKT_DATA_PALETTE, &size);
        const int64_t t = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
        if (packet->stream_index == stream && argb && size >= AVPALETTE_SIZE && t != AV_NOPTS_VALUE) {
            if (r.palettes.empty() || r.palettes.back().stamp < t) r.palettes.push_back(Reader::PaletteChange{t, {}});
            else if (r.palettes.back().stamp > t) ok = false;  // out of time order: no record is better
            CopyPalette(argb, r.palettes.back().colours);
        }
        av_packet_unref(packet.get());
    }
    avformat_close_input(&format);
    // Without a record the decoder's own palette is given out.
    if (!ok) r.palettes.clear();
    return true;
}

}  // namespace

Reader* avi_open_DD(const char* name, int32_t* work) {
    if (work) *work = 0;
    if (!name) return nullptr;
    auto r = std::make_unique<Reader>();
    r->name = name;
    // The file's own facts come from a plain opening.
    {
        AVFormatContext* format = nullptr;
        const AVInputFormat* input = av_find_input_format("avi");
        if (!input || avformat_open_input(&format, LocalUrl(name).c_str(), input, nullptr) < 0) return nullptr;
        for (unsigned i = 0; i < format->nb_streams; ++i) {
            const AVCodecParameters* par = format->streams[i]->codecpar;
            if (par->codec_type == AVMEDIA_TYPE_VIDEO && !r->facts.hasVideoStream) {
                r->facts.hasVideoStream = 1;
                r->facts.videoHandler = par->codec_tag;
                r->facts.videoCompression = par->codec_tag;
            }
        }
        if (format->bit_rate > 0) r->facts.maxBytesPerSec = int32_t(std::min<int64_t>(format->bit_rate / 8, INT32_MAX));
        avformat_close_input(&format);
    }
    if (!OpenVideo(*r, name)) r->video.reset();
    if (r->video && r->bits == 8 && !RecordPalettes(*r, name)) r->video.reset();
    if (r->video && r->bits == 8) {
        std::vector<uint8_t> first(size_t(r->width) * size_t(r->height));
        if (!avi_get_frame_DD(r.get(), first.data(), 0)) r->video.reset();
    }
    if (!OpenAudio(*r, name)) {
        r->audio.reset();
        r->facts.audioFormat.clear();
        r->facts.audioTag = 0;
    }
    if (r->audio) {
        const AVStream* st = r->audio->Stream();
        const AVCodecParameters* par = st->codecpar;
        const bool pcm = par->codec_id == AV_CODEC_ID_PCM_S16LE || par->codec_id == AV_CODEC_ID_PCM_U8;
        if (pcm && par->block_align > 0 && st->duration > 0) {
            r->facts.audioFrames = av_rescale_q(st->duration, st->time_base, AVRational{1, par->sample_rate});
        } else {
            r->facts.audioFrames = CountSound(*r);
            if (!RewindSound(*r)) r->audio.reset();
        }
    }
    if (!r->video && !r->audio) return nullptr;
    return r.release();
}

void avi_get_info_DD(Reader* r, int32_t* width, int32_t* height, int32_t* bits, int32_t* frames, double* fps,
                     uint8_t wave[18]) {
    *width = r->video ? r->width : 0;
    *height = r->video ? r->height : 0;
    *bits = r->video ? r->bits : 0;
    *frames = r->video ? r->frames : 0;
    *fps = r->video ? r->fps : 0;
    std::memset(wave, 0, 18);
    if (!r->audio) return;
    const int align = r->outChannels * r->outBits / 8;
    PutLe16(wave, 1);
    PutLe16(wave + 2, uint32_t(r->outChannels));
    PutLe32(wave + 4, uint32_t(r->outRate));
    PutLe32(wave + 8, uint32_t(r->outRate * align));
    PutLe16(wave + 12, uint32_t(align));
    PutLe16(wave + 14, uint32_t(r->outBits));
}

void avi_get_facts_DD(Reader* r, StreamFacts* facts) { *facts = r->facts; }

namespace {

// Decodes forward to the frame stamped want, from the key frame of index
// entry key when seek is set. Pictures come out in presentation order, which
// differs from the file's order when B pictures follow a key frame: after a
// seek, decoding counts from the first key frame the decoder gives out, and a
// key frame shown after the frame asked for sends the search one key frame back,
// as does the end of the stream reached without the frame (the last pictures
// may lead a key frame among the last packets). Each step back is to an
// earlier key frame, so the search ends.
bool DecodeTo(Reader& r, int64_t want, int key, bool seek) {
    Decoding& d = *r.video;
    AVStream* st = d.Stream();
    auto stepBack = [&] {
        do --key;
        while (key >= 0 && !(avformat_index_get_entry(st, key)->flags & AVINDEX_KEYFRAME));
        seek = true;
        return key >= 0;
    };
    for (;;) {
        if (seek) {
            const AVIndexEntry* e = avformat_index_get_entry(st, key);
            if (!e || !d.SeekTo(e->timestamp)) return false;
            r.synced = false;
            seek = false;
        }
        if (!d.Next()) {
            if (!stepBack()) return false;
            continue;
        }
        // Without reordering, frames come in file order and are counted from
        // the key frame; with it, they are told by their time stamps.
        const bool reorders = d.codec->has_b_frames > 0;
        const int64_t stamp = reorders ? StampOf(r) : r.synced ? r.lastStamp + 1 : r.firstStamp + key;
        if (!r.synced) {
            // Pictures that lead the key frame of an open group depend on the
            // group before; without reordering the first frame out is the key
            // frame itself, as is the file's first frame, whatever its kind.
            if (!d.frame->key_frame && key > 0 && reorders) continue;
            if (stamp > want) {
                if (!stepBack()) return false;
                continue;
            }
            r.synced = true;
        }
        r.lastStamp = stamp;
        if (stamp >= want) return true;
    }
}

}  // namespace

int avi_get_frame_DD(Reader* r, uint8_t* pixels, int32_t index) {
    if (!r->video || !pixels || index < 0 || index >= r->frames) return 0;
    Decoding& d = *r->video;
    const int64_t want = r->firstStamp + index;
    // The last key frame whose decoding time is at or before the frame asked
    // for; decoding goes on from where it is when that key frame lies behind.
    AVStream* st = d.Stream();
    int key = 0;
    int64_t keyStamp = r->firstStamp;
    const int entries = avformat_index_get_entries_count(st);
    for (int i = 0; i < entries && i <= index; ++i) {
        const AVIndexEntry* e = avformat_index_get_entry(st, i);
        if (e && (e->flags & AVINDEX_KEYFRAME)) {
            key = i;
            keyStamp = r->firstStamp + i;
        }
    }
    const bool seek = !r->synced || want <= r->lastStamp || keyStamp > r->lastStamp + 1;
    if (!DecodeTo(*r, want, key, seek)) {
        r->synced = false;
        return 0;
    }
    const AVFrame* f = d.frame.get();
    if (f->width != r->width || f->height != r->height) return 0;
    const AVPixelFormat out = PictureFormat(r->bits);
    const int bytes = (r->bits + 7) / 8;
    const int rowBytes = r->width * bytes;
    if (out == AV_PIX_FMT_PAL8) {
        for (int y = 0; y < r->height; ++y)
            std::memcpy(pixels + size_t(y) * size_t(rowBytes), f->data[0] + int64_t(y) * f->linesize[0],
                        size_t(rowBytes));
        const int64_t stamp = f->pkt_dts != AV_NOPTS_VALUE ? f->pkt_dts : r->lastStamp;
        const auto after = std::upper_bound(r->palettes.begin(), r->palettes.end(), stamp,
                                            [](int64_t t, const Reader::PaletteChange& c) { return t < c.stamp; });
        if (after != r->palettes.begin()) {
            std::memcpy(r->palette, std::prev(after)->colours, 768);
        } else if (f->format == AV_PIX_FMT_PAL8) {
            CopyPalette(f->data[1], r->palette);
        } else {
            for (int i = 0; i < 256; ++i) std::memset(r->palette + 3 * i, i, 3);
        }
        return 1;
    }
    r->sws = sws_getCachedContext(r->sws, f->width, f->height, AVPixelFormat(f->format), r->width, r->height, out,
                                  SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!r->sws) return 0;
    if (f->color_range == AVCOL_RANGE_JPEG) {
        int* inv = nullptr;
        int* table = nullptr;
        int srcRange = 0, dstRange = 0, brightness = 0, contrast = 0, saturation = 0;
        if (sws_getColorspaceDetails(r->sws, &inv, &srcRange, &table, &dstRange, &brightness, &contrast,
                                     &saturation) >= 0)
            sws_setColorspaceDetails(r->sws, inv, 1, table, dstRange, brightness, contrast, saturation);
    }
    if (!pelta_codecs::ScalePacked(r->sws, f, pixels, r->width, r->height, bytes, r->rows)) return 0;
    if (r->bits == 15)
        for (int64_t i = 0; i < int64_t(r->width) * r->height; ++i) pixels[2 * i + 1] &= 0x7F;
    return 1;
}

void avi_get_palette_DD(Reader* r, uint8_t palette[768]) { std::memcpy(palette, r->palette, 768); }

int avi_get_sample_DD(Reader* r, int32_t block, uint8_t* buffer, int32_t capacity, int32_t* samples,
                      int32_t* bytes) {
    *samples = *bytes = 0;
    if (!r->audio || !buffer || block < 0) return 0;
    const int align = r->outChannels * r->outBits / 8;
    if (capacity < align) return 0;
    if (block < r->nextSample && !RewindSound(*r)) return 0;
    // Forward to the block asked for.
    while (r->nextSample + int64_t(r->pending.size()) / align <= block) {
        r->nextSample += int64_t(r->pending.size()) / align;
        r->pending.clear();
        if (!DecodeSound(*r)) return 0;
    }
    const size_t skip = size_t(block - r->nextSample) * size_t(align);
    r->pending.erase(r->pending.begin(), r->pending.begin() + int64_t(skip));
    r->nextSample = block;
    // Fill at least half the buffer when the stream has that much.
    const size_t want = size_t(capacity / align) * size_t(align);
    while (r->pending.size() < want / 2 && DecodeSound(*r)) {
    }
    const size_t take = std::min(want, r->pending.size() / size_t(align) * size_t(align));
    if (take == 0) return 0;
    std::memcpy(buffer, r->pending.data(), take);
    r->pending.erase(r->pending.begin(), r->pending.begin() + int64_t(take));
    r->nextSample += int64_t(take / size_t(align));
    *samples = int32_t(take / size_t(align));
    *bytes = int32_t(take);
    return 1;
}

void avi_close_DD(Reader* r) { delete r; }

bool avi_read_info_list(const char* name, std::vector<uint8_t>& body, size_t limit) {
    body.clear();
    if (!name || limit < 4) return false;
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(name, "rb"), std::fclose);
    if (!f) return false;
    uint8_t header[12];
    if (std::fread(header, 1, 12, f.get()) != 12 || std::memcmp(header, "RIFF", 4) != 0 ||
        std::memcmp(header + 8, "AVI ", 4) != 0)
        return false;
    // The top-level chunks of the first RIFF form, up to its stated end.
    int64_t end = 8 + int64_t(GetLe32(header + 4));
    int64_t pos = 12;
    while (pos + 12 <= end) {
        if (fseeko(f.get(), pos, SEEK_SET) != 0) return false;
        uint8_t chunk[12];
        if (std::fread(chunk, 1, 12, f.get()) != 12) return false;
        const int64_t size = GetLe32(chunk + 4);
        if (std::memcmp(chunk, "LIST", 4) == 0 && std::memcmp(chunk + 8, "INFO", 4) == 0 && size >= 4) {
            const size_t n = size_t(std::min<int64_t>(size, int64_t(limit)));
            body.resize(n);
            std::memcpy(body.data(), chunk + 8, 4);
            const size_t got = std::fread(body.data() + 4, 1, n - 4, f.get());
            body.resize(4 + got);
            return true;
        }
        pos += 8 + size + (size & 1);
    }
    return false;
}

// ---------------------------------------------------------------- writing

namespace {

constexpr size_t kQueueLimit = 8 << 20;
constexpr size_t kQueueLimitWaiting = size_t(512) << 20;

}  // namespace

struct Writer {
    std::string name;
    AVFormatContext* format = nullptr;
    double fps = 25;
    bool headerWritten = false;
    bool failed = false;
    // Video.
    AVCodecContext* encoder = nullptr;
    AVStream* videoStream = nullptr;
    VideoSetup video;
    SwsContext* sws = nullptr;
    FramePtr frame{av_frame_alloc()};
    int64_t framesIn = 0;
    bool raw = false;
    // Sound.
    AVStream* audioStream = nullptr;
    int32_t audioAlign = 0;
    int64_t samplesIn = 0;
    int32_t audioRate = 0;
    // Packets waiting for the header.
    std::deque<PacketPtr> queue;
    size_t queued = 0;
    size_t queueLimit = kQueueLimit;

    ~Writer() {
        sws_freeContext(sws);
        avcodec_free_context(&encoder);
        if (format) {
            if (format->pb) avio_closep(&format->pb);
            avformat_free_context(format);
        }
    }
};

namespace {

bool WriteHeader(Writer& w) {
    if (w.headerWritten) return true;
    if (!w.videoStream && !w.audioStream) return false;
    AVDictionary* options = nullptr;
    // Uncompressed frames arrive bottom row first: the header says so by a positive height.
    av_dict_set(&options, "flipped_raw_rgb", "1", 0);
    const int ok = avformat_write_header(w.format, &options);
    av_dict_free(&options);
    if (ok < 0) return false;
    w.headerWritten = true;
    while (!w.queue.empty()) {
        PacketPtr p = std::move(w.queue.front());
        w.queue.pop_front();
        if (av_interleaved_write_frame(w.format, p.get()) < 0) return false;
    }
    w.queued = 0;
    return true;
}

bool Emit(Writer& w, PacketPtr packet) {
    if (!w.headerWritten) {
        // Until both streams are known, or too much waits.
        const bool both = w.videoStream && w.audioStream;
        if (!both && w.queued + size_t(packet->size) <= w.queueLimit) {
            w.queued += size_t(packet->size);
            w.queue.push_back(std::move(packet));
            return true;
        }
        if (!WriteHeader(w)) return false;
    }
    return av_interleaved_write_frame(w.format, packet.get()) >= 0;
}

bool Drain(Writer& w) {
    for (;;) {
        PacketPtr p(av_packet_alloc());
        if (!p) return false;
        const int got = avcodec_receive_packet(w.encoder, p.get());
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return true;
        if (got < 0) return false;
        p->stream_index = w.videoStream->index;
        av_packet_rescale_ts(p.get(), w.encoder->time_base, w.videoStream->time_base);
        if (!Emit(w, std::move(p))) return false;
    }
}

AVRational FrameRate(double fps) {
    const AVRational q = av_d2q(fps > 0 ? fps : 25, 1000000);
    return q.num > 0 && q.den > 0 ? q : AVRational{25, 1};
}

}  // namespace

Writer* avi_create(const char* name, double fps, bool waitForSound) {
    if (!name) return nullptr;
    auto w = std::make_unique<Writer>();
    if (waitForSound) w->queueLimit = kQueueLimitWaiting;
    w->name = name;
    w->fps = fps;
    const AVOutputFormat* output = av_guess_format("avi", nullptr, nullptr);
    if (!output || !w->frame) return nullptr;
    if (avformat_alloc_output_context2(&w->format, output, nullptr, nullptr) < 0) return nullptr;
    if (avio_open(&w->format->pb, LocalUrl(name).c_str(), AVIO_FLAG_WRITE) < 0) return nullptr;
    return w.release();
}

int avi_set_info(Writer* w, const char id[4], const char* value) {
    if (!w || w->headerWritten || !value) return 0;
    const std::string key(id, 4);
    return av_dict_set(&w->format->metadata, key.c_str(), value, 0) >= 0;
}

int avi_add_video(Writer* w, const VideoSetup& s) {
    if (!w || w->headerWritten || w->videoStream || !s.encoder || s.pixelFormat < 0) return 0;
    const AVCodec* codec = avcodec_find_encoder_by_name(s.encoder);
    if (!codec) return 0;
    w->video = s;
    w->raw = codec->id == AV_CODEC_ID_RAWVIDEO;
    AVCodecContext* c = w->encoder = avcodec_alloc_context3(codec);
    if (!c) return 0;
    const AVRational rate = FrameRate(w->fps);
    c->width = s.width;
    c->height = s.height;
    c->pix_fmt = AVPixelFormat(s.pixelFormat);
    c->time_base = av_inv_q(rate);
    c->framerate = rate;
    c->codec_tag = w->raw ? 0 : s.fourcc;
    c->strict_std_compliance = FF_COMPLIANCE_UNOFFICIAL;
    c->thread_count = 1;
    if (s.keyFrameEvery > 0) {
        c->gop_size = s.keyFrameEvery;
        c->keyint_min = s.keyFrameEvery;
    }
    if (s.bitRate > 0) {
        // Held to within a second's worth of the rate.
        c->bit_rate = s.bitRate;
        c->bit_rate_tolerance = int(std::min<int64_t>(s.bitRate, INT32_MAX));
    }
    if (s.quality >= 0 && s.bitRate <= 0) {
        // 100 is the finest quantiser, 0 the coarsest.
        const int q = std::clamp(31 - s.quality * 30 / 100, 1, 31);
        c->flags |= AV_CODEC_FLAG_QSCALE;
        c->global_quality = q * FF_QP2LAMBDA;
    }
    if (w->format->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (!s.options.empty() && c->priv_data && av_set_options_string(c->priv_data, s.options.c_str(), "=", ":") < 0)
        return 0;
    if (avcodec_open2(c, codec, nullptr) < 0) return 0;
    AVStream* st = avformat_new_stream(w->format, nullptr);
    if (!st) return 0;
    if (avcodec_parameters_from_context(st->codecpar, c) < 0) return 0;
    st->codecpar->codec_tag = w->raw ? 0 : s.fourcc;
    st->time_base = c->time_base;
    st->avg_frame_rate = rate;
    w->videoStream = st;
    w->frame->format = c->pix_fmt;
    w->frame->width = c->width;
    w->frame->height = c->height;
    if (av_frame_get_buffer(w->frame.get(), 0) < 0) return 0;
    return 1;
}

int avi_write_video(Writer* w, const uint8_t* pixels, const uint8_t* palette) {
    if (!w || !w->videoStream || !pixels || w->failed) return 0;
    const VideoSetup& s = w->video;
    AVFrame* f = w->frame.get();
    if (av_frame_make_writable(f) < 0) return 0;
    const int bytes = (s.bits + 7) / 8;
    const int rowBytes = s.width * bytes;
    const AVPixelFormat in = PictureFormat(s.bits);
    // Full frames are handed to the muxer bottom row first.
    const bool flip = w->raw;
    const uint8_t* src[4] = {flip ? pixels + int64_t(s.height - 1) * rowBytes : pixels, nullptr, nullptr, nullptr};
    int srcStride[4] = {flip ? -rowBytes : rowBytes, 0, 0, 0};
    if (f->format == AV_PIX_FMT_PAL8 || (in == AVPixelFormat(f->format) && in != AV_PIX_FMT_PAL8)) {
        for (int y = 0; y < s.height; ++y)
            std::memcpy(f->data[0] + int64_t(y) * f->linesize[0], src[0] + int64_t(y) * srcStride[0],
                        size_t(rowBytes));
        if (f->format == AV_PIX_FMT_PAL8) {
            for (int i = 0; i < 256; ++i) {
                const uint8_t* p = palette ? palette + 3 * i : nullptr;
                const uint32_t argb = p ? 0xFF000000u | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]
                                        : 0xFF000000u | uint32_t(i) * 0x010101u;
                PutLe32(f->data[1] + 4 * i, argb);
            }
        }
    } else {
        if (in == AV_PIX_FMT_PAL8) return 0;
        w->sws = sws_getCachedContext(w->sws, s.width, s.height, in, s.width, s.height, AVPixelFormat(f->format),
                                      SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (!w->sws || sws_scale(w->sws, src, srcStride, 0, s.height, f->data, f->linesize) != s.height) return 0;
    }
    f->pts = w->framesIn++;
    // A fixed quantiser is taken from each picture.
    if (w->encoder->flags & AV_CODEC_FLAG_QSCALE) f->quality = w->encoder->global_quality;
    if (avcodec_send_frame(w->encoder, f) < 0 || !Drain(*w)) {
        w->failed = true;
        return 0;
    }
    return 1;
}

int avi_add_audio(Writer* w, const uint8_t wave[18]) {
    if (!w || w->headerWritten || w->audioStream) return 0;
    const int tag = wave[0] | wave[1] << 8;
    const int channels = wave[2] | wave[3] << 8;
    const int rate = int(GetLe32(wave + 4));
    const int bits = wave[14] | wave[15] << 8;
    if (tag != 1 || channels < 1 || channels > 8 || rate < 1 || (bits != 8 && bits != 16)) return 0;
    AVStream* st = avformat_new_stream(w->format, nullptr);
    if (!st) return 0;
    AVCodecParameters* par = st->codecpar;
    par->codec_type = AVMEDIA_TYPE_AUDIO;
    par->codec_id = bits == 8 ? AV_CODEC_ID_PCM_U8 : AV_CODEC_ID_PCM_S16LE;
    par->codec_tag = 1;
    par->sample_rate = rate;
    av_channel_layout_default(&par->ch_layout, channels);
    par->bits_per_coded_sample = bits;
    par->block_align = channels * bits / 8;
    par->bit_rate = int64_t(rate) * par->block_align * 8;
    st->time_base = AVRational{1, rate};
    w->audioStream = st;
    w->audioAlign = par->block_align;
    w->audioRate = rate;
    return 1;
}

int avi_write_audio(Writer* w, const uint8_t* data, int64_t bytes) {
    if (!w || !w->audioStream || !data || bytes <= 0 || w->failed) return 0;
    const int64_t frames = bytes / w->audioAlign;
    if (frames <= 0 || bytes > INT32_MAX) return 0;
    PacketPtr p(av_packet_alloc());
    if (!p || av_new_packet(p.get(), int(frames * w->audioAlign)) < 0) return 0;
    std::memcpy(p->data, data, size_t(frames * w->audioAlign));
    p->stream_index = w->audioStream->index;
    p->pts = p->dts = w->samplesIn;
    p->duration = frames;
    p->flags |= AV_PKT_FLAG_KEY;
    w->samplesIn += frames;
    av_packet_rescale_ts(p.get(), AVRational{1, w->audioRate}, w->audioStream->time_base);
    if (!Emit(*w, std::move(p))) {
        w->failed = true;
        return 0;
    }
    return 1;
}

int avi_close(Writer* w) {
    if (!w) return 0;
    bool ok = !w->failed;
    if (ok && w->encoder) ok = avcodec_send_frame(w->encoder, nullptr) >= 0 && Drain(*w);
    if (ok) ok = WriteHeader(*w);
    if (ok) ok = av_write_trailer(w->format) >= 0;
    if (w->format && w->format->pb) ok = avio_closep(&w->format->pb) >= 0 && ok;
    const std::string name = w->name;
    delete w;
    if (!ok) std::remove(name.c_str());
    return ok ? 1 : 0;
}

void avi_abandon(Writer* w) {
    if (!w) return;
    const std::string name = w->name;
    delete w;
    std::remove(name.c_str());
}

}  // namespace avi
