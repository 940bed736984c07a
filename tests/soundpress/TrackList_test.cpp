// The track list offscreen: adding chosen files (refusals, the 99-row limit),
// numbering, totals, moving, deleting, clearing, keys, tool tips, icons and play.
#include "AppSeams.h"
#include "SoundFixtures.h"
#include "Soundpress_intake.h"
#include "Soundpress_tracklist.h"

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace soundtest;

namespace {

// This initializer runs before main, so the environment is registered before any test starts. The
// framework takes ownership of the object, and nothing here may delete it.
const ::testing::Environment* const gEnvironment = ::testing::AddGlobalTestEnvironment(new CatalogueEnvironment);

// Answers message boxes without a user: every request is recorded, and the reply comes from a
// queue that a test fills beforehand.
class RecordedBoxes : public MessageBoxService {
public:
    int show(const MessageBoxRequest& request) override {
        shown.push_back(request);
        return answers.empty() ? IDOK : Next();
    }
    // Needs a non-empty queue, since front() on an empty vector is undefined; show() checks that
    // first and replies IDOK when no answers are left.
    int Next() {
        int a = answers.front();
        answers.erase(answers.begin());
        return a;
    }
    std::vector<MessageBoxRequest> shown;
    // Used up in order: {IDRETRY, IDCANCEL} retries at the first box, cancels at the second, and a
    // third would get IDOK.
    std::vector<int> answers;
};

// Each test gets its own list and recorded boxes, while the application object and the sound files
// are shared by the suite. A test must therefore leave the shared files as they are.
class TrackList : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // QApplication keeps references to argc and argv for its whole life, so they are static
        // rather than locals of this function.
        static int argc = 1;
        static char name[] = "soundpress_tests";
        static char* argv[] = {name, nullptr};
        // The application must exist before the fixture builds its widgets. If another suite's
        // instance is present, app_ stays null and the teardown deletes nothing.
        if (!QApplication::instance()) app_ = new QApplication(argc, argv);
        MarkUiThread();
        // 2 s and 1.5 s of CD audio, 0.5 s of 48 kHz mono, and an MP3 with a title.
        MakeWith({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", Scratch("a.wav"), "synth", "2", "sine", "440"});
        MakeWith({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", Scratch("b.wav"), "synth", "1.5", "sine", "550"});
        MakeWith({"sox", "-n", "-r", "48000", "-c", "1", "-b", "16", Scratch("c.wav"), "synth", "0.5", "sine", "660"});
        // Encoded from a.wav, which must already exist. Only the title is tagged, so the other tag
        // fields come out empty in the tool tip.
        MakeWith({"lame", "--quiet", "-b", "128", "--tt", "Tune", "--id3v2-only", Scratch("a.wav"), Scratch("t.mp3")});
        // The name ends in .wav but the bytes hold no RIFF header, so this is the file the list
        // must refuse.
        WriteBytes(Scratch("junk.wav"), Bytes(3000, 0x11));
    }
    static void TearDownTestSuite() {
        delete app_;
        app_ = nullptr;
    }
    void SetUp() override {
        previous_ = &GetMessageBoxService();
        SetMessageBoxService(&boxes_);
    }
    // Puts the earlier service back before boxes_ is destroyed with the fixture; otherwise the
    // global service would point at a dead object.
    void TearDown() override { SetMessageBoxService(previous_); }

    std::vector<std::string> Column(int column) const {
        std::vector<std::string> out;
        for (int i = 0; i < list_.ListView_Source->topLevelItemCount(); ++i)
            out.push_back(list_.ListView_Source->topLevelItem(i)->text(column).toStdString());
        return out;
    }
    // Clears first so that exactly one row is selected. The row must exist, because topLevelItem
    // returns null outside the list.
    void Select(int row) {
        list_.ListView_Source->clearSelection();
        list_.ListView_Source->topLevelItem(row)->setSelected(true);
    }

    static inline QApplication* app_ = nullptr;
    RecordedBoxes boxes_;
    MessageBoxService* previous_ = nullptr;
    SoundpressTrackList list_;
};

TEST_F(TrackList, AddsProbedRowsRefusesOthersAndKeepsTotals) {
    list_.ChooseFiles = [] {
        return std::vector<std::string>{Scratch("a.wav"), Scratch("junk.wav"), Scratch("t.mp3"), Scratch("c.wav")};
    };
    std::vector<bool> timer;
    list_.SetObjectReadyTimer = [&](bool on) { timer.push_back(on); };
    list_.BTN_AddFileClick();
    // The timer is switched off before the files are added and on again afterwards.
    EXPECT_EQ(timer, (std::vector<bool>{false, true}));
    // The refused file is second of four: one box appears and the files after it are still added,
    // giving three rows.
    ASSERT_EQ(boxes_.shown.size(), 1u);
    EXPECT_EQ(boxes_.shown[0].text, Scratch("junk.wav") + "\n\nInvalid WAV file or can't convert to CD quality!");
    EXPECT_EQ(boxes_.shown[0].title, "Error");
    EXPECT_EQ(Column(0), (std::vector<std::string>{"1", "2", "3"}));
    // Lengths are minutes, seconds and frames at 75 frames a second. Two seconds give 00:02:00;
    // half a second is 37.5 frames, cut to 37.
    EXPECT_EQ(Column(1)[0], "00:02:00");
    EXPECT_EQ(Column(1)[2], "00:00:37");
    EXPECT_EQ(Column(3), (std::vector<std::string>{"44.100", "44.100", "48.000"}));
    EXPECT_EQ(Column(5), (std::vector<std::string>{"Stereo", "Stereo", "Mono"}));
    EXPECT_EQ(list_.RowKind(0), 1);
    EXPECT_EQ(list_.RowKind(1), 2);
    EXPECT_EQ(list_.RowTip(0), "");
    EXPECT_EQ(list_.RowTip(1), "Title: Tune\nArtist: \nAlbum: \nYear: \nComment: ");
    int count = 0, frames = 0;
    list_.GetListTotals(count, frames);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(frames, list_.TotalFrames());
    EXPECT_EQ(list_.TrackCount(), 3);
    EXPECT_EQ(list_.StatusBar_SelectedTracks->text().toStdString(), "Tracks: 3");
    EXPECT_EQ(list_.StatusBar_SelectedLength->text().toStdString().substr(0, 8), "Length: ");
    EXPECT_TRUE(list_.ListView_Source->topLevelItem(2)->isSelected());
    // Rows of one kind share the icon of the first file of that kind.
    EXPECT_EQ(list_.ListView_Source->topLevelItem(0)->icon(0).cacheKey(),
              list_.ListView_Source->topLevelItem(2)->icon(0).cacheKey());

    boxes_.shown.clear();
    list_.ChooseFiles = [] { return std::vector<std::string>{}; };
    list_.BTN_AddFileClick();
    // An empty choice still switches the timer off and on, adding two calls to the earlier two.
    EXPECT_EQ(timer.size(), 4u);
    EXPECT_TRUE(boxes_.shown.empty());
}

TEST_F(TrackList, StopsAtNinetyNineRows) {
    std::vector<std::string> many(97, Scratch("b.wav"));
    list_.AddChosenFiles(many);
    // Only two places are left after 97 rows, so the first two files fit. The third brings up the
    // box and ends the adding, so the fourth causes no second box.
    list_.AddChosenFiles({Scratch("a.wav"), Scratch("c.wav"), Scratch("a.wav"), Scratch("a.wav")});
    EXPECT_EQ(list_.ListView_Source->topLevelItemCount(), 99);
    ASSERT_EQ(boxes_.shown.size(), 1u);
    EXPECT_EQ(boxes_.shown[0].text.substr(0, 8), "Sorry !!");
    EXPECT_EQ(Column(0).back(), "99");
    EXPECT_EQ(list_.RowPath(98), Scratch("c.wav"));
    // Each 1.5 s file counts 112 frames (112.5 cut down), so the sum is 10864 + 150 + 37 = 11051.
    EXPECT_EQ(list_.TotalFrames(), 97 * 112 + 150 + 37);
}

TEST_F(TrackList, MovesDeletesAndClears) {
    list_.AddChosenFiles({Scratch("a.wav"), Scratch("b.wav"), Scratch("c.wav")});
    const int total = list_.TotalFrames();
    // Reads the current order at each call. The last five characters are the whole file name only
    // because these names have one letter before .wav.
    auto paths = [&] {
        std::vector<std::string> out;
        for (const std::string& p : Column(2)) out.push_back(p.substr(p.size() - 5));
        return out;
    };
    Select(0);
    list_.BTN_DownClick();
    EXPECT_EQ(paths(), (std::vector<std::string>{"b.wav", "a.wav", "c.wav"}));
    EXPECT_EQ(Column(0), (std::vector<std::string>{"1", "2", "3"}));
    // No new selection is needed: the moved row stays selected, so the key moves a.wav on from the
    // second place to the third.
    QTest::keyClick(list_.ListView_Source, Qt::Key_Down, Qt::ControlModifier);
    EXPECT_EQ(paths(), (std::vector<std::string>{"b.wav", "c.wav", "a.wav"}));
    QTest::keyClick(list_.ListView_Source, Qt::Key_Down, Qt::ControlModifier);  // last row: nothing
    EXPECT_EQ(paths(), (std::vector<std::string>{"b.wav", "c.wav", "a.wav"}));
    Select(1);
    list_.BTN_UpClick();
    EXPECT_EQ(paths(), (std::vector<std::string>{"c.wav", "b.wav", "a.wav"}));
    QTest::keyClick(list_.ListView_Source, Qt::Key_Up, Qt::ControlModifier);  // first row: nothing
    EXPECT_EQ(paths(), (std::vector<std::string>{"c.wav", "b.wav", "a.wav"}));
    EXPECT_EQ(list_.TotalFrames(), total);
    EXPECT_EQ(list_.RowKind(0), 1);

    Select(2);
    list_.BTN_DeleteClick();  // the last row: the new last row is focused
    EXPECT_EQ(paths(), (std::vector<std::string>{"c.wav", "b.wav"}));
    EXPECT_EQ(list_.ListView_Source->currentItem(), list_.ListView_Source->topLevelItem(1));
    // The deleted row is a.wav with 150 frames, so the total falls from 299 to 149.
    EXPECT_EQ(list_.TotalFrames(), total - 150);
    Select(0);
    list_.BTN_DeleteClick();
    // The remaining b.wav was second and is renumbered to 1.
    EXPECT_EQ(Column(0), std::vector<std::string>{"1"});
    Select(0);
    list_.BTN_DeleteClick();  // the only row: no focused row
    EXPECT_EQ(list_.ListView_Source->currentItem(), nullptr);
    EXPECT_EQ(list_.StatusBar_SelectedLength->text().toStdString(), "Length: 00:00:00 (M:S:F)");

    list_.AddChosenFiles({Scratch("a.wav"), Scratch("b.wav")});
    list_.BTN_ClearAllClick();
    EXPECT_EQ(list_.TrackCount(), 0);
    EXPECT_EQ(list_.TotalFrames(), 0);
}

TEST_F(TrackList, PlaysTheSelectedFileAndAsksWhenItHasGone) {
    // A copy is used because this test deletes the file, and c.wav is shared with the other tests.
    RunTool({"cp", Scratch("c.wav"), Scratch("gone.wav")});
    list_.AddChosenFiles({Scratch("a.wav"), Scratch("gone.wav")});
    std::vector<std::string> played;
    // Replaces real playback: the path is noted and success is reported.
    list_.PlayFile = [&](const std::string& path) {
        played.push_back(path);
        return true;
    };
    Select(0);
    QTest::keyClick(list_.ListView_Source, Qt::Key_Return);
    EXPECT_EQ(played, std::vector<std::string>{Scratch("a.wav")});

    ::unlink(Scratch("gone.wav").c_str());
    Select(1);
    // Retry looks for the file again, finds it still gone and asks a second time; Cancel then ends
    // the loop, hence two boxes.
    boxes_.answers = {IDRETRY, IDCANCEL};
    list_.ListView_SourceDblClick();
    ASSERT_EQ(boxes_.shown.size(), 2u);
    EXPECT_EQ(boxes_.shown[0].text, Scratch("gone.wav") + "\n\nRead Wav file error !");
    EXPECT_EQ(boxes_.shown[0].title, "Question");
    // Still only the a.wav entry: the missing file never reached PlayFile, even after Retry.
    EXPECT_EQ(played.size(), 1u);
}

}  // namespace
