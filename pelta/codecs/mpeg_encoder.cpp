/*
 * Turns BGR pictures into MPEG-1 or MPEG-2 video and 16-bit samples into layer II audio, each
 * written as a bare elementary stream. Both encoders work alike: Open checks the parameters and
 * creates the file, the first picture or samples start the FFmpeg codec, and Finish flushes the
 * codec and closes the file. Because the start is delayed, a bit rate set after Open still takes
 * effect; one set after the first data does not. Compressed packets are written as soon as the
 * codec releases them, which can be several calls after the input that produced them.
 */
#include "mpeg_encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/rational.h>
#include <libswscale/swscale.h>
}

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace mpeg {

namespace {

// Rates, peaks and buffers as FFmpeg's VCD, SVCD and DVD targets set them.
const CodecProfile kProfiles[5] = {
    {false, 1700000, 0, 0, 0, false, false, "mpeg", 0, 0, 0},
    {false, 1150000, 1150000, 1150000, 40 * 1024 * 8, true, false, "vcd", 2324, 2352 * 75 * 8,
     (36000 + 3 * 1200) * 100 / 9},
    {true, 1700000, 0, 0, 0, false, false, "vob", 0, 0, 0},
    {true, 1700000, 0, 2516000, 224 * 1024 * 8, true, true, "svcd", 2324, 0, 0},
    {true, 1700000, 0, 9000000, 224 * 1024 * 8, true, false, "dvd", 2048, 10080000, 0},
};

// Indexed directly by frame_rate_code, so entry 0 only fills the place of the unused code. Code 4,
// for example, is 30000/1001, about 29.97 pictures a second.
constexpr int kRates[9][2] = {{0, 1},  {24000, 1001}, {24, 1}, {25, 1},     {30000, 1001},
                              {30, 1}, {50, 1},       {60000, 1001}, {60, 1}};

std::string AvText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

}  // namespace

const CodecProfile* ProfileOf(int codec) { return codec >= 0 && codec <= 4 ? &kProfiles[codec] : nullptr; }

// The outputs are left untouched when the code is out of range.
bool RateOfCode(int code, int& numerator, int& denominator) {
    if (code < 1 || code > 8) return false;
    numerator = kRates[code][0];
    denominator = kRates[code][1];
    return true;
}

// ------------------------------------------------------------------ files

OutFile::~OutFile() {
    // Reached with an open descriptor only when Close was not called; a failure here goes
    // unreported.
    if (fd_ >= 0) ::close(fd_);
}

bool OutFile::Open(const char* name, std::string& error) {
    name_ = name;
    // An existing file of this name is emptied at once, before anything is encoded.
    fd_ = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        error = std::string("Cannot create MPEG file ") + name + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool OutFile::Write(const void* data, size_t size, std::string& error) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t put = ::write(fd_, p, size);
        // A signal that interrupts the call before any byte is written is no error, so the same
        // bytes are tried again.
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            // A write that returns 0 sets no errno, so it is reported as a full disk.
            error = "Cannot write MPEG file " + name_ + ": " + std::strerror(put < 0 ? errno : ENOSPC);
            return false;
        }
        // The system may take only part of the data; the loop goes on with the rest.
        p += put;
        size -= size_t(put);
    }
    return true;
}

bool OutFile::Close(std::string& error) {
    // Closing a file that is not open succeeds, so a second call does no harm.
    if (fd_ < 0) return true;
    const int result = ::close(fd_);
    // The descriptor is given up even if close failed. Otherwise the destructor would close the
    // number again, when it might already belong to another file.
    fd_ = -1;
    if (result != 0) {
        error = "Cannot write MPEG file " + name_ + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// ------------------------------------------------------------------ video

struct VideoEncoder::State {
    AVCodecContext* codec = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    SwsContext* scale = nullptr;
    // The free functions accept null, so a state that Start filled only in part can be released
    // too.
    ~State() {
        sws_freeContext(scale);
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&codec);
    }
};

VideoEncoder::~VideoEncoder() { delete state_; }

// The size limit of 4080 is 255 x 16, the largest multiple of 16 that fits in 12 bits.
bool VideoEncoder::Open(const char* name, int width, int height, int rateCode, int codec, std::string& error) {
    profile_ = ProfileOf(codec);
    int num = 0, den = 0;
    if (!profile_) {
        error = "Unknown MPEG codec " + std::to_string(codec);
        return false;
    }
    // The sequence header holds 12 bits of each dimension.
    if (width < 16 || height < 16 || width > 4080 || height > 4080 || width % 16 || height % 16 ||
        !RateOfCode(rateCode, num, den)) {
        error = "Invalid MPEG picture size or frame rate";
        return false;
    }
    width_ = width;
    height_ = height;
    rateCode_ = rateCode;
    // Open overwrites the rate, so SetBitRate counts only when called after it.
    bitRate_ = profile_->defaultBitRate;
    return file_.Open(name, error);
}

bool VideoEncoder::Start(std::string& error) {
    state_ = new State;
    const AVCodec* codec = avcodec_find_encoder(profile_->mpeg2 ? AV_CODEC_ID_MPEG2VIDEO : AV_CODEC_ID_MPEG1VIDEO);
    AVCodecContext* c = codec ? avcodec_alloc_context3(codec) : nullptr;
    state_->codec = c;
    state_->frame = av_frame_alloc();
    state_->packet = av_packet_alloc();
    if (!c || !state_->frame || !state_->packet) {
        error = "The MPEG video encoder is not available";
        return false;
    }
    int num = 0, den = 0;
    RateOfCode(rateCode_, num, den);
    c->width = width_;
    c->height = height_;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    // One tick of the time base is one picture, which lets Encode use a plain picture count as the
    // timestamp.
    c->time_base = AVRational{den, num};
    c->framerate = AVRational{num, den};
    // NTSC rates take a group of 18 pictures, film and PAL rates 15.
    c->gop_size = rateCode_ == 4 || rateCode_ == 5 || rateCode_ >= 7 ? 18 : 15;
    // B pictures refer to a later picture, so the codec holds pictures back and a call to Encode
    // may yield no packet.
    c->max_b_frames = 2;
    c->thread_count = 0;
    // A fixed rate beats the one that was set, and the peak then caps the result. Codec 1 gives
    // 1150000 whatever was asked; codec 4 asked for 12000000 gives 9000000.
    int64_t rate = profile_->fixedBitRate ? profile_->fixedBitRate : std::max<int64_t>(bitRate_, 1);
    if (profile_->maxBitRate) rate = std::min(rate, profile_->maxBitRate);
    c->bit_rate = rate;
    if (profile_->fixedBitRate) c->rc_min_rate = profile_->fixedBitRate;
    if (profile_->maxBitRate) c->rc_max_rate = profile_->maxBitRate;
    if (profile_->bufferBits) c->rc_buffer_size = int(profile_->bufferBits);
    // Pixels are shaped so that the whole picture shows at 4:3: the ratio is 4 x height to 3 x
    // width. For 720x480 that is 1920:2160, reduced to 8:9.
    if (profile_->displayAspect43)
        av_reduce(&c->sample_aspect_ratio.num, &c->sample_aspect_ratio.den, 4LL * height_, 3LL * width_, 255);
    if (profile_->scanOffset) av_opt_set_int(c->priv_data, "scan_offset", 1, 0);
    int result = avcodec_open2(c, codec, nullptr);
    if (result < 0) {
        error = "Cannot start the MPEG video encoder: " + AvText(result);
        return false;
    }
    AVFrame* f = state_->frame;
    // Format and size must be set before av_frame_get_buffer, which works out the plane sizes from
    // them.
    f->format = c->pix_fmt;
    f->width = width_;
    f->height = height_;
    if ((result = av_frame_get_buffer(f, 0)) < 0) {
        error = "Cannot start the MPEG video encoder: " + AvText(result);
        return false;
    }
    // Source and target sizes are equal: only the pixel format changes, from packed BGR to planar
    // YUV with halved chroma.
    state_->scale = sws_getContext(width_, height_, AV_PIX_FMT_BGR24, width_, height_, AV_PIX_FMT_YUV420P,
                                   SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!state_->scale) {
        error = "Cannot start the MPEG video encoder";
        return false;
    }
    return true;
}

// Writes the packets that are ready now. EAGAIN means the codec wants more input and EOF that it
// has been flushed empty; both end the loop as success.
bool VideoEncoder::Drain(std::string& error) {
    AVPacket* p = state_->packet;
    for (;;) {
        const int result = avcodec_receive_packet(state_->codec, p);
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return true;
        if (result < 0) {
            error = "MPEG video encoding failed: " + AvText(result);
            return false;
        }
        const bool ok = file_.Write(p->data, size_t(p->size), error);
        // Released before the write result is looked at, so a failed write does not keep the
        // packet's data.
        av_packet_unref(p);
        if (!ok) return false;
    }
}

bool VideoEncoder::Encode(const uint8_t* pixels, std::string& error) {
    if (!state_ && !Start(error)) return false;
    AVFrame* f = state_->frame;
    // The codec may still hold a reference to this buffer from an earlier picture. This call gives
    // the frame a fresh buffer in that case, so the new picture does not overwrite one waiting to
    // be encoded.
    int result = av_frame_make_writable(f);
    if (result < 0) {
        error = "MPEG video encoding failed: " + AvText(result);
        return false;
    }
    const uint8_t* source[1] = {pixels};
    // Rows follow each other without padding, so a picture 352 wide has a stride of 1056 bytes.
    const int stride[1] = {width_ * 3};
    sws_scale(state_->scale, source, stride, 0, height_, f->data, f->linesize);
    f->pts = frames_++;
    result = avcodec_send_frame(state_->codec, f);
    if (result < 0) {
        error = "MPEG video encoding failed: " + AvText(result);
        return false;
    }
    return Drain(error);
}

bool VideoEncoder::Finish(std::string& error) {
    bool ok = true;
    // A stream without pictures is an empty file.
    if (state_) {
        // A null frame tells the codec that no more pictures come, which makes it release those it
        // held back for reordering.
        const int result = avcodec_send_frame(state_->codec, nullptr);
        if (result < 0) {
            error = "MPEG video encoding failed: " + AvText(result);
            ok = false;
        }
        ok = ok && Drain(error);
        // MPEG video ends with a sequence end code.
        static const uint8_t kSequenceEnd[4] = {0, 0, 1, 0xB7};
        ok = ok && file_.Write(kSequenceEnd, sizeof kSequenceEnd, error);
    }
    // The file is closed even after a failure, and the earlier error is the one reported.
    std::string closeError;
    if (!file_.Close(closeError) && ok) {
        error = closeError;
        ok = false;
    }
    return ok;
}

// ------------------------------------------------------------------ audio

int64_t LayerTwoBitRate(int64_t bitsPerSecond, int sampleRate) {
    // Both tables are in kbit/s and must stay in ascending order, because the search keeps the
    // last entry that fits.
    static const int kMpeg1[14] = {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
    static const int kLsf[14] = {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    const int* table = sampleRate >= 32000 ? kMpeg1 : kLsf;
    // A request below the lowest entry gets that entry, so the result can lie above the request.
    int64_t best = table[0];
    // A request of 200000 gives 192000 at 44100 Hz, but 160000 at 22050 Hz, where the table ends.
    for (int i = 0; i < 14; ++i)
        if (int64_t(table[i]) * 1000 <= bitsPerSecond) best = table[i];
    return best * 1000;
}

struct AudioEncoder::State {
    AVCodecContext* codec = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    std::vector<int16_t> pending;  // samples short of a whole frame
    ~State() {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&codec);
    }
};

AudioEncoder::~AudioEncoder() { delete state_; }

bool AudioEncoder::Open(const char* name, int sampleRate, int channels, std::string& error) {
    static const int kRates[6] = {16000, 22050, 24000, 32000, 44100, 48000};
    if ((channels != 1 && channels != 2) || std::find(kRates, kRates + 6, sampleRate) == kRates + 6) {
        error = "MPEG audio takes 1 or 2 channels at 16000, 22050, 24000, 32000, 44100 or 48000 Hz";
        return false;
    }
    sampleRate_ = sampleRate;
    channels_ = channels;
    return file_.Open(name, error);
}

bool AudioEncoder::Start(std::string& error) {
    state_ = new State;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MP2);
    AVCodecContext* c = codec ? avcodec_alloc_context3(codec) : nullptr;
    state_->codec = c;
    state_->frame = av_frame_alloc();
    state_->packet = av_packet_alloc();
    if (!c || !state_->frame || !state_->packet) {
        error = "The MPEG audio encoder is not available";
        return false;
    }
    c->sample_fmt = AV_SAMPLE_FMT_S16;
    c->sample_rate = sampleRate_;
    av_channel_layout_default(&c->ch_layout, channels_);
    // The codec accepts only the layer's listed rates, so the requested one is brought to the
    // table first.
    c->bit_rate = LayerTwoBitRate(bitRate_, sampleRate_);
    int result = avcodec_open2(c, codec, nullptr);
    AVFrame* f = state_->frame;
    if (result >= 0) {
        f->format = c->sample_fmt;
        // The codec sets frame_size when it is opened, so the frame can be sized only now. Layer
        // II uses 1152 samples per channel.
        f->nb_samples = c->frame_size;
        f->sample_rate = c->sample_rate;
        result = av_channel_layout_copy(&f->ch_layout, &c->ch_layout);
        if (result >= 0) result = av_frame_get_buffer(f, 0);
    }
    if (result < 0) {
        error = "Cannot start the MPEG audio encoder: " + AvText(result);
        return false;
    }
    return true;
}

// Encodes exactly one full frame, so samples must hold nb_samples x channels values. Null flushes
// the codec instead, after which it takes no more input.
bool AudioEncoder::EncodeFrame(const int16_t* samples, std::string& error) {
    AVFrame* f = state_->frame;
    AVPacket* p = state_->packet;
    int result = samples ? av_frame_make_writable(f) : 0;
    if (result >= 0 && samples) {
        std::memcpy(f->data[0], samples, size_t(f->nb_samples) * size_t(channels_) * sizeof(int16_t));
        result = avcodec_send_frame(state_->codec, f);
    } else if (result >= 0) {
        result = avcodec_send_frame(state_->codec, nullptr);
    }
    // A failed send skips the loop and lands on the error below; success leaves from inside, once
    // the codec has no packet left.
    while (result >= 0) {
        result = avcodec_receive_packet(state_->codec, p);
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return true;
        if (result < 0) break;
        const bool ok = file_.Write(p->data, size_t(p->size), error);
        av_packet_unref(p);
        if (!ok) return false;
    }
    error = "MPEG audio encoding failed: " + AvText(result);
    return false;
}

// Cuts input of any length into whole codec frames. Between calls, pending holds less than one
// frame.
bool AudioEncoder::Write(const int16_t* samples, int32_t frames, std::string& error) {
    if (!state_ && !Start(error)) return false;
    if (frames <= 0) return true;
    std::vector<int16_t>& pending = state_->pending;
    // Counted in single values, not sample frames: 1152 x 2 = 2304 for stereo.
    const size_t frameValues = size_t(state_->frame->nb_samples) * size_t(channels_);
    const int16_t* p = samples;
    size_t left = size_t(frames) * size_t(channels_);
    if (!pending.empty()) {
        // Older samples go first, so pending is topped up before new input is encoded. With 2000
        // values waiting and 1000 arriving in stereo, 304 complete the frame and 696 are left
        // over.
        const size_t take = std::min(left, frameValues - pending.size());
        pending.insert(pending.end(), p, p + take);
        p += take;
        left -= take;
        if (pending.size() < frameValues) return true;
        if (!EncodeFrame(pending.data(), error)) return false;
        pending.clear();
    }
    // Whole frames are encoded straight from the caller's buffer, without passing through pending.
    for (; left >= frameValues; p += frameValues, left -= frameValues)
        if (!EncodeFrame(p, error)) return false;
    pending.assign(p, p + left);
    return true;
}

bool AudioEncoder::Finish(std::string& error) {
    bool ok = true;
    if (state_) {
        std::vector<int16_t>& pending = state_->pending;
        // The last frame is filled up with silence.
        if (!pending.empty()) {
            pending.resize(size_t(state_->frame->nb_samples) * size_t(channels_), 0);
            ok = EncodeFrame(pending.data(), error);
        }
        // The flush comes after the padded last frame, since the codec refuses input once flushed.
        ok = ok && EncodeFrame(nullptr, error);
    }
    std::string closeError;
    if (!file_.Close(closeError) && ok) {
        error = closeError;
        ok = false;
    }
    return ok;
}

}  // namespace mpeg
