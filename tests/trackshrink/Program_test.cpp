// Trackshrink as a user runs it: the real main window on the virtual bus with
// an emulated reader holding a pressed audio CD of two tracks with two
// unreadable sectors in track 1, boxes answered by a script, the batch windows
// driven as a user would. The files are read back with soxi, sox, cmp (against
// bchunk's split of the same disc), ffprobe, mp3val and id3v2.
#include <gtest/gtest.h>

#include "Lib_recstate.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <filesystem>
#include <set>
#include <sstream>

#include "AppSeams.h"
#include "BusTestSupport.h"
#include "Lib_copysource.h"
#include "Lib_id3v1.h"
#include "Paths.h"
#include "Lib_mp3encode.h"
#include "Lib_vandrel_dll.h"
#include "QtAppSeams.h"
#include "Registry.h"
#include "TrackshrinkTestSupport.h"
#include "Trackclone_play.h"
#include "Trackshrink_id3editor.h"
#include "Trackshrink_main.h"
#include "Trackshrink_mp3file.h"
#include "Trackshrink_result.h"
#include "Trackshrink_wavfile.h"

namespace {

namespace fs = std::filesystem;
using namespace tstest;
using trackshrink::TForm_Main;

// Stands in for the message boxes so that no test waits for a user. A request is recorded before
// it is answered, so shown holds it even while the answer function runs. Without an answer
// function each box returns IDOK, and the texts can then be compared as one list in the order the
// boxes came up.
class ScriptedBoxes : public MessageBoxService {
public:
    int show(const MessageBoxRequest& request) override {
        shown.push_back(request);
        return answer ? answer(request) : IDOK;
    }
    std::vector<std::string> Texts() const {
        std::vector<std::string> out;
        for (const MessageBoxRequest& r : shown) out.push_back(r.text);
        return out;
    }
    std::vector<MessageBoxRequest> shown;
    std::function<int(const MessageBoxRequest&)> answer;
};

// Answers each modal window as it comes up.
class ModalAnswers {
public:
    // A modal window blocks the code that opened it, but its own event loop still runs timers, and
    // that is how the handler gets in. It is called every 5 ms for as long as a modal window is
    // active, so a handler must ignore windows it doesn't know and cope with seeing the same one
    // again. The object has to live until the modal call returns.
    explicit ModalAnswers(std::function<void(QWidget*)> handle) : handle_(std::move(handle)) {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (QWidget* modal = QApplication::activeModalWidget()) handle_(modal);
        });
        timer_.start();
    }

private:
    std::function<void(QWidget*)> handle_;
    QTimer timer_;
};

// Saves a picture of the widget as a test artifact, creating the folder if needed. A failed save
// marks the test as failed but lets it go on.
void SaveShot(QWidget* w, const std::string& name) {
    fs::create_directories(VANDREL_ARTIFACT_DIR);
    w->repaint();
    EXPECT_TRUE(w->grab().save(QString::fromStdString(std::string(VANDREL_ARTIFACT_DIR) + "/" + name)));
}

// The fixture replaces what the program takes from outside: drive bus, registry, message boxes,
// folder dialog, message pump and encoder folder. These are global settings, so SetUp installs
// them before the form exists and TearDown takes them back after it is gone. A test calls UseDisc
// if it needs another disc, then Start, then one of the batches.
class TrackshrinkProgram : public ::testing::Test {
protected:
    // The disc is made with external tools, so one is built for the suite and shared by all its
    // tests.
    static void SetUpTestSuite() {
        StartApplication();
        disc_ = new PressedDisc;
    }
    static void TearDownTestSuite() {
        delete disc_;
        disc_ = nullptr;
    }
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so a missing tool is reported
        // here and not as a puzzling rip error.
        ASSERT_TRUE(disc_->ok) << "sox and bchunk make the fixture";
        bus_ = std::make_unique<bustest::BoundBus>(PressedDiscBus(*disc_));
        InstallQtAppSeams();
        SetRegistry(&registry_);
        // The second path lies in the bus's own folder, so this has to come after the bus is made
        // and be repeated whenever the bus is replaced.
        SetSupportLibraryPlacesForTests(std::string(VANDREL_BIN_DIR) + "/", (fs::path(bus_->folder()) / "none.so").string());
        // The count is copied into the loader, which then doesn't touch bus_ later, when UseDisc
        // may have replaced it.
        const int adapters = (*bus_)->adapterCount();
        TForm_Main::SetAspiLoader([adapters] { return adapters; });
        SetMessageBoxService(&boxes_);
        // A batch runs inside the click that starts it. The pump it calls on the way is what keeps
        // timers and buttons working meanwhile.
        SetMessagePump([] { QApplication::processEvents(); });
        SetEncoderFolderForTests(VANDREL_BIN_DIR);
        out_ = fs::path(scratch_.path()) / "out";
        fs::create_directories(out_);
    }
    void TearDown() override {
        // The form goes first, while the bus, registry and box service it may use are still in
        // place. The bus goes last.
        form_.reset();
        SetEncoderFolderForTests("");
        // The abort test installs a pump that refers to its own local variables, which are gone by
        // now, so it has to be replaced.
        SetMessagePump([] { QApplication::processEvents(); });
        SetMessageBoxService(nullptr);
        InstallQtAppSeams();
        TForm_Main::SetAspiLoader(nullptr);
        SetSupportLibraryPlacesForTests("", "");
        SetRegistry(nullptr);
        bus_.reset();
    }
    // Another disc (or other unreadable sectors) in the reader, before Start.
    void UseDisc(const PressedDisc& disc, const std::vector<int>& unreadable) {
        // The old bus is released first. A plain assignment would build the new one while the old
        // one was still bound.
        bus_.reset();
        bus_ = std::make_unique<bustest::BoundBus>(PressedDiscBus(disc, unreadable));
        SetSupportLibraryPlacesForTests(std::string(VANDREL_BIN_DIR) + "/", (fs::path(bus_->folder()) / "none.so").string());
    }
    // The main window started, the disc's tracks listed, every track checked.
    void Start() {
        form_ = std::make_unique<TForm_Main>();
        form_->show();
        // Startup goes on in the event loop, so events are processed until it reports completion.
        // The limit of 10 seconds turns a hang into a failure that prints the boxes shown so far.
        QElapsedTimer waited;
        waited.start();
        while (!form_->StartupComplete() && waited.elapsed() < 10000) QApplication::processEvents();
        ASSERT_TRUE(form_->StartupComplete()) << ::testing::PrintToString(boxes_.Texts());
        // The timer's handler is called directly, so the track list is there at once and the test
        // doesn't depend on when the timer fires.
        form_->Timer_SourceReadyTimer();
        ASSERT_EQ(form_->ListView_Source->topLevelItemCount(), 2);
        // Takes the place of the folder dialog, which would otherwise wait for a user. It reads
        // out_ each time it is asked.
        form_->SetFolderChooser([this] { return out_.string(); });
        form_->BTN_SelectAll->click();
        ASSERT_TRUE(form_->BTN_WavFile->isEnabled());
    }
    // The result window's message and its rows' check marks, then Close.
    void AnswerResult(QWidget* modal) {
        // The cast gives null for other modal windows, such as the batch window itself, so this
        // can be called for whatever is on top.
        auto* result = qobject_cast<trackshrink::TForm_Result*>(modal);
        if (!result || !result->isVisible()) return;
        resultMessage_ = result->Label_Msg->text().toStdString();
        // A test may run several batches, so the marks of the previous result must not stay in the
        // list.
        resultChecks_.clear();
        for (int r = 0; r < result->ListView_Tracks->topLevelItemCount(); ++r)
            resultChecks_.push_back(result->ListView_Tracks->topLevelItem(r)->checkState(0) == Qt::Checked);
        // The message and marks keep their old values when no result window appears, so the count
        // is the way to tell that a run ended without one.
        ++results_;
        result->BTN_Close->click();
    }
    // A WAV batch of both tracks, with or without error skip.
    void RunWavBatch(bool errorSkip, const std::string& shot = {}) {
        trackshrink::TForm_WavFile* wav = form_->Form_WavFile;
        ModalAnswers answers([this](QWidget* modal) { AnswerResult(modal); });
        // The click on BTN_WavFile below returns only when the batch window is closed. The steps
        // are therefore queued beforehand and run in that window's event loop. Capturing by
        // reference works because this function is still waiting in the click.
        QTimer::singleShot(0, wav, [&] {
            EXPECT_TRUE(wav->isVisible());
            EXPECT_EQ(form_->WavJobShown, 1);
            EXPECT_FALSE(form_->GroupBox_Action->isEnabled());
            if (!shot.empty()) SaveShot(wav, shot);
            wav->CheckBox_ErrorSkip->setChecked(errorSkip);
            // Start's click returns once the batch has ended, with its result window answered by
            // the timer above. Only then does Cancel close the batch window; during a run that
            // button is hidden.
            wav->BTN_Start->click();
            wav->BTN_Cancel->click();
        });
        form_->BTN_WavFile->click();
        EXPECT_EQ(form_->WavJobShown, 0);
        EXPECT_FALSE(wav->isVisible());
        EXPECT_TRUE(form_->GroupBox_Action->isEnabled());
    }
    // The path the batch gives a track, for example Track01.wav. The zero is fixed, so it fits
    // tracks 1 to 9.
    std::string Wav(int track) const { return (out_ / ("Track0" + std::to_string(track) + ".wav")).string(); }

    static inline PressedDisc* disc_ = nullptr;
    std::unique_ptr<bustest::BoundBus> bus_;
    bustest::ScratchFolder scratch_;
    MemoryRegistryStore registry_;
    ScriptedBoxes boxes_;
    std::unique_ptr<TForm_Main> form_;
    fs::path out_;
    std::string resultMessage_;
    std::vector<bool> resultChecks_;
    int results_ = 0;
};

TEST_F(TrackshrinkProgram, StartsWithTheDiscsTracksAndOnlyAudioChecks) {
    Start();
    EXPECT_EQ(form_->windowTitle().toStdString(), "Tallowin - Vandrel Vurizi (+DVD) - Trackshrink");
    EXPECT_EQ(form_->Combo_Source->count(), 1);
    EXPECT_EQ(form_->Group_Source_Drive->title().toStdString(), "Source");
    EXPECT_EQ(form_->ListView_Source->topLevelItem(1)->text(2).toStdString(), "Audio");
    EXPECT_NE(form_->BuildDriveInfoText().find("Host : 0 (Rip)   ID : 1   Lun : 0"), std::string::npos)
        << form_->BuildDriveInfoText();
    EXPECT_NE(form_->BuildDriveInfoText().find("\nMax Read : "), std::string::npos);
    form_->BTN_UnSelectAll->click();
    EXPECT_FALSE(form_->BTN_WavFile->isEnabled());
    EXPECT_FALSE(form_->BTN_MP3File->isEnabled());
    // Nothing is checked at this point, so inverting must bring back both tracks.
    form_->BTN_InvertSelect->click();
    EXPECT_EQ(form_->CheckedTracks().size(), 2u);
    // A close during a batch is refused with the title and message 189.
    form_->WavJobShown = 1;
    EXPECT_FALSE(form_->close());
    EXPECT_EQ(boxes_.Texts().back(), "Tallowin - Vandrel Vurizi (+DVD) - Trackshrink is still running !");
    form_->WavJobShown = 0;
    // Choosing "/" keeps it.
    form_->SetFolderChooser([] { return std::string("/"); });
    std::string folder;
    EXPECT_TRUE(form_->PickOutputFolder(folder));
    EXPECT_EQ(folder, "/");
    // An empty path is what the chooser returns when the user gives up, and PickOutputFolder
    // reports it as false.
    form_->SetFolderChooser([] { return std::string(); });
    EXPECT_FALSE(form_->PickOutputFolder(folder));
    form_->resize(620, 440);
    SaveShot(form_.get(), "trackshrink-main.png");
}

TEST_F(TrackshrinkProgram, WavBatchWithErrorSkipRipsEveryTrackWithSilenceForTheBadSectors) {
    Start();
    RunWavBatch(true, "trackshrink-wav-batch.png");
    EXPECT_EQ(results_, 1);
    EXPECT_EQ(resultMessage_,
              "Congratulations !\n\nWav file has been successfully finished !\n\nUnreadable sectors replaced with silence: 2");
    EXPECT_EQ(resultChecks_, (std::vector<bool>{true, true}));
    // With error skip on, bad sectors are only counted for the result window, and no box
    // interrupts the batch.
    EXPECT_TRUE(boxes_.Texts().empty()) << ::testing::PrintToString(boxes_.Texts());

    for (int track : {1, 2}) {
        SCOPED_TRACE(track);
        const Output soxi = Shell("soxi " + Quote(Wav(track)));
        ASSERT_EQ(soxi.status, 0) << soxi.text;
        EXPECT_NE(soxi.text.find("Channels       : 2"), std::string::npos) << soxi.text;
        EXPECT_NE(soxi.text.find("Sample Rate    : 44100"), std::string::npos) << soxi.text;
        EXPECT_NE(soxi.text.find("Precision      : 16-bit"), std::string::npos) << soxi.text;
        // A sector holds 2352 bytes, which is 588 stereo samples of 4 bytes, so the sample count
        // shows whether a track was ripped at its full length.
        const int sectors = track == 1 ? kTrack1Sectors : kTrack2Sectors;
        EXPECT_NE(soxi.text.find(std::to_string(sectors * 588) + " samples"), std::string::npos) << soxi.text;
    }
    // Track 2 is bchunk's track exactly; track 1 too, but where the sectors
    // could not be read.
    EXPECT_EQ(Shell("cmp " + Quote(Wav(2)) + " " + Quote(disc_->Reference(2))).status, 0);
    // cmp -l prints a line for each differing byte: its position, counted from 1, and the two
    // values. A status other than 0 is expected, since the silence differs from the reference.
    const Output cmp = Shell("cmp -l " + Quote(Wav(1)) + " " + Quote(disc_->Reference(1)));
    ASSERT_NE(cmp.status, 0);
    std::istringstream lines(cmp.text);
    long offset = 0;
    int a = 0, b = 0;
    while (lines >> offset >> a >> b) {
        // Taking off 1 for the counting and 44 for the WAV header gives the position in the audio
        // data. Position 947901, for example, gives 947856 / 2352 = sector 403.
        const long sector = (offset - 1 - 44) / 2352;
        EXPECT_TRUE(sector == kUnreadable[0] || sector == kUnreadable[1]) << "differs at byte " << offset;
    }
    for (int bad : kUnreadable) {
        // The comparison above shows where the files differ, and this shows that the difference is
        // real silence. The "s" makes sox count in samples, so the cut starts at the bad sector
        // and is exactly one sector long.
        const Output stat = Shell("sox " + Quote(Wav(1)) + " -n trim " + std::to_string(bad * 588) + "s 588s stat");
        EXPECT_NE(stat.text.find("Maximum amplitude:     0.000000"), std::string::npos) << stat.text;
        // The sector right after the bad one must have sound, which shows that the silence does
        // not spread over the rest of the block that was read.
        const Output around = Shell("sox " + Quote(Wav(1)) + " -n trim " + std::to_string((bad + 1) * 588) + "s 588s stat");
        EXPECT_EQ(around.text.find("Maximum amplitude:     0.000000"), std::string::npos) << around.text;
    }
}

TEST_F(TrackshrinkProgram, WavBatchWithoutErrorSkipDropsTheDamagedTrack) {
    Start();
    RunWavBatch(false);
    // Without error skip the read error is shown once and costs only that track: its partial file
    // is removed and the batch goes on to track 2. The result has no line about silence, as none
    // was written.
    EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{"Read source disc data error !"});
    EXPECT_EQ(results_, 1);
    EXPECT_EQ(resultMessage_, "Congratulations !\n\nWav file has been successfully finished !");
    EXPECT_EQ(resultChecks_, (std::vector<bool>{false, true}));
    EXPECT_FALSE(fs::exists(Wav(1)));
    EXPECT_EQ(Shell("cmp " + Quote(Wav(2)) + " " + Quote(disc_->Reference(2))).status, 0);

    // Again: an existing file answered No is passed over, Cancel ends the run
    // without a result window.
    boxes_.shown.clear();
    // Only the question about an existing file is answered with Cancel. The read error of track 1
    // still gets OK, so the run reaches track 2.
    boxes_.answer = [](const MessageBoxRequest& r) {
        return r.text.find("is exist") != std::string::npos ? IDCANCEL : IDOK;
    };
    RunWavBatch(false);
    EXPECT_EQ(results_, 1);
    // Track 1 left no file in the first run, so it is ripped again and fails with the read error
    // as box 0. Track 2 is there from before and raises the question as box 1.
    ASSERT_EQ(boxes_.shown.size(), 2u) << ::testing::PrintToString(boxes_.Texts());
    EXPECT_EQ(boxes_.shown[1].text, "'" + Wav(2) + "'\n\nThe file you have specified is exist !\n\nDo you want to replace it ?");
    EXPECT_EQ(boxes_.shown[1].flags, unsigned(MB_YESNOCANCEL | MB_ICONQUESTION));
    // Cancel at the question leaves the old file alone.
    EXPECT_TRUE(fs::exists(Wav(2)));
}

// Two unreadable sectors in one block of 25 are two sectors of silence, and
// the result says 2.
TEST_F(TrackshrinkProgram, UnreadableSectorsOfOneBlockAreCountedEach) {
    // 403 and 417 both lie between 400 and 424, since each divided by 25 gives 16. Counting failed
    // blocks would therefore report 1 where 2 is expected.
    UseDisc(*disc_, {403, 417});
    Start();
    RunWavBatch(true);
    EXPECT_EQ(results_, 1);
    EXPECT_EQ(resultMessage_,
              "Congratulations !\n\nWav file has been successfully finished !\n\nUnreadable sectors replaced with silence: 2");
    const Output cmp = Shell("cmp -l " + Quote(Wav(1)) + " " + Quote(disc_->Reference(1)));
    std::istringstream lines(cmp.text);
    long offset = 0;
    int a = 0, b = 0;
    // Many bytes differ in each sector, and the set reduces them to sector numbers. Comparing
    // whole sets demands that both sectors differ and that no others do.
    std::set<long> sectors;
    while (lines >> offset >> a >> b) sectors.insert((offset - 1 - 44) / 2352);
    EXPECT_EQ(sectors, (std::set<long>{403, 417}));
}

// A track of 6.4 seconds (480 sectors) with a sector that does not read is
// listed with its length and ripped as a track with a read error: it fails
// without error skip, and with it holds all 480 sectors, one of them silence.
TEST_F(TrackshrinkProgram, AShortTrackWithAnUnreadableSectorKeepsItsLength) {
    // The disc is static so that it outlives the test body: the bus made from it is released only
    // in TearDown, when a local variable would already be gone.
    static PressedDisc shortDisc(480, 300);
    ASSERT_TRUE(shortDisc.ok);
    UseDisc(shortDisc, {25});
    Start();
    // 480 sectors at 75 a second are 6.4 seconds, and the list drops the fraction.
    EXPECT_EQ(form_->ListView_Source->topLevelItem(0)->text(1).toStdString(), "00:06");
    RunWavBatch(false);
    EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{"Read source disc data error !"});
    EXPECT_EQ(resultChecks_, (std::vector<bool>{false, true}));
    EXPECT_FALSE(fs::exists(Wav(1)));

    boxes_.shown.clear();
    // Track 2 was ripped by the first run, so the second one asks about it, and Yes lets it be
    // replaced. Track 1 has no file to ask about.
    boxes_.answer = [](const MessageBoxRequest& r) { return r.text.find("is exist") != std::string::npos ? IDYES : IDOK; };
    RunWavBatch(true);
    EXPECT_EQ(resultMessage_,
              "Congratulations !\n\nWav file has been successfully finished !\n\nUnreadable sectors replaced with silence: 1");
    const Output soxi = Shell("soxi -s " + Quote(Wav(1)));
    // soxi -s prints the sample count alone: 480 * 588 = 282240. A rip that left the bad sector
    // out would be 588 samples short.
    EXPECT_EQ(soxi.text, std::to_string(480 * 588) + "\n");
    const Output cmp = Shell("cmp -l " + Quote(Wav(1)) + " " + Quote(shortDisc.Reference(1)));
    std::istringstream lines(cmp.text);
    long offset = 0;
    int a = 0, b = 0;
    while (lines >> offset >> a >> b) EXPECT_EQ((offset - 1 - 44) / 2352, 25) << "differs at byte " << offset;
}

TEST_F(TrackshrinkProgram, WavBatchAskedToIgnoreAFileThatCannotBeOpened) {
    Start();
    // This folder is never created, so opening the output file fails for both tracks.
    form_->SetFolderChooser([this] { return (out_ / "missing").string(); });
    boxes_.answer = [](const MessageBoxRequest& r) {
        return r.text.find("Open destination file error") != std::string::npos ? IDIGNORE : IDOK;
    };
    RunWavBatch(true);
    // Ignore gives up one track and not the batch: each track raises its own box, and the result
    // window still appears with neither track checked.
    ASSERT_EQ(boxes_.shown.size(), 2u);
    EXPECT_EQ(boxes_.shown[0].flags, unsigned(MB_ABORTRETRYIGNORE | MB_ICONERROR));
    EXPECT_EQ(results_, 1);
    EXPECT_EQ(resultChecks_, (std::vector<bool>{false, false}));
}

TEST_F(TrackshrinkProgram, Mp3BatchMakesTaggedFilesNamedByTheOrder) {
    Start();
    trackshrink::TForm_MP3File* mp3 = form_->Form_MP3File;
    trackshrink::TForm_ID3Editor* editor = form_->Form_ID3Editor;
    std::vector<std::string> names;
    bool ran = false;
    // The editor comes up twice. On the first visit its fields are filled, the work for the batch
    // window is queued and Next is pressed. Previous brings it back after the run, when ran is
    // true and Cancel ends the job. The result window in between is closed by AnswerResult.
    ModalAnswers answers([&](QWidget* modal) {
        AnswerResult(modal);
        if (modal != editor || !editor->isVisible()) return;
        editor->Edit_Artist->setText("Vandrel Band");
        editor->Edit_Album->setText("Gold");
        editor->Edit_Year->setText("2026");
        SaveShot(editor, "trackshrink-id3editor.png");
        if (ran) return editor->BTN_Cancel->click();
        // This is queued before Next is pressed because the batch window opens from that click. It
        // then runs in the batch window's event loop.
        QTimer::singleShot(0, mp3, [&] {
            ran = true;
            EXPECT_EQ(form_->Mp3JobShown, 1);
            // Track 2's title leads out of the folder.
            mp3->ListView_Tracks->setCurrentItem(mp3->ListView_Tracks->topLevelItem(1));
            mp3->BTN_Edit->click();
            EXPECT_TRUE(mp3->Group_ID3Info->isVisible());
            mp3->Edit_Title->setText("../x/y");
            mp3->BTN_ID3Ok->click();
            // The names are taken from the list before the run, so the files found later are
            // compared with what the window promised.
            for (int r = 0; r < 2; ++r)
                names.push_back(mp3->ListView_Tracks->topLevelItem(r)->text(trackshrink::MP3_COL_FILE).toStdString());
            mp3->CheckBox_ErrorSkip->setChecked(true);
            mp3->resize(900, 300);
            SaveShot(mp3, "trackshrink-mp3-batch.png");
            mp3->BTN_Start->click();
            // Previous leads back to the editor, which is then cancelled.
            mp3->BTN_Previous->click();
        });
        editor->BTN_Next->click();
    });
    form_->BTN_MP3File->click();
    EXPECT_EQ(form_->Mp3JobShown, 0);
    EXPECT_TRUE(ran);
    EXPECT_EQ(results_, 1);
    EXPECT_EQ(resultMessage_,
              "Congratulations !\n\nMP3 file has been successfully finished !\n\nUnreadable sectors replaced with silence: 2");
    EXPECT_EQ(names, (std::vector<std::string>{"Gold_01_Track01.mp3", "Gold_02_.._x_y.mp3"}));
    // Nothing left the folder.
    std::vector<std::string> made;
    // A directory is listed in no fixed order, hence the sort. The equality also rules out extra
    // files, such as partial or temporary ones.
    for (const auto& entry : fs::directory_iterator(out_)) made.push_back(entry.path().filename().string());
    std::sort(made.begin(), made.end());
    EXPECT_EQ(made, names);
    // Taken as a path, the title "../x/y" would have put its file under this folder next to out_.
    EXPECT_FALSE(fs::exists(out_.parent_path() / "x"));

    const std::pair<std::string, int> files[] = {{names[0], kTrack1Sectors}, {names[1], kTrack2Sectors}};
    for (const auto& [name, sectors] : files) {
        SCOPED_TRACE(name);
        const std::string path = (out_ / name).string();
        const Output val = Shell("mp3val " + Quote(path));
        EXPECT_EQ(val.status, 0) << val.text;
        EXPECT_EQ(val.text.find("WARNING"), std::string::npos) << val.text;
        const Output probe = Shell("ffprobe -v error -show_entries stream=channels,sample_rate,bit_rate:format_tags "
                                   "-of default=nw=1 " + Quote(path));
        ASSERT_EQ(probe.status, 0) << probe.text;
        EXPECT_NE(probe.text.find("sample_rate=44100"), std::string::npos) << probe.text;
        EXPECT_NE(probe.text.find("channels=2"), std::string::npos) << probe.text;
        EXPECT_NE(probe.text.find("bit_rate=128000"), std::string::npos) << probe.text;
        EXPECT_NE(probe.text.find("TAG:artist=Vandrel Band"), std::string::npos) << probe.text;
        // The file is decoded to mono with 16 bits, so half the byte count is the number of
        // samples per channel.
        const Output samples = Shell("ffmpeg -v error -i " + Quote(path) + " -f s16le -ac 1 - | wc -c");
        // MP3 data comes in frames of 1152 samples and an encoder pads the ends, so the length
        // can't match exactly. Two frames of difference are allowed.
        EXPECT_NEAR(double(std::stol(samples.text) / 2), double(sectors) * 588, 2 * 1152.0);
        const Output tags = Shell("id3v2 -l " + Quote(path));
        EXPECT_NE(tags.text.find("id3v1 tag info"), std::string::npos) << tags.text;
        EXPECT_NE(tags.text.find("Album  : Gold"), std::string::npos) << tags.text;
        EXPECT_NE(tags.text.find("Artist: Vandrel Band"), std::string::npos) << tags.text;
        EXPECT_NE(tags.text.find("Year: 2026"), std::string::npos) << tags.text;
        // The tag keeps the title as it was typed. Only the file name has its slashes replaced.
        EXPECT_NE(tags.text.find(name == names[0] ? "Title  : Track01" : "Title  : ../x/y"), std::string::npos)
            << tags.text;
    }
}

// The ID3 editor's tag: the four boxes filled and Next pressed store each text
// at its ID3v1 place (artist 33, album 63, year 93, comment 97, zero-filled to
// its width), and a fresh editor shows each in its own box.
TEST_F(TrackshrinkProgram, TheId3EditorStoresItsFourBoxesAtTheirPlaces) {
    Start();
    // The box is a pointer to a member, so one table can fill the program's editor and later check
    // a second one.
    struct Field {
        QLineEdit* trackshrink::TForm_ID3Editor::*box;
        Id3FieldPlace place;
        const char* text;
    };
    const Field fields[] = {{&trackshrink::TForm_ID3Editor::Edit_Artist, kId3Artist, "Vandrel Band"},
                            {&trackshrink::TForm_ID3Editor::Edit_Album, kId3Album, "Gold"},
                            {&trackshrink::TForm_ID3Editor::Edit_Year, kId3Year, "2026"},
                            {&trackshrink::TForm_ID3Editor::Edit_Comment, kId3Comment, "Ripped twice"}};
    trackshrink::TForm_ID3Editor* editor = form_->Form_ID3Editor;
    // The handlers are called directly and the window is never run as a modal dialog, so nothing
    // has to answer it.
    editor->FormShow();
    for (const Field& f : fields) (editor->*f.box)->setText(QString::fromLatin1(f.text));
    editor->BTN_NextClick();

    Id3Defaults stored;
    LoadId3Defaults(ExecutableFileName(), stored);
    for (const Field& f : fields) {
        SCOPED_TRACE(f.text);
        std::string want(f.text);
        // The expected text is padded with zeros to the field's width, so leftovers behind a short
        // text would show up. "Gold" is followed by 26 zero bytes, while "2026" fills its 4 bytes
        // and has no terminator.
        want.resize(size_t(f.place.width), '\0');
        EXPECT_EQ(std::string(stored.tag.begin() + f.place.offset, stored.tag.begin() + f.place.offset + f.place.width),
                  want);
    }
    EXPECT_EQ(std::string(stored.tag.begin() + kId3Title.offset, stored.tag.begin() + kId3Title.offset + 30),
              std::string(30, '\0'))
        << "the title is never stored";

    // A new editor has no text of its own, so what it shows must come from the registry.
    trackshrink::TForm_ID3Editor fresh(nullptr);
    fresh.FormShow();
    for (const Field& f : fields) EXPECT_EQ((fresh.*f.box)->text().toStdString(), f.text);
}

TEST_F(TrackshrinkProgram, AbortConfirmedDeletesThePartialFileAndShowsNoResult) {
    Start();
    trackshrink::TForm_WavFile* wav = form_->Form_WavFile;
    boxes_.answer = [](const MessageBoxRequest& r) {
        return r.text.find("Do you want to cancel the job ?") != std::string::npos ? IDYES : IDOK;
    };
    bool aborted = false;
    // This pump replaces the fixture's and is called during the rip, so the test can act in the
    // middle of a batch that otherwise blocks it. It still processes events first, as the normal
    // pump does.
    SetMessagePump([&] {
        QApplication::processEvents();
        // The user presses Abort once track 1 is under way.
        if (!aborted && wav->BatchRunning() && wav->PercentBar_Progress->value() > 100) {
            // Set before the click because the pump may be entered again while the abort is
            // handled. The button must be pressed only once.
            aborted = true;
            EXPECT_TRUE(wav->BTN_Abort->isVisible());
            EXPECT_FALSE(wav->BTN_Cancel->isVisible());
            // A close during the run is refused.
            EXPECT_FALSE(wav->close());
            wav->BTN_Abort->click();
        }
    });
    RunWavBatch(true);
    EXPECT_TRUE(aborted);
    // The refused close shows no box of its own, so the question from Abort is the only text
    // recorded.
    EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{"You are now making 'WAV' file.\n\nDo you want to cancel the job ?"});
    EXPECT_EQ(results_, 0);
    // The empty folder shows both that the partial file of track 1 was deleted and that track 2
    // was never started.
    EXPECT_TRUE(fs::is_empty(out_));
}

TEST_F(TrackshrinkProgram, BatchWindowFollowsTheMinimisedApplication) {
    Start();
    trackshrink::TForm_WavFile* wav = form_->Form_WavFile;
    // Runs while the batch window is open. Hiding it must not finish the job, since ShowJobForms
    // has to bring the same window back before Cancel ends it.
    QTimer::singleShot(0, wav, [&] {
        form_->HideJobForms();
        EXPECT_FALSE(wav->isVisible());
        form_->ShowJobForms();
        EXPECT_TRUE(wav->isVisible());
        wav->BTN_Cancel->click();
    });
    form_->BTN_WavFile->click();
    EXPECT_EQ(form_->WavJobShown, 0);
    EXPECT_EQ(results_, 0);
}

TEST_F(TrackshrinkProgram, DoubleClickPlaysTheTrackOnTheDrive) {
    Start();
    std::string display;
    // The handler comes back every few milliseconds and passes until the play window has a text to
    // show. It keeps the first one and presses Stop, which lets the double click below return. A
    // filled display also keeps it from acting twice.
    ModalAnswers answers([&](QWidget* modal) {
        if (modal != static_cast<QWidget*>(form_->Form_Play) || !modal->isVisible() || !display.empty()) return;
        display = form_->Form_Play->Panel_Display->text().toStdString();
        if (display.empty()) return;
        form_->Form_Play->MediaPlayer_Stop->click();
    });
    form_->ListView_Source->setCurrentItem(form_->ListView_Source->topLevelItem(1));
    EXPECT_TRUE(form_->MediaPlayer_Play->isEnabled());
    form_->ListView_SourceDblClick();
    EXPECT_EQ(display.substr(0, 5), "[02] ");
    // The bus keeps the commands sent to the drive, so the test checks what the drive was really
    // asked to do. Exactly one play command is allowed.
    const auto plays = bustest::CdbsOf(**bus_, 0x47);
    ASSERT_EQ(plays.size(), 1u);
    // From the track's first sector (00:14:00 with the 150 lead-in blocks) to
    // 75 sectors before its end (00:22:24).
    EXPECT_EQ(std::vector<uint8_t>(plays[0].begin() + 3, plays[0].begin() + 9),
              (std::vector<uint8_t>{0, 14, 0, 0, 22, 24}));
    // The drive is left paused.
    EXPECT_FALSE(bustest::CdbsOf(**bus_, 0x4B).empty());
}

}  // namespace
