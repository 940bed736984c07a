// The fixture of the still formats' checks against ImageMagick: files it
// writes in each variant are read by us to its pixels, and files we write are
// read by it to ours. Pictures are exchanged as binary PPM and compared with
// "compare -metric AE". ImageMagick keeps a TGA's rows in file order and notes
// their orientation, so its readings are put upright with -auto-orient. The
// files it writes, and its readings of them, are made when the tests are built.
#pragma once

#include "ConForm.h"

#include "Basic.h"
#include "Errors.h"
#include "ImageTestUtil.h"
#include "PeltaTestUtil.h"

#include <functional>

namespace stillim {

using namespace pelta;
using namespace imgtest;

inline constexpr const char* kConvert = "convert-im6.q16";
inline constexpr const char* kCompare = "compare-im6.q16";

struct ImWritten {
    const char* name;
    int32_t format;
    const char* file;  // made when the tests are built, with ImageMagick's reading (ImWritten.txt)
    int32_t bits;      // the depth we read it at
    const char* fuzz = "0";
    std::function<void()> setup = {};  // a reading setting, or nothing
};

struct WeWrite {
    const char* name;
    int32_t format;
    const char* extension;
    int32_t bits;                 // the picture's depth when saved
    std::function<void()> codec;  // the coding setting, or nothing
    const char* fuzz;             // "0", or the tolerance of 5-bit channels
    int32_t width = 33;
    std::vector<std::string> imRead = {};  // ImageMagick options when it reads our file
    std::vector<std::string> checker = {};  // a checker of the format, run on our file, must end with 0
};

class StillFormatsImTest : public PeltaTest {
protected:
    // A photograph 21 rows high, by default 33 wide: odd sizes, so that row
    // padding shows. The usual widths are made once when the tests are built
    // (PELTA_IM_INPUT_DIR); another width here.
    std::string Source(int32_t width = 33) {
        const std::string made = std::string(PELTA_IM_INPUT_DIR) + "/rose-" + std::to_string(width) + ".ppm";
        if (std::filesystem::is_regular_file(made)) return made;
        const std::string file = Path("source.ppm");
        EXPECT_EQ(RunTool({kConvert, "rose:", "-crop", std::to_string(width) + "x21+0+0", "+repage", "-depth", "8",
                           file}),
                  0);
        return file;
    }

    // "compare -metric AE" of two binary PPMs: the count of pixels that differ
    // by more than the fuzz. Without fuzz that is the count of unequal pixels,
    // counted here rather than by another process (both are 8-bit PPMs).
    std::string AbsoluteError(const std::string& a, const std::string& b, const char* fuzz) {
        if (std::string(fuzz) == "0") {
            Qimg x, y;
            if (!ReadPpm(a, x)) return "unreadable " + a;
            if (!ReadPpm(b, y)) return "unreadable " + b;
            std::string result = "image widths or heights differ";
            if (x.width == y.width && x.height == y.height) {
                int64_t differ = 0;
                for (int64_t i = 0; i < int64_t(x.width) * x.height; ++i)
                    if (std::memcmp(x.Data() + 3 * i, y.Data() + 3 * i, 3) != 0) ++differ;
                result = std::to_string(differ);
            }
            ImgFree(x);
            ImgFree(y);
            return result;
        }
        const std::string err = Path("compare.txt");
        RunTool({kCompare, "-metric", "AE", "-fuzz", fuzz, a, b, "null:"}, "", err);
        return ReadText(err);
    }

    // Our picture, at 24 bits, as PPM.
    void Export(const Qimg& image, const std::string& ppm) {
        Qimg copy, rgb;
        ImgCopy(image, copy);
        ImgConvBpp(&copy, &rgb, 24);
        ASSERT_TRUE(WritePpm(ppm, rgb));
    }

    void CheckImWritten(const ImWritten& c) {
        SCOPED_TRACE(c.name);
        const std::string file = std::string(PELTA_IM_INPUT_DIR) + "/" + c.file, theirs = file + ".ppm";
        ASSERT_TRUE(std::filesystem::is_regular_file(file)) << file;
        ASSERT_TRUE(std::filesystem::is_regular_file(theirs)) << theirs;
        if (c.setup) c.setup();
        Qimg image;
        ASSERT_EQ(ErrorOf([&] { ImgLoad(file, image, c.format, nullptr); }), "0:0");
        EXPECT_EQ(image.bitsPerPixel, c.bits);
        EXPECT_EQ(image.width, 33);
        EXPECT_EQ(image.height, 21);
        const std::string ours = Path("ours.ppm");
        Export(image, ours);
        EXPECT_EQ(AbsoluteError(ours, theirs, c.fuzz), "0");
    }

    void CheckWeWrite(const WeWrite& c) {
        SCOPED_TRACE(c.name);
        Qimg rgb, image;
        ASSERT_TRUE(ReadPpm(Source(c.width), rgb));
        ImgConvBpp(&rgb, &image, c.bits);
        ASSERT_EQ(image.bitsPerPixel, c.bits);
        if (c.codec) c.codec();
        const std::string file = Path(std::string("ours") + c.extension);
        // Through the extension: the dispatch finds the writer.
        ASSERT_EQ(ErrorOf([&] { ImgSave(file, image, K_AUTO); }), "0:0");
        if (!c.checker.empty()) {
            std::vector<std::string> check = c.checker;
            check.push_back(file);
            EXPECT_EQ(RunTool(check, Path("checker.txt"), Path("checker.txt")), 0) << ReadText(Path("checker.txt"));
        }
        const std::string ours = Path("ours.ppm"), theirs = Path("theirs.ppm");
        Export(image, ours);
        std::vector<std::string> args = {kConvert, file, "-auto-orient"};
        args.insert(args.end(), c.imRead.begin(), c.imRead.end());
        args.insert(args.end(), {"-depth", "8", theirs});
        ASSERT_EQ(RunTool(args), 0);
        EXPECT_EQ(AbsoluteError(ours, theirs, c.fuzz), "0");
        // And we read our own file to the same pixels.
        Qimg back;
        ASSERT_EQ(ErrorOf([&] { ImgLoad(file, back, c.format, nullptr); }), "0:0");
        EXPECT_EQ(Pixels(back), Pixels(image));
    }
};

}  // namespace stillim
