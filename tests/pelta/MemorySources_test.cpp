// Sources from host memory: pixels, images and samples handed over from inside
// the source callbacks reach the output; ImageMagick and sox read it.
#include "Common.h"
#include "PeltaMain.h"
#include "SrcExports.h"

#include "PeltaTestUtil.h"
#include "SoundTestUtil.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using namespace pelta;

namespace {

// What the video callback hands over in its first round.
struct PixelCase {
    const char* what;
    bool pixels;   // pixPtr given
    bool palette;  // palPtr given
    int32_t bpp;
    int32_t width;
    const char* colour;  // every pixel of the output, "" when nothing is written
};

const PixelCase* gCase = nullptr;
int32_t gCodeInCallback = -1;

void PixelSource(PeltaJob* job, int32_t blockNum) {
    if (blockNum > 0) return PeltaSrcFinished(job);
    // 4 x 2 pixels: blue, green, red at 24 bits; index 5 at 8 bits.
    std::vector<uint8_t> pixels(size_t(4 * 2 * 3), 0);
    for (size_t i = 0; i < pixels.size(); i += 3) pixels[i + 2] = 0xFF;
    if (gCase->bpp == 8) std::fill(pixels.begin(), pixels.end(), 5);
    std::vector<uint8_t> palette(768, 0);
    palette[0] = 0xFF;  // entry 0: blue
    palette[5 * 3 + 1] = 0xFF;  // entry 5: green
    PeltaSrcSetPixels(job, gCase->pixels ? pixels.data() : nullptr, gCase->palette ? palette.data() : nullptr,
                      gCase->width, 2, gCase->bpp);
    gCodeInCallback = PeltaLastError.code;
}

class MemorySourcesTest : public PeltaTest {
protected:
    // The colours ImageMagick reads from a picture, one per pixel.
    static std::vector<std::string> Colours(const std::string& file) {
        std::vector<std::string> colours;
        const std::string text = RunTool("convert '" + file + "' -depth 8 txt:-").output;
        for (size_t at = text.find(" #"); at != std::string::npos; at = text.find(" #", at + 1))
            colours.push_back(text.substr(at + 2, 6));
        return colours;
    }
};

TEST_F(MemorySourcesTest, PixelsReachThePicture) {
    const PixelCase cases[] = {
        {"24-bit pixels", true, false, 24, 4, "FF0000"},
        {"8-bit pixels and palette", true, true, 8, 4, "00FF00"},
        {"no pixels, 8 bits, no palette: black", false, false, 8, 4, "000000"},
        {"no pixels, 8 bits, a palette: its first entry", false, true, 8, 4, "0000FF"},
        {"no pixels, 24 bits: black", false, false, 24, 4, "000000"},
        {"a size no block can hold", true, false, 24, 2000000000, ""},
    };
    for (const PixelCase& c : cases) {
        SCOPED_TRACE(c.what);
        gCase = &c;
        gCodeInCallback = -1;
        const std::string out = Path("frame.png");
        std::filesystem::remove(out);
        PeltaJob* job = PeltaAlloc();
        PeltaSetOutputFile(job, out.c_str(), nullptr);
        PeltaAssignVideoSource(job, PixelSource);
        PeltaConvert(job);
        PeltaFree(job);
        if (*c.colour == 0) {
            EXPECT_EQ(gCodeInCallback, PELTA_ERR_LIBRARY);
            EXPECT_FALSE(std::filesystem::exists(out));
            continue;
        }
        EXPECT_EQ(gCodeInCallback, 0);
        EXPECT_EQ(RunTool("identify -format '%wx%h' '" + out + "'").output, "4x2");
        EXPECT_EQ(Colours(out), std::vector<std::string>(8, c.colour));
        // The holder is released with the end of the conversion.
        EXPECT_FALSE(ImgIsAllocated(gImg));
    }
}

// Two images in one round: the block holds the second.
void ImageSource(PeltaJob* job, int32_t blockNum) {
    if (blockNum > 0) return PeltaSrcFinished(job);
    Qimg first, second;
    _imgalloc_(first, 2, 2, 24, __LINE__, "test.first");
    _imgalloc_(second, 3, 1, 24, __LINE__, "test.second");
    std::memset(first.Data(), 0x40, size_t(first.size));
    std::memset(second.Data(), 0x80, size_t(second.size));
    PeltaSrcSetImg(job, &first);
    PeltaSrcSetImg(job, &second);
    ImgFree(first);
    ImgFree(second);
}

TEST_F(MemorySourcesTest, TheLastImageOfARoundIsTheBlock) {
    const std::string out = Path("img.png");
    PeltaJob* job = PeltaAlloc();
    PeltaSetOutputFile(job, out.c_str(), nullptr);
    PeltaAssignVideoSource(job, ImageSource);
    EXPECT_EQ(PeltaConvert(job), 0);
    PeltaFree(job);
    EXPECT_EQ(RunTool("identify -format '%wx%h' '" + out + "'").output, "3x1");
    EXPECT_EQ(Colours(out), std::vector<std::string>(3, "808080"));
}

// One second of a tone from memory, then half a second of silence.
std::vector<int16_t> gTone;

void SampleSource(PeltaJob* job, int32_t blockNum) {
    if (blockNum == 0)
        PeltaSrcSetSamples(job, gTone.data(), int32_t(gTone.size() / 2), 44100, 2, 16);
    else if (blockNum == 1)
        PeltaSrcSetSamples(job, nullptr, 22050, 44100, 2, 16);
    else
        PeltaSrcFinished(job);
}

TEST_F(MemorySourcesTest, SamplesAndSilenceReachTheSoundFile) {
    gTone.resize(2 * 44100);
    for (size_t i = 0; i < gTone.size() / 2; ++i)
        gTone[2 * i] = gTone[2 * i + 1] = int16_t(16384 * std::sin(2 * M_PI * 440 * double(i) / 44100));
    const std::string out = Path("mem.wav");
    PeltaJob* job = PeltaAlloc();
    PeltaSetOutputFile(job, nullptr, out.c_str());
    PeltaAssignAudioSource(job, SampleSource);
    EXPECT_EQ(PeltaConvert(job), 0);
    PeltaFree(job);
    EXPECT_EQ(RunTool("soxi -s '" + out + "'").output, "66150\n");
    const ToolResult tone = RunTool("sox '" + out + "' -n trim 0 1 stats");
    EXPECT_NE(tone.output.find("Pk lev dB      -6.02"), std::string::npos) << tone.output;
    const ToolResult silence = RunTool("sox '" + out + "' -n trim 1 stats");
    EXPECT_NE(silence.output.find("Pk lev dB       -inf"), std::string::npos) << silence.output;
    EXPECT_EQ(gSnd.samples.get(), nullptr);
    // Outside a source callback the exports describe nothing.
    PeltaJob* idle = PeltaAlloc();
    PeltaSrcSetSamples(idle, gTone.data(), 10, 44100, 2, 16);
    EXPECT_EQ(PeltaLastError.code, 0);
    EXPECT_EQ(gSnd.samples.get(), nullptr);
    PeltaFree(idle);
}

}  // namespace
