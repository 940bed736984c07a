// The file list of the C interface: lists of names split at ";", patterns
// expanded and sorted ignoring case, the filter modes and the totals the host
// sets a conversion up with. Fixtures are made by sox and ImageMagick.
#include "Common.h"
#include "ListExports.h"
#include "PeltaMain.h"

#include "PeltaTestUtil.h"
#include "SoundTestUtil.h"

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace pelta;

namespace {

class ListExportsTest : public PeltaTest {
protected:
    void SetUp() override {
        PeltaTest::SetUp();
        list_ = PeltaListAlloc();
        ASSERT_NE(list_, nullptr);
    }
    void TearDown() override {
        PeltaListFree(list_);
        PeltaTest::TearDown();
    }
    std::string Sound(const std::string& name, const std::string& format = "-r 22050 -c 1 -b 16",
                      const std::string& seconds = "1") {
        std::filesystem::create_directories(std::filesystem::path(Path(name)).parent_path());
        EXPECT_EQ(RunTool("sox -n " + format + " '" + Path(name) + "' synth " + seconds + " sine 440").status, 0);
        return Path(name);
    }
    std::string Picture(const std::string& name, const std::string& type = "PNG32") {
        EXPECT_EQ(RunTool("convert -size 40x30 xc:red " + type + ":'" + Path(name) + "'").status, 0);
        return Path(name);
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        const int32_t n = PeltaListGetFileCount(list_);
        for (int32_t i = 0; i < n; ++i) {
            char name[PELTA_NAME_BUFFER];
            EXPECT_EQ(PeltaListGetName(list_, i, name), -1);
            names.push_back(name);
        }
        return names;
    }
    PeltaList* list_ = nullptr;
};

// Pieces keep their order, the names of one pattern come sorted whatever the
// folder's order, empty pieces are skipped, patterns ignore case and know only
// "*" and "?".
TEST_F(ListExportsTest, NameListsExpandInOrder) {
    for (const char* n : {"x/B.wav", "x/a.wav", "x/C.wav", "y/b.wav", "y/A.wav", "z/track [1].wav"}) Sound(n);
    struct Case {
        std::string given;
        std::vector<std::string> names;
    } const cases[] = {
        {"  " + Path("x/*.wav") + " ; ;" + Path("y/*.WAV") + ";",
         {Path("x/a.wav"), Path("x/B.wav"), Path("x/C.wav"), Path("y/A.wav"), Path("y/b.wav")}},
        {Path("y/b.wav") + ";" + Path("x/?.wav"), {Path("y/b.wav"), Path("x/a.wav"), Path("x/B.wav"), Path("x/C.wav")}},
        {Path("z/track [1].wav"), {Path("z/track [1].wav")}},
        {Path("z/track ?1?.wav"), {Path("z/track [1].wav")}},
        {Path("x"), {}},  // a folder itself
        {Path("x/*.mp3") + ";" + Path("nowhere/*"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        PeltaListFree(list_);
        list_ = PeltaListAlloc();
        EXPECT_EQ(PeltaListAdd(list_, c.given.c_str(), 16, nullptr, nullptr), int32_t(c.names.size()));
        EXPECT_EQ(PeltaLastError.code, 0);
        EXPECT_EQ(Names(), c.names);
        EXPECT_EQ(PeltaListGetSampleCount(list_), int32_t(22050 * c.names.size()));
    }
    // A relative pattern is taken from the current folder and listed in full.
    const std::filesystem::path here = std::filesystem::current_path();
    std::filesystem::current_path(Path("y"));
    PeltaListFree(list_);
    list_ = PeltaListAlloc();
    EXPECT_EQ(PeltaListAdd(list_, "a*", 16, nullptr, nullptr), 1);
    std::filesystem::current_path(here);
    EXPECT_EQ(Names(), std::vector<std::string>{Path("y/A.wav")});
}

// What each filter takes from one folder of mixed files. Only regular files
// are listed; a FIFO is never opened.
TEST_F(ListExportsTest, FilterModes) {
    Sound("m/tone.wav");
    Picture("m/pic.png");
    MakeFile("m/broken.wav", "not a RIFF file at all");
    MakeFile("m/notes.txt", "words");
    std::filesystem::create_directories(Path("m/sub.wav"));
    ASSERT_EQ(mkfifo(Path("m/pipe.wav").c_str(), 0600), 0);
    struct Case {
        int32_t fileType;
        std::vector<std::string> names;
        int32_t samples, frames;
    } const cases[] = {
        {16, {"tone.wav"}, 22050, 0},
        {4, {"tone.wav"}, 22050, 0},
        {8, {"pic.png"}, 0, 1},
        {0, {"pic.png", "tone.wav"}, 22050, 1},
        {PELTA_LIST_ANY_FILE, {"broken.wav", "notes.txt", "pic.png", "tone.wav"}, 0, 0},
        {PELTA_LIST_BY_NAME, {"broken.wav", "pic.png", "tone.wav"}, 0, 0},
        {PELTA_LIST_BY_NAME | 16, {"broken.wav", "tone.wav"}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileType);
        PeltaListFree(list_);
        list_ = PeltaListAlloc();
        EXPECT_EQ(PeltaListAdd(list_, Path("m/*").c_str(), c.fileType, nullptr, nullptr), int32_t(c.names.size()));
        std::vector<std::string> expected;
        for (const std::string& n : c.names) expected.push_back(Path("m/" + n));
        EXPECT_EQ(Names(), expected);
        EXPECT_EQ(PeltaListGetSampleCount(list_), c.samples);
        EXPECT_EQ(PeltaListGetFrameCount(list_), c.frames);
    }
}

// The totals start at their floors, only grow and are kept within their
// ranges; the frame rate becomes 30 with the first add.
TEST_F(ListExportsTest, TotalsAndTheirLimits) {
    int32_t x = 0, y = 0, bpp = 0, rate = 0, channels = 0, bits = 0;
    PeltaListGetMaxRes(list_, &x, &y, &bpp);
    PeltaListGetAudioFormat(list_, &rate, &channels, &bits);
    EXPECT_EQ(std::vector<int32_t>({x, y, bpp, rate, channels, bits}),
              std::vector<int32_t>({1, 1, 8, 8000, 1, 8}));
    EXPECT_EQ(PeltaListGetFrameRate(list_), 0.0);
    EXPECT_EQ(PeltaListAdd(list_, Path("none/*").c_str(), 0, nullptr, nullptr), 0);
    EXPECT_EQ(PeltaListGetFrameRate(list_), 30.0);

    Sound("hi.wav", "-r 48000 -c 2 -b 16", "0.4");
    Sound("lo.wav", "-r 11025 -c 1 -b 8", "0.4");
    Picture("big.png", "PNG32");
    Picture("small.bmp", "BMP3");
    EXPECT_EQ(PeltaListAdd(list_, Path("*").c_str(), 0, nullptr, nullptr), 4);
    PeltaListGetMaxRes(list_, &x, &y, &bpp);
    PeltaListGetAudioFormat(list_, &rate, &channels, &bits);
    EXPECT_EQ(std::vector<int32_t>({x, y, bpp, rate, channels, bits}),
              std::vector<int32_t>({40, 30, 24, 44100, 2, 16}));
    EXPECT_EQ(PeltaListGetSampleCount(list_), 19200 + 4410);
    EXPECT_EQ(PeltaListGetFrameCount(list_), 2);
    // The same files again are listed and counted again.
    EXPECT_EQ(PeltaListAdd(list_, Path("*.wav").c_str(), 16, nullptr, nullptr), 2);
    EXPECT_EQ(PeltaListGetFileCount(list_), 6);
    EXPECT_EQ(PeltaListGetSampleCount(list_), 2 * (19200 + 4410));
}

// Names out of range give an empty text and false; the sized form cuts; a
// missing list or buffer is a contained failure (999) with the neutral result.
TEST_F(ListExportsTest, GettersAtTheEdges) {
    const std::string wav = Sound("a.wav");
    ASSERT_EQ(PeltaListAdd(list_, wav.c_str(), 16, nullptr, nullptr), 1);
    for (int32_t index : {-1, 1}) {
        char name[PELTA_NAME_BUFFER] = "x";
        EXPECT_EQ(PeltaListGetName(list_, index, name), 0);
        EXPECT_STREQ(name, "");
    }
    char cut[8];
    EXPECT_EQ(PeltaListGetNameEx(list_, 0, cut, 5), -1);
    EXPECT_EQ(std::string(cut), wav.substr(0, 4));

    int32_t x = -5;
    struct Call {
        const char* what;
        std::function<int32_t()> call;
    } const calls[] = {
        {"add", [] { return PeltaListAdd(nullptr, "*", 0, nullptr, nullptr); }},
        {"count", [] { return PeltaListGetFileCount(nullptr); }},
        {"frames", [] { return PeltaListGetFrameCount(nullptr); }},
        {"samples", [] { return PeltaListGetSampleCount(nullptr); }},
        {"name", [] {
             char n[8];
             return PeltaListGetName(nullptr, 0, n);
         }},
        {"buffer", [this] { return PeltaListGetName(list_, 0, nullptr); }},
        {"res", [&x] {
             PeltaListGetMaxRes(nullptr, &x, &x, &x);
             return x + 5;
         }},
    };
    for (const Call& c : calls) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), 0);
        EXPECT_EQ(PeltaLastError.code, PELTA_ERR_UNEXPECTED);
    }
    PeltaListFree(nullptr);
    EXPECT_EQ(PeltaLastError.code, 0);
    EXPECT_EQ(PeltaListAdd(list_, nullptr, 0, nullptr, nullptr), 0);
}

}  // namespace
