/*
 * Tests the file helpers that rely on Qt and the desktop: type descriptions, size and time texts,
 * the folder browser, shell icons and dialog name filters. Real files are made in temporary
 * folders, and results that depend on the desktop are checked only for what holds on any of them.
 * The folder browser blocks its caller, so a polling timer is started beforehand and answers the
 * dialog from inside its event loop.
 */
#include <sys/stat.h>
#include <sys/time.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QIcon>
#include <QTimer>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <ostream>

#include "../RowTestName.h"
#include "Lib_global.h"
#include "UiTestSupport.h"

namespace {

struct TypeCase {
    const char* path;
    const char* text;
};

// GoogleTest finds this overload by argument type and prints the path in messages instead of the
// raw bytes of the struct.
void PrintTo(const TypeCase& c, std::ostream* os) { *os << c.path; }

class FallbackTypeText : public ::testing::TestWithParam<TypeCase> {};

TEST_P(FallbackTypeText, IsTheExtensionInUpperCaseAndTheWord) {
    // A stale value, so that a call which appends to the text or leaves it alone is noticed.
    std::string text = "old";
    GetFileTypeText(GetParam().path, text, "File");
    EXPECT_EQ(text, GetParam().text);
}

// Without an extension the text before the word is empty but the separating space stays, hence "
// File".
INSTANTIATE_TEST_SUITE_P(Paths, FallbackTypeText, ::testing::Values(
    TypeCase{"/music/README", " File"},
    TypeCase{"/music/disc.d/README", " File"},          // a dot in a folder name is no extension
    TypeCase{"/music/a.zzqq", "ZZQQ File"},
    TypeCase{"/music/a.b.zzqq", "ZZQQ File"},            // the last dot counts
    TypeCase{"/music/a.\xC3\xA4zq", "\xC3\x84ZQ File"}),  // .äzq -> ÄZQ
    [](const ::testing::TestParamInfo<TypeCase>& info) {
        // Skips the shared folder prefix, so that the test name is made from the part that
        // differs.
        return RowTestName(info.param.path + std::strlen("/music/"));
    });

TEST(GetFileTypeText, KnownExtensionGivesTheDesktopsDescription) {
    std::string lower, upper;
    GetFileTypeText("/music/Song.mp3", lower, "File");
    GetFileTypeText("/music/SONG.MP3", upper, "File");
    // The wording comes from the desktop, so only two things are fixed: it is not the fallback
    // text, and it mentions MP3.
    EXPECT_NE(lower, "MP3 File");
    EXPECT_NE(lower.find("MP3"), std::string::npos) << lower;
    EXPECT_EQ(upper, lower);
}

class FileInfoTexts : public ::testing::Test {
protected:
    // Sets the last-write time of `path` to the given local time.
    static void setLocalMtime(const std::string& path, int y, int mo, int d, int h, int mi, int s) {
        struct tm t {};
        t.tm_year = y - 1900, t.tm_mon = mo - 1, t.tm_mday = d, t.tm_hour = h, t.tm_min = mi, t.tm_sec = s;
        // -1 lets mktime work out whether daylight saving applies on that date; a fixed 0 could
        // shift the hour.
        t.tm_isdst = -1;
        struct timeval times[2] = {{std::mktime(&t), 0}, {std::mktime(&t), 0}};
        // A failed ASSERT returns from this helper only; the calling test goes on.
        ASSERT_EQ(::utimes(path.c_str(), times), 0);
    }
    TempFolder dir_;
};

TEST_F(FileInfoTexts, GivesSizeDateTimeAndTypeOfAHiddenLargeFile) {
    std::string p = dir_.path(".hidden.zzqq");
    int h = ::open(p.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(h, 0);
    // 5 * 2^30 + 3 = 5368709123. A size cut to 32 bits would come out as 1073741827.
    ASSERT_EQ(::ftruncate(h, (int64_t(5) << 30) + 3), 0);  // sparse, past 4 GiB
    ::close(h);
    // Set after the file has its size, because changing the size renews the write time. The odd
    // second, 9, shows the rounding down to 8.
    setLocalMtime(p, 2003, 4, 5, 6, 7, 9);
    std::string size, date, time, type;
    ASSERT_EQ(GetFileInfoTexts(p, size, date, time, type, "File"), 1);
    EXPECT_EQ(size, "5368709123");
    EXPECT_EQ(date, "2003/04/05");
    EXPECT_EQ(time, "06:07:08");  // two-second steps
    EXPECT_EQ(type, "ZZQQ File");
}

TEST_F(FileInfoTexts, FoldersAndMissingFilesLeaveTheOutputsUntouched) {
    // The list is built from left to right, so the folder exists by the second entry: it is tried
    // with a trailing slash and without one.
    for (std::string p : {dir_.mkdir("sub"), dir_.path("sub"), dir_.path("missing.mp3")}) {
        std::string size = "s", date = "d", time = "t", type = "y";
        EXPECT_EQ(GetFileInfoTexts(p, size, date, time, type, "File"), 0) << p;
        EXPECT_EQ(size + date + time + type, "sdty") << p;
    }
}

// Answers the folder browser once it is open: chooses `folder`, or cancels when empty.
void answerFolderBrowser(const QString& folder) {
    // On the heap because the timer must outlive this function: it fires later, while the caller
    // is blocked in the dialog.
    auto* poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, folder] {
        QFileDialog* dialog = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) dialog = d;
        }
        // The dialog is not open yet; the next tick, 10 ms later, looks again.
        if (!dialog) return;
        // Stopped before the answer, so that no further tick can answer a second time. deleteLater
        // is used because the timer is still in the middle of emitting its own signal.
        poll->stop();
        poll->deleteLater();
        if (folder.isEmpty()) {
            dialog->reject();
        } else {
            dialog->setDirectory(folder);
            // accept is protected in QFileDialog but public in QDialog. The call is virtual, so
            // the file dialog's own version still runs.
            static_cast<QDialog*>(dialog)->accept();
        }
    });
    poll->start();
}

TEST(BrowseForFolder, GivesTheChosenFolderWithoutTrailingSlash) {
    TempFolder dir;
    std::string sub = dir.mkdir("Music");
    std::string path = "unchanged";
    // Has to come before the call below, which returns only once the dialog has been answered.
    answerFolderBrowser(QString::fromStdString(sub));
    ASSERT_EQ(BrowseForFolder(nullptr, "Select a folder", path), 1);
    // mkdir returns the folder with a trailing slash, which is taken off for the comparison.
    EXPECT_EQ(path, sub.substr(0, sub.size() - 1));

    answerFolderBrowser(QStringLiteral("/"));
    ASSERT_EQ(BrowseForFolder(nullptr, "Select a folder", path), 1);
    EXPECT_EQ(path, "/");  // the root keeps its only separator
}

TEST(BrowseForFolder, CancelGivesZeroAndKeepsThePath) {
    std::string path = "unchanged";
    answerFolderBrowser(QString());
    EXPECT_EQ(BrowseForFolder(nullptr, "Select a folder", path), 0);
    EXPECT_EQ(path, "unchanged");
}

// A folder has an icon on every desktop (the style's folder icon at least):
// each out asked for gets it, one not asked for stays as it was.
TEST(GetShellIcons, FillsWhatIsAskedFor) {
    QIcon large, small;
    GetShellIcons("/", &large, nullptr);
    EXPECT_FALSE(large.isNull());
    EXPECT_TRUE(small.isNull());
    GetShellIcons("/", nullptr, &small);
    EXPECT_FALSE(small.isNull());
    EXPECT_FALSE(small.pixmap(16, 16).isNull());
    EXPECT_FALSE(large.pixmap(32, 32).isNull());
    // Asking for neither icon must be accepted without writing through a null pointer.
    GetShellIcons("/", nullptr, nullptr);
}

// A filter in the catalogues' form makes the dialog list the files of every
// pattern it names, not only folders.
TEST(NameFilterOf, TheDialogMatchesEachPattern) {
    QFileDialog dialog;
    // Qt's own dialog is forced because the model looked up below is a child of that widget
    // dialog.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setNameFilter(NameFilterOf("mpeg File (*.mpeg;*.mpg;*.mpe;*.dat)|*.mpeg;*.mpg;*.mpe;*.dat"));
    auto* model = dialog.findChild<QFileSystemModel*>();
    ASSERT_NE(model, nullptr);
    const QStringList patterns = model->nameFilters();
    // The upper-case name checks that "*.dat" matches regardless of case.
    for (const char* name : {"clip.mpeg", "clip.mpg", "clip.mpe", "AVSEQ01.DAT"})
        EXPECT_TRUE(QDir::match(patterns, QString::fromLatin1(name))) << name << " " << patterns.join('|').toStdString();
    EXPECT_FALSE(QDir::match(patterns, QStringLiteral("notes.txt")));
}

}  // namespace
