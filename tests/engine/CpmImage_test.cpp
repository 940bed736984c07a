// The ".cpm" image file: headers from outside checked before use (a damaged
// header is refused with message 184, whatever its damage), tracks found by
// their 64-bit offsets, and images written, finished or deleted.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "AppSeams.h"
#include "BusTestSupport.h"
#include "CopyTestSupport.h"
#include "Lib_cpmimage.h"

using copytest::Header;
using copytest::TrackSpec;

namespace {

// Puts ".cpm" files into a scratch folder and runs the reading and the writing side of the image
// code on them. The reading tests build a record with Header, let a case alter it, store it with
// MakeFile and hand the open descriptor to ReadImageHeader, CheckSourceImage or SeekImageTrack.
// The writing tests take a CpmImageWriter through creation, header, data and end, then look at
// what is left on the disk. SetUp installs the catalogue first because the refusal box takes its
// text from the running one. Descriptors stay open until TearDown, which runs before the folder
// member is destroyed.
class CpmImage : public ::testing::Test {
protected:
    void SetUp() override { copytest::UseCopyCatalogue(); }

    // Writes header + `dataBytes` bytes (a sparse tail) and opens the file.
    int MakeFile(const DiscLayoutRecord& header, int64_t dataBytes, const std::string& name = "image.cpm") {
        const std::string path = folder_.path() + "/" + name;
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0);
        // The record goes out as raw memory, so its size in memory is the header's size in the
        // file: 2456 bytes, where the data of track 1 begins. The descriptor is left standing
        // there, and ftruncate does not move it, so the functions under test have to find the
        // header themselves instead of counting on position 0.
        EXPECT_EQ(::write(fd, &header, sizeof header), ssize_t(sizeof header));
        // The added length reads as zeros without being written, which lets a test ask for
        // gigabytes. With dataBytes 0 the file ends right behind the header.
        EXPECT_EQ(::ftruncate(fd, off_t(sizeof header + dataBytes)), 0);
        // The fixture owns the descriptor from here on. A test must not close it, or TearDown
        // would close the same number again.
        handles_.push_back(fd);
        return fd;
    }
    void TearDown() override {
        for (int fd : handles_) ::close(fd);
    }

    bustest::ScratchFolder folder_;
    std::vector<int> handles_;
};

// Base disc of the header cases: tracks 1 and 2 in a session with lead-out 3000, track 3 in a
// second one with lead-out 14500, and one track of each mode. Its data is 1000 * 2352 + 2000 *
// 2048 + 500 * 2336 = 7,616,000 bytes. The cases rely on these numbers: a start of 3000, for
// example, lies one past the last sector of track 2.
DiscLayoutRecord TwoSessionDisc() {
    return Header({2, 1}, {{0, 0, 999}, {1, 1000, 2999}, {2, 14000, 14499}});
}

int64_t DataOf(const DiscLayoutRecord& r) { return ImageDataBytes(r); }

TEST_F(CpmImage, DamagedHeadersAreRefusedWithMessage184) {
    struct Case {
        const char* what;
        std::function<void(DiscLayoutRecord&)> damage;
        // Bytes missing at the end of the file; a negative value leaves out the data altogether.
        int64_t shortBy;
        ImageHeaderCheck expected;
    };
    const Case cases[] = {
        {"another image name", [](DiscLayoutRecord& r) { std::memcpy(r.imageName, "RMG Image", 9); }, 0,
         IMAGE_HEADER_NAME},
        {"no session", [](DiscLayoutRecord& r) { r.sessionCount = 0; }, 0, IMAGE_HEADER_SESSIONS},
        {"100 sessions", [](DiscLayoutRecord& r) { r.sessionCount = 100; }, 0, IMAGE_HEADER_SESSIONS},
        {"negative sessions", [](DiscLayoutRecord& r) { r.sessionCount = -5; }, 0, IMAGE_HEADER_SESSIONS},
        {"71 sessions beside the TOC mark",
         [](DiscLayoutRecord& r) {
             // Beside the TOC mark 70 sessions are still accepted, as the test of usable headers
             // shows, so 71 is the first count above the limit.
             r.sessionCount = 71;
             reinterpret_cast<uint8_t*>(&r)[kLayoutTocMarkOffset] = kLayoutTocMark;
         },
         0, IMAGE_HEADER_SESSIONS},
        {"no track", [](DiscLayoutRecord& r) { r.trackCount = 0; }, 0, IMAGE_HEADER_TRACKS},
        {"100 tracks", [](DiscLayoutRecord& r) { r.trackCount = 100; }, 0, IMAGE_HEADER_TRACKS},
        {"first above last", [](DiscLayoutRecord& r) { r.sessionFirstTrack[0] = 3; }, 0, IMAGE_HEADER_TRACKS},
        {"a gap between sessions", [](DiscLayoutRecord& r) { r.sessionFirstTrack[1] = 4; }, 0, IMAGE_HEADER_TRACKS},
        {"sessions overlap", [](DiscLayoutRecord& r) { r.sessionFirstTrack[1] = 2; }, 0, IMAGE_HEADER_TRACKS},
        {"a track no session holds", [](DiscLayoutRecord& r) { r.trackCount = 4; }, 0, IMAGE_HEADER_TRACKS},
        {"session beyond the tracks", [](DiscLayoutRecord& r) { r.sessionLastTrack[1] = 9; }, 0,
         IMAGE_HEADER_TRACKS},
        {"mode 3", [](DiscLayoutRecord& r) { r.trackMode[1] = 3; }, 0, IMAGE_HEADER_MODE},
        {"mode -1", [](DiscLayoutRecord& r) { r.trackMode[2] = -1; }, 0, IMAGE_HEADER_MODE},
        {"negative start", [](DiscLayoutRecord& r) { r.trackStart[0] = -150; }, 0, IMAGE_HEADER_ADDRESS},
        {"start after last", [](DiscLayoutRecord& r) { r.trackStart[1] = 3000; }, 0, IMAGE_HEADER_ADDRESS},
        {"last at the session lead-out", [](DiscLayoutRecord& r) { r.trackLastReadable[1] = r.sessionLeadOut[0]; },
         0, IMAGE_HEADER_ADDRESS},
        {"last at the disc lead-out", [](DiscLayoutRecord& r) { r.trackStart[3] = 14499; }, 0,
         IMAGE_HEADER_ADDRESS},
        {"lead-out at 100 minutes",
         [](DiscLayoutRecord& r) {
             // 100 minutes * 60 seconds * 75 sectors = 450000. The session's lead-out and the
             // entry behind the last track move together, so the refusal comes from the size of
             // the address and not from a disagreement between the two.
             r.sessionLeadOut[1] = 450000;
             r.trackStart[3] = 450000;
         },
         0, IMAGE_HEADER_ADDRESS},
        {"a huge last address", [](DiscLayoutRecord& r) { r.trackLastReadable[2] = 0x7FFFFFFF; }, 0,
         IMAGE_HEADER_ADDRESS},
        {"file one byte short", [](DiscLayoutRecord&) {}, 1, IMAGE_HEADER_SHORT_FILE},
        {"file holds only the header", [](DiscLayoutRecord& r) { (void)r; }, -1, IMAGE_HEADER_SHORT_FILE},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DiscLayoutRecord r = TwoSessionDisc();
        // Taken before the damage, so the file has the length that fits the undamaged header. A
        // broken field is then not mixed up with a short file, and no size is computed from a
        // record with 100 tracks or mode 3.
        const int64_t data = DataOf(r);
        c.damage(r);
        const int fd = MakeFile(r, c.shortBy < 0 ? 0 : data - c.shortBy, "case" + std::to_string(++n) + ".cpm");
        DiscLayoutRecord read;
        EXPECT_EQ(ReadImageHeader(fd, read), c.expected);
        // Recording starts after ReadImageHeader, so the one box counted below belongs to
        // CheckSourceImage.
        ScopedMessageBoxRecorder boxes;
        EXPECT_EQ(CheckSourceImage(fd, read), 0);
        ASSERT_EQ(boxes->shown().size(), 1u);
        EXPECT_EQ(boxes->shown()[0].text, "This file can not be used !\n\nPlease re-select file !");
        EXPECT_EQ(boxes->shown()[0].title, "Error");
        EXPECT_EQ(boxes->shown()[0].flags & MB_ICONSTOP, unsigned(MB_ICONSTOP));
        // The seek checks the header as well: even track 1, which has no tracks before it to add
        // up, is refused.
        EXPECT_EQ(SeekImageTrack(fd, 1), -1);
    }
}

// The same limits from the accepted side. The image name is compared without regard to case, and
// the version text behind its nine characters does not matter.
TEST_F(CpmImage, UsableHeadersAreAccepted) {
    struct Case {
        const char* what;
        std::function<void(DiscLayoutRecord&)> change;
    };
    const Case cases[] = {
        {"as written", [](DiscLayoutRecord&) {}},
        {"the name in lower case", [](DiscLayoutRecord& r) { std::memcpy(r.imageName, "cpm image", 9); }},
        {"another version text", [](DiscLayoutRecord& r) { std::memcpy(r.imageName + 9, " V9.99 ", 7); }},
        {"70 sessions beside the TOC mark",
         [](DiscLayoutRecord& r) {
             // Cleared first so that nothing of the two-session disc remains. Each session then
             // holds one track of 5 sectors with 5 unused addresses behind it: track 2 runs from
             // 10 to 14 with lead-out 15. Such gaps are allowed. The last lead-out, 695, has to
             // stand again in the entry behind the last track.
             r = DiscLayoutRecord{};
             InitLayoutRecord(r);
             r.sessionCount = 70;
             r.trackCount = 70;
             for (int s = 0; s < 70; ++s) {
                 r.sessionFirstTrack[s] = r.sessionLastTrack[s] = s + 1;
                 r.trackStart[s] = s * 10;
                 r.trackLastReadable[s] = s * 10 + 4;
                 r.sessionLeadOut[s] = s * 10 + 5;
             }
             r.trackStart[70] = 695;
             reinterpret_cast<uint8_t*>(&r)[kLayoutTocMarkOffset] = kLayoutTocMark;
         }},
        {"a disc of one sector", [](DiscLayoutRecord& r) { r = Header({1}, {{0, 0, 0}}); }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DiscLayoutRecord r = TwoSessionDisc();
        c.change(r);
        // Here the length follows the changed record, since the file has to fit it: the disc of
        // one sector needs 2352 bytes of data.
        const int fd = MakeFile(r, DataOf(r), "ok" + std::to_string(++n) + ".cpm");
        DiscLayoutRecord read;
        ScopedMessageBoxRecorder boxes;
        EXPECT_EQ(CheckSourceImage(fd, read), 1);
        EXPECT_TRUE(boxes->shown().empty());
        // The record comes back byte for byte, so a lower-case name or another version text is
        // passed on as found and not normalised.
        EXPECT_EQ(std::memcmp(&read, &r, sizeof r), 0);
    }
}

TEST_F(CpmImage, SeekImageTrackPlacesEveryTrackAfterTheOnesBefore) {
    // Tracks 1 and 2: Mode 1 of 5000 sectors and audio of 3000; then Mode 2.
    // A disc's addresses stay below 1.1 GB of data, so only a header whose
    // later sessions repeat the addresses reaches past 2 GiB: it is read all
    // the same, with 64-bit offsets.
    constexpr int64_t kLong = 440001;
    const DiscLayoutRecord r = Header({4, 1, 1, 1}, {{1, 0, 4999},
                                                     {0, 5000, 7999},
                                                     {2, 8000, 8999},
                                                     {0, 9000, kLong - 1},
                                                     {0, 0, kLong - 1},
                                                     {0, 0, kLong - 1},
                                                     {0, 0, kLong - 1}});
    const int64_t data = DataOf(r);
    // The data comes to 4,137,993,408 bytes. Were it smaller than 2 GiB, the cases below would say
    // nothing about wide offsets.
    ASSERT_GT(data, int64_t(3) << 30);
    const int fd = MakeFile(r, data);
    // Offset of track 4, each earlier track counted with its own sector size: 2456 + 10,240,000 +
    // 7,056,000 + 2,336,000 = 19,634,456.
    const int64_t four = 2456 + 5000LL * 2048 + 3000LL * 2352 + 1000LL * 2336;
    struct Case {
        int track;
        int64_t offset;
    };
    // The last offset is 19,634,456 + 1,013,714,352 + 2,069,764,704 = 3,103,113,512, beyond the
    // 2,147,483,647 a signed 32-bit value can hold.
    const Case cases[] = {
        {1, 2456},
        {2, 2456 + 5000LL * 2048},
        {3, 2456 + 5000LL * 2048 + 3000LL * 2352},
        {4, four},
        {7, four + (kLong - 9000) * 2352 + 2 * kLong * 2352},
    };
    for (const Case& c : cases) {
        ::lseek(fd, 12345, SEEK_SET);  // wherever the file was
        ASSERT_EQ(SeekImageTrack(fd, c.track), 0) << c.track;
        EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), c.offset) << c.track;
    }
    // Track numbers count from 1, so 0 and 8 are the nearest ones outside this disc of 7 tracks.
    EXPECT_EQ(SeekImageTrack(fd, 0), -1);
    EXPECT_EQ(SeekImageTrack(fd, 8), -1);
}

TEST_F(CpmImage, AnImageIsWrittenWithItsHeaderTwiceOrNotAtAll) {
    const DiscLayoutRecord header = Header({1}, {{0, 0, 999}});
    const std::vector<uint8_t> sector(2352, 0x5A);
    const std::string path = folder_.path() + "/disc.cpm";
    {
        CpmImageWriter image;
        ASSERT_EQ(image.Create(path), 0);
        // One field differs from the final header, so the comparison below fails if Finish leaves
        // the first header in place.
        DiscLayoutRecord early = header;
        early.appendable = 7;  // what the first write had; the end writes it again
        ASSERT_EQ(image.WriteHeader(early), 0);
        for (int i = 0; i < 1000; ++i) ASSERT_EQ(image.Append(sector.data(), sector.size()), 0);
        // Finish has to go back to the start for the header. Appending it would make the file
        // longer than 2456 + 1000 * 2352 bytes, and the size check would fail.
        ASSERT_EQ(image.Finish(header), 0);
        image.Close();
    }
    const std::vector<uint8_t> file = copytest::ReadWhole(path);
    ASSERT_EQ(file.size(), 2456u + 1000u * 2352u);
    EXPECT_EQ(std::memcmp(file.data(), &header, sizeof header), 0);
    EXPECT_EQ(file[2456], 0x5A);

    // Aborted, failed or simply dropped before the end: no file stays.
    for (int how = 0; how < 2; ++how) {
        const std::string gone = folder_.path() + "/gone" + std::to_string(how) + ".cpm";
        CpmImageWriter image;
        ASSERT_EQ(image.Create(gone), 0);
        ASSERT_EQ(image.WriteHeader(header), 0);
        ASSERT_EQ(image.Append(sector.data(), sector.size()), 0);
        if (how == 0) image.Discard();
        else image.Close();
        // Checked while the writer is still in scope, so the removal is the work of Discard or
        // Close and not of the destructor.
        EXPECT_FALSE(std::filesystem::exists(gone));
    }
}

TEST_F(CpmImage, TemporaryImagesAreNewFilesOfTheOwnerOnlyAndNeverFollowALink) {
    const std::string folder = folder_.path() + "/tmp";
    std::filesystem::create_directory(folder);
    const std::string victim = folder_.path() + "/victim";
    { std::ofstream(victim) << "keep me"; }
    // The names the time alone would give stand as links to the victim.
    const long long now = (long long)std::time(nullptr);
    // Three seconds are covered in case the clock moves on before the first image is created.
    for (long long t = now; t < now + 3; ++t)
        std::filesystem::create_symlink(victim, folder + "/" + std::to_string(t) + ".cpm");

    CpmImageWriter first, second;
    ASSERT_EQ(first.CreateTemporary(folder), 0);
    // Both images are likely to be created within one second, so the time alone cannot keep their
    // names apart. The trailing slash checks that the folder is taken in either form.
    ASSERT_EQ(second.CreateTemporary(folder + "/"), 0);
    EXPECT_NE(first.Path(), second.Path());
    for (const CpmImageWriter* image : {&first, &second}) {
        const std::string name = std::filesystem::path(image->Path()).filename();
        EXPECT_EQ(std::filesystem::path(image->Path()).parent_path(), folder);
        // Leaving out the last two of the ten digits allows for seconds that pass between reading
        // the clock and creating the file.
        EXPECT_EQ(name.rfind(std::to_string(now).substr(0, 8), 0), 0u) << name;  // the time leads the name
        EXPECT_EQ(name.substr(name.size() - 4), ".cpm");
        // lstat describes a link itself, where stat would follow it and report the regular file
        // behind it.
        struct stat st {};
        ASSERT_EQ(::lstat(image->Path().c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    ASSERT_EQ(first.WriteHeader(Header({1}, {{0, 0, 0}})), 0);
    ASSERT_EQ(first.Finish(Header({1}, {{0, 0, 0}})), 0);
    const std::string firstPath = first.Path();
    first.Close();  // a temporary image goes when the job ends, finished or not
    EXPECT_FALSE(std::filesystem::exists(firstPath));
    // "keep me" is 7 bytes; a writer that had opened one of the links would have changed the
    // length.
    EXPECT_EQ(copytest::ReadWhole(victim).size(), 7u);

    CpmImageWriter nowhere;
    EXPECT_EQ(nowhere.CreateTemporary(folder_.path() + "/no-such-folder"), -1);
}

}  // namespace
