// Pictures of every width from 96 to 520 pixels read from AVI files (MPEG-4 and
// MJPEG, written by us), and of widths of every remainder of 8 read from MPEG-1
// streams (made by ffmpeg), equal a decode that converts into rows with room to
// spare, column by column: the colour conversion must fill the last columns of
// widths that are no multiple of 8. The widths the fault was seen at are also
// compared with ffmpeg's own decode. Pictures are one frame of 8 or 16 rows.
#include "FF_AVI.h"
#include "FF_MPG.h"

#include "ConForm.h"
#include "FFBasic.h"
#include "SoundTestUtil.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <cstdlib>
#include <filesystem>

using namespace pelta;

namespace {

constexpr int kFirstWidth = 96, kLastWidth = 520, kHeight = 8;

struct Decoded {
    int width = 0, height = 0;
    std::vector<uint8_t> bgr;
};

// The first picture of a file as FFmpeg's libraries decode it, converted to
// BGR into a frame of their own (padded) layout.
Decoded Reference(const std::string& file) {
    Decoded out;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, file.c_str(), nullptr, nullptr) < 0) return out;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    AVFrame* bgr = av_frame_alloc();
    SwsContext* sws = nullptr;
    const int stream = avformat_find_stream_info(format, nullptr) >= 0
                           ? av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0)
                           : -1;
    const AVCodec* decoder =
        stream >= 0 ? avcodec_find_decoder(format->streams[stream]->codecpar->codec_id) : nullptr;
    if (decoder && (codec = avcodec_alloc_context3(decoder)) &&
        avcodec_parameters_to_context(codec, format->streams[stream]->codecpar) >= 0 &&
        avcodec_open2(codec, decoder, nullptr) >= 0) {
        bool got = false, ended = false;
        while (!got) {
            if (avcodec_receive_frame(codec, frame) >= 0) {
                got = true;
                break;
            }
            if (ended) break;
            if (av_read_frame(format, packet) < 0) {
                ended = true;
                avcodec_send_packet(codec, nullptr);
                continue;
            }
            if (packet->stream_index == stream) avcodec_send_packet(codec, packet);
            av_packet_unref(packet);
        }
        bgr->format = AV_PIX_FMT_BGR24;
        bgr->width = frame->width;
        bgr->height = frame->height;
        if (got && av_frame_get_buffer(bgr, 64) >= 0 &&
            (sws = sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), frame->width,
                                  frame->height, AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr))) {
            sws_scale(sws, frame->data, frame->linesize, 0, frame->height, bgr->data, bgr->linesize);
            out.width = frame->width;
            out.height = frame->height;
            for (int y = 0; y < out.height; ++y)
                out.bgr.insert(out.bgr.end(), bgr->data[0] + int64_t(y) * bgr->linesize[0],
                               bgr->data[0] + int64_t(y) * bgr->linesize[0] + out.width * 3);
        }
    }
    sws_freeContext(sws);
    av_frame_free(&bgr);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    return out;
}

// The largest mean difference of any one column between two pictures.
double WorstColumn(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int width, int height) {
    if (a.size() != b.size() || a.size() != size_t(width) * size_t(height) * 3) return 255;
    double worst = 0;
    for (int x = 0; x < width; ++x) {
        double sum = 0;
        for (int y = 0; y < height; ++y)
            for (int c = 0; c < 3; ++c) {
                const size_t i = (size_t(y) * size_t(width) + size_t(x)) * 3 + size_t(c);
                sum += std::abs(int(a[i]) - int(b[i]));
            }
        worst = std::max(worst, sum / (3.0 * height));
    }
    return worst;
}

// A colourful picture whose last columns differ from black.
void Picture(Qimg& image, int32_t width) {
    _imgalloc_(image, width, kHeight, 24, __LINE__, "test.picture");
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < width; ++x) {
            uint8_t* p = image.Data() + (int64_t(y) * width + x) * 3;
            p[0] = uint8_t(120 + (x * 7 + y * 13) % 120);
            p[1] = uint8_t(90 + (x * 3) % 150);
            p[2] = uint8_t(200 - (x + 5 * y) % 100);
        }
}

struct Kind {
    const char* label;
    const char* fourcc;  // AVI compressor, nullptr for an MPEG-1 stream
    int step;            // every step-th width
};
void PrintTo(const Kind& c, std::ostream* os) { *os << c.label; }

class OddWidthsTest : public PeltaTest, public ::testing::WithParamInterface<Kind> {
protected:
    void TearDown() override {
        FmtSettingsInit();
        PeltaTest::TearDown();
    }

    // One picture of each width: AVI files by our own writer, MPEG-1 streams
    // (which our writer keeps to multiples of 16) by one run of ffmpeg.
    std::vector<std::string> Make(const std::vector<int32_t>& widths) {
        std::vector<std::string> files;
        if (GetParam().fourcc) {
            for (int32_t w : widths) files.push_back(Write(w));
            return files;
        }
        std::string make = "ffmpeg -v error -y -filter_threads 1 -f lavfi -i testsrc=size=" +
                           std::to_string(kLastWidth) + "x16:rate=25:duration=0.04";
        for (int32_t w : widths) {
            files.push_back(Path("mpeg1_" + std::to_string(w) + ".m1v"));
            make += " -map 0:v -vf crop=" + std::to_string(w) + ":16:0:0 -threads 1 -c:v mpeg1video -q:v 2 '" +
                    files.back() + "'";
        }
        const ToolResult r = RunTool(make);
        EXPECT_EQ(r.status, 0) << r.output;
        return files;
    }

    // One picture written by our own writer; the file's name.
    std::string Write(int32_t width) {
        const Kind& k = GetParam();
        Qimg image;
        Picture(image, width);
        std::string file = Path(std::string(k.label) + std::to_string(width) + (k.fourcc ? ".avi" : ".m1v"));
        if (k.fourcc) {
            AviCodecRec codec;
            AviCodecDescribe(codec, MakeFourCC(k.fourcc[0], k.fourcc[1], k.fourcc[2], k.fourcc[3]));
            AviUseVC(codec);
            AviFile af;
            AviCreate(af, file, 0, 25.0);
            AviImgSave(af, image);
            AviClose(af);
        } else {
            MpgFile f;
            double fps = 25;
            MpgCreate(f, file, fps, 1);
            MpgImgSave(f, image);
            MpgClose(f);
        }
        ImgFree(image);
        return file;
    }

    // Our reader's first picture.
    Decoded Ours(const std::string& file) {
        Decoded out;
        Qimg image;
        if (GetParam().fourcc) {
            AviFile af;
            AviOpen(af, file);
            AviImgLoad(af, image, 1, 0);
            AviClose(af);
        } else {
            MpgFile f;
            MpgOpen(f, file, 0, nullptr, nullptr);
            MpgImgLoad(f, image, 1, 0);
            MpgClose(f);
        }
        if (MonNoError() && image.bitsPerPixel == 24) {
            out.width = image.width;
            out.height = image.height;
            out.bgr.assign(image.Data(), image.Data() + size_t(image.width) * size_t(image.height) * 3);
        }
        ImgFree(image);
        return out;
    }
};

TEST_P(OddWidthsTest, EveryColumnOfEveryWidthIsDecoded) {
    std::vector<int32_t> widths;
    for (int32_t w = kFirstWidth; w <= kLastWidth; w += GetParam().step) widths.push_back(w);
    const std::vector<std::string> files = Make(widths);
    ASSERT_TRUE(MonNoError()) << MonLastErrorText();
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string& file = files[i];
        const int32_t w = widths[i];
        const Decoded theirs = Reference(file);
        ASSERT_GT(theirs.width, 0) << w;
        const Decoded ours = Ours(file);
        ASSERT_TRUE(MonNoError()) << "width " << w << ": " << MonLastErrorText();
        ASSERT_EQ(ours.width, theirs.width) << w;
        EXPECT_LT(WorstColumn(ours.bgr, theirs.bgr, ours.width, ours.height), 2.0)
            << GetParam().label << " width " << ours.width;
        std::filesystem::remove(file);
    }
}

// The widths the fault was reported at, against ffmpeg's own decode.
TEST_P(OddWidthsTest, ReportedWidthsEqualFfmpegsDecode) {
    const std::vector<std::string> files = Make({100, 178, 354, 372, 498, 500, 502});
    ASSERT_TRUE(MonNoError()) << MonLastErrorText();
    std::string decode = "ffmpeg -v error -y";
    for (const std::string& file : files) decode += " -i '" + file + "'";
    for (size_t i = 0; i < files.size(); ++i)
        decode += " -map " + std::to_string(i) + ":v -frames:v 1 -f rawvideo -pix_fmt bgr24 '" + files[i] + ".bgr'";
    const ToolResult r = RunTool(decode);
    ASSERT_EQ(r.status, 0) << r.output;
    for (const std::string& file : files) {
        const Decoded ours = Ours(file);
        ASSERT_TRUE(MonNoError()) << file << ": " << MonLastErrorText();
        EXPECT_LT(WorstColumn(ours.bgr, ReadBytes(file + ".bgr"), ours.width, ours.height), 4.0)
            << GetParam().label << " width " << ours.width;
    }
}

const Kind kKinds[] = {
    {"avi_mpeg4", "FMP4", 1},
    {"avi_mjpeg", "MJPG", 1},
    {"mpeg1", nullptr, 14},  // every remainder of 8 among the widths
};

INSTANTIATE_TEST_SUITE_P(Kinds, OddWidthsTest, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<Kind>& i) { return std::string(i.param.label); });

}  // namespace
