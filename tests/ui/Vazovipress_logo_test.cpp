/*
 * Tests the logo window, which starts as a frameless splash and turns into the About box when
 * closed, together with the functions that choose, find and decode its pictures. The system
 * language globals select the picture and the web address, so tests set them through scoped
 * objects that put the old values back. The support library, its search places and the desktop
 * opener are shared by the whole process and are reset after each LogoForm test. Window tests use
 * either the built pictures or a temporary pair of bin and LOGO folders.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <fstream>
#include <ostream>
#include <thread>

#include "Lib_vandrel_dll.h"
#include "ShellOpen.h"
#include "UiTestSupport.h"
#include "Vazovipress_logo.h"

namespace {

// Ends in a slash because file names are appended directly.
const std::string kBinFolder = std::string(VANDREL_BIN_DIR) + "/";
const std::string kBuildLogo = kBinFolder + "../LOGO/";

bool hasPicture(const QLabel* label) { return !label->pixmap().isNull(); }

// Language numbers in decimal. The form's locale label shows the same pair in hexadecimal, primary
// first: 17 and 1 read "1101".
struct LanguageCase {
    int primary;
    int sub;
    const char* logo;
    const char* ad;
    const char* web;
};

void PrintTo(const LanguageCase& c, std::ostream* os) { *os << c.primary << "-" << c.sub; }

class PictureChoice : public ::testing::TestWithParam<LanguageCase> {};

TEST_P(PictureChoice, FollowsTheSystemLanguage) {
    const LanguageCase& c = GetParam();
    LogoPictures p = ChooseLogoPictures(c.primary, c.sub);
    EXPECT_EQ(p.logo, c.logo);
    EXPECT_EQ(p.ad, c.ad);
    EXPECT_EQ(LogoWebAddress(c.primary, c.sub), c.web);
}

const char kWebCht[] = "https://www.tallowin.example/cht/";
const char kWebJpn[] = "https://www.tallowin.example/jpn/";
const char kWebMain[] = "https://www.tallowin.example/";

// For primary language 4 the sublanguage decides: 1, 3 and 5 share one set of pictures and a page
// of their own, 2 and 4 the other set and the main page. Languages without a set of their own get
// the English pictures.
INSTANTIATE_TEST_SUITE_P(Languages, PictureChoice, ::testing::Values(
    LanguageCase{4, 1, "DVDChn.jpg", "DVDChnB.jpg", kWebCht},    // Taiwan
    LanguageCase{4, 3, "DVDChn.jpg", "DVDChnB.jpg", kWebCht},    // Hong Kong
    LanguageCase{4, 5, "DVDChn.jpg", "DVDChnB.jpg", kWebCht},    // Macau
    LanguageCase{4, 2, "DVDSChn.jpg", "DVDSChnB.jpg", kWebMain}, // PRC
    LanguageCase{4, 4, "DVDSChn.jpg", "DVDSChnB.jpg", kWebMain}, // Singapore
    LanguageCase{17, 1, "DVDJpn.jpg", "DVDJpnB.jpg", kWebJpn},
    LanguageCase{9, 1, "DVDEng.jpg", "DVDEngB.jpg", kWebMain},
    LanguageCase{7, 1, "DVDEng.jpg", "DVDEngB.jpg", kWebMain},   // German
    LanguageCase{1, 5, "DVDEng.jpg", "DVDEngB.jpg", kWebMain}),  // Arabic: sublanguage 5 matters only for Chinese
    [](const ::testing::TestParamInfo<LanguageCase>& info) {
        // Test names may hold only letters, digits and underscores, so the dash used by PrintTo
        // cannot serve here.
        return std::to_string(info.param.primary) + "_" + std::to_string(info.param.sub);
    });

TEST(FindLogoPicture, PrefersTheLogoFolderThenTheProgramFolder) {
    TempFolder root;
    // bin and LOGO are siblings, as in the build tree, since the LOGO folder is looked up next to
    // the program folder.
    std::string bin = root.mkdir("bin");
    root.mkdir("LOGO");
    // One byte is enough, as the search is only about which file exists and does not need a
    // readable picture.
    writeBytes(root.path("LOGO/DVDEng.jpg"), {1});
    writeBytes(bin + "DVDEng.jpg", {1});
    writeBytes(bin + "DVDJpn.jpg", {1});
    // Both folders hold this name and LOGO wins. The result names the folder directly, without a
    // "bin/.." in it.
    EXPECT_EQ(FindLogoPicture(bin, "DVDEng.jpg"), root.path("LOGO/DVDEng.jpg"));
    EXPECT_EQ(FindLogoPicture(bin, "DVDJpn.jpg"), bin + "DVDJpn.jpg");
    EXPECT_EQ(FindLogoPicture(bin, "DVDChn.jpg"), bin + "DVDChn.jpg");  // in neither: the bare name
}

TEST(LoadJpegPicture, ReadsTheShippedPictures) {
    for (const char* name : {"DVDEng.jpg", "DVDChn.jpg", "DVDSChn.jpg", "DVDJpn.jpg"}) {
        EXPECT_EQ(LoadJpegPicture(kBuildLogo + name).size(), QSize(595, 330)) << name;
    }
    // The second picture is as wide as the first but 163 high, which lets later tests tell the two
    // kinds apart by size.
    for (const char* name : {"DVDEngB.jpg", "DVDChnB.jpg", "DVDSChnB.jpg", "DVDJpnB.jpg"}) {
        EXPECT_EQ(LoadJpegPicture(kBuildLogo + name).size(), QSize(595, 163)) << name;
    }
}

// Sets both sides of the first frame header (SOF0) of a JPEG.
void setJpegSize(std::vector<unsigned char>& jpeg, unsigned width, unsigned height) {
    // The bound keeps the farthest access, i + 8, inside the data and copes with an empty vector,
    // since nothing is subtracted from the size.
    for (size_t i = 0; i + 9 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            // After the marker come two length bytes and one precision byte, then height before
            // width, each with the high byte first: 60000 is stored as 0xEA 0x60.
            jpeg[i + 5] = uint8_t(height >> 8), jpeg[i + 6] = uint8_t(height);
            jpeg[i + 7] = uint8_t(width >> 8), jpeg[i + 8] = uint8_t(width);
            return;
        }
    }
    ADD_FAILURE() << "no frame header";
}

TEST(LoadJpegPicture, DamagedFilesGiveNoPicture) {
    TempFolder dir;
    const std::vector<unsigned char> good = readBytes(kBuildLogo + "DVDEng.jpg");
    // Stops the test before the iterators below are moved 120 bytes into a file that is missing or
    // too short.
    ASSERT_GT(good.size(), 1000u);
    struct Damage {
        const char* what;
        std::vector<unsigned char> bytes;
    };
    // A JPEG decoder can often deliver a partly filled image from a cut file with no more than a
    // warning. Here such files must count as damaged, even when only the two-byte end marker is
    // gone.
    std::vector<Damage> damages = {
        {"empty", {}},
        {"cut in the header", {good.begin(), good.begin() + 120}},
        {"cut in the picture data", {good.begin(), good.begin() + good.size() / 2}},
        {"no end marker", {good.begin(), good.end() - 2}},
        {"not a JPEG", {'h', 'e', 'l', 'l', 'o', '\n'}},
    };
    std::vector<unsigned char> huge = good;
    // At four bytes a pixel this would need 14.4 GB, although the file itself stays small.
    setJpegSize(huge, 60000, 60000);
    damages.push_back({"60000 x 60000 pixels", huge});
    std::vector<unsigned char> zero = good;
    setJpegSize(zero, 0, 330);
    damages.push_back({"zero width", zero});
    std::vector<unsigned char> scrambled = good;
    // XOR with a nonzero value changes each of the 64 bytes, while the length of the file stays
    // the same.
    for (size_t i = scrambled.size() / 3; i < scrambled.size() / 3 + 64; ++i) scrambled[i] ^= 0x5A;
    damages.push_back({"scrambled picture data", scrambled});

    for (const Damage& d : damages) {
        std::string path = dir.path("bad.jpg");
        // The same name serves all cases; writing truncates the file, so nothing of a longer
        // predecessor remains.
        writeBytes(path, d.bytes);
        EXPECT_TRUE(LoadJpegPicture(path).isNull()) << d.what;
    }
    EXPECT_TRUE(LoadJpegPicture(dir.path("missing.jpg")).isNull());
    EXPECT_TRUE(LoadJpegPicture(dir.path()).isNull());  // a folder
}

class LogoForm : public ::testing::Test {
protected:
    // These settings outlive the form, so without the reset one test would decide which library or
    // opener the next one gets.
    void TearDown() override {
        FreeSupportLibrary();
        SetSupportLibraryPlacesForTests("", "");
        SetDesktopOpenerForTests("");
    }
    // As a member it is set before the test body runs and restored only after TearDown. 9 and 1
    // give the "Locale:0901" expected below.
    ScopedLanguage english_{9, 1};
};

TEST_F(LogoForm, SplashShowsTheMainPictureVersionAndLocale) {
    TForm_Logo form(nullptr, kBinFolder);
    EXPECT_TRUE(form.isVisible());  // visible as soon as it is created
    EXPECT_TRUE(form.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(form.windowTitle(), "Tallowin - Vandrel Vurizi (+DVD)");
    ASSERT_TRUE(hasPicture(form.Image_Logo));
    EXPECT_EQ(form.Image_Logo->geometry(), QRect(0, 0, 595, 330));
    EXPECT_TRUE(form.Image_Ad->isHidden());
    EXPECT_TRUE(form.Image_Explorer->isHidden());
    EXPECT_EQ(form.size(), QSize(595, 330));
    EXPECT_EQ(form.Label_Locale->text(), "Locale:0901");
    // QRect's bottom is inclusive: a picture 330 high starting at 0 ends at 329.
    EXPECT_EQ(form.Label_Locale->geometry().bottomLeft(), QPoint(4, 329));  // bottom left of the picture
    EXPECT_EQ(form.Label_Version->text(), "Ver ");  // this test program carries no version record
    EXPECT_EQ(form.Label_Version->pos(), QPoint(168, 44));
    EXPECT_EQ(form.Label_Version->font().pointSize(), 18);
    EXPECT_TRUE(form.Label_DLLVersion->isHidden());
    // The tag is 1 while the version line still waits for the first About box and 2 once that has
    // been shown.
    EXPECT_EQ(form.Label_DLLVersion->property("tag").toInt(), 1);
}

struct LocaleCase {
    const char* locale;
    const char* logo;
    const char* localeText;
};

void PrintTo(const LocaleCase& c, std::ostream* os) { *os << c.locale; }

class LogoFormLanguage : public ::testing::TestWithParam<LocaleCase> {};

// Only the picture the language asks for is there, with a size of its own.
TEST_P(LogoFormLanguage, TakesThePictureOfTheSystemLanguage) {
    const LocaleCase& c = GetParam();
    TempFolder root;
    std::string bin = root.mkdir("bin");
    root.mkdir("LOGO");
    // The second English picture is stored under the name the language should ask for. Any other
    // choice finds no file, and the height of 163 proves that this one was loaded.
    writeBytes(root.path("LOGO/") + c.logo, readBytes(kBuildLogo + "DVDEngB.jpg"));
    // Sets the globals to the values they already have; its purpose is the destructor, which
    // undoes what GetWindowsVersion writes below.
    ScopedLanguage restore(SystemPrimaryLanguage, SystemSublanguage);
    // Must be in place before GetWindowsVersion reads the language, and the form must be created
    // after that.
    ScopedEnv locale("LC_ALL", c.locale);
    GetWindowsVersion();  // the language as the program reads it at start
    TForm_Logo form(nullptr, bin);
    ASSERT_TRUE(hasPicture(form.Image_Logo));
    EXPECT_EQ(form.Image_Logo->size(), QSize(595, 163));
    EXPECT_EQ(form.Label_Locale->text(), c.localeText);
}

INSTANTIATE_TEST_SUITE_P(Locales, LogoFormLanguage, ::testing::Values(
    LocaleCase{"zh_HK.UTF-8", "DVDChn.jpg", "Locale:0403"},
    LocaleCase{"zh_SG.UTF-8", "DVDSChn.jpg", "Locale:0404"},
    LocaleCase{"ja_JP.UTF-8", "DVDJpn.jpg", "Locale:1101"},
    LocaleCase{"de_DE.UTF-8", "DVDEng.jpg", "Locale:0701"}),
    [](const ::testing::TestParamInfo<LocaleCase>& info) {
        const std::string locale = info.param.locale;
        // Cut at the dot, which a test name may not contain.
        return locale.substr(0, locale.find('.'));  // "zh_HK"
    });

TEST_F(LogoForm, CutPictureIsLeftOutAndTheFormStillShows) {
    TempFolder root;
    std::string bin = root.mkdir("bin");
    root.mkdir("LOGO");
    for (const char* name : {"DVDEng.jpg", "DVDEngB.jpg"}) {
        std::vector<unsigned char> bytes = readBytes(kBuildLogo + name);
        // Half of the file keeps a valid header, so the damage shows only while the picture data
        // is decoded.
        bytes.resize(bytes.size() / 2);
        writeBytes(root.path("LOGO/") + name, bytes);
    }
    TForm_Logo form(nullptr, bin);
    EXPECT_TRUE(form.isVisible());
    EXPECT_FALSE(hasPicture(form.Image_Logo));
    EXPECT_FALSE(hasPicture(form.Image_Ad));
    EXPECT_EQ(form.Label_Locale->text(), "Locale:0901");
    // 329 is the bottom of a full 330-pixel picture: the layout does not shrink when the picture
    // is missing.
    EXPECT_EQ(form.Label_Locale->geometry().bottom(), 329);  // the picture's place is kept
    form.close();
    EXPECT_FALSE(form.isVisible());
}

TEST_F(LogoForm, ClosingTheSplashTurnsItIntoTheAboutBox) {
    TForm_Logo form(nullptr, kBinFolder);  // the splash stands before the support library is loaded
    SetSupportLibraryPlacesForTests(kBinFolder, "");
    ASSERT_EQ(LoadSupportLibrary(), 1);
    QTest::keyClick(&form, Qt::Key_Escape);  // the splash closes on Escape too
    EXPECT_FALSE(form.isVisible());
    EXPECT_FALSE(form.windowFlags() & Qt::FramelessWindowHint);  // a dialog frame now
    // isHidden reports the widget's own state. isVisible would be false for every child here,
    // because the form itself is closed.
    EXPECT_FALSE(form.Image_Ad->isHidden());
    EXPECT_FALSE(form.Image_Explorer->isHidden());
    // Both pictures stacked: 330 + 163 = 493.
    EXPECT_EQ(form.size(), QSize(595, 493));

    // The first About box shows the support library's version; Escape closes it.
    bool shown = false;
    // Queued before exec, which blocks: the lambda runs inside the dialog's event loop, and its
    // Escape is what lets exec return.
    QTimer::singleShot(0, [&] {
        shown = form.isVisible();
        QTest::keyClick(&form, Qt::Key_Escape);
    });
    form.exec();
    EXPECT_TRUE(shown);
    EXPECT_FALSE(form.isVisible());
    EXPECT_FALSE(form.Label_DLLVersion->isHidden());
    EXPECT_EQ(form.Label_DLLVersion->text(), "Zunda:" + QString::fromStdString(std::string(VANDREL_PROJECT_VERSION)) + ".0");
    EXPECT_EQ(form.Label_DLLVersion->property("tag").toInt(), 2);
    // The version line sits directly on top of the locale line, without a gap or an overlap.
    EXPECT_EQ(form.Label_DLLVersion->geometry().bottom(), form.Label_Locale->geometry().top() - 1);

    // Later shows leave the line as it is.
    FreeSupportLibrary();
    // With the library unloaded its version can no longer be read, so a line that is still there
    // shows that it was kept from the first time.
    form.show();
    EXPECT_FALSE(form.Label_DLLVersion->isHidden());
    EXPECT_EQ(form.Label_DLLVersion->property("tag").toInt(), 2);
    form.close();
}

TEST_F(LogoForm, SupportLibraryWithoutVersionLeavesTheLineHidden) {
    TempFolder empty;
    TForm_Logo form(nullptr, kBinFolder);
    // An empty folder and a path that does not exist, so both places fail and no installed copy is
    // picked up.
    SetSupportLibraryPlacesForTests(empty.path(), empty.path("none/libVandrelSupp.so"));  // found nowhere
    EXPECT_EQ(LoadSupportLibrary(), 0);
    // Closing the splash makes it the About box, so the show that follows is the first one that
    // looks for a version.
    form.close();
    form.show();
    EXPECT_TRUE(form.Label_DLLVersion->isHidden());
    // The tag moves on to 2 even though no version was found.
    EXPECT_EQ(form.Label_DLLVersion->property("tag").toInt(), 2);
    form.close();
}

TEST_F(LogoForm, ClickAreaOpensTheMakersPageForTheLanguage) {
    TempFolder dir;
    const std::string record = dir.path("opened.txt");
    const std::string opener = dir.path("opener.sh");
    {
        // The inner block closes the script before it is run; until then its text could still sit
        // in the stream's buffer.
        std::ofstream script(opener);
        // The address goes to a ".part" file that is then renamed. The record therefore appears
        // complete at once, and the waiting loop cannot catch it half written.
        script << "#!/bin/sh\nprintf '%s\\n' \"$1\" > '" << record << ".part' && mv '" << record << ".part' '"
               << record << "'\n";
    }
    ::chmod(opener.c_str(), 0700);
    SetDesktopOpenerForTests(opener);
    // Overrides the fixture's English for this test; being destroyed first, it hands English back
    // before the fixture restores the original values.
    ScopedLanguage japanese(17, 1);
    TForm_Logo form(nullptr, kBinFolder);
    // The click area is hidden on the splash, so the form is closed and shown again as the About
    // box first.
    form.close();
    form.show();
    QTest::mouseClick(form.Image_Explorer, Qt::LeftButton);
    // The opener runs as its own process: wait for its record, a few seconds at most.
    for (int i = 0; i < 500 && ::access(record.c_str(), F_OK) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(record);
    std::string opened;
    // getline drops the newline added by the script. If no record appeared within 500 waits of 10
    // ms, the text stays empty and the comparison fails.
    std::getline(in, opened);
    EXPECT_EQ(opened, "https://www.tallowin.example/jpn/");
    form.close();
}

}  // namespace
