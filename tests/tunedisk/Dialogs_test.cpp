// The compilation editor's dialogs: the replace question, the playlist editor
// (its order reaching the playlist of a made image), the verify check and the
// property dialogs, driven offscreen by scripted clicks and keys.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "FormTestSupport.h"
#include "IsoCheckSupport.h"
#include "Stringtable.h"
#include "TimeSeam.h"
#include "Tunedisk_extras.h"
#include "Tunedisk_imagefile.h"
#include "Tunedisk_m3ueditor.h"
#include "Tunedisk_property_folder.h"
#include "Tunedisk_property_multifile.h"
#include "Tunedisk_queryreplace.h"
#include "Tunedisk_verify.h"

namespace fs = std::filesystem;
using isocheck::Quote;
using isocheck::ReadBytes;
using isocheck::WriteFixtureFile;

namespace {

// Runs `handle` on the next modal window that comes up (once).
void OnNextModal(std::function<void(QWidget*)> handle) {
    // The caller arms this before opening the dialog, since the call that opens it returns only
    // after the dialog is answered. The timer then fires inside the dialog's own event loop. The
    // handler is copied, but locals it holds by reference must live until it has run.
    auto* timer = new QTimer(QApplication::instance());
    timer->setInterval(1);
    QObject::connect(timer, &QTimer::timeout, [timer, handle] {
        QWidget* modal = QApplication::activeModalWidget();
        // Nothing modal is up yet, so the timer keeps polling every millisecond. A window that
        // already counts as modal but isn't visible is waited for too, because clicks and grabs
        // need it on screen.
        if (!modal || !modal->isVisible()) return;
        // Stopping before the handler runs keeps it to a single call even if the handler runs
        // events itself. The timer is deleted later, not here, because this code is running from
        // its own signal.
        timer->stop();
        timer->deleteLater();
        handle(modal);
    });
    timer->start();
}

void PressKey(QWidget* w, Qt::Key key) { QTest::keyClick(w, key); }

std::string Text(QLabel* label) { return label->text().toStdString(); }

// Gives each test a temporary folder of its own and an empty compilation. Tests write their source
// files under dir_ and add them to c_, so paths can be compared exactly and nothing carries over
// to the next test.
class DialogsTest : public formtest::TunediskForms {
protected:
    void SetUp() override {
        // mkdtemp writes the created name over the X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/dialogs-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        c_.NewCompilation();
    }
    void TearDown() override {
        // The message pump and the clock are process-wide, not part of the fixture. Resetting them
        // here also covers a test that stopped early at an ASSERT, whose pump would otherwise
        // still refer to locals that are gone.
        SetMessagePump(nullptr);
        useRealTime();
        fs::remove_all(dir_);
    }
    fs::path dir_;
    Compilation c_;
};

// ---- the replace question ----

TEST_F(DialogsTest, ReplaceQuestionAnswersThroughItsButtonsAndEscape) {
    TForm_QueryReplace form;
    // Each case adds a.mp3 and b.mp3 over files of the same names, which makes two clashes. A
    // plain answer settles one clash, so it is asked twice; a "to all" answer also settles the
    // second, so it is asked once. Escape has to count as a plain No.
    struct Case {
        const char* what;
        std::function<void(TForm_QueryReplace&)> press;
        int asked;      // questions for the two clashes of one add
        bool replaced;  // the new sources are in the compilation
    };
    const Case cases[] = {
        {"Yes", [](TForm_QueryReplace& f) { f.Button_Yes->click(); }, 2, true},
        {"Yes to all", [](TForm_QueryReplace& f) { f.Button_YesToAll->click(); }, 1, true},
        {"No", [](TForm_QueryReplace& f) { f.Button_No->click(); }, 2, false},
        {"No to all", [](TForm_QueryReplace& f) { f.Button_NoToAll->click(); }, 1, false},
        {"Escape", [](TForm_QueryReplace& f) { PressKey(&f, Qt::Key_Escape); }, 2, false},
    };
    const fs::path first = dir_ / "first", second = dir_ / "second";
    // The four sizes differ, and 3000 is large enough to need a thousands separator, so the labels
    // show which file is the old one and which is the new one.
    WriteFixtureFile(first / "a.mp3", 10, 1);
    WriteFixtureFile(first / "b.mp3", 20, 2);
    WriteFixtureFile(second / "a.mp3", 3000, 3);
    WriteFixtureFile(second / "b.mp3", 4000, 4);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        c_.NewCompilation();
        c_.AddSourceItem(c_.Root(), (first / "a.mp3").string(), true);
        c_.AddSourceItem(c_.Root(), (first / "b.mp3").string(), true);
        int asked = 0;
        std::vector<std::string> shown;
        c_.SetReplaceDialog([&](const ReplaceQuestion& q) {
            ++asked;
            // The handler has to be armed before Ask, which doesn't return until a button or key
            // has answered the question.
            OnNextModal([&](QWidget* modal) {
                ASSERT_EQ(modal, &form);
                // Only the first question's labels are kept. They are about a.mp3, the first of
                // the two clashes, and the checks below expect its old path in label 1 and its new
                // path in label 2.
                if (asked == 1) shown = {Text(form.Label_File_1), Text(form.Label_File_2)};
                // The picture is needed from one case only. Building a std::string makes this
                // compare the characters; two char pointers would compare addresses.
                if (asked == 1 && k.what == std::string("Yes")) {
                    const fs::path shot = fs::path(VANDREL_ARTIFACT_DIR) / "tunedisk-query-replace.png";
                    fs::create_directories(shot.parent_path());
                    EXPECT_TRUE(formtest::PaintsItsControls(form));
                    form.grab().save(QString::fromStdString(shot.string()));
                }
                k.press(form);
            });
            return form.Ask(q);
        });
        // One add of the second folder's files (as one drop).
        c_.SetReplaceAnswer(ReplaceNone);
        // The remembered answer was cleared just before, so a "to all" from the previous case
        // can't answer here. Both adds then run without another reset, which lets a "to all" given
        // for a.mp3 carry over to b.mp3.
        c_.AddSourceItem(c_.Root(), (second / "a.mp3").string(), true);
        c_.AddSourceItem(c_.Root(), (second / "b.mp3").string(), true);
        c_.SetReplaceAnswer(ReplaceNone);
        // The callback refers to asked and shown, which end with this pass of the loop, so it is
        // removed before they go.
        c_.SetReplaceDialog({});

        EXPECT_EQ(asked, k.asked);
        ASSERT_EQ(shown.size(), 2u);
        EXPECT_NE(shown[0].find((first / "a.mp3").string()), std::string::npos) << shown[0];
        EXPECT_NE(shown[0].find("10 "), std::string::npos) << shown[0];
        EXPECT_NE(shown[1].find((second / "a.mp3").string()), std::string::npos) << shown[1];
        EXPECT_NE(shown[1].find("3,000 "), std::string::npos) << shown[1];
        // Still two files whatever the answer: a replaced file takes the place of the old one and
        // is not added beside it. Which source won is read from pathName below.
        ASSERT_EQ(c_.Files().size(), 2u);
        const fs::path expected = k.replaced ? second : first;
        EXPECT_EQ(c_.FindFile(c_.Root()->key, "a.mp3")->pathName, (expected / "a.mp3").string());
        EXPECT_EQ(c_.FindFile(c_.Root()->key, "b.mp3")->pathName, (expected / "b.mp3").string());
    }
    EXPECT_EQ(form.windowTitle().toStdString(), "Query for replace");
    EXPECT_EQ(form.Button_NoToAll->text().toStdString(), GetMessageText(5006));
}

// ---- the playlist editor ----

std::vector<std::string> TextsOf(const PlaylistRows& rows) {
    std::vector<std::string> texts;
    for (const PlaylistRow& r : rows) texts.push_back(r.text);
    return texts;
}

PlaylistRows RowsOf(std::vector<std::string> texts, std::vector<int> selected) {
    PlaylistRows rows;
    for (const std::string& t : texts) rows.push_back({t, false});
    // The indexes count from 0 and aren't checked, so they must lie within texts.
    for (int i : selected) rows[size_t(i)].selected = true;
    return rows;
}

TEST(PlaylistOrder, MovesShuffleAndSort) {
    const std::vector<std::string> five = {"1", "2", "3", "4", "5"};
    // The field shown is the result expected from the move: the new row of the first selected
    // entry, or -1 when nothing moved. For "two down", entries 2 and 3 step over 4, giving 1 4 2 3
    // 5, and entry 2 is now in row 2.
    struct Case {
        const char* what;
        std::vector<int> selected;
        bool down;
        std::vector<std::string> order;
        int shown;
    };
    const Case cases[] = {
        {"two down", {1, 2}, true, {"1", "4", "2", "3", "5"}, 2},
        {"two up", {1, 2}, false, {"2", "3", "1", "4", "5"}, 0},
        {"first up", {0}, false, five, -1},
        {"last down", {4}, true, five, -1},
        {"all to the end down", {3, 4}, true, five, -1},
        {"nothing selected down", {}, true, five, -1},
        {"nothing selected up", {}, false, five, -1},
        {"last two up", {3, 4}, false, {"1", "2", "4", "5", "3"}, 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        PlaylistRows rows = RowsOf(five, k.selected);
        const int shown = k.down ? MovePlaylistSelectionDown(rows) : MovePlaylistSelectionUp(rows);
        EXPECT_EQ(TextsOf(rows), k.order);
        EXPECT_EQ(shown, k.shown);
        // The selection stays on the same entries.
        for (const PlaylistRow& r : rows)
            EXPECT_EQ(r.selected, std::count(k.selected.begin(), k.selected.end(), std::stoi(r.text) - 1) == 1)
                << r.text;
    }

    // A list of one can't change its order, so this shows the other effect of a shuffle: the
    // selection is cleared.
    PlaylistRows one = RowsOf({"only"}, {0});
    ShufflePlaylist(one, 42);
    EXPECT_EQ(TextsOf(one), std::vector<std::string>{"only"});
    EXPECT_FALSE(one[0].selected);

    std::vector<std::string> many;
    // The numbers run from 100 to 139, all three digits long, so the list is already in text order
    // and can serve as the expected result of the sort.
    for (int i = 0; i < 40; ++i) many.push_back("\\" + std::to_string(100 + i) + ".mp3");
    // Lists a and b get the same seed but differ in their selection, so equal results also show
    // that the selected rows don't influence the shuffle.
    PlaylistRows a = RowsOf(many, {3}), b = RowsOf(many, {}), c = RowsOf(many, {});
    ShufflePlaylist(a, 1000);
    ShufflePlaylist(b, 1000);
    ShufflePlaylist(c, 1001);
    EXPECT_EQ(TextsOf(a), TextsOf(b)) << "the same second gives the same order";
    EXPECT_NE(TextsOf(a), many);
    EXPECT_NE(TextsOf(a), TextsOf(c));
    std::vector<std::string> sorted = TextsOf(a);
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, many) << "every entry once";
    SortPlaylist(a);
    EXPECT_EQ(TextsOf(a), many);

    // The sort is by the entry's whole text, not by the folder order.
    PlaylistRows mixed = RowsOf({"\\z.mp3", "\\A\\b.mp3", "\\a.mp3", "\\A\\a.mp3"}, {});
    // The expected order ignores case: after "\a" the next characters are '.' and '\', and '.' has
    // the lower code, so \a.mp3 comes before \A\a.mp3. A plain byte comparison would put the
    // capital A entries first.
    SortPlaylist(mixed);
    EXPECT_EQ(TextsOf(mixed), (std::vector<std::string>{"\\a.mp3", "\\A\\a.mp3", "\\A\\b.mp3", "\\z.mp3"}));
}

// The make-image command with the real playlist editor.
class EditorWindow : public MakeImageWindow {
public:
    // Both arguments are kept as references, so the compilation and the editor must outlive this
    // window.
    EditorWindow(Compilation& c, TForm_M3UEditor& editor) : c_(c), editor_(editor) {}
    std::string saveAnswer;
    std::string tempFolder;
    void SetHourglass(bool) override {}
    void SetObjectReadyTimer(bool) override {}
    void SetAcceptDrops(bool) override {}
    int EditPlaylist(std::vector<std::string>& entries) override {
        // The entries are filled from the compilation on each call, so every opening of the editor
        // starts from the compilation's order and not from the last edited one. The leading ::
        // below is needed because this method hides the free function of the same name.
        entries = PlaylistEntries(c_);
        return ::EditPlaylist(editor_, entries);
    }
    std::string RunSaveDialog(const std::string&, const std::string&) override { return saveAnswer; }
    bool Mode1Checked() const override { return true; }
    std::string TempFolderText() const override { return tempFolder; }
    void SetIsoTimer(bool) override {}

private:
    Compilation& c_;
    TForm_M3UEditor& editor_;
};

TEST_F(DialogsTest, PlaylistEditorOrderReachesThePlaylistOfTheImage) {
    // The shuffle is seeded with the current second. With a virtual clock the expected order
    // worked out below and the editor's own shuffle can use the same seed.
    useVirtualTime(5'000'000);
    ScopedMessageBoxRecorder boxes;
    // Written out of order on purpose: the list expected below has a, b, c and then the file in
    // the subfolder, so it can't simply be the order of creation.
    for (const char* name : {"c.mp3", "a.mp3", "b.mp3"}) WriteFixtureFile(dir_ / "src" / name, 100, 7);
    WriteFixtureFile(dir_ / "src" / "Sub" / "d.mp3", 100, 8);
    c_.AddSourceItem(c_.Root(), (dir_ / "src").string(), true);  // the folder "src" under the root
    fs::create_directories(dir_ / "temp");
    fs::create_directories(dir_ / "out");
    ProgressDisplay progress;
    ImageBuilder builder(c_, progress);
    ImageBuildSettings settings;
    // The builder gets the temp folder through its settings and the window hands out the same
    // text, so both work in one place.
    settings.tempFolder = (dir_ / "temp").string() + "/";
    builder.SetSettings(settings);
    TForm_M3UEditor editor;
    EditorWindow window(c_, editor);
    window.tempFolder = settings.tempFolder;
    ImageFileWriter writer(c_, builder, progress, window);

    const std::vector<std::string> first = {"\\src\\a.mp3", "\\src\\b.mp3", "\\src\\c.mp3", "\\src\\Sub\\d.mp3"};
    PlaylistRows shuffled = RowsOf(first, {});
    // Repeats what the editor's random button is expected to do: the same starting order, shuffled
    // with the clock's milliseconds cut down to whole seconds.
    ShufflePlaylist(shuffled, uint32_t(nowMs() / 1000));
    struct Case {
        const char* what;
        std::function<void(TForm_M3UEditor&)> edit;
        std::vector<std::string> playlist;  // empty: no image
    };
    auto select = [](TForm_M3UEditor& e, std::vector<int> rows) {
        // The old selection is dropped first, because a move acts on all selected rows and leaves
        // them selected. Each row number must exist, as topLevelItem gives null for others.
        e.ListView_MP3->clearSelection();
        for (int r : rows) e.ListView_MP3->topLevelItem(r)->setSelected(true);
    };
    const Case cases[] = {
        {"untouched", [](TForm_M3UEditor& e) { PressKey(&e, Qt::Key_Return); }, first},
        {"two down, one up",
         [&](TForm_M3UEditor& e) {
             // Starting from a b c d, moving rows 0 and 1 down gives c a b d. Row 3 is then d, and
             // moving it up gives c a d b, the order expected below.
             select(e, {0, 1});
             e.BTN_MoveDown->click();
             select(e, {3});
             e.BTN_MoveUp->click();
             e.BTN_OK->click();
         },
         {"\\src\\c.mp3", "\\src\\a.mp3", "\\src\\Sub\\d.mp3", "\\src\\b.mp3"}},
        {"shuffled", [](TForm_M3UEditor& e) { e.BTN_Random->click(); e.BTN_OK->click(); }, TextsOf(shuffled)},
        {"shuffled and sorted back",
         [](TForm_M3UEditor& e) {
             e.BTN_Random->click();
             e.BTN_Reset->click();
             e.BTN_OK->click();
         },
         {"\\src\\a.mp3", "\\src\\b.mp3", "\\src\\c.mp3", "\\src\\Sub\\d.mp3"}},
        {"Escape", [](TForm_M3UEditor& e) { e.BTN_MoveDown->click(); PressKey(&e, Qt::Key_Escape); }, {}},
        {"Cancel", [](TForm_M3UEditor& e) { e.BTN_Cancel->click(); }, {}},
    };
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Every case has its own image name, so an image left by an earlier case can't hide that a
        // cancelled one wrote nothing.
        const fs::path image = dir_ / "out" / ("image" + std::to_string(n++) + ".iso");
        window.saveAnswer = image.string();
        std::vector<std::string> seen;
        OnNextModal([&](QWidget* modal) {
            ASSERT_EQ(modal, &editor);
            // Read before the edit. The same editor object serves all cases, so this also shows
            // that the order left by the previous case is not kept.
            seen = editor.Entries();
            k.edit(editor);
        });
        writer.BTN_MakeISOClick();
        EXPECT_EQ(seen, first) << "the editor opens in the compilation's order";
        if (k.playlist.empty()) {
            EXPECT_FALSE(fs::exists(image));
            continue;
        }
        ASSERT_TRUE(fs::exists(image));
        std::string expected;
        // Each entry in the playlist ends with CR LF, the last one included.
        for (const std::string& e : k.playlist) expected += e + "\r\n";
        // The playlist is read back out of the finished image by isoinfo, an outside tool, so the
        // check doesn't depend on the program's own reading code. The ";1" is the ISO 9660 file
        // version.
        const auto m3u = isocheck::Run("isoinfo -i " + Quote(image.string()) + " -x '/PLAYMP3.M3U;1'");
        EXPECT_EQ(m3u.output, expected);
    }
    EXPECT_EQ(editor.windowTitle().toStdString(), GetMessageText(6331));
}

// ---- verify ----

void SetModified(const fs::path& path, time_t seconds) {
    // Sets access and modification time alike, to a whole second. A failure ends only this helper,
    // though the test is still marked as failed.
    struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimes(path.c_str(), times), 0);
}

TEST_F(DialogsTest, VerifyReportsMissingAndChangedSources) {
    ScopedMessageBoxRecorder boxes;
    QWidget toolbar, group;
    TForm_Verify form;
    form.SetLockedControls({&toolbar, &group});
    const fs::path src = dir_ / "src";
    // There is one scripted answer per expected report; the closing message comes on top of these.
    // The numbers in reported index the names array below, so {0, 1} means gone.mp3 and then
    // grown.mp3. Yes removes the entry, No keeps it, and Cancel keeps it and ends the check.
    struct Case {
        const char* what;
        std::vector<int> answers;
        std::vector<int> reported;  // which of the four files were reported, in order
        std::vector<std::string> left;
    };
    // Files: gone.mp3 (removed), grown.mp3 (bigger), keep.mp3, older.mp3 (other date).
    const Case cases[] = {
        {"delete both", {IDYES, IDYES, IDYES}, {0, 1, 3}, {"keep.mp3"}},
        {"keep all", {IDNO, IDNO, IDNO}, {0, 1, 3}, {"gone.mp3", "grown.mp3", "keep.mp3", "older.mp3"}},
        {"cancel at the first", {IDCANCEL}, {0}, {"gone.mp3", "grown.mp3", "keep.mp3", "older.mp3"}},
        {"delete, then cancel", {IDYES, IDCANCEL}, {0, 1}, {"grown.mp3", "keep.mp3", "older.mp3"}},
    };
    const char* names[] = {"gone.mp3", "grown.mp3", "keep.mp3", "older.mp3"};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        fs::remove_all(src);
        for (const char* name : names) WriteFixtureFile(src / name, 5000, 1);
        // The dates are fixed before the files are added, so the compilation records a known one.
        // Everything changed after the add is then a real difference: a missing file, 5000 bytes
        // grown to 5004, and an earlier date with the same size.
        for (const char* name : names) SetModified(src / name, 1'600'000'000);
        c_.NewCompilation();
        c_.AddSourceItem(c_.Root(), src.string(), true);
        // A file taken over from an earlier session has no source to check.
        auto recorded = std::make_unique<CompilationFile>();
        recorded->caption = "recorded.mp3";
        recorded->key = c_.Root()->key;
        // A disc position other than 0 marks the file as already on the disc. It has no source
        // path, yet it must be neither reported nor removed, and the count of remaining files
        // below leaves it out by this field.
        recorded->discPos = 400;
        c_.InsertFile(std::move(recorded));
        fs::remove(src / "gone.mp3");
        std::ofstream(src / "grown.mp3", std::ios::app) << "more";
        SetModified(src / "older.mp3", 1'500'000'000);

        boxes->clear();
        boxes->script(k.answers);
        bool lockedWhileShown = false;
        SetMessagePump([&] {
            // Overwritten at each pump, so the last one counts. If Escape closed the form, a later
            // pump in the same check would find it hidden.
            lockedWhileShown = !toolbar.isEnabled() && !group.isEnabled() && VerifyShowing && form.isVisible();
            PressKey(&form, Qt::Key_Escape);  // refused while the check runs
        });
        const int deleted = VerifySourceFiles(c_, form);
        SetMessagePump(nullptr);

        EXPECT_TRUE(lockedWhileShown);
        EXPECT_FALSE(form.isVisible());
        EXPECT_TRUE(toolbar.isEnabled() && group.isEnabled());
        EXPECT_FALSE(VerifyShowing);
        const auto shown = boxes->shown();
        ASSERT_EQ(shown.size(), k.reported.size() + 1);
        for (size_t i = 0; i < k.reported.size(); ++i) {
            const int f = k.reported[i];
            // For gone.mp3 this gives the place in the compilation, "\src\gone.mp3", a blank line,
            // and then the path on disk. The last text depends on the reason: index 0 is the
            // missing file, the others have changed.
            const std::string expected = GetMessageText(245) + " : \\src\\" + names[f] + "\n\n" +
                                         GetMessageText(6322) + " : " + (src / names[f]).string() +
                                         GetMessageText(f == 0 ? 6323 : 6324);
            EXPECT_EQ(shown[i].text, expected);
            EXPECT_EQ(shown[i].title, GetMessageText(1));
            EXPECT_EQ(shown[i].flags, unsigned(MB_YESNOCANCEL | MB_ICONSTOP));
        }
        EXPECT_EQ(shown.back().text, "Verify selected files completely!");
        EXPECT_EQ(shown.back().title, GetMessageText(3));
        std::vector<std::string> left;
        for (const auto& f : c_.Files())
            if (f->discPos == 0) left.push_back(f->caption);
        EXPECT_EQ(left, k.left);
        // The result is the number of entries removed: "delete, then cancel" leaves 3 of the 4, so
        // 1.
        EXPECT_EQ(deleted, int(4 - k.left.size()));
        EXPECT_NE(c_.FindFile(c_.Root()->key, "recorded.mp3"), nullptr);
    }

    // Abort stops before the next file; an unchanged compilation shows only the closing message.
    fs::remove_all(src);
    for (const char* name : names) WriteFixtureFile(src / name, 10, 1);
    c_.NewCompilation();
    c_.AddSourceItem(c_.Root(), src.string(), true);
    // With all the sources gone, every one of the four files would be reported if Abort didn't
    // stop the run.
    fs::remove_all(src);
    boxes->clear();
    int pumped = 0;
    SetMessagePump([&] {
        ++pumped;
        // The click comes at the first pump. The file in hand still gets its report, answered with
        // No, and no second pump follows.
        form.BTN_Abort->click();
    });
    boxes->script({IDNO});
    VerifySourceFiles(c_, form);
    SetMessagePump(nullptr);
    EXPECT_EQ(pumped, 1);
    ASSERT_EQ(boxes->shown().size(), 2u) << "one report, then the closing message";
    EXPECT_TRUE(toolbar.isEnabled());

    // The same form is used again after the abort, so this also shows that an earlier Abort
    // doesn't stop the next check.
    WriteFixtureFile(dir_ / "fresh" / "x.mp3", 10, 1);
    c_.NewCompilation();
    c_.AddSourceItem(c_.Root(), (dir_ / "fresh").string(), true);
    boxes->clear();
    VerifySourceFiles(c_, form);
    ASSERT_EQ(boxes->shown().size(), 1u);
    EXPECT_EQ(form.PercentBar_Verify->value(), 1);
}

// ---- the property dialogs ----

TEST(PropertySizes, BytesUpToOneMegabyteThenMegabytes) {
    UseTunediskMessages();
    EXPECT_EQ(PropertySizeText(0), "0 Bytes");
    // Exactly 1,048,576 bytes is still shown in bytes; one more switches to megabytes with two
    // decimals. The last value is 3,670,016 / 1,048,576 = 3.50.
    EXPECT_EQ(PropertySizeText(1048576), "1,048,576 Bytes");
    EXPECT_EQ(PropertySizeText(1048577), "1.00 MB  (1,048,577 Bytes)");
    EXPECT_EQ(PropertySizeText(3 * 1048576 + 524288), "3.50 MB  (3,670,016 Bytes)");
}

TEST_F(DialogsTest, PropertyDialogsShowFactsAndStoreTheHiddenBit) {
    const fs::path src = dir_ / "src";
    // One byte over the limit, so the size is shown in megabytes. With the 1000 and 2000 bytes of
    // the other two files the subtree comes to 1,051,577.
    WriteFixtureFile(src / "big.mp3", 1048577, 1);
    WriteFixtureFile(src / "Inner" / "x.mp3", 1000, 2);
    WriteFixtureFile(src / "Inner" / "Deep" / "y.mp3", 2000, 3);
    SetModified(src / "big.mp3", 1'600'000'000);
    c_.AddSourceItem(c_.Root(), src.string(), true);
    CompilationFolder* folder = Compilation::FindFolder(c_.Root(), "src");
    ASSERT_NE(folder, nullptr);
    CompilationFile* big = c_.FindFile(folder->key, "big.mp3");
    ASSERT_NE(big, nullptr);

    // One file: Escape changes nothing; the box checked and Enter hides it.
    TForm_Property_File file;
    std::vector<std::string> labels;
    OnNextModal([&](QWidget*) {
        labels = {Text(file.Label_ShowName), Text(file.Label_Size), Text(file.Label_Created), Text(file.Label_From)};
        file.CheckBox_Hidden->setChecked(true);
        PressKey(&file, Qt::Key_Escape);
    });
    // The result is 2 for a dialog left with Escape and 1 for one accepted. The box was checked
    // before Escape, so the attribute staying 0 shows that it is stored only on acceptance.
    EXPECT_EQ(ShowFileProperties(file, *big), 2);
    EXPECT_EQ(big->attribute, 0);
    EXPECT_EQ(labels, (std::vector<std::string>{"big.mp3", "1.00 MB  (1,048,577 Bytes)", big->date + "    " + big->time,
                                                (src / "big.mp3").string()}));
    EXPECT_EQ(big->date.size(), 10u);
    OnNextModal([&](QWidget*) {
        file.CheckBox_Hidden->setChecked(true);
        PressKey(&file, Qt::Key_Return);
    });
    EXPECT_EQ(ShowFileProperties(file, *big), 1);
    // The value 2 is the hidden bit; the folders below keep the same value in stateIndex.
    EXPECT_EQ(big->attribute, 2);

    // A folder: its subtree's counts; the root: "Data CD" and no attribute row.
    TForm_Property_Folder folderForm;
    struct FolderCase {
        CompilationFolder* node;
        std::vector<std::string> labels;
        bool attributeShown;
    };
    // The folder itself isn't counted: src holds Inner and Deep, so 2, and the root holds src as
    // well, so 3. Size and files are the same for both, since everything lies under src.
    const FolderCase folderCases[] = {
        {folder, {"src", "Folder", "1.00 MB  (1,051,577 Bytes)", "3", "2"}, true},
        {c_.Root(), {c_.Root()->text, "Data CD", "1.00 MB  (1,051,577 Bytes)", "3", "3"}, false},
    };
    for (const FolderCase& k : folderCases) {
        SCOPED_TRACE(k.node->text);
        bool attributeShown = false;
        OnNextModal([&](QWidget*) {
            labels = {Text(folderForm.Label_ShowName), Text(folderForm.Label_Type), Text(folderForm.Label_Size),
                      Text(folderForm.Label_Files), Text(folderForm.Label_Folders)};
            // Must be read while the dialog is open, because a child of a hidden window is not
            // visible either.
            attributeShown = folderForm.CheckBox_Hidden->isVisible();
            if (attributeShown) folderForm.CheckBox_Hidden->click();
            folderForm.BTN_Ok->click();
        });
        EXPECT_EQ(ShowFolderProperties(folderForm, c_, *k.node), 1);
        EXPECT_EQ(labels, k.labels);
        EXPECT_EQ(attributeShown, k.attributeShown);
        EXPECT_EQ(k.node->stateIndex, k.attributeShown ? 2 : 0);
    }

    // A mixed selection: grayed; OK untouched changes nothing; one click checks it.
    CompilationFolder* inner = Compilation::FindFolder(folder, "Inner");
    ASSERT_NE(inner, nullptr);
    // Set here so the selection is mixed whatever the folder dialog above did to the subfolders:
    // big.mp3 is hidden and Inner is not.
    inner->stateIndex = 0;
    // Each item fills one of its two pointers, file or folder, and leaves the other null. Unlike
    // the folder dialog, the count below includes the selected folder: Inner and Deep make 2, and
    // big.mp3 with the two files under Inner makes 3.
    const std::vector<SelectedItem> items = {{big, nullptr}, {nullptr, inner}};
    TForm_Property_MultiFile multi;
    Qt::CheckState state = Qt::Unchecked;
    OnNextModal([&](QWidget*) {
        labels = {Text(multi.Label_ShowName), Text(multi.Label_Size), Text(multi.Label_Files), Text(multi.Label_Folders)};
        state = multi.CheckBox_Hidden->checkState();
        multi.BTN_Ok->click();
    });
    EXPECT_EQ(ShowMultiProperties(multi, c_, items), 1);
    EXPECT_EQ(state, Qt::PartiallyChecked);
    EXPECT_EQ(labels,
              (std::vector<std::string>{"(Multi-Selected files)", "1.00 MB  (1,051,577 Bytes)", "3", "2"}));
    // A grayed box left alone means each item keeps its own state, so the file stays hidden and
    // the folder stays visible.
    EXPECT_EQ(big->attribute, 2);
    EXPECT_EQ(inner->stateIndex, 0);
    OnNextModal([&](QWidget*) {
        QTest::mouseClick(multi.CheckBox_Hidden, Qt::LeftButton);
        state = multi.CheckBox_Hidden->checkState();
        multi.BTN_Ok->click();
    });
    EXPECT_EQ(ShowMultiProperties(multi, c_, items), 1);
    EXPECT_EQ(state, Qt::Checked);
    EXPECT_EQ(big->attribute, 2);
    // The checked box now applies to the whole selection: Inner becomes hidden, while big.mp3
    // already was and keeps its 2.
    EXPECT_EQ(inner->stateIndex, 2);
}

}  // namespace
