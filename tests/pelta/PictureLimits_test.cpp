// GIF and JPEG read like the other picture formats: data that end early are
// refused, and a size the file cannot fill is refused before the picture is
// allocated. The format probe computes header sizes without overflow.
#include "ConForm.h"
#include "FF_GIF.h"
#include "FF_JPG.h"
#include "UniIO.h"

#include "Basic.h"
#include "Errors.h"
#include "ImageTestUtil.h"
#include "PeltaTestUtil.h"

#include <atomic>
#include <filesystem>

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer's allocation hooks (GCC ships no header for them).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));
#define PICTURE_LIMITS_WATCH_ALLOCATIONS 1
#endif

using namespace pelta;
using namespace imgtest;

namespace {

// The largest block asked for while a watch is on (under AddressSanitizer).
std::atomic<size_t> Largest{0};
std::atomic<bool> Watching{false};

#ifdef PICTURE_LIMITS_WATCH_ALLOCATIONS
void OnMalloc(const volatile void*, size_t size) {
    if (!Watching.load(std::memory_order_relaxed)) return;
    size_t seen = Largest.load(std::memory_order_relaxed);
    while (size > seen && !Largest.compare_exchange_weak(seen, size)) {
    }
}
void OnFree(const volatile void*) {}
#endif

class PictureLimitsTest : public PeltaTest {
protected:
    static void SetUpTestSuite() {
#ifdef PICTURE_LIMITS_WATCH_ALLOCATIONS
        __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);
#endif
    }

    // Loads through the still dispatch; gives the error and the largest block
    // asked for on the way. A refused file leaves no file open and no picture.
    std::string Load(const std::string& file, size_t& largest, Qimg* alpha = nullptr) {
        Qimg image;
        Largest = 0;
        Watching = true;
        const std::string error = ErrorOf([&] { ImgLoad(file, image, K_AUTO, alpha); });
        Watching = false;
        largest = Largest;
        EXPECT_EQ(FileCount(), 0);
        if (error != "0:0") {
            EXPECT_FALSE(ImgIsAllocated(image));
        }
        ImgFree(image);
        if (alpha) ImgFree(*alpha);
        return error;
    }
};

std::string Corpus(const std::string& target, const std::string& name) {
    return std::string(VANDREL_SOURCE_DIR) + "/fuzz/corpus/" + target + "/" + name;
}

std::string Data(const std::string& name) { return std::string(VANDREL_TEST_DATA_DIR) + "/pictures/" + name; }

// Inputs that once loaded as a clean success or took gigabytes.
TEST_F(PictureLimitsTest, CutAndOversizedGifAndJpegFilesAreRefusedBeforeAllocating) {
    const struct {
        std::string file;
        bool alpha;
        const char* error;
    } cases[] = {
        // 35 bytes declaring 30000 x 30000.
        {Corpus("gif_fuzz", "gif-huge-declared-loads.gif"), false, "7:3"},
        // 450 bytes declaring a screen of 18315 x 17993, with a mask.
        {Corpus("gif_fuzz", "gif-huge-declared-fuzzer.gif"), true, "7:3"},
        // A 64 x 64 picture without any image data.
        {Corpus("gif_fuzz", "gif-cut-loads.gif"), false, "7:3"},
        // 1,198 bytes declaring 25000 x 25000 (libjpeg's errors come as codec messages).
        {Data("jpeg-huge-declared-loads.jpg"), false, "1:2147483647"},
        // A 37 x 23 picture cut to 400 bytes.
        {Data("jpeg-cut-loads.jpg"), false, "1:2147483647"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_TRUE(std::filesystem::exists(c.file));
        GIFFreeCache();
        Qimg alpha;
        size_t largest = 0;
        EXPECT_EQ(Load(c.file, largest, c.alpha ? &alpha : nullptr), c.error);
        EXPECT_LT(largest, size_t(1) << 20);
    }
}

TEST_F(PictureLimitsTest, BmpHeaderOfTheLargestSizeIsProbedWithoutOverflowAndRefused) {
    // 54 bytes: 2147483647 x 2147483647 at 32 bits.
    const std::string file = Corpus("bmp_fuzz", "bmp-info-huge-dims.bmp");
    ASSERT_TRUE(std::filesystem::exists(file));
    UniInfoRec info;
    if (UniInfo(file, info, 4, 0, nullptr, nullptr)) {
        EXPECT_EQ(info.width, 2147483647);
        EXPECT_DOUBLE_EQ(info.videoBytes, 2147483647.0 * 2147483647.0 * 4.0 * info.frames);
    }
    MonClearError();
    size_t largest = 0;
    EXPECT_NE(Load(file, largest), "0:0");
    EXPECT_LT(largest, size_t(1) << 20);
}

// Whole files at the edges the limits are drawn near still read, equal to
// ImageMagick's reading; cut, the same files are refused. The files and
// ImageMagick's readings of them are made when the tests are built
// (ImInputs.txt, "limits-" and the case's file).
TEST_F(PictureLimitsTest, FlatLargePicturesReadWholeAndAreRefusedCut) {
    const struct {
        const char* name;
        const char* file;
    } cases[] = {
        // LZW at its best: one colour over 4.5 megapixels.
        {"flat gif", "flat.gif"},  // -size 3000x1500 xc:#336699
        {"interlaced gif", "ramp.gif"},  // -size 301x203 gradient:red-blue -interlace GIF
        // Huffman at its best: one grey over 4.5 megapixels.
        {"flat grey jpeg", "flat.jpg"},  // -size 3000x1500 xc:gray50 -colorspace Gray -quality 10
        {"flat colour jpeg, subsampled", "flat-colour.jpg"},  // 3000x1500, -sampling-factor 2x2 -quality 10
        {"progressive jpeg", "rose.jpg"},  // rose: -interlace JPEG
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy: the case cuts it.
        std::string stem = c.file;
        stem[stem.rfind('.')] = '-';
        const std::string made = std::string(PELTA_IM_INPUT_DIR) + "/limits-";
        const std::string file = Path(c.file), theirs = made + stem + ".ppm";
        ASSERT_TRUE(std::filesystem::copy_file(made + c.file, file));
        GIFFreeCache();
        Qimg image;
        ASSERT_EQ(ErrorOf([&] { ImgLoad(file, image, K_AUTO, nullptr); }), "0:0");
        Qimg rgb;
        ImgConvBpp(&image, &rgb, 24);
        ASSERT_EQ(rgb.bitsPerPixel, 24);
        Qimg expected;
        ASSERT_TRUE(ReadPpm(theirs, expected));
        EXPECT_EQ(rgb.width, expected.width);
        EXPECT_EQ(rgb.height, expected.height);
        // GIF is lossless; JPEG decoders may round differently by one.
        const Bytes a = Pixels(rgb), b = Pixels(expected);
        ASSERT_EQ(a.size(), b.size());
        int worst = 0;
        for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
        EXPECT_LE(worst, std::string(c.file).ends_with(".gif") ? 0 : 2);
        ImgFree(image);
        ImgFree(rgb);
        ImgFree(expected);

        // The same file without its last third.
        const auto size = std::filesystem::file_size(file);
        std::filesystem::resize_file(file, size - size / 3);
        GIFFreeCache();
        Qimg cut;
        EXPECT_NE(ErrorOf([&] { ImgLoad(file, cut, K_AUTO, nullptr); }), "0:0");
        EXPECT_FALSE(ImgIsAllocated(cut));
        EXPECT_EQ(FileCount(), 0);
    }
}

}  // namespace
