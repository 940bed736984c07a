#include "mpeg.h"

#include "mpeg_encoder.h"
#include "packed_scale.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace mpeg {

namespace {

ErrorFunc gErrorFunc = nullptr;

// ------------------------------------------------------------------ files

// What tells a file apart from any other and from its earlier contents.
struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    int64_t size = -1;
    int64_t modified = 0;  // ns
    int64_t changed = 0;   // ns
    bool operator==(const FileId&) const = default;
};

// A local file opened by path, read with pread so that several readers of it
// never disturb each other's position.
class File {
public:
    File() = default;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File() {
        if (fd_ >= 0) ::close(fd_);
    }

    bool Open(const char* name, std::string& error) {
        fd_ = ::open(name, O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (fd_ < 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
            error = std::string("Cannot open MPEG file ") + name;
            return false;
        }
        id_ = FileId{st.st_dev, st.st_ino, int64_t(st.st_size),
                     int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                     int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
        return true;
    }

    int fd() const { return fd_; }
    const FileId& id() const { return id_; }
    int64_t size() const { return id_.size; }

private:
    int fd_ = -1;
    FileId id_;
};

// FFmpeg's view of a File: a buffered reader positioned by this object.
struct IoState {
    const File* file = nullptr;
    int64_t position = 0;
};

int IoRead(void* opaque, uint8_t* buffer, int size) {
    auto* io = static_cast<IoState*>(opaque);
    ssize_t got;
    do {
        got = ::pread(io->file->fd(), buffer, size_t(size), off_t(io->position));
    } while (got < 0 && errno == EINTR);
    if (got < 0) return AVERROR(EIO);
    if (got == 0) return AVERROR_EOF;
    io->position += got;
    return int(got);
}

int64_t IoSeek(void* opaque, int64_t offset, int whence) {
    auto* io = static_cast<IoState*>(opaque);
    const int64_t size = io->file->size();
    int64_t target;
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE: return size;
    case SEEK_SET: target = offset; break;
    case SEEK_CUR: target = io->position + offset; break;
    case SEEK_END: target = size + offset; break;
    default: return AVERROR(EINVAL);
    }
    if (target < 0) return AVERROR(EINVAL);
    io->position = target;
    return target;
}

// The demuxers this library reads with, by stream type.
const char* DemuxerName(int type) {
    switch (type) {
    case kTypeVideo: return "mpegvideo";
    case kTypeAudio: return "mp3";  // layers I to III
    case kTypeMultiplexed: return "mpeg";
    default: return nullptr;
    }
}

int TypeOfDemuxer(const char* name) {
    for (int type : {kTypeVideo, kTypeAudio, kTypeMultiplexed})
        if (std::strcmp(name, DemuxerName(type)) == 0) return type;
    return kTypeNone;
}

// One demuxer over a File. Reopening gives exactly the packet sequence of the
// first opening, which the index relies on.
class Demux {
public:
    Demux() = default;
    Demux(const Demux&) = delete;
    Demux& operator=(const Demux&) = delete;
    ~Demux() { Close(); }

    // Opens with the demuxer of the type; kTypeNone probes and sets type (which
    // stays kTypeNone for a stream of another kind).
    bool Open(const File& file, int& type) {
        Close();
        io_.file = &file;
        io_.position = 0;
        constexpr int kBufferSize = 32768;
        auto* buffer = static_cast<uint8_t*>(av_malloc(kBufferSize));
        if (!buffer) return false;
        pb_ = avio_alloc_context(buffer, kBufferSize, 0, &io_, IoRead, nullptr, IoSeek);
        if (!pb_) {
            av_free(buffer);
            return false;
        }
        const AVInputFormat* format = nullptr;
        if (type == kTypeNone) {
            if (av_probe_input_buffer2(pb_, &format, "", nullptr, 0, 0) < 0 || !format) return false;
            type = TypeOfDemuxer(format->name);
            if (type == kTypeNone) return false;
        }
        format = av_find_input_format(DemuxerName(type));
        if (!format) return false;
        ctx_ = avformat_alloc_context();
        if (!ctx_) return false;
        ctx_->pb = pb_;
        ctx_->flags |= AVFMT_FLAG_CUSTOM_IO;
        if (avformat_open_input(&ctx_, "", format, nullptr) < 0) {
            ctx_ = nullptr;  // freed by avformat_open_input
            return false;
        }
        return true;
    }

    void Close() {
        if (ctx_) avformat_close_input(&ctx_);
        if (pb_) {
            av_freep(&pb_->buffer);
            avio_context_free(&pb_);
        }
    }

    // The next packet of any stream; false at the end or on a read failure.
    bool Read(AVPacket* packet) {
        av_packet_unref(packet);
        return av_read_frame(ctx_, packet) >= 0;
    }

    bool SeekByte(int64_t position) { return av_seek_frame(ctx_, -1, position, AVSEEK_FLAG_BYTE) >= 0; }

    AVStream* Stream(int index) const {
        return index >= 0 && unsigned(index) < ctx_->nb_streams ? ctx_->streams[index] : nullptr;
    }
    int64_t Position() const { return pb_ ? avio_tell(pb_) : 0; }
    AVFormatContext* Context() const { return ctx_; }

private:
    IoState io_;
    AVIOContext* pb_ = nullptr;
    AVFormatContext* ctx_ = nullptr;
};

struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct CodecFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFree>;

bool IsVideoCodec(AVCodecID id) { return id == AV_CODEC_ID_MPEG1VIDEO || id == AV_CODEC_ID_MPEG2VIDEO; }
bool IsAudioCodec(AVCodecID id) { return id == AV_CODEC_ID_MP1 || id == AV_CODEC_ID_MP2 || id == AV_CODEC_ID_MP3; }

// A decoder of one thread (output in a fixed order, no frame delay of its own).
CodecPtr OpenDecoder(const AVCodec* codec, int flags2) {
    if (!codec) return nullptr;
    CodecPtr c(avcodec_alloc_context3(codec));
    if (!c) return nullptr;
    c->thread_count = 1;
    c->flags2 |= flags2;
    if (avcodec_open2(c.get(), codec, nullptr) < 0) return nullptr;
    return c;
}

// ------------------------------------------------------------------ index

// Where a packet was read from and what it held: after a byte seek to its
// position, the packet is known again by its size and hash, and by how many
// packets of the same position, size and hash came before it.
struct Mark {
    int64_t position = 0;
    int32_t size = 0;
    int32_t ordinal = 0;
    uint64_t hash = 0;
};

uint64_t Hash(const uint8_t* data, int size) {
    uint64_t h = 1469598103934665603ull;
    for (int i = 0; i < size; ++i) h = (h ^ data[i]) * 1099511628211ull;
    return h;
}

Mark MarkOf(const AVPacket* packet, const std::vector<Mark>& earlier) {
    Mark m{packet->pos, packet->size, 0, Hash(packet->data, packet->size)};
    for (size_t i = earlier.size(); i-- > 0 && earlier[i].position == m.position;)
        if (earlier[i].size == m.size && earlier[i].hash == m.hash) ++m.ordinal;
    return m;
}

// The progress of one scan pass, reported at every whole per cent.
class Progress {
public:
    Progress(const char* name, ProgressProc proc, void* data, int64_t total)
        : proc_(proc), total_(std::max<int64_t>(total, 1)) {
        record_ = ScanRecord{name, 0, 0, 0.0, 0, 0, 0, 0, data};
    }
    void Pass(int pass) {
        record_.pass = pass;
        last_ = -1;
    }
    // False when the receiver asked to stop.
    bool Report(int64_t done, bool finished = false) {
        if (!proc_) return true;
        const int percent = finished ? 100 : int(std::clamp<int64_t>(done * 100 / total_, 0, 99));
        if (percent == last_) return true;
        last_ = percent;
        record_.percent = percent;
        record_.finished = finished ? -1 : 0;
        proc_(&record_);
        if (record_.abort) aborted_ = true;
        return !aborted_;
    }
    bool aborted() const { return aborted_; }

private:
    ProgressProc proc_;
    int64_t total_;
    ScanRecord record_{};
    int last_ = -1;
    bool aborted_ = false;
};

constexpr double kFrameRates[9] = {0.0, 24000.0 / 1001, 24, 25, 30000.0 / 1001, 30, 50, 60000.0 / 1001, 60};

int NearestRateCode(double rate) {
    if (!(rate > 0)) return 0;
    int best = 1;
    for (int c = 2; c <= 8; ++c)
        if (std::fabs(kFrameRates[c] - rate) < std::fabs(kFrameRates[best] - rate)) best = c;
    return best;
}

struct VideoIndex {
    FileId id;
    int type = kTypeNone;
    int stream = -1;
    int codecId = AV_CODEC_ID_NONE;  // the decoder of the scan, which the readers use too
    int width = 0, height = 0, frames = 0, rateCode = 0, bitRate = 0, mpeg2 = 0, audio = 0;
    std::vector<Mark> marks;               // every packet of the stream, in decode order
    std::vector<int32_t> keys;             // packets a decoder can start at (sequence header and I picture)
    std::vector<int32_t> displayOfPacket;  // the frame a packet's picture is (-1: none came out)
    std::vector<int32_t> packetOfFrame;
};

struct AudioIndex {
    FileId id;
    int type = kTypeNone;
    int stream = -1;
    AudioInfo info{};
    std::vector<Mark> marks;
    std::vector<int32_t> raw;    // samples the packet decodes to
    std::vector<int32_t> head;   // samples of them dropped at the front
    std::vector<int32_t> keep;   // samples delivered
    std::vector<int64_t> first;  // delivered sample frame of the packet's first kept sample
};

std::mutex gCacheLock;
std::shared_ptr<const VideoIndex> gLastVideo;
std::shared_ptr<const AudioIndex> gLastAudio;

// A packet that holds a sequence header before its picture (the parser puts
// the headers in front of the picture they precede) and is an I picture.
bool StartsSequence(const AVPacket* packet) {
    return (packet->flags & AV_PKT_FLAG_KEY) && packet->size >= 4 && packet->data[0] == 0 && packet->data[1] == 0 &&
           packet->data[2] == 1 && packet->data[3] == 0xB3;
}

// MPEG-2 video has a sequence extension (start code B5, identifier 1) after
// its sequence header; MPEG-1 video has none.
bool HasSequenceExtension(const AVPacket* packet) {
    const uint8_t* p = packet->data;
    for (int i = 0; i + 4 < packet->size; ++i)
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1 && p[i + 3] == 0xB5 && (p[i + 4] >> 4) == 1) return true;
    return false;
}

// Decoder output tagged with the packet number it was sent with.
bool Receive(AVCodecContext* codec, AVFrame* frame, int64_t& tag) {
    if (avcodec_receive_frame(codec, frame) < 0) return false;
    tag = frame->pts;
    return true;
}

void SendTagged(AVCodecContext* codec, AVPacket* packet, int64_t tag) {
    packet->pts = packet->dts = tag;
    // A packet the decoder refuses is simply not decoded; the frames it would
    // have given are missing from the count, as for any damaged picture.
    avcodec_send_packet(codec, packet);
}

// Pass over the packets: the video stream's marks and start points, whether
// audio is there. With a decoder, also the pictures.
bool VideoPass(const File& file, VideoIndex& index, bool collect, bool decode, Progress& progress,
               std::string& error) {
    Demux demux;
    int type = index.type;
    if (!demux.Open(file, type)) {
        error = "Cannot read MPEG stream";
        return false;
    }
    PacketPtr packet(av_packet_alloc());
    FramePtr frame(av_frame_alloc());
    if (!packet || !frame) {
        error = "Out of memory";
        return false;
    }
    CodecPtr codec;
    int32_t count = 0;
    int64_t bytes = 0;
    auto take = [&](int64_t tag) {
        if (tag < 0 || size_t(tag) >= index.displayOfPacket.size() || index.displayOfPacket[size_t(tag)] >= 0) return;
        if (index.frames == 0) {
            index.width = frame->width;
            index.height = frame->height;
        }
        index.displayOfPacket[size_t(tag)] = index.frames;
        index.packetOfFrame.push_back(int32_t(tag));
        ++index.frames;
    };
    while (demux.Read(packet.get())) {
        if (!progress.Report(demux.Position())) return false;
        AVStream* st = demux.Stream(packet->stream_index);
        if (!st) continue;
        if (collect && IsAudioCodec(st->codecpar->codec_id)) index.audio = 1;
        if (index.stream < 0 && IsVideoCodec(st->codecpar->codec_id)) index.stream = packet->stream_index;
        if (packet->stream_index != index.stream || packet->size <= 0) continue;
        if (count >= kMaxPackets) {
            error = "Too many pictures in MPEG stream";
            return false;
        }
        if (collect) {
            if (StartsSequence(packet.get())) {
                if (index.keys.empty()) index.mpeg2 = HasSequenceExtension(packet.get()) ? 1 : 0;
                index.keys.push_back(count);
            }
            index.marks.push_back(MarkOf(packet.get(), index.marks));
            index.displayOfPacket.push_back(-1);
        } else if (count >= int32_t(index.marks.size())) {
            break;  // the first pass saw no more packets
        }
        bytes += packet->size;
        if (decode) {
            if (!codec) {
                index.codecId = st->codecpar->codec_id;
                codec = OpenDecoder(avcodec_find_decoder(AVCodecID(index.codecId)), 0);
            }
            if (!codec) {
                error = "Cannot open MPEG video decoder";
                return false;
            }
            SendTagged(codec.get(), packet.get(), count);
            for (int64_t tag; Receive(codec.get(), frame.get(), tag);) take(tag);
        }
        ++count;
    }
    if (decode && codec) {
        avcodec_send_packet(codec.get(), nullptr);
        for (int64_t tag; Receive(codec.get(), frame.get(), tag);) take(tag);
        AVRational rate = codec->framerate.num > 0 && codec->framerate.den > 0
                              ? codec->framerate
                              : demux.Stream(index.stream)->r_frame_rate;
        index.rateCode = rate.den > 0 ? NearestRateCode(av_q2d(rate)) : 0;
        // 0x3FFFF x 400 is the code of a variable rate: the mean rate is given.
        const int64_t stated = codec->bit_rate;
        if (stated > 0 && stated < 0x3FFFF * 400)
            index.bitRate = int(std::min<int64_t>(stated, INT32_MAX));
        else if (index.frames > 0 && index.rateCode > 0)
            index.bitRate = int(std::min<double>(double(bytes) * 8 * kFrameRates[index.rateCode] / index.frames,
                                                 INT32_MAX));
    }
    return progress.Report(0, true);
}

// Scans the video of the open file into a new index.
std::shared_ptr<VideoIndex> ScanVideo(const File& file, const char* name, ProgressProc proc, void* data,
                                      std::string& error) {
    auto index = std::make_shared<VideoIndex>();
    index->id = file.id();
    {
        Demux probe;
        probe.Open(file, index->type);
    }
    if (index->type != kTypeVideo && index->type != kTypeMultiplexed) {
        error = "Not an MPEG video stream";
        return nullptr;
    }
    Progress progress(name, proc, data, file.size());
    if (index->type == kTypeMultiplexed) {
        progress.Pass(1);
        if (!VideoPass(file, *index, true, false, progress, error)) return nullptr;
        progress.Pass(2);
        if (!VideoPass(file, *index, false, true, progress, error)) return nullptr;
    } else {
        progress.Pass(1);
        if (!VideoPass(file, *index, true, true, progress, error)) return nullptr;
    }
    if (index->frames == 0 || index->width <= 0 || index->height <= 0) {
        if (index->stream >= 0 || error.empty()) error = "No decodable MPEG video";
        return nullptr;
    }
    return index;
}

// ------------------------------------------------------------------ MPEG audio headers

struct AudioHeader {
    int layer = 0, lsf = 0, rate = 0, channels = 0, kbps = 0, samples = 0;
};

bool ParseAudioHeader(const uint8_t* p, int size, AudioHeader& h) {
    static const int kRates[3] = {44100, 48000, 32000};
    static const int kKbps[2][3][15] = {
        {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
        {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
    if (size < 4 || p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return false;
    const int version = (p[1] >> 3) & 3;  // 0 MPEG-2.5, 2 MPEG-2, 3 MPEG-1
    const int layerBits = (p[1] >> 1) & 3;
    const int rateIndex = (p[2] >> 2) & 3;
    const int kbpsIndex = p[2] >> 4;
    if (version == 1 || layerBits == 0 || rateIndex == 3 || kbpsIndex == 15) return false;
    h.layer = 4 - layerBits;
    h.lsf = version == 3 ? 0 : 1;
    h.rate = kRates[rateIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    h.channels = (p[3] >> 6) == 3 ? 1 : 2;
    h.kbps = kKbps[h.lsf][h.layer - 1][kbpsIndex];
    h.samples = h.layer == 1 ? 384 : (h.layer == 3 && h.lsf) ? 576 : 1152;
    return true;
}

const AVCodec* AudioDecoder(int layer) {
    // The floating-point decoders: their output depends on a few frames before
    // it only, so decoding after a seek gives the very samples of a sequential read.
    static const char* const kNames[3] = {"mp1float", "mp2float", "mp3float"};
    static const AVCodecID kIds[3] = {AV_CODEC_ID_MP1, AV_CODEC_ID_MP2, AV_CODEC_ID_MP3};
    if (layer < 1 || layer > 3) return nullptr;
    const AVCodec* c = avcodec_find_decoder_by_name(kNames[layer - 1]);
    return c ? c : avcodec_find_decoder(kIds[layer - 1]);
}

std::shared_ptr<AudioIndex> ScanAudio(const File& file, const char* name, ProgressProc proc, void* data,
                                      std::string& error) {
    auto index = std::make_shared<AudioIndex>();
    index->id = file.id();
    Demux demux;
    if (!demux.Open(file, index->type) || (index->type != kTypeAudio && index->type != kTypeMultiplexed)) {
        error = "Not an MPEG audio stream";
        return nullptr;
    }
    Progress progress(name, proc, data, file.size());
    progress.Pass(1);
    PacketPtr packet(av_packet_alloc());
    if (!packet) {
        error = "Out of memory";
        return nullptr;
    }
    AudioHeader first;
    int64_t raw = 0;      // samples of the stream so far
    int64_t skip = 0;     // samples dropped at the stream's start
    int64_t total = 0;    // samples delivered
    int64_t bytes = 0;
    while (demux.Read(packet.get())) {
        if (!progress.Report(demux.Position())) return nullptr;
        AVStream* st = demux.Stream(packet->stream_index);
        if (!st) continue;
        if (index->stream < 0 && IsAudioCodec(st->codecpar->codec_id)) index->stream = packet->stream_index;
        if (packet->stream_index != index->stream || packet->size <= 0) continue;
        if (index->marks.size() >= size_t(kMaxPackets)) {
            error = "Too many frames in MPEG audio stream";
            return nullptr;
        }
        AudioHeader h;
        int32_t samples = 0;
        if (ParseAudioHeader(packet->data, packet->size, h)) {
            if (first.layer == 0) first = h;
            // A frame of another layer or rate is not part of this stream: it is
            // delivered as silence of the stream's frame length.
            samples = first.samples;
        }
        // Samples the demuxer marks for dropping (encoder delay at the start,
        // padding at the end), as FFmpeg's own readers drop them.
        size_t sideSize = 0;
        const uint8_t* side = av_packet_get_side_data(packet.get(), AV_PKT_DATA_SKIP_SAMPLES, &sideSize);
        int64_t tail = 0;
        if (side && sideSize >= 8) {
            const uint32_t start = uint32_t(side[0] | side[1] << 8 | side[2] << 16) | uint32_t(side[3]) << 24;
            const uint32_t end = uint32_t(side[4] | side[5] << 8 | side[6] << 16) | uint32_t(side[7]) << 24;
            if (raw == 0) skip = start;
            tail = end;
        }
        const int64_t head = std::clamp<int64_t>(skip - raw, 0, samples);
        const int64_t keep = std::max<int64_t>(samples - head - tail, 0);
        index->marks.push_back(MarkOf(packet.get(), index->marks));
        index->raw.push_back(samples);
        index->head.push_back(int32_t(head));
        index->keep.push_back(int32_t(keep));
        index->first.push_back(total);
        raw += samples;
        total += keep;
        bytes += packet->size;
    }
    if (!progress.Report(0, true)) return nullptr;
    if (first.layer == 0 || total <= 0) {
        error = "No MPEG audio frames";
        return nullptr;
    }
    if (total > INT32_MAX) {
        error = "MPEG audio stream too long";
        return nullptr;
    }
    AudioInfo& info = index->info;
    info.totalFrames = int32_t(total);
    info.sampleRate = first.rate;
    info.channels = first.channels;
    info.bitsPerSample = 16;
    info.blockAlign = 2 * first.channels;
    info.layer = first.layer;
    info.lsf = first.lsf;
    info.kbps = first.kbps;
    return index;
}

// The index of the file from the cache, or a new scan (which then is cached).
template <class Index>
std::shared_ptr<const Index> IndexOf(std::shared_ptr<const Index>& cache, const File& file,
                                     std::shared_ptr<Index> (*scan)(const File&, const char*, ProgressProc, void*,
                                                                    std::string&),
                                     const char* name, ProgressProc progress, void* data, std::string& error) {
    {
        std::lock_guard<std::mutex> lock(gCacheLock);
        if (cache && cache->id == file.id()) return cache;
    }
    std::shared_ptr<const Index> index = scan(file, name, progress, data, error);
    if (index) {
        std::lock_guard<std::mutex> lock(gCacheLock);
        cache = index;
    }
    return index;
}

int Report(int result, const std::string& error) {
    if (!result && !error.empty() && gErrorFunc) gErrorFunc(error.c_str());
    return result;
}

// ------------------------------------------------------------------ readers

// Reads packets of one stream from a chosen packet on, numbering them as the
// index does.
class PacketSource {
public:
    bool OpenFile(const char* name, std::string& error) { return file_.Open(name, error); }
    // Reads the stream of the index from its first packet.
    bool Start(int type, int stream, std::string& error) {
        type_ = type;
        stream_ = stream;
        packet_.reset(av_packet_alloc());
        if (!packet_ || !Restart()) {
            error = "Cannot read MPEG stream";
            return false;
        }
        return true;
    }
    const File& file() const { return file_; }

    // The next packet of the stream and its number; false at the end.
    bool Next(AVPacket*& packet, int32_t& number) {
        if (held_) {
            held_ = false;
        } else {
            do {
                if (!demux_.Read(packet_.get())) return false;
            } while (packet_->stream_index != stream_ || packet_->size <= 0);
        }
        packet = packet_.get();
        number = next_++;
        return true;
    }

    // Makes packet n of the index the next one: a byte seek to its position
    // where it is found again there, else a new pass from the start.
    bool MoveTo(int32_t n, const std::vector<Mark>& marks) {
        if (n < 0 || size_t(n) > marks.size()) return false;
        if (n > 0 && n < int32_t(marks.size()) && demux_.SeekByte(marks[size_t(n)].position)) {
            const Mark& want = marks[size_t(n)];
            int32_t seen = 0;
            constexpr int kSearchLimit = 256;
            for (int i = 0; i < kSearchLimit && demux_.Read(packet_.get());) {
                if (packet_->stream_index != stream_ || packet_->size <= 0) continue;
                ++i;
                if (packet_->pos > want.position) break;
                if (packet_->size == want.size && Hash(packet_->data, packet_->size) == want.hash &&
                    seen++ == want.ordinal) {
                    held_ = true;
                    next_ = n;
                    return true;
                }
            }
        }
        if (!Restart()) return false;
        AVPacket* p;
        int32_t number;
        for (int32_t i = 0; i < n; ++i)
            if (!Next(p, number)) return false;
        return true;
    }

private:
    bool Restart() {
        held_ = false;
        next_ = 0;
        int type = type_;
        return demux_.Open(file_, type);
    }

    File file_;
    Demux demux_;
    PacketPtr packet_;
    int type_ = kTypeNone;
    int stream_ = -1;
    int32_t next_ = 0;
    bool held_ = false;
};

}  // namespace

struct VideoReader {
    std::shared_ptr<const VideoIndex> index;
    PacketSource source;
    CodecPtr codec;
    FramePtr frame;
    SwsContext* scaler = nullptr;
    std::vector<uint8_t> rows;  // the conversion's padded rows
    int32_t nextFrame = 0;  // the frame GetMPEGFrame delivers next
    int32_t nextPacket = 0;
    bool drained = false;  // the end of the stream was sent to the decoder

    ~VideoReader() { sws_freeContext(scaler); }

    bool Restart(int32_t packet) {
        avcodec_flush_buffers(codec.get());
        drained = false;
        nextPacket = packet;
        return source.MoveTo(packet, index->marks);
    }

    // Converts the decoded frame to BGR at the index's size.
    bool Convert(uint8_t* pixels) {
        scaler = sws_getCachedContext(scaler, frame->width, frame->height, AVPixelFormat(frame->format), index->width,
                                      index->height, AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (!scaler) return false;
        return pelta_codecs::ScalePacked(scaler, frame.get(), pixels, index->width, index->height, 3, rows);
    }
};

struct AudioReader {
    std::shared_ptr<const AudioIndex> index;
    PacketSource source;
    CodecPtr codec;
    FramePtr frame;
    SwrContext* resampler = nullptr;
    std::vector<int16_t> decoded;  // the current packet's delivered samples
    int64_t used = 0;              // sample frames of them already read
    int32_t nextPacket = 0;
    int64_t position = 0;

    ~AudioReader() { swr_free(&resampler); }

    // Decodes the next packet into exactly the samples the index gives it.
    bool DecodeNext(bool keep) {
        AVPacket* packet;
        int32_t number;
        if (!source.Next(packet, number)) return false;
        const size_t n = size_t(number);
        if (n >= index->marks.size()) return false;
        const int channels = index->info.channels;
        // Samples the index gives the packet, silence where the decoder gives none.
        decoded.assign(keep ? size_t(index->keep[n]) * channels : 0, 0);
        used = 0;
        ++nextPacket;
        SendTagged(codec.get(), packet, number);
        for (int64_t tag; Receive(codec.get(), frame.get(), tag);) {
            if (!keep || tag != number || frame->sample_rate != index->info.sampleRate) continue;
            AVChannelLayout out;
            av_channel_layout_default(&out, channels);
            int fail = swr_alloc_set_opts2(&resampler, &out, AV_SAMPLE_FMT_S16, frame->sample_rate, &frame->ch_layout,
                                           AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr);
            if (fail < 0 || swr_init(resampler) < 0) continue;
            const int raw = index->raw[n];
            std::vector<int16_t> all(size_t(std::max(frame->nb_samples, raw)) * channels, 0);
            uint8_t* out0 = reinterpret_cast<uint8_t*>(all.data());
            int got = swr_convert(resampler, &out0, frame->nb_samples, const_cast<const uint8_t**>(frame->extended_data),
                                  frame->nb_samples);
            if (got <= 0) continue;
            const int64_t head = index->head[n];
            const int64_t count = std::min<int64_t>(index->keep[n], std::max<int64_t>(got - head, 0));
            if (count > 0)
                std::memcpy(decoded.data(), all.data() + head * channels, size_t(count) * channels * sizeof(int16_t));
        }
        return true;
    }
};

void MOSLErrorFuncSet(ErrorFunc function) { gErrorFunc = function; }

int mpg_get_type(const char* name) {
    std::string error;
    File file;
    if (!file.Open(name, error)) return kTypeNone;
    int type = kTypeNone;
    Demux demux;
    demux.Open(file, type);
    return type;
}

int GetMPEGInfo(const char* name, int* width, int* height, int* frames, int* frameRateCode, int* bitRate, int* mpeg2,
                int* audio, ProgressProc progress, void* data) {
    std::string error;
    int result = [&] {
        File file;
        if (!file.Open(name, error)) return 0;
        std::shared_ptr<const VideoIndex> index = IndexOf(gLastVideo, file, ScanVideo, name, progress, data, error);
        if (!index) return 0;
        *width = index->width;
        *height = index->height;
        *frames = index->frames;
        *frameRateCode = index->rateCode;
        *bitRate = index->bitRate;
        *mpeg2 = index->mpeg2;
        *audio = index->audio;
        return 1;
    }();
    return Report(result, error);
}

int OpenMPEG(VideoReader** reader, const char* name, int, ProgressProc progress, void* data) {
    std::string error;
    *reader = nullptr;
    int result = [&] {
        auto r = std::make_unique<VideoReader>();
        if (!r->source.OpenFile(name, error)) return 0;
        r->index = IndexOf(gLastVideo, r->source.file(), ScanVideo, name, progress, data, error);
        if (!r->index || !r->source.Start(r->index->type, r->index->stream, error)) return 0;
        r->codec = OpenDecoder(avcodec_find_decoder(AVCodecID(r->index->codecId)), 0);
        r->frame.reset(av_frame_alloc());
        if (!r->codec || !r->frame) {
            error = "Cannot open MPEG video decoder";
            return 0;
        }
        *reader = r.release();
        return 1;
    }();
    return Report(result, error);
}

int GetMPEGFrame(VideoReader* r, uint8_t* pixels) {
    if (!r || r->nextFrame >= r->index->frames) return 0;
    const std::vector<int32_t>& displayOf = r->index->displayOfPacket;
    for (;;) {
        int64_t tag;
        if (Receive(r->codec.get(), r->frame.get(), tag)) {
            const int32_t display = tag >= 0 && size_t(tag) < displayOf.size() ? displayOf[size_t(tag)] : -1;
            // Pictures before the one wanted are those a seek decodes on its way.
            if (display >= 0 && display < r->nextFrame) continue;
            r->nextFrame = (display >= 0 ? display : r->nextFrame) + 1;
            return r->Convert(pixels) ? 1 : 0;
        }
        if (r->drained) return 0;
        AVPacket* packet;
        int32_t number;
        if (r->source.Next(packet, number)) {
            SendTagged(r->codec.get(), packet, number);
            r->nextPacket = number + 1;
        } else {
            avcodec_send_packet(r->codec.get(), nullptr);
            r->drained = true;
        }
    }
}

int SeekMPEG(VideoReader* r, int frame) {
    if (!r || frame < 0 || frame >= r->index->frames) return 0;
    const VideoIndex& ix = *r->index;
    const int32_t target = ix.packetOfFrame[size_t(frame)];
    // The latest start point at or before the frame's packet whose own picture
    // is not shown after the frame: decoding from it reaches the frame whole.
    int32_t start = 0;
    for (auto k = std::upper_bound(ix.keys.begin(), ix.keys.end(), target); k != ix.keys.begin();) {
        --k;
        const int32_t display = ix.displayOfPacket[size_t(*k)];
        if (display >= 0 && display <= frame) {
            start = *k;
            break;
        }
    }
    // Reading on from here is as good as seeking when no later start point lies
    // between the packets read so far and the frame.
    const bool onward = !r->drained && frame >= r->nextFrame && start < r->nextPacket;
    if (!onward && !r->Restart(start)) return 0;
    r->nextFrame = frame;
    return 1;
}

void CloseMPEG(VideoReader* reader) { delete reader; }

int mpg_audio_info(const char* name, AudioInfo* info, ProgressProc progress, void* data) {
    std::string error;
    int result = [&] {
        File file;
        if (!file.Open(name, error)) return 0;
        std::shared_ptr<const AudioIndex> index = IndexOf(gLastAudio, file, ScanAudio, name, progress, data, error);
        if (!index) return 0;
        *info = index->info;
        return 1;
    }();
    return Report(result, error);
}

AudioReader* mpg_audio_open(const char* name, ProgressProc progress, void* data) {
    std::string error;
    AudioReader* reader = [&]() -> AudioReader* {
        auto r = std::make_unique<AudioReader>();
        if (!r->source.OpenFile(name, error)) return nullptr;
        r->index = IndexOf(gLastAudio, r->source.file(), ScanAudio, name, progress, data, error);
        if (!r->index || !r->source.Start(r->index->type, r->index->stream, error)) return nullptr;
        r->codec = OpenDecoder(AudioDecoder(r->index->info.layer), AV_CODEC_FLAG2_SKIP_MANUAL);
        r->frame.reset(av_frame_alloc());
        if (!r->codec || !r->frame) {
            error = "Cannot open MPEG audio decoder";
            return nullptr;
        }
        return r.release();
    }();
    Report(reader != nullptr, error);
    return reader;
}

int mpg_audio_seek(AudioReader* r, int32_t frame) {
    if (!r || frame < 0 || frame > r->index->info.totalFrames) return 0;
    const AudioIndex& ix = *r->index;
    // The packet that delivers the frame (none: the end).
    const size_t packets = ix.marks.size();
    size_t p = size_t(std::upper_bound(ix.first.begin(), ix.first.end(), int64_t(frame)) - ix.first.begin());
    p = p > 0 ? p - 1 : 0;
    while (p < packets && ix.first[p] + ix.keep[p] <= frame) ++p;
    // Decoding starts some packets earlier: a layer III frame takes data from
    // up to 511 bytes before it and overlaps the previous one, and the synthesis
    // filter of every layer carries the frame before.
    const size_t preroll = ix.info.layer == 3 ? 10 : 2;
    const size_t start = p > preroll ? p - preroll : 0;
    avcodec_flush_buffers(r->codec.get());
    r->decoded.clear();
    r->used = 0;
    r->nextPacket = int32_t(start);
    if (!r->source.MoveTo(int32_t(start), ix.marks)) return 0;
    for (size_t i = start; i < p; ++i)
        if (!r->DecodeNext(false)) return 0;
    r->position = frame;
    if (p < packets) {
        if (!r->DecodeNext(true)) return 0;
        r->used = frame - ix.first[p];
    }
    return 1;
}

int32_t mpg_audio_read(AudioReader* r, void* samples, int32_t count) {
    if (!r || count <= 0) return 0;
    const int channels = r->index->info.channels;
    auto* out = static_cast<int16_t*>(samples);
    int32_t done = 0;
    while (done < count) {
        const int64_t available = int64_t(r->decoded.size()) / channels - r->used;
        if (available <= 0) {
            if (size_t(r->nextPacket) >= r->index->marks.size() || !r->DecodeNext(true)) break;
            continue;
        }
        const int64_t n = std::min<int64_t>(available, count - done);
        std::memcpy(out + int64_t(done) * channels, r->decoded.data() + r->used * channels,
                    size_t(n) * channels * sizeof(int16_t));
        r->used += n;
        done += int32_t(n);
    }
    r->position += done;
    return done;
}

void mpg_audio_close(AudioReader* reader) { delete reader; }

// ------------------------------------------------------------------ writing

struct VideoWriter {
    VideoEncoder encoder;
};

struct AudioWriter {
    AudioEncoder encoder;
    int32_t channels = 0;
};

VideoWriter* mpg_video_create(const char* name, int width, int height, double frameRate, int codec) {
    std::string error;
    auto writer = std::make_unique<VideoWriter>();
    if (codec != kCodecMpeg1 && codec != kCodecVcd) error = "MPEG-1 video is written as codec 0 or 1";
    if (error.empty() && writer->encoder.Open(name, width, height, NearestRateCode(frameRate), codec, error))
        return writer.release();
    Report(0, error);
    return nullptr;
}

void mpg_video_set_bitrate(VideoWriter* writer, int32_t bitsPerSecond) { writer->encoder.SetBitRate(bitsPerSecond); }

int mpg_video_write(VideoWriter* writer, const uint8_t* pixels) {
    std::string error;
    return Report(writer->encoder.Encode(pixels, error) ? 1 : 0, error);
}

int mpg_video_close(VideoWriter* writer) {
    std::string error;
    const int result = writer->encoder.Finish(error) ? 1 : 0;
    delete writer;
    return Report(result, error);
}

AudioWriter* mpgenc_audio_create(const char* name, int32_t sampleRate, int32_t channels) {
    std::string error;
    auto writer = std::make_unique<AudioWriter>();
    writer->channels = channels;
    if (writer->encoder.Open(name, sampleRate, channels, error)) return writer.release();
    Report(0, error);
    return nullptr;
}

void mpgenc_audio_set_bitrate(AudioWriter* writer, int32_t bitsPerSecond) {
    writer->encoder.SetBitRate(bitsPerSecond);
}

int mpgenc_audio_write(AudioWriter* writer, const void* samples, int32_t frames) {
    std::string error;
    return Report(writer->encoder.Write(static_cast<const int16_t*>(samples), frames, error) ? 1 : 0, error);
}

int mpgenc_audio_close(AudioWriter* writer) {
    std::string error;
    const int result = writer->encoder.Finish(error) ? 1 : 0;
    delete writer;
    return Report(result, error);
}

namespace {

int MuxWrite(void* opaque, uint8_t* data, int size) {
    std::string error;
    return static_cast<OutFile*>(opaque)->Write(data, size_t(size), error) ? size : AVERROR(EIO);
}

// Where a picture of an MPEG video packet stands: its temporal reference and
// whether a group of pictures starts before it; false without a picture header.
bool PictureHeader(const AVPacket* packet, int& temporalReference, bool& groupStart) {
    groupStart = false;
    const uint8_t* p = packet->data;
    for (int i = 0; i + 5 < packet->size; ++i) {
        if (p[i] != 0 || p[i + 1] != 0 || p[i + 2] != 1) continue;
        if (p[i + 3] == 0xB8) groupStart = true;
        if (p[i + 3] == 0x00) {
            temporalReference = p[i + 4] << 2 | p[i + 5] >> 6;
            return true;
        }
    }
    return false;
}

// One elementary stream being packed: its next packet with timestamps.
//
// Video packets are timed from their pictures: a picture is decoded in file
// order and shown at the number of pictures before its group plus its temporal
// reference; with B pictures decoding runs one picture ahead of showing (the
// reorder delay), so showing, and the sound with it, starts one picture late.
struct MuxInput {
    Demux demux;
    AVStream* in = nullptr;
    AVStream* out = nullptr;
    AVPacket* packet = nullptr;
    std::deque<AVPacket*> ahead;  // read, not yet handed out
    bool more = true;
    bool video = false;
    int64_t nextDts = AV_NOPTS_VALUE;  // for packets that come without one
    int64_t pictures = 0;              // video pictures handed out
    int64_t groupBase = 0;             // pictures before the current group
    int64_t pictureDuration = 1;       // in the input's time base
    int64_t offset = 0;                // the reorder delay, in the input's time base
    ~MuxInput() {
        av_packet_free(&packet);
        for (AVPacket* p : ahead) av_packet_free(&p);
    }

    bool Open(const File& file, int type, AVCodecID first, AVCodecID last) {
        int t = type;
        if (!demux.Open(file, t)) return false;
        AVFormatContext* ctx = demux.Context();
        ctx->flags |= AVFMT_FLAG_GENPTS;
        if (avformat_find_stream_info(ctx, nullptr) < 0 || ctx->nb_streams < 1) return false;
        in = ctx->streams[0];
        packet = av_packet_alloc();
        video = type == kTypeVideo;
        if (in->avg_frame_rate.num > 0)
            pictureDuration = std::max<int64_t>(av_rescale_q(1, av_inv_q(in->avg_frame_rate), in->time_base), 1);
        return packet && in->codecpar->codec_id >= first && in->codecpar->codec_id <= last;
    }

    // The reorder delay of the video in pictures: 1 when the first pictures
    // are not shown in the order they come.
    int ReorderDelay() {
        for (int i = 0; i < 2; ++i) {
            AVPacket* p = av_packet_alloc();
            if (!p) return 0;
            if (!demux.Read(p)) {
                av_packet_free(&p);
                break;
            }
            ahead.push_back(p);
        }
        int shown[2] = {0, 0};
        for (size_t i = 0; i < ahead.size(); ++i) {
            bool group = false;
            if (!PictureHeader(ahead[i], shown[i], group)) return 0;
        }
        return (ahead.size() >= 1 && shown[0] > 0) || (ahead.size() == 2 && shown[1] > 1) ? 1 : 0;
    }

    bool ReadNext() {
        if (ahead.empty()) return demux.Read(packet);
        av_packet_unref(packet);
        av_packet_move_ref(packet, ahead.front());
        av_packet_free(&ahead.front());
        ahead.pop_front();
        return true;
    }

    // Reads the next packet and gives it timestamps in the output's time base.
    void Next() {
        more = ReadNext();
        if (!more) return;
        int64_t duration = packet->duration;
        if (duration <= 0 && in->avg_frame_rate.num > 0) duration = pictureDuration;
        int temporalReference = 0;
        bool groupStart = false;
        if (video && PictureHeader(packet, temporalReference, groupStart)) {
            if (groupStart) groupBase = pictures;
            packet->dts = pictures * pictureDuration;
            packet->pts = (groupBase + temporalReference) * pictureDuration + offset;
            ++pictures;
            nextDts = packet->dts + std::max<int64_t>(duration, 1);
        } else {
            if (packet->dts == AV_NOPTS_VALUE) packet->dts = nextDts == AV_NOPTS_VALUE ? 0 : nextDts;
            if (packet->pts == AV_NOPTS_VALUE) packet->pts = packet->dts;
            nextDts = packet->dts + std::max<int64_t>(duration, 1);
            packet->dts += offset;
            packet->pts += offset;
        }
        av_packet_rescale_ts(packet, in->time_base, out->time_base);
        packet->stream_index = out->index;
    }
};

}  // namespace

int mpg_mplex(const char* output, const char* video, const char* audio, int, int codec) {
    std::string error;
    int result = [&] {
        const CodecProfile* profile = ProfileOf(codec);
        if (!profile) {
            error = "Unknown MPEG codec " + std::to_string(codec);
            return 0;
        }
        File videoFile, audioFile;
        if (!videoFile.Open(video, error) || !audioFile.Open(audio, error)) return 0;
        MuxInput inputs[2];
        if (!inputs[0].Open(videoFile, kTypeVideo, AV_CODEC_ID_MPEG1VIDEO, AV_CODEC_ID_MPEG2VIDEO)) {
            error = std::string("Not an MPEG video stream: ") + video;
            return 0;
        }
        if (!inputs[1].Open(audioFile, kTypeAudio, AV_CODEC_ID_MP2, AV_CODEC_ID_MP3)) {
            error = std::string("Not an MPEG audio stream: ") + audio;
            return 0;
        }
        OutFile file;
        if (!file.Open(output, error)) return 0;
        struct Muxer {
            AVFormatContext* ctx = nullptr;
            AVIOContext* pb = nullptr;
            AVDictionary* options = nullptr;
            ~Muxer() {
                av_dict_free(&options);
                if (pb) {
                    av_freep(&pb->buffer);
                    avio_context_free(&pb);
                }
                avformat_free_context(ctx);
            }
        } mux;
        const bool writeFailed = [&] {
            if (avformat_alloc_output_context2(&mux.ctx, nullptr, profile->muxer, nullptr) < 0) return true;
            constexpr int kBufferSize = 65536;
            auto* buffer = static_cast<uint8_t*>(av_malloc(kBufferSize));
            if (!buffer) return true;
            mux.pb = avio_alloc_context(buffer, kBufferSize, 1, &file, nullptr, MuxWrite, nullptr);
            if (!mux.pb) {
                av_free(buffer);
                return true;
            }
            mux.ctx->pb = mux.pb;
            mux.ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
            mux.ctx->max_delay = 700000;
            if (profile->packetSize) mux.ctx->packet_size = unsigned(profile->packetSize);
            if (profile->muxRate) av_dict_set_int(&mux.options, "muxrate", profile->muxRate, 0);
            if (profile->preloadMicroseconds) av_dict_set_int(&mux.options, "preload", profile->preloadMicroseconds, 0);
            for (MuxInput& input : inputs) {
                input.out = avformat_new_stream(mux.ctx, nullptr);
                if (!input.out || avcodec_parameters_copy(input.out->codecpar, input.in->codecpar) < 0) return true;
                input.out->codecpar->codec_tag = 0;
                input.out->time_base = input.in->time_base;
            }
            // The multiplexer sizes its buffers from the video's peak rate and VBV
            // buffer (the DVD's for streams of no disc standard).
            auto* props = reinterpret_cast<AVCPBProperties*>(
                av_stream_new_side_data(inputs[0].out, AV_PKT_DATA_CPB_PROPERTIES, sizeof(AVCPBProperties)));
            if (!props) return true;
            *props = AVCPBProperties{};
            props->max_bitrate = profile->maxBitRate;
            props->avg_bitrate = inputs[0].in->codecpar->bit_rate;
            props->buffer_size = profile->bufferBits ? profile->bufferBits : 224 * 1024 * 8;
            return false;
        }();
        if (writeFailed) {
            error = "Cannot start the MPEG multiplexer";
            return 0;
        }
        // Decoding leads showing by the reorder delay: every stream starts that
        // much later, so that no time stamp comes before the start.
        const int delay = inputs[0].ReorderDelay();
        inputs[0].offset = delay * inputs[0].pictureDuration;
        inputs[1].offset = av_rescale_q(inputs[0].offset, inputs[0].in->time_base, inputs[1].in->time_base);
        int status = avformat_write_header(mux.ctx, &mux.options);
        for (MuxInput& input : inputs) input.Next();
        // The streams are packed in the order of their decoding times.
        while (status >= 0 && (inputs[0].more || inputs[1].more)) {
            MuxInput* next = &inputs[inputs[0].more ? 0 : 1];
            if (inputs[0].more && inputs[1].more &&
                av_compare_ts(inputs[1].packet->dts, inputs[1].out->time_base, inputs[0].packet->dts,
                              inputs[0].out->time_base) < 0)
                next = &inputs[1];
            status = av_interleaved_write_frame(mux.ctx, next->packet);
            next->Next();
        }
        if (status >= 0) status = av_write_trailer(mux.ctx);
        if (status >= 0) avio_flush(mux.pb);
        if (status < 0 || mux.pb->error < 0) {
            error = std::string("Cannot write the multiplexed stream ") + output;
            return 0;
        }
        return file.Close(error) ? 1 : 0;
    }();
    return Report(result, error);
}

}  // namespace mpeg
