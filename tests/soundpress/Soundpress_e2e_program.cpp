// Soundpress as a user runs it: the real main window (offscreen, message
// boxes answered by a script, virtual time) on the virtual bus. WAV, MP3 and
// Ogg Vorbis files made here by sox, lame and oggenc are added through the
// Add File button and recorded session at once and track at once onto
// emulated CD-Rs; each disc is exported as .bin/.cue and read back by cd-info,
// bchunk and sox. The failures of a run record nothing.
#include <gtest/gtest.h>

// Before any Qt header: the cache ring has a member named like a Qt keyword.
#include "Lib_recstate.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QTreeWidget>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "BusTestSupport.h"
#include "CdDrive.h"
#include "E2eTestSupport.h"
#include "Lib_pelta.h"
#include "Lib_recordjob.h"
#include "Lib_writetable.h"
#include "Registry.h"
#include "SoundFixtures.h"
#include "Soundpress_main.h"
#include "Soundpress_msg.h"
#include "Soundpress_option.h"
#include "Soundpress_prepare.h"
#include "Soundpress_tracklist.h"
#include "Stringtable.h"

// The sound output's library keeps its context for the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libpulse.so\n"; }

namespace {

namespace fs = std::filesystem;
using e2etest::ModalAnswers;
using e2etest::ScriptedBoxes;
using soundpress::TForm_Main;
using soundtest::Bytes;
using soundtest::MakeWith;
using soundtest::RunTool;

const char* kOneRecorder = R"({"adapters": [{"name": "Recording", "devices": [{"target": 1, "kind": "cd-recorder",
  "vendor": "VANDREL", "product": "CD-RW VR-4816", "spinUpMs": 0, "closeTrack": "number",
  "medium": {"type": "cd-r", "file": "disc.cdr"}}]}]})";
const char* kReaderOnly = R"({"adapters": [{"name": "Reading", "devices": [{"target": 2, "kind": "cd-reader",
  "vendor": "VANDREL", "product": "CD-ROM VR-52", "medium": {"type": "none"}}]}]})";

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The shortest track a disc holds, four seconds; the frames a coded source's
// length may differ by from soxi's (an MP3 encoder's delay and padding, at most
// 2,880 sample frames, which soxi counts and the decoder drops).
constexpr long kShortestTrackFrames = 300;
constexpr long kCodedSlackFrames = 5;

// soxi's length of a sound file in whole CD frames.
long SoxiFrames(const std::string& path) {
    int status = -1;
    const std::string seconds = RunTool({"soxi", "-D", path}, &status);
    EXPECT_EQ(status, 0) << path;
    return long(std::floor(std::strtod(seconds.c_str(), nullptr) * 75 + 1e-6));
}

Bytes ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The RMS level sox measures, in dB.
double RmsLevel(const std::string& path) {
    int status = -1;
    // sox writes its statistics to the error stream: run it through a shell-free redirect.
    const std::string out = RunTool({"sh", "-c", "sox \"$0\" -n stats 2>&1", path}, &status);
    const size_t at = out.find("RMS lev dB");
    if (at == std::string::npos) {
        ADD_FAILURE() << out;
        return 0;
    }
    return std::strtod(out.c_str() + at + 10, nullptr);
}

class Soundpress : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "soundpress_e2e_tests";
        static char* argv[] = {name, nullptr};
        if (!QApplication::instance()) app_ = new QApplication(argc, argv);
        MarkUiThread();
        InitSoundpressMessages();
        LanguageFileSearch search;
        search.workingFolder = "/nonexistent-working-folder";
        search.executableFolder = std::string(VANDREL_BIN_DIR) + "/";
        PrepareMessageCatalogue(SoundpressMessageCatalogue, search);
    }
    static void TearDownTestSuite() {
        delete app_;
        app_ = nullptr;
    }

    void Start(const char* json, bool expectStarted = true) {
        bus_ = std::make_unique<bustest::BoundBus>(json);
        dir_ = fs::path(bus_->folder());
        e2etest::InstallProgramSeams<TForm_Main>(*bus_, registry_, boxes_);
        boxes_.answer = [](const MessageBoxRequest& r) {
            // A track that cannot be prepared: Cancel.
            return r.flags & MB_RETRYCANCEL ? IDCANCEL : IDOK;
        };
        form_ = std::make_unique<TForm_Main>();
        form_->TrackList->ChooseFiles = [this] { return chosen_; };
        form_->TrackList->PlayFile = [this](const std::string& path) {
            played_.push_back(path);
            return true;
        };
        if (!expectStarted) return;
        e2etest::ShowUntilStarted(*form_, boxes_);
        if (HasFatalFailure()) return;
        fs::create_directories(dir_ / "temp");
        form_->Form_Option->Label_TempFile->setText(QString::fromStdString((dir_ / "temp").string() + "/"));
    }

    void TearDown() override {
        SetFreeSpaceForTests(-1);
        if (form_) {
            form_->close();
            form_.reset();
        }
        e2etest::RemoveProgramSeams<TForm_Main>();
        bus_.reset();
    }

    void Tick() { form_->Timer_ObjectReadyTimer(); }

    std::string Sox(const std::string& name, const std::vector<std::string>& format, const char* seconds = "5") {
        const std::string path = (dir_ / name).string();
        std::vector<std::string> args = {"sox", "-n"};
        args.insert(args.end(), format.begin(), format.end());
        args.insert(args.end(), {path, "synth", seconds, "sine", "440", "sine", "660", "vol", "0.5"});
        MakeWith(args);
        return path;
    }
    // The sound files a user would record: WAV in three formats, MP3 at a
    // constant and a variable bit rate, Ogg Vorbis.
    std::vector<std::string> MakeSoundFiles() {
        std::vector<std::string> files = {Sox("cd.wav", {"-r", "44100", "-c", "2", "-b", "16"}),
                                          Sox("mono8.wav", {"-r", "22050", "-c", "1", "-b", "8"}),
                                          Sox("hi24.wav", {"-r", "48000", "-c", "2", "-b", "24"})};
        const std::string source = Sox("source.wav", {"-r", "44100", "-c", "2", "-b", "16"}, "5");
        const std::string cbr = (dir_ / "cbr.mp3").string(), vbr = (dir_ / "vbr.mp3").string(),
                          ogg = (dir_ / "tone.ogg").string();
        MakeWith({"lame", "--quiet", "-b", "192", source, cbr});
        MakeWith({"lame", "--quiet", "-V", "2", source, vbr});
        MakeWith({"oggenc", "--quiet", "-q", "4", "-o", ogg, source});
        files.insert(files.end(), {cbr, vbr, ogg});
        return files;
    }

    std::vector<std::string> Column(int column) const {
        std::vector<std::string> out;
        QTreeWidget* list = form_->TrackList->ListView_Source;
        for (int r = 0; r < list->topLevelItemCount(); ++r) out.push_back(list->topLevelItem(r)->text(column).toStdString());
        return out;
    }

    // The data each track must hold: the files prepared the way a run
    // prepares them, whole frames only.
    std::vector<Bytes> Prepared(const std::vector<std::string>& paths) {
        const fs::path folder = dir_ / "expected";
        fs::create_directories(folder);
        PrepareView none;
        JobRunFlag.store(1);
        PrepareAllTracks(none, paths, folder.string() + "/");
        EXPECT_EQ(JobRunFlag.load(), 1);
        std::vector<Bytes> out;
        for (int r = 0; r < TrackFiles.count; ++r) {
            const Bytes file = ReadAll(TrackFiles.RecordedPath(r));
            const size_t offset = TrackFiles.dataOffset[size_t(r)];
            const size_t length = TrackFiles.dataLength[size_t(r)] / 2352 * 2352;
            out.emplace_back(file.begin() + long(offset), file.begin() + long(offset + length));
        }
        DeleteTemporaryFiles();
        JobRunFlag.store(0);
        return out;
    }

    // Start with the options of a recording: Record directly in the mode given
    // (track at once closes the disc).
    void PressStart(bool sessionAtOnce) {
        Tick();
        ASSERT_TRUE(form_->BTN_Start->isEnabled());
        ModalAnswers modal([this, sessionAtOnce](QWidget* w) {
            soundpress::TForm_Option* f = form_->Form_Option;
            if (w != f) return;
            f->Radio_Record->click();
            (sessionAtOnce ? f->Radio_SAO : f->Radio_TAO)->click();
            f->CheckBox_CloseDisc->setChecked(true);
            f->BTN_Start->click();
        });
        form_->BTN_Start->click();
    }

    fs::path Export(const std::string& name) {
        const fs::path cue = dir_ / (name + ".cue");
        std::lock_guard<std::mutex> lock((**bus_).mutex());
        std::string error;
        EXPECT_TRUE((**bus_).drive(0, 1, 0)->disc()->exportBinCue(cue.string(), &error)) << error;
        return cue;
    }
    bool DiscBlank() {
        std::lock_guard<std::mutex> lock((**bus_).mutex());
        return (**bus_).drive(0, 1, 0)->disc()->tracks().empty();
    }
    void NewBlankDisc(const std::string& file) {
        {
            std::lock_guard<std::mutex> lock((**bus_).mutex());
            vbus::MediumConfig medium;
            medium.type = vbus::MediumType::CdR;
            medium.file = (dir_ / file).string();
            std::string error;
            ASSERT_TRUE((**bus_).drive(0, 1, 0)->insert(medium, &error)) << error;
        }
        form_->BTN_Object_Load->click();
        for (int i = 0; i < 3; ++i) Tick();
    }

    // The recorded disc read back: cd-info lists one audio track per file;
    // bchunk's tracks hold the prepared data (track at once: then silence up
    // to the next track), at the level sox measures in the sources; each
    // track lasts as long as soxi says its source does, and at least four
    // seconds (a shorter file followed by silence).
    void CheckDisc(const fs::path& cue, const std::vector<std::string>& sources, const std::vector<Bytes>& expected,
                   bool sessionAtOnce) {
        int status = -1;
        const std::string toc =
            RunTool({"cd-info", "--no-header", "--no-device-info", "--no-cddb", "--cue-file", cue.string()}, &status);
        ASSERT_EQ(status, 0) << toc;
        // Rows "  1: 00:02:00  000000 audio ...": the start LSN before "audio".
        std::vector<long> starts;
        std::istringstream lines(toc);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream row(line);
            std::string number, msf, kind;
            long lsn = 0;
            if (row >> number >> msf >> lsn >> kind && number.back() == ':' && kind == "audio") starts.push_back(lsn);
        }
        ASSERT_EQ(starts.size(), sources.size()) << toc;
        for (size_t i = 0; i + 1 < starts.size(); ++i) {
            const long frames = std::max(long(expected[i].size() / 2352), kShortestTrackFrames);
            if (sessionAtOnce) EXPECT_EQ(starts[i + 1] - starts[i], frames) << i << "\n" << toc;
            else EXPECT_GE(starts[i + 1] - starts[i], frames) << i << "\n" << toc;
        }
        const fs::path bin = fs::path(cue).replace_extension(".bin");
        const std::string prefix = (dir_ / (cue.stem().string() + "-track")).string();
        MakeWith({"bchunk", "-w", bin.string(), cue.string(), prefix});
        for (size_t i = 0; i < sources.size(); ++i) {
            SCOPED_TRACE(sources[i]);
            char number[24];
            std::snprintf(number, sizeof number, "%02zu", i + 1);
            const std::string track = prefix + number + ".wav";
            const Bytes got = ReadAll(track);
            ASSERT_GE(got.size(), 44 + expected[i].size());
            EXPECT_TRUE(std::equal(expected[i].begin(), expected[i].end(), got.begin() + 44)) << "data differs";
            EXPECT_TRUE(std::all_of(got.begin() + 44 + long(expected[i].size()), got.end(),
                                    [](uint8_t b) { return b == 0; }))
                << "only silence after the track's data";
            // The track's length against soxi's length of the source: whole
            // frames of it (a coded source within its decoder's padding), at
            // least four seconds.
            const long recorded = long((got.size() - 44) / 2352);
            const long source = SoxiFrames(sources[i]);
            const long slack = fs::path(sources[i]).extension() == ".wav" ? 0 : kCodedSlackFrames;
            if (sessionAtOnce && source >= kShortestTrackFrames) EXPECT_NEAR(recorded, source, slack);
            else if (sessionAtOnce) EXPECT_EQ(recorded, kShortestTrackFrames);
            else EXPECT_GE(recorded, std::max(source - slack, kShortestTrackFrames));
            // Within half a decibel of the source (over the track's own data).
            const std::string data = (dir_ / ("data" + std::string(number) + ".raw")).string();
            soundtest::WriteBytes(data, expected[i]);
            const std::string wav = (dir_ / ("data" + std::string(number) + ".wav")).string();
            MakeWith({"sox", "-t", "raw", "-r", "44100", "-c", "2", "-b", "16", "-e", "signed", "-L", data, wav});
            EXPECT_NEAR(RmsLevel(wav), RmsLevel(sources[i]), 0.5);
        }
    }

    std::vector<fs::path> TempFiles() const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(dir_ / "temp")) out.push_back(e.path());
        return out;
    }

    static inline QApplication* app_ = nullptr;
    std::unique_ptr<bustest::BoundBus> bus_;
    fs::path dir_;
    ScriptedBoxes boxes_;
    MemoryRegistryStore registry_;
    std::unique_ptr<TForm_Main> form_;
    std::vector<std::string> chosen_;
    std::vector<std::string> played_;
};

TEST_F(Soundpress, RecordsSoundFilesSessionAtOnceAndTrackAtOnce) {
    Start(kOneRecorder);
    if (HasFatalFailure()) return;
    EXPECT_EQ(form_->windowTitle().toStdString(), soundpress::ProgramTitle());
    Tick();
    EXPECT_FALSE(form_->BTN_Start->isEnabled()) << "nothing to record yet";

    // The files, with two the intake refuses: a renamed text file and a WAV
    // shorter than one frame.
    const std::vector<std::string> files = MakeSoundFiles();
    if (HasFatalFailure()) return;
    const std::string renamed = (dir_ / "notes.mp3").string();
    soundtest::WriteBytes(renamed, Bytes(6000, 'x'));
    const std::string tiny = Sox("tiny.wav", {"-r", "44100", "-c", "2", "-b", "16"}, "0.005");
    chosen_ = files;
    chosen_.insert(chosen_.begin() + 2, renamed);
    chosen_.push_back(tiny);
    form_->BTN_AddFile->click();
    EXPECT_EQ(boxes_.Texts(), (std::vector<std::string>{renamed + GetMessageText(196), tiny + GetMessageText(196)}));
    EXPECT_EQ(Column(2), files);
    EXPECT_EQ(Column(0), (std::vector<std::string>{"1", "2", "3", "4", "5", "6"}));
    EXPECT_EQ(Column(5), (std::vector<std::string>{"Stereo", "Mono", "Stereo", "Stereo", "Stereo", "Stereo"}));
    EXPECT_EQ(form_->StatusText(0), GetMessageText(192) + ": 6");

    // The window with its list, for a person to look at.
    Tick();
    EXPECT_TRUE(form_->BTN_Start->isEnabled());
    fs::create_directories(VANDREL_ARTIFACT_DIR);
    ASSERT_TRUE(form_->grab().save(QString::fromStdString(std::string(VANDREL_ARTIFACT_DIR) + "/Soundpress-main.png")));

    const std::vector<Bytes> expected = Prepared(files);
    ASSERT_EQ(expected.size(), files.size());

    // Session at once onto the blank CD-R.
    boxes_.shown.clear();
    PressStart(true);
    EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{GetMessageText(kMsgJobDone)});
    EXPECT_EQ(form_->LastRunResult(), 1);
    EXPECT_TRUE(TempFiles().empty()) << "the temporary files are gone";
    CheckDisc(Export("sao"), files, expected, true);

    // Track at once onto a new blank CD-R.
    NewBlankDisc("second.cdr");
    boxes_.shown.clear();
    PressStart(false);
    EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{GetMessageText(kMsgJobDone)});
    EXPECT_TRUE(TempFiles().empty());
    CheckDisc(Export("tao"), files, expected, false);
}

// Files shorter than four seconds, one recorded as it is and one converted:
// session at once each is followed by silence up to four seconds, track at
// once the recorder pads it; both runs end without a box of their own and the
// discs export.
TEST_F(Soundpress, ShortFilesBecomeFourSecondTracks) {
    Start(kOneRecorder);
    if (HasFatalFailure()) return;
    const std::vector<std::string> files = {Sox("short-cd.wav", {"-r", "44100", "-c", "2", "-b", "16"}, "1.5"),
                                            Sox("short-mono.wav", {"-r", "22050", "-c", "1", "-b", "16"}, "2.2"),
                                            Sox("long.wav", {"-r", "44100", "-c", "2", "-b", "16"}, "4.5")};
    chosen_ = files;
    form_->BTN_AddFile->click();
    ASSERT_EQ(Column(2), files);
    const std::vector<Bytes> expected = Prepared(files);
    ASSERT_EQ(expected.size(), files.size());
    for (bool sessionAtOnce : {true, false}) {
        SCOPED_TRACE(sessionAtOnce ? "session at once" : "track at once");
        if (!sessionAtOnce) NewBlankDisc("second.cdr");
        boxes_.shown.clear();
        PressStart(sessionAtOnce);
        EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{GetMessageText(kMsgJobDone)});
        EXPECT_EQ(form_->LastRunResult(), 1);
        CheckDisc(Export(sessionAtOnce ? "short-sao" : "short-tao"), files, expected, sessionAtOnce);
    }
}

// A file gone since it was added, and a temporary folder without room: the
// run asks, Cancel ends it with 170, nothing is recorded and no temporary
// file stays.
TEST_F(Soundpress, FailedPreparationRecordsNothing) {
    Start(kOneRecorder);
    if (HasFatalFailure()) return;
    const std::string kept = Sox("kept.wav", {"-r", "48000", "-c", "2", "-b", "16"});
    const std::string gone = Sox("gone.wav", {"-r", "22050", "-c", "2", "-b", "16"});
    chosen_ = {kept, gone};
    form_->BTN_AddFile->click();
    ASSERT_EQ(Column(2), chosen_);

    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string text;
    } cases[] = {
        {"full temporary folder", [] { SetFreeSpaceForTests(1000); }, GetMessageText(197)},
        {"missing file", [&] { SetFreeSpaceForTests(-1), fs::remove(gone); }, gone + GetMessageText(196)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        boxes_.shown.clear();
        PressStart(true);
        const std::vector<std::string> texts = boxes_.Texts();
        ASSERT_EQ(texts.size(), 2u) << ::testing::PrintToString(texts);
        EXPECT_TRUE(Contains(texts[0], c.text)) << texts[0];
        EXPECT_EQ(texts[1], GetMessageText(kMsgJobFailed));
        EXPECT_EQ(form_->LastRunResult(), 0);
        EXPECT_TRUE(DiscBlank());
        EXPECT_TRUE(TempFiles().empty());
        form_->BTN_Object_Load->click();
        for (int i = 0; i < 3; ++i) Tick();
    }
}

// Without a recorder the program shows message 6 and closes.
TEST_F(Soundpress, WithoutARecorderTheProgramCloses) {
    Start(kReaderOnly, false);
    form_->show();
    for (int i = 0; i < 200 && boxes_.shown.empty(); ++i) QApplication::processEvents();
    EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{GetMessageText(6)});
    EXPECT_FALSE(form_->StartupComplete());
    EXPECT_FALSE(form_->isVisible());
}

}  // namespace
