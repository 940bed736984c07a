// Dupestack as a user runs it: the real main window (offscreen, boxes answered
// by a script) on an in-process virtual bus in virtual time, with a DVD reader
// at 0:1 holding a pressed DVD (the ISO 9660 / UDF bridge image of the data
// DVD program, made by the project's image builder, its size not a multiple of
// 16 blocks), a DVD recorder at 0:2 and two DVD recorders behind a bridge at
// 0:3. The wizard is walked page by page and Start pressed; each copy is
// exported and compared with cmp, and read by udfinfo and xorriso.
#include <gtest/gtest.h>

#include "Dupestack_main.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AppSeams.h"
#include "BusTestSupport.h"
#include "CopyProgramSupport.h"
#include "DvdDrive.h"
#include "DvdMedium.h"
#include "Dupestack_msg.h"
#include "E2eTestSupport.h"
#include "Lib_aspi_brimlet.h"
#include "Lib_aspi_dvd.h"
#include "Lib_dvddiscinfo_qt.h"
#include "Paths.h"
#include "Registry.h"
#include "TimeSeam.h"
#include "Tunedisk_compilation.h"
#include "Tunedisk_imagebuild.h"
#include "Tunedisk_imagefile.h"
#include "Vazovipress_selectdevice.h"

namespace {

namespace fs = std::filesystem;

constexpr uint8_t kRead10 = 0x28;
constexpr uint8_t kWrite10 = 0x2A;
constexpr uint8_t kBlank = 0xA1;

std::string RunTool(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    const int rc = ::pclose(pipe);
    if (status) *status = rc;
    return out;
}

// The make-image button of the data DVD program without its window.
class BuilderWindow : public MakeImageWindow {
public:
    explicit BuilderWindow(std::string output) : output_(std::move(output)) {}
    int EditPlaylist(std::vector<std::string>&) override { return 1; }
    std::string RunSaveDialog(const std::string&, const std::string&) override { return output_; }
    bool Mode1Checked() const override { return true; }
    std::string TempFolderText() const override { return TempFolder(); }

private:
    std::string output_;
};

// The pressed DVD, made once: a tree of files laid out by the project's image
// builder as an ISO 9660 / UDF bridge image, grown until its sector count is
// not a multiple of 16.
class PressedDvd {
public:
    PressedDvd() {
        const fs::path tree = fs::path(folder_.path()) / "tree";
        fs::create_directories(tree / "docs");
        std::ofstream(tree / "numbers.txt") << [] {
            std::string s;
            for (int i = 0; i < 600000; ++i) s += std::to_string(i) + "\n";
            return s;
        }();
        std::ofstream(tree / "docs" / "more.txt") << std::string(123457, 'm');
        for (int extra = 1; extra < 40; ++extra) {
            iso_ = folder_.path() + "/pressed" + std::to_string(extra) + ".iso";
            std::ofstream(tree / "pad.bin") << std::string(size_t(extra) * 2048 + 17, 'p');
            if (!Build(tree.string(), iso_)) return;
            if ((fs::file_size(iso_) / 2048) % 16 != 0) {
                ok_ = true;
                return;
            }
        }
    }
    bool ok() const { return ok_; }
    const std::string& iso() const { return iso_; }
    int sectors() const { return int(fs::file_size(iso_) / 2048); }

private:
    static bool Build(const std::string& folder, const std::string& output) {
        RecordingMessageBoxService boxes;
        SetMessageBoxService(&boxes);
        Compilation compilation(DataloomProfile());
        compilation.NewCompilation();
        compilation.SetNameMode(NameModeJoliet);
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        for (const std::string& name : names)
            compilation.AddDataSourceItem(compilation.Root(), (fs::path(folder) / name).string(), false);
        ProgressDisplay progress;
        ImageBuilder builder(compilation, progress);
        ImageBuildSettings settings;
        settings.tempFolder = TempFolder();
        settings.udf = true;
        builder.SetSettings(settings);
        BuilderWindow window(output);
        ImageFileWriter writer(compilation, builder, progress, window);
        writer.SetDvdForm(true);
        writer.SetMp3Extras(false);
        writer.BTN_MakeISOClick();
        SetMessageBoxService(nullptr);
        return fs::exists(output) && fs::file_size(output) > 0;
    }
    bustest::ScratchFolder folder_;
    std::string iso_;
    bool ok_ = false;
};

std::string RecorderDevice(int target, const std::string& medium) {
    return R"({"target": )" + std::to_string(target) +
           R"(, "kind": "dvd-recorder", "vendor": "VANDREL", "product": "DVD-RW VD-1612", "spinUpMs": 0,
              "medium": {"type": ")" +
           medium + R"(", "file": "rec)" + std::to_string(target) + R"(.dvd"}})";
}

std::string BridgeDevice(const std::string& medium0, const std::string& medium1) {
    return R"({"target": 3, "kind": "bridge", "luns": [
        {"lun": 0, "kind": "dvd-recorder", "spinUpMs": 0, "medium": {"type": ")" +
           medium0 + R"(", "file": "b0.dvd"}},
        {"lun": 1, "kind": "dvd-recorder", "spinUpMs": 0, "medium": {"type": ")" +
           medium1 + R"(", "file": "b1.dvd"}}]})";
}

class Dupestack : public copyprogram::CopyProgramTest<TForm_Main, PressedDvd> {
protected:
    static void SetUpTestSuite() { StartSuite("dupestack_tests", InitDupestackMessages); }

    // The bus: the reader with the pressed DVD (the medium's extra keys after
    // its image), the recorder at 0:2 with `medium`, the bridge; the window
    // started on it.
    void Start(const std::string& medium = "dvd-r", const std::string& readerExtra = "",
               const std::string& bridge = BridgeDevice("dvd-r", "dvd-r"), const std::string& recorder = "") {
        ASSERT_TRUE(sources_->ok()) << "the image builder makes the pressed DVD";
        useVirtualTime();
        const std::string json =
            R"({"adapters": [{"name": "Bus", "devices": [
            {"target": 1, "kind": "dvd-reader", "vendor": "VANDREL", "product": "DVD-ROM VD-16", "spinUpMs": 0,
             "medium": {"type": "dvd-rom", "image": ")" +
            sources_->iso() + "\"" + readerExtra + "}}, " + (recorder.empty() ? RecorderDevice(2, medium) : recorder) + ", " +
            bridge + "]}]}";
        StartWindow(json, InitDupestackMessages,
                    [this] { boxes_.answer = [this](const MessageBoxRequest& r) { return Answer(r); }; });
    }

    void TearDown() override {
        CopyProgramTest::TearDown();
        DvmWriter::SetPartLimitForTests(0);
        useRealTime();
    }

    int Answer(const MessageBoxRequest& r) {
        if (r.text == GetMessageText(166) || r.text == GetMessageText(167) || r.text == GetMessageText(168)) {
            if (onDiscChange) onDiscChange(r.text);
            return changeAnswer;
        }
        if ((r.flags & 0x0F) == MB_YESNO) return IDYES;
        return IDOK;
    }

    // Picks the destination list entry whose text holds `address` ("[0,3,0]").
    void ChooseDestination(const char* address) {
        for (int i = 0; i < form_->Combo_Object->count(); ++i)
            if (form_->Combo_Object->itemText(i).contains(QString::fromLatin1(address))) {
                form_->Combo_Object->setCurrentIndex(i);
                form_->Combo_ObjectChange(i);
                return;
            }
        ADD_FAILURE() << "no destination " << address;
    }

    // Walks the wizard to the Information page with the choices of a test.
    void WalkToInformation(const std::function<void()>& drivePage = {}, const std::function<void()>& optionPage = {}) {
        if (form_->CurrentPage() == TForm_CopyWizard::PAGE_README) form_->BTN_Next->click();
        ASSERT_EQ(form_->CurrentPage(), TForm_CopyWizard::PAGE_DRIVE);
        if (drivePage) drivePage();
        Grab("select-drive");
        form_->BTN_Next->click();
        if (form_->CurrentPage() == TForm_CopyWizard::PAGE_OPTION) {
            if (optionPage) optionPage();
            Grab("option");
            form_->BTN_Next->click();
        }
        ASSERT_EQ(form_->CurrentPage(), TForm_CopyWizard::PAGE_INFORMATION) << ::testing::PrintToString(boxes_.Texts());
        Grab("information");
    }

    std::function<void()> Plan(QRadioButton* TForm_Main::*radio, bool errorSkip = false, bool diskFirst = false) {
        return [=, this] {
            (form_.get()->*radio)->click();
            form_->CheckBox_ErrorSkip->setChecked(errorSkip);
            if (form_->CheckBox_TempFile->isEnabled()) form_->CheckBox_TempFile->setChecked(diskFirst);
        };
    }

    void Grab(const std::string& page) {
        if (!screenshots) return;
        fs::create_directories(VANDREL_ARTIFACT_DIR);
        form_->grab().save(QString::fromStdString(std::string(VANDREL_ARTIFACT_DIR) + "/dupestack-" + page + ".png"));
    }

    vbus::DvdDrive* Drive(int target, int lun = 0) { return (**bus_).dvdDrive(0, target, lun); }

    // The copy in the recorder: exported as .iso, the pressed image byte for
    // byte (then only the zero blocks that fill a DVD-R's reservation to its
    // 16-block end), read by udfinfo and xorriso.
    void ExpectCopy(int target, int lun, const std::vector<int>& zeroed = {}) {
        const std::string out = P("copy-" + std::to_string(target) + std::to_string(lun) + ".iso");
        {
            std::lock_guard<std::mutex> lock((**bus_).mutex());
            ASSERT_NE(Drive(target, lun)->medium(), nullptr);
            std::string error;
            ASSERT_TRUE(Drive(target, lun)->medium()->exportIso(out, &error)) << error;
        }
        std::string want = sources_->iso();
        if (!zeroed.empty()) {
            want = P("want.iso");
            fs::copy_file(sources_->iso(), want, fs::copy_options::overwrite_existing);
            std::fstream f(want, std::ios::in | std::ios::out | std::ios::binary);
            for (int lba : zeroed) {
                f.seekp(std::streamoff(lba) * 2048);
                f.write(std::string(2048, '\0').data(), 2048);
            }
        }
        const uintmax_t size = fs::file_size(want);
        const uintmax_t got = fs::file_size(out);
        EXPECT_TRUE(got == size || got == (size / 2048 + 15) / 16 * 16 * 2048) << got << " bytes for " << size;
        int status = -1;
        const std::string differ = RunTool("cmp -n " + std::to_string(size) + " '" + want + "' '" + out + "' 2>&1", &status);
        EXPECT_EQ(status, 0) << differ;
        if (got > size) {
            const std::string tail = RunTool("tail -c +" + std::to_string(size + 1) + " '" + out + "' | tr -d '\\000' | wc -c");
            EXPECT_EQ(std::stoi(tail), 0) << "the reservation's fill is not zeros";
        }
        const std::string udf = RunTool("udfinfo '" + out + "' 2>&1", &status);
        EXPECT_EQ(status, 0) << udf;
        EXPECT_NE(udf.find("udfrev="), std::string::npos) << udf;
        const std::string files = RunTool("xorriso -indev '" + out + "' -find / -type f 2>/dev/null");
        EXPECT_NE(files.find("/numbers.txt"), std::string::npos) << files;
        EXPECT_NE(files.find("/docs/more.txt"), std::string::npos) << files;
    }

    vbus::DvdStatus Status(int target, int lun = 0) {
        std::lock_guard<std::mutex> lock((**bus_).mutex());
        return Drive(target, lun)->medium()->status();
    }


    size_t Commands(uint8_t opcode, int target) {
        size_t n = 0;
        for (const vbus::LogEntry& e : (**bus_).logOf(opcode)) n += e.target == target ? 1 : 0;
        return n;
    }

    std::function<void(const std::string&)> onDiscChange;
    int changeAnswer = IDYES;
    bool screenshots = false;
};

// The pressed DVD copied onto each kind of recordable DVD, on the fly or
// through a temporary image; DVD-R and DVD-RW end complete.
struct MediumCase {
    const char* medium;
    bool testFirst;   // "Test first and then record" (DVD-R and DVD-RW only)
    bool diskFirst;   // through a temporary image
    bool complete;    // the disc reports itself complete afterwards
};

class DupestackMedia : public Dupestack, public ::testing::WithParamInterface<MediumCase> {};

TEST_P(DupestackMedia, ThePressedDvdIsCopiedByteForByte) {
    const MediumCase& c = GetParam();
    Start(c.medium);
    ASSERT_FALSE(HasFatalFailure());
    WalkToInformation({}, Plan(c.testFirst ? &TForm_Main::Radio_TestRecord : &TForm_Main::Radio_Record, false,
                               c.diskFirst));
    ASSERT_FALSE(HasFatalFailure());
    PressStart();
    ExpectSuccess();
    EXPECT_EQ(DvdCopyRun.passes.load(), c.testFirst ? 2 : 1);
    // A temporary image is gone with all its parts.
    EXPECT_EQ(TempFiles(), 0u);
    EXPECT_EQ(DvdCopyRun.temporaryImage.empty(), !c.diskFirst);
    ExpectCopy(2, 0);
    if (c.complete) EXPECT_EQ(Status(2), vbus::DvdStatus::Complete);
}

INSTANTIATE_TEST_SUITE_P(Media, DupestackMedia,
                         ::testing::Values(MediumCase{"dvd-r", false, false, true},
                                           MediumCase{"dvd-rw", true, false, true},
                                           MediumCase{"dvd+r", false, true, true},
                                           MediumCase{"dvd+rw", false, false, false},
                                           MediumCase{"dvd-ram", false, true, false}),
                         [](const ::testing::TestParamInfo<MediumCase>& info) {
                             std::string name = info.param.medium;
                             std::replace(name.begin(), name.end(), '-', '_');
                             std::replace(name.begin(), name.end(), '+', 'p');
                             return name;
                         });

// "Test first and then record", Abort confirmed while the recorder is waited
// for between the passes: no recording pass, message 170, the DVD-R blank.
TEST_F(Dupestack, AbortBetweenThePassesHolds) {
    Start("dvd-r");
    ASSERT_FALSE(HasFatalFailure());
    WalkToInformation({}, Plan(&TForm_Main::Radio_TestRecord));
    ASSERT_FALSE(HasFatalFailure());
    AbortBetweenPasses(2);
    PressStart();
    ExpectAbortedBetweenPasses(2);
    EXPECT_EQ(DvdCopyRun.passes.load(), 1);
    EXPECT_EQ(Status(2), vbus::DvdStatus::Blank);
}

// The job holds its recorder from its start to its end, claimed once for a
// test pass and a recording pass; a recorder whose disc the system has mounted
// ends the job before anything is written, with a box naming the device.
TEST_F(Dupestack, TheJobClaimsItsRecorderOnce) {
    for (const bool mounted : {false, true}) {
        SCOPED_TRACE(mounted ? "mounted" : "granted");
        Start("dvd-r");
        ASSERT_FALSE(HasFatalFailure());
        {
            copyprogram::ClaimingProvider claims(*bus_);
            if (mounted) claims.answer = copyprogram::ClaimingProvider::Answer::RefuseMounted;
            WalkToInformation({}, Plan(&TForm_Main::Radio_TestRecord));
            ASSERT_FALSE(HasFatalFailure());
            boxes_.shown.clear();
            PressStart();
            ExpectClaimedOnce(claims, mounted);
            EXPECT_EQ(Status(2), mounted ? vbus::DvdStatus::Blank : vbus::DvdStatus::Complete);
        }
        TearDown();
    }
}

// The drive page weighs the blank against the source's used size (message
// 137): one sector too small is refused, an exact fit taken.
TEST_F(Dupestack, TheDrivePageRefusesABlankOneSectorTooSmall) {
    Start();
    ASSERT_FALSE(HasFatalFailure());
    for (int i = 0; i < 3 && TestUnitReady(0, 1, 0, 0) != 1; ++i) continue;
    uint32_t used = 0;
    GetUsedDvdSize(0, 1, 0, &used, nullptr);
    ASSERT_GT(used, 1024u) << "the smallest blank the bus makes is 1024 sectors";
    TearDown();
    struct Row {
        const char* name;
        uint32_t capacity;
        int message;  // 0: taken
    };
    const Row rows[] = {{"one sector too small", used - 1, 137}, {"exact fit", used, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Start("dvd-r", "", BridgeDevice("dvd-r", "dvd-r"),
              R"({"target": 2, "kind": "dvd-recorder", "vendor": "VANDREL", "product": "DVD-RW VD-1612",
                  "spinUpMs": 0, "medium": {"type": "dvd-r", "file": "rec2.dvd", "capacity": )" +
                  std::to_string(row.capacity) + "}}");
        ASSERT_FALSE(HasFatalFailure());
        if (form_->CurrentPage() == TForm_CopyWizard::PAGE_README) form_->BTN_Next->click();
        ChooseDestination("[0,2,0]");
        boxes_.shown.clear();
        form_->BTN_Next->click();
        if (row.message) {
            EXPECT_EQ(form_->CurrentPage(), TForm_CopyWizard::PAGE_DRIVE);
            EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{GetMessageText(row.message)});
        } else {
            EXPECT_EQ(form_->CurrentPage(), TForm_CopyWizard::PAGE_OPTION) << ::testing::PrintToString(boxes_.Texts());
        }
        TearDown();
    }
}

// Two DVD-Rs behind the bridge, both checked in the selection form: the data
// is written once through the bridge, each disc holds the copy and ends
// complete, and the report lists both as done.
TEST_F(Dupestack, BridgeCopiesOntoBothRecorders) {
    Start();
    ASSERT_FALSE(HasFatalFailure());
    std::vector<std::string> report;
    e2etest::ModalAnswers modal([&](QWidget* w) {
        auto* select = qobject_cast<TForm_SelectDevice*>(w);
        if (!select) return;
        if (select->BTN_Cancel->isVisible()) {
            select->BTN_Ok->click();
        } else {
            for (const SelectDeviceRow& row : select->Rows()) report.push_back(row.result);
            select->accept();
        }
    });
    WalkToInformation([this] { ChooseDestination("[0,3,0]"); }, Plan(&TForm_Main::Radio_Record));
    ASSERT_FALSE(HasFatalFailure());
    PressStart();
    EXPECT_EQ(form_->LastResult(), 1) << ::testing::PrintToString(boxes_.Texts());
    EXPECT_EQ(report, (std::vector<std::string>{GetMessageText(2206), GetMessageText(2206)}));
    for (int lun : {0, 1}) {
        SCOPED_TRACE("LUN " + std::to_string(lun));
        ExpectCopy(3, lun);
        EXPECT_EQ(Status(3, lun), vbus::DvdStatus::Complete);
    }
}

// Behind a bridge one session close serves every recorder: a DVD-R beside a
// DVD+RW is refused before anything is written.
TEST_F(Dupestack, ABridgeHoldingDifferentMediaIsRefused) {
    Start("dvd-r", "", BridgeDevice("dvd-r", "dvd+rw"));
    ASSERT_FALSE(HasFatalFailure());
    e2etest::ModalAnswers modal([&](QWidget* w) {
        if (auto* select = qobject_cast<TForm_SelectDevice*>(w)) {
            if (select->BTN_Cancel->isVisible()) select->BTN_Ok->click();
            else select->accept();
        }
    });
    WalkToInformation([this] { ChooseDestination("[0,3,0]"); }, Plan(&TForm_Main::Radio_Record));
    ASSERT_FALSE(HasFatalFailure());
    (**bus_).clearLog();
    PressStart();
    EXPECT_EQ(form_->LastResult(), 0);
    const std::vector<std::string> texts = boxes_.Texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), GetMessageText(2204)), texts.end())
        << ::testing::PrintToString(texts);
    EXPECT_EQ(Commands(kWrite10, 3), 0u);
    EXPECT_EQ(Status(3, 0), vbus::DvdStatus::Blank);
}

// A CSS-protected source is refused at Start with message 254: not one
// sector of it is read and no recorder is touched.
TEST_F(Dupestack, ACopyProtectedSourceIsRefusedBeforeAnythingIsRead) {
    Start("dvd-r", R"(, "protection": "css")");
    ASSERT_FALSE(HasFatalFailure());
    WalkToInformation({}, Plan(&TForm_Main::Radio_Record));
    ASSERT_FALSE(HasFatalFailure());
    (**bus_).clearLog();
    PressStart();
    ASSERT_FALSE(boxes_.shown.empty());
    EXPECT_EQ(boxes_.shown.back().text, GetMessageText(254));
    EXPECT_EQ(form_->LastResult(), 0);
    EXPECT_EQ(Commands(kRead10, 1), 0u);
    EXPECT_EQ(Commands(kWrite10, 2), 0u);
    EXPECT_TRUE(form_->BTN_Start->isEnabled());
    EXPECT_EQ(Status(2), vbus::DvdStatus::Blank);
}

// The source disc into a ".dvm" image split at a small part limit, then the
// image onto a DVD-R: every part within the limit, the parts together the
// disc, the copy the pressed DVD.
TEST_F(Dupestack, AnImageInPartsIsMadeAndCopiedBack) {
    constexpr uint64_t kLimit = 1u << 20;
    DvmWriter::SetPartLimitForTests(kLimit);
    Start();
    ASSERT_FALSE(HasFatalFailure());
    saveAs_ = P("disc.dvm");
    WalkToInformation([this] {
        form_->Radio_Object_File->click();
        form_->BTN_Object_Browse->click();
    });
    ASSERT_FALSE(HasFatalFailure());
    PressStart();
    ExpectSuccess();
    const uint64_t bytes = kDvmHeaderBytes + uint64_t(sources_->sectors()) * 2048;
    const int parts = int((bytes + kLimit - 1) / kLimit);
    ASSERT_GE(parts, 3);
    std::string joined;
    for (int part = 0; part < parts; ++part) {
        const std::string name = DvmPartName(P("disc.dvm"), part);
        ASSERT_TRUE(fs::exists(name)) << name;
        EXPECT_LE(fs::file_size(name), kLimit);
    }
    EXPECT_FALSE(fs::exists(DvmPartName(P("disc.dvm"), parts + 1)));
    int status = -1;
    const std::string differ =
        RunTool("cat '" + P("disc.dvm") + "' '" + P("disc.dvm") + "'.[0-9][0-9][0-9] | tail -c +" +
                    std::to_string(kDvmHeaderBytes + 1) + " | cmp - '" + sources_->iso() + "' 2>&1",
                &status);
    EXPECT_EQ(status, 0) << differ;

    // The image back onto a recorder.
    boxes_.shown.clear();
    openPath_ = P("disc.dvm");
    WalkToInformation([this] {
        form_->Radio_Source_File->click();
        form_->BTN_Source_Browse->click();
        EXPECT_TRUE(form_->Radio_Object_Drive->isChecked());
    }, Plan(&TForm_Main::Radio_Record));
    ASSERT_FALSE(HasFatalFailure());
    (**bus_).clearLog();
    PressStart();
    ExpectSuccess();
    EXPECT_EQ(Commands(kRead10, 1), 0u) << "the image, not the disc, is read";
    ExpectCopy(2, 0);
    EXPECT_EQ(Status(2), vbus::DvdStatus::Complete);
}

// One recorder at both ends: the pressed DVD in it is read into a temporary
// image in parts (passing over names that are taken, links included), the
// disc is ejected, message 166 asks for a blank one, the write reads the
// image, and the image goes with all its parts.
TEST_F(Dupestack, OneDriveCopiesThroughATemporaryImage) {
    DvmWriter::SetPartLimitForTests(1u << 20);
    Start("dvd-r", "", BridgeDevice("dvd-r", "dvd-r"),
          R"({"target": 2, "kind": "dvd-recorder", "spinUpMs": 0, "medium": {"type": "dvd-rom", "image": ")" +
              sources_->iso() + "\"}}");
    ASSERT_FALSE(HasFatalFailure());
    // Links at the names of the next seconds, to a file that must stay as it is.
    const std::string victim = P("victim");
    std::ofstream(victim) << "keep";
    const long now = long(std::time(nullptr));
    for (long t = now - 1; t < now + 30; ++t) fs::create_symlink(victim, dir_ / "temp" / (std::to_string(t) + ".dvm"));
    const size_t planted = TempFiles();
    int asked = 0;
    onDiscChange = [&](const std::string& text) {
        if (text != GetMessageText(166)) return;
        ++asked;
        std::lock_guard<std::mutex> lock((**bus_).mutex());
        vbus::MediumConfig blank;
        blank.type = vbus::MediumType::DvdR;
        blank.file = P("blank.dvd");
        std::string error;
        ASSERT_TRUE(Drive(2)->insert(blank, &error)) << error;
    };
    WalkToInformation([this] {
        for (int i = 0; i < form_->Combo_Source->count(); ++i)
            if (form_->Combo_Source->itemText(i).contains(QStringLiteral("[0,2,0]"))) {
                form_->Combo_Source->setCurrentIndex(i);
                form_->Combo_SourceChange(i);
            }
    }, [this] {
        EXPECT_TRUE(form_->CheckBox_TempFile->isChecked());
        EXPECT_FALSE(form_->CheckBox_TempFile->isEnabled());
        form_->Radio_Record->click();
    });
    ASSERT_FALSE(HasFatalFailure());
    PressStart();
    ExpectSuccess();
    EXPECT_EQ(asked, 1);
    ASSERT_FALSE(DvdCopyRun.temporaryImage.empty());
    EXPECT_EQ(fs::path(DvdCopyRun.temporaryImage).parent_path(), dir_ / "temp");
    // Only the planted links are left, and the file behind them is untouched.
    EXPECT_EQ(TempFiles(), planted);
    std::ifstream kept(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep");
    ExpectCopy(2, 0);
    EXPECT_EQ(Status(2), vbus::DvdStatus::Complete);
}

// "Ignore read errors": the unreadable sectors are zeros on the copy, and the
// report says how many were replaced.
TEST_F(Dupestack, SkippedSectorsAreCountedInTheReport) {
    Start("dvd-r", R"(, "unreadable": [[40, 41], [300, 300]])");
    ASSERT_FALSE(HasFatalFailure());
    WalkToInformation({}, Plan(&TForm_Main::Radio_Record, true));
    ASSERT_FALSE(HasFatalFailure());
    PressStart();
    EXPECT_EQ(form_->LastResult(), 1) << ::testing::PrintToString(boxes_.Texts());
    ASSERT_FALSE(boxes_.shown.empty());
    char line[96];
    std::snprintf(line, sizeof line, GetMessageText(kMsgDvdReplacedSectors).c_str(), 3);
    EXPECT_EQ(boxes_.shown.back().text, GetMessageText(169) + "\n\n" + line);
    EXPECT_EQ(DvdCopyRun.replacedSectors.load(), 3);
    ExpectCopy(2, 0, {40, 41, 300});
}

// A written disc in the destination's Disc Info box: a DVD-RW is offered Erase
// Disc, blanked by it (asked first, reported after) and then copied onto; a
// DVD-R is offered no erase and keeps its copy.
struct DiscInfoEraseCase {
    const char* medium;
    bool offered;
    vbus::DvdStatus afterBox;
};

class DupestackDiscInfo : public Dupestack, public ::testing::WithParamInterface<DiscInfoEraseCase> {};

TEST_P(DupestackDiscInfo, TheWrittenDiscIsErasedFromTheBoxThenCopiedOnto) {
    const DiscInfoEraseCase& c = GetParam();
    screenshots = c.offered;
    Start(c.medium);
    ASSERT_FALSE(HasFatalFailure());
    WalkToInformation({}, Plan(&TForm_Main::Radio_Record));
    ASSERT_FALSE(HasFatalFailure());
    PressStart();
    ExpectSuccess();
    ASSERT_EQ(Status(2), vbus::DvdStatus::Complete);
    form_->BTN_Object_LoadClick();  // the job ejected the disc
    form_->Timer_DeviceReadyTimer();
    ASSERT_TRUE(form_->BTN_Object_DiscInfo->isEnabled());

    boxes_.shown.clear();
    (**bus_).clearLog();
    bool boxShown = false, eraseShown = false;
    std::string discType;
    e2etest::ModalAnswers modal([&](QWidget* w) {
        auto* info = qobject_cast<TForm_DvdDiscInfo*>(w);
        if (!info || boxShown) return;
        boxShown = true;
        eraseShown = info->BTN_Erase->isVisible() && info->BTN_Erase->isEnabled();
        discType = info->Labels.Label_DiscType->text().toStdString();
        if (screenshots) info->grab().save(QString::fromStdString(std::string(VANDREL_ARTIFACT_DIR) + "/dupestack-discinfo.png"));
        (eraseShown ? info->BTN_Erase : info->BTN_Close)->click();
    });
    form_->BTN_Object_DiscInfo->click();
    ASSERT_TRUE(boxShown);
    EXPECT_EQ(eraseShown, c.offered);
    EXPECT_FALSE(discType.empty());
    EXPECT_EQ(Commands(kBlank, 2), c.offered ? 1u : 0u);
    const std::vector<std::string> asked =
        c.offered ? std::vector<std::string>{GetMessageText(1013), GetMessageText(1014)} : std::vector<std::string>();
    EXPECT_EQ(boxes_.Texts(), asked);
    EXPECT_EQ(Status(2), c.afterBox);
    if (!c.offered) return;

    // The blanked disc takes the next copy.
    form_->BTN_Object_LoadClick();
    form_->Timer_DeviceReadyTimer();
    WalkToInformation({}, Plan(&TForm_Main::Radio_Record));
    ASSERT_FALSE(HasFatalFailure());
    PressStart();
    ExpectSuccess();
    ExpectCopy(2, 0);
    EXPECT_EQ(Status(2), vbus::DvdStatus::Complete);
}

INSTANTIATE_TEST_SUITE_P(Media, DupestackDiscInfo,
                         ::testing::Values(DiscInfoEraseCase{"dvd-rw", true, vbus::DvdStatus::Blank},
                                           DiscInfoEraseCase{"dvd-r", false, vbus::DvdStatus::Complete}),
                         [](const ::testing::TestParamInfo<DiscInfoEraseCase>& info) {
                             return std::string(info.param.offered ? "dvd_rw" : "dvd_r");
                         });

// The wizard's pages as a person sees them, saved for a look; the rules of the
// pages with DVD drives.
TEST_F(Dupestack, WizardPages) {
    screenshots = true;
    Start("dvd+rw");
    ASSERT_FALSE(HasFatalFailure());
    Grab("read-me");
    EXPECT_FALSE(form_->BTN_Previous->isEnabled());
    EXPECT_EQ(form_->Combo_Source->count(), 4);  // the reader, the recorder, the two bridge recorders
    EXPECT_EQ(form_->Combo_Object->count(), 3);
    EXPECT_FALSE(form_->CheckBox_DAO->isVisible());
    WalkToInformation({}, [this] {
        // A DVD+RW knows no test write.
        EXPECT_FALSE(form_->Radio_Test->isEnabled());
        EXPECT_FALSE(form_->Radio_TestRecord->isEnabled());
        EXPECT_TRUE(form_->Radio_Record->isChecked());
        form_->Edit_Copies->setValue(2);
    });
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(form_->BTN_Start->isEnabled());
    EXPECT_NE(form_->Label_Option_Summary->text().indexOf(QStringLiteral("[Number Of Copies]  2")), -1)
        << form_->Label_Option_Summary->text().toStdString();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(form_->PageControl->isTabVisible(i), i == 3);

    // An image destination skips the Option page both ways.
    form_->BTN_Previous->click();
    form_->BTN_Previous->click();
    ASSERT_EQ(form_->CurrentPage(), TForm_CopyWizard::PAGE_DRIVE);
    saveAs_ = P("x");
    form_->Radio_Object_File->click();
    form_->BTN_Object_Browse->click();
    EXPECT_EQ(form_->Label_Object_File->text().toStdString(), P("x"));
    form_->BTN_Next->click();
    EXPECT_EQ(form_->CurrentPage(), TForm_CopyWizard::PAGE_INFORMATION);
    form_->BTN_Previous->click();
    EXPECT_EQ(form_->CurrentPage(), TForm_CopyWizard::PAGE_DRIVE);
    // Never an image at both ends.
    form_->Radio_Source_File->click();
    EXPECT_TRUE(form_->Radio_Object_Drive->isChecked());
}

}  // namespace
