// Run-length pictures whose code cannot fill what their header declares: the
// readers refuse them before allocating the picture, and a decoding that ends
// short of the picture is an error, never a half-filled picture.
#include "ConForm.h"
#include "FF_RAS.h"
#include "FF_SGI.h"

#include "Basic.h"
#include "Errors.h"
#include "ImageTestUtil.h"
#include "PeltaTestUtil.h"

#include <filesystem>
#include <fstream>

using namespace pelta;
using namespace imgtest;

namespace {

using Loader = void (*)(const std::string&, Qimg&);

class RunLengthLimitsTest : public PeltaTest {
protected:
    static Bytes FileBytes(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    std::string Put(const std::string& name, const Bytes& bytes) {
        return MakeFile(name, std::string(bytes.begin(), bytes.end()));
    }
    // Loads and gives the error; whatever was refused left no file open and no
    // picture behind.
    std::string Load(Loader load, const std::string& file) {
        Qimg image;
        const std::string error = ErrorOf([&] { load(file, image); });
        EXPECT_EQ(FileCount(), 0);
        if (error != "0:0") {
            EXPECT_FALSE(ImgIsAllocated(image));
        }
        return error;
    }
};

std::string Reproducer(const std::string& target, const std::string& name) {
    return std::string(VANDREL_SOURCE_DIR) + "/fuzz/corpus/" + target + "/" + name;
}

TEST_F(RunLengthLimitsTest, HeadersDeclaringMoreThanTheCodeCanFillAreRefused) {
    const struct {
        const char* target;
        const char* file;
        Loader load;
        const char* error;
    } cases[] = {
        {"tga_fuzz", "tga-huge-declared.tga", TGALoad_, "7:3"},
        {"pcx_fuzz", "pcx-huge-declared.pcx", PCXLoad_, "7:3"},
        {"sun_fuzz", "sun-huge-declared.ras", RASLoad, "7:3"},
        // RLE8 can skip any number of pixels: a size limit of its own.
        {"bmp_fuzz", "bmp-rle8-huge-declared.bmp", DIBLoad_, "5:5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_TRUE(std::filesystem::exists(Reproducer(c.target, c.file)));
        EXPECT_EQ(Load(c.load, Reproducer(c.target, c.file)), c.error);
    }

    // SGI: a 4096 x 4096 grey picture from a few hundred bytes of line code.
    Bytes sgi(512, 0);
    sgi[0] = 0x01, sgi[1] = 0xDA, sgi[2] = 1, sgi[3] = 1, sgi[5] = 2;
    sgi[6] = 0x10, sgi[8] = 0x10, sgi[11] = 1;
    for (int i = 0; i < 4096 * 8 + 300; ++i) sgi.push_back(0);
    EXPECT_EQ(Load(SGILoad, Put("huge.sgi", sgi)), "7:3");
}

// Each format written run-length coded by the library, then cut: the whole
// file reads, the cut one is refused.
TEST_F(RunLengthLimitsTest, CodeEndingBeforeThePictureIsFullIsAnError) {
    TGASetCodec(1);
    RASSetCodec(1);
    SGISetCodec(1);
    Qimg picture;
    Bytes varied;
    for (int i = 0; i < 3 * 24 * 24; ++i) varied.push_back(uint8_t(i * 7 + i / 5));
    Make(picture, 24, 24, 24, varied);
    const struct {
        const char* name;
        void (*save)(const std::string&, Qimg&);
        Loader load;
    } cases[] = {
        {"a.tga", TGASave_, TGALoad_},
        {"a.pcx", PCXSave_, PCXLoad_},
        {"a.ras", RASSave, RASLoad},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = Path(c.name);
        ASSERT_EQ(ErrorOf([&] { c.save(file, picture); }), "0:0");
        EXPECT_EQ(Load(c.load, file), "0:0");
        const Bytes bytes = FileBytes(file);
        const Bytes cut(bytes.begin(), bytes.begin() + std::ptrdiff_t(bytes.size() * 3 / 4));
        EXPECT_EQ(Load(c.load, Put(std::string("cut-") + c.name, cut)), "7:3");
    }

    // SGI: one line's length in the table shorter than its code.
    const std::string sgi = Path("a.sgi");
    ASSERT_EQ(ErrorOf([&] { SGISave(sgi, picture); }), "0:0");
    EXPECT_EQ(Load(SGILoad, sgi), "0:0");
    Bytes bytes = FileBytes(sgi);
    const size_t lengths = 512 + 4 * 24 * 3;
    bytes[lengths] = bytes[lengths + 1] = bytes[lengths + 2] = 0, bytes[lengths + 3] = 2;
    EXPECT_EQ(Load(SGILoad, Put("cut.sgi", bytes)), "7:3");

    // BMP RLE8: the code ends inside the last row without an end-of-bitmap mark;
    // with the mark the rest of the picture is simply left unwritten.
    Bytes bmp(54, 0);
    bmp[0] = 'B', bmp[1] = 'M', bmp[10] = 54, bmp[14] = 40, bmp[18] = 4, bmp[22] = 2, bmp[26] = 1, bmp[28] = 8,
    bmp[30] = 1;
    Bytes cut = bmp;
    for (uint8_t b : {4, 1, 0, 0, 2, 7}) cut.push_back(b);
    EXPECT_EQ(Load(DIBLoad_, Put("cut.bmp", cut)), "7:3");
    for (uint8_t b : {4, 1, 0, 0, 2, 7, 0, 1}) bmp.push_back(b);
    EXPECT_EQ(Load(DIBLoad_, Put("ended.bmp", bmp)), "0:0");
}

}  // namespace
