// Unit Vfw.
#include "Vfw.h"

#include "MMSystem.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include <cctype>
#include <cstring>
#include <memory>

namespace pelta {

namespace {

// Takes an array of exactly five characters, four plus the terminator, so a shorter code has to be
// padded with spaces, as in "DIB ", or it does not compile.
constexpr uint32_t Fcc(const char (&s)[5]) { return mmioFOURCC(s[0], s[1], s[2], s[3]); }

constexpr int32_t kPal8 = AV_PIX_FMT_PAL8;
constexpr int32_t kRgb555 = AV_PIX_FMT_RGB555LE;
constexpr int32_t kBgr24 = AV_PIX_FMT_BGR24;
constexpr int32_t kRgb24 = AV_PIX_FMT_RGB24;
constexpr int32_t kBgra = AV_PIX_FMT_BGRA;
constexpr int32_t kBgr0 = AV_PIX_FMT_BGR0;
constexpr int32_t kYuv420 = AV_PIX_FMT_YUV420P;
constexpr int32_t kYuvj420 = AV_PIX_FMT_YUVJ420P;

// Folds the code byte by byte, lowest byte first, so "xvid" becomes "XVID" and a space stays a
// space. The mask keeps each argument of toupper in 0..255, the range it requires besides EOF.
uint32_t Upper(uint32_t fourcc) {
    uint32_t out = 0;
    for (int i = 0; i < 4; ++i)
        out |= uint32_t(std::toupper(int((fourcc >> (8 * i)) & 0xFF))) << (8 * i);
    return out;
}

// Lets unique_ptr own an encoder context: every early return below closes and frees it without
// further code.
struct ContextFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};

}  // namespace

// MPEG-4 part 2 appears under three FOURCCs; every row names the encoder that
// makes what its FOURCC promises.
const VfwCompressor kVfwCompressors[] = {
    {Fcc("DIB "), "rawvideo", "Uncompressed", "Full Frames, Uncompressed", 0, 0, 1, true,
     {{24, kBgr24}, {8, kPal8}, {15, kRgb555}, {32, kBgra}}, 4},
    {Fcc("cvid"), "cinepak", "Cinepak", "Cinepak Codec (FFmpeg)", kVidcfTemporal, 0, 15, false,
     {{24, kRgb24}}, 1},
    {Fcc("CRAM"), "msvideo1", "MS Video 1", "Microsoft Video 1 (FFmpeg)", kVidcfTemporal, 0, 15, false,
     {{15, kRgb555}}, 1},
    {Fcc("MJPG"), "mjpeg", "Motion JPEG", "Motion JPEG (FFmpeg)", kVidcfQuality, 7500, 1, false,
     {{24, kYuvj420}}, 1},
    {Fcc("FMP4"), "mpeg4", "FFmpeg MPEG-4", "FFmpeg MPEG-4 part 2", kVidcfQuality | kVidcfCrunch | kVidcfTemporal,
     7500, 12, false, {{24, kYuv420}}, 1},
    {Fcc("XVID"), "mpeg4", "Xvid MPEG-4", "MPEG-4 part 2, Xvid compatible (FFmpeg)",
     kVidcfQuality | kVidcfCrunch | kVidcfTemporal, 7500, 12, false, {{24, kYuv420}}, 1},
    {Fcc("DIVX"), "mpeg4", "DivX MPEG-4", "MPEG-4 part 2, DivX compatible (FFmpeg)",
     kVidcfQuality | kVidcfCrunch | kVidcfTemporal, 7500, 12, false, {{24, kYuv420}}, 1},
    {Fcc("HFYU"), "huffyuv", "Huffyuv", "Huffyuv lossless (FFmpeg)", 0, 0, 1, false,
     {{24, kRgb24}, {32, kBgra}}, 2},
    {Fcc("FFV1"), "ffv1", "FFV1", "FFmpeg video codec #1, lossless", kVidcfTemporal, 0, 1, false,
     {{24, kBgr0}, {32, kBgra}}, 2},
    {Fcc("ZMBV"), "zmbv", "Zip Motion Blocks", "Zip Motion Blocks Video (FFmpeg)", kVidcfTemporal, 0, 300, false,
     {{24, kBgr0}, {8, kPal8}, {15, kRgb555}, {32, kBgr0}}, 4},
};
const int kVfwCompressorCount = int(sizeof kVfwCompressors / sizeof kVfwCompressors[0]);

// The table is searched first, then the aliases. Zero and the raw codes return row 0 by position,
// so the uncompressed row has to stay first in the table.
const VfwCompressor* VfwFind(uint32_t fourcc) {
    const uint32_t key = Upper(fourcc);
    for (const VfwCompressor& row : kVfwCompressors)
        if (Upper(row.fourcc) == key) return &row;
    // The uncompressed FOURCCs all mean full frames.
    if (fourcc == 0 || key == Fcc("RAW ") || key == Fcc("RGB ")) return &kVfwCompressors[0];
    return nullptr;
}

bool VfwInstalled(const VfwCompressor& row) { return avcodec_find_encoder_by_name(row.encoder) != nullptr; }

// The index counts down only on rows that pass both tests, so it is not a table position. With all
// encoders present, 1 gives CRAM; without cinepak the same 1 gives MJPG.
const VfwCompressor* VfwInfo(int32_t i) {
    for (const VfwCompressor& row : kVfwCompressors) {
        if (row.uncompressed || !VfwInstalled(row)) continue;
        if (i-- == 0) return &row;
    }
    return nullptr;
}

// 16 bits is folded into 15, the number the table uses for RGB555. MJPG asked for 8 has no such
// depth and answers 24; ZMBV asked for 16 answers 15.
int32_t VfwInputBits(const VfwCompressor& row, int32_t bits) {
    if (bits == 16) bits = 15;
    for (int i = 0; i < row.depthCount; ++i)
        if (row.depths[i].bits == bits) return bits;
    return row.depths[0].bits;
}

// Unlike VfwInputBits this does not fall back to another depth. A result of VfwInputBits for the
// same row is always found here.
int32_t VfwPixelFormat(const VfwCompressor& row, int32_t bits) {
    if (bits == 16) bits = 15;
    for (int i = 0; i < row.depthCount; ++i)
        if (row.depths[i].bits == bits) return row.depths[i].pixelFormat;
    return -1;
}

namespace {

// The encoder opened for frames of width x height in the pixel format; null
// when it refuses them.
std::unique_ptr<AVCodecContext, ContextFree> OpenEncoder(const VfwCompressor& row, int32_t width, int32_t height,
                                                         int32_t pixelFormat, const std::string& state) {
    const AVCodec* codec = avcodec_find_encoder_by_name(row.encoder);
    // Sizes outside 1..16384 are refused before anything is allocated. The AVI reader applies the
    // same upper limit.
    if (!codec || width <= 0 || height <= 0 || width > 16384 || height > 16384) return nullptr;
    std::unique_ptr<AVCodecContext, ContextFree> c(avcodec_alloc_context3(codec));
    if (!c) return nullptr;
    c->width = width;
    c->height = height;
    c->pix_fmt = AVPixelFormat(pixelFormat);
    // An encoder needs a time base to open. No frame is encoded through this context, so 25 frames
    // per second merely stands for the real rate.
    c->time_base = AVRational{1, 25};
    c->framerate = AVRational{25, 1};
    // avi_add_video opens its encoder with the same compliance level; if the two differed, the
    // answer here could disagree with what the writer can open.
    c->strict_std_compliance = FF_COMPLIANCE_UNOFFICIAL;
    c->thread_count = 1;
    // Private options have to be in place before the encoder opens. An unknown key or an
    // unacceptable value gives a negative result and refuses the whole text.
    if (!state.empty() && c->priv_data &&
        av_set_options_string(c->priv_data, state.c_str(), "=", ":") < 0)
        return nullptr;
    if (avcodec_open2(c.get(), codec, nullptr) < 0) return nullptr;
    return c;
}

}  // namespace

// The opened encoder is a temporary, closed again as soon as it has been compared with null.
bool VfwCanEncode(uint32_t fourcc, int32_t width, int32_t height, int32_t bits) {
    const VfwCompressor* row = VfwFind(fourcc);
    if (!row) return false;
    const int32_t format = VfwPixelFormat(*row, bits);
    if (format < 0) return false;
    return OpenEncoder(*row, width, height, format, "") != nullptr;
}

bool VfwQueryFormat(uint32_t fourcc, int32_t width, int32_t height, int32_t bits, int32_t& outWidth,
                    int32_t& outHeight, int32_t& outBits) {
    // Cleared first, so each failing return leaves all three at zero.
    outWidth = outHeight = outBits = 0;
    const VfwCompressor* row = VfwFind(fourcc);
    if (!row) return false;
    // A depth the row lacks is replaced, not refused: for MJPG at 8 bits the encoder is tried at
    // 24 and outBits reports 24, where VfwCanEncode returns false.
    const int32_t take = VfwInputBits(*row, bits);
    if (!OpenEncoder(*row, width, height, VfwPixelFormat(*row, take), "")) return false;
    outWidth = width;
    outHeight = height;
    outBits = take;
    return true;
}

std::string VfwDefaultState(uint32_t) { return std::string(); }

bool VfwCheckState(uint32_t fourcc, const std::string& state) {
    const VfwCompressor* row = VfwFind(fourcc);
    if (!row) return false;
    // An empty text passes for any row of the table, even when its encoder is not installed.
    if (state.empty()) return true;
    const AVCodec* codec = avcodec_find_encoder_by_name(row->encoder);
    if (!codec) return false;
    std::unique_ptr<AVCodecContext, ContextFree> c(avcodec_alloc_context3(codec));
    // The options are set on a context that is not opened, so this checks names and values one by
    // one, not whether the encoder opens with them together.
    return c && c->priv_data && av_set_options_string(c->priv_data, state.c_str(), "=", ":") >= 0;
}

std::vector<VfwOption> VfwOptions(uint32_t fourcc) {
    std::vector<VfwOption> out;
    // Runs parallel to out: both get one entry per option, at the same index.
    std::vector<std::string> units;  // the unit of each option in out
    const VfwCompressor* row = VfwFind(fourcc);
    const AVCodec* codec = row ? avcodec_find_encoder_by_name(row->encoder) : nullptr;
    if (!codec) return out;
    std::unique_ptr<AVCodecContext, ContextFree> c(avcodec_alloc_context3(codec));
    if (!c || !c->priv_data) return out;
    void* object = c->priv_data;
    for (const AVOption* o = nullptr; (o = av_opt_next(object, o));) {
        if (!(o->flags & AV_OPT_FLAG_ENCODING_PARAM)) continue;
        if (o->type == AV_OPT_TYPE_CONST) {
            // A constant is a named value, not an option. It joins the choices of every option
            // already collected that shares its unit, so it has to come after that option in
            // FFmpeg's list to be kept.
            for (size_t i = 0; i < out.size(); ++i)
                if (o->unit && units[i] == o->unit) out[i].choices.push_back(o->name);
            continue;
        }
        VfwOption option;
        option.name = o->name;
        option.help = o->help ? o->help : "";
        switch (o->type) {
        case AV_OPT_TYPE_FLAGS: option.kind = "flags"; break;
        case AV_OPT_TYPE_INT:
        case AV_OPT_TYPE_INT64:
        case AV_OPT_TYPE_UINT64: option.kind = "int"; break;
        case AV_OPT_TYPE_DOUBLE:
        case AV_OPT_TYPE_FLOAT: option.kind = "float"; break;
        case AV_OPT_TYPE_STRING: option.kind = "string"; break;
        case AV_OPT_TYPE_BOOL: option.kind = "bool"; break;
        default: option.kind = "other"; break;
        }
        // The context is fresh, so the value read is the default. av_opt_get allocates the text;
        // it is copied and then released here, and av_free accepts null when the call failed.
        uint8_t* text = nullptr;
        if (av_opt_get(object, o->name, 0, &text) >= 0 && text) option.defaultValue = reinterpret_cast<char*>(text);
        av_free(text);
        option.minimum = o->min;
        option.maximum = o->max;
        out.push_back(std::move(option));
        units.push_back(o->unit ? o->unit : "");
    }
    return out;
}

}  // namespace pelta
