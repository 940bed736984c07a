// The ".dvm" image: header bytes, the magic check, parts cut on runs of 31
// sectors (with a small part limit, so that parts show without gigabytes),
// reading across parts, the header check against the parts' sizes, deletion
// and exclusive creation.
#include "Lib_dvmimage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>

#include "../vbus/VbusTestUtil.h"

namespace {

namespace fs = std::filesystem;
using vbustest::readWholeFile;
using vbustest::ScratchDir;

// Part 0 holds the header and 3 runs; every later part 3 runs.
constexpr uint64_t kSmallLimit = 200000;

// Each byte mixes its sector number with a pattern of period 251, which does not divide 2048.
// Neighbouring sectors therefore differ, and a swapped, repeated or shifted sector shows in a
// comparison. Byte 0 is 0; byte 2048, the first of sector 1, is 7 + 40 = 47.
std::vector<uint8_t> Sectors(int count) {
    std::vector<uint8_t> bytes(size_t(count) * kDvdSectorBytes);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t((i / kDvdSectorBytes) * 7 + i % 251);
    return bytes;
}

class DvmImage : public ::testing::Test {
protected:
    // A run is 31 * 2048 = 63488 bytes. Three make 190464, which leaves 9536 bytes of the limit
    // for the header; a fourth full run would not fit.
    void SetUp() override { DvmWriter::SetPartLimitForTests(kSmallLimit); }
    // The limit belongs to the class, not to one writer, so it must be put back or it would reach
    // later tests.
    void TearDown() override { DvmWriter::SetPartLimitForTests(0); }

    // Writes `count` sectors in runs of 31; the number of extra parts.
    int Write(const std::string& name, const std::vector<uint8_t>& data, int count) {
        DvmHeader header;
        InitDvmHeader(header);
        header.SetSectorCount(uint32_t(count));
        DvmWriter writer;
        EXPECT_EQ(writer.Create(name, header, false), DvmWriter::Status::Ok);
        for (int at = 0; at < count; at += kDvmRunSectors) {
            // The last run may be shorter: 63 sectors go out as 31, 31 and 1.
            const int n = std::min(kDvmRunSectors, count - at);
            EXPECT_EQ(writer.WriteRun(&data[size_t(at) * kDvdSectorBytes], n), DvmWriter::Status::Ok);
        }
        writer.Close();
        return writer.ExtraParts();
    }
    ScratchDir dir_;
};

TEST(DvmHeaderBytes, MagicTerminatorAndCount) {
    DvmHeader header;
    // Filled with a value other than 0 first, so that the zeros checked below must come from
    // InitDvmHeader and not from fresh memory.
    header.bytes.fill(0xEE);
    InitDvmHeader(header);
    header.SetSectorCount(0x01020304);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(header.bytes.data()), 20), "DUPESTACK IMAGE 1.00");
    // Byte 20 ends the magic text. Bytes 23 and 28 lie on either side of the count, so their zeros
    // also show that SetSectorCount writes nothing beyond its four bytes.
    for (int i : {20, 21, 22, 23, 28, 4123}) EXPECT_EQ(header.bytes[size_t(i)], 0) << i;
    // The count is stored with its lowest byte first, in bytes 24 to 27.
    EXPECT_EQ(header.bytes[24], 0x04);
    EXPECT_EQ(header.bytes[27], 0x01);
    EXPECT_EQ(header.SectorCount(), 0x01020304u);

    const std::pair<const char*, bool> magics[] = {
        {"DUPESTACK IMAGE 1.00", true},  {"dupestack image 1.00", true}, {"DupeStack Image 1.00", true},
        {"DUPESTACK IMAGE 1.01", false}, {"DUPESTACK IMAGF 1.00", false}, {"DUPESTACK_IMAGE 1.00", false},
    };
    for (const auto& [magic, ok] : magics) {
        // Copies the 20 characters without the closing zero. Upper and lower case are taken as
        // equal, but a changed version digit, letter or blank is refused.
        std::memcpy(header.bytes.data(), magic, 20);
        EXPECT_EQ(DvmMagicMatches(header), ok) << magic;
    }
}

TEST(DvmPartNames, ThreeDigitsAtLeast) {
    // Part 0 is the image's own name. Later numbers are padded to three digits but not cut to
    // them, so part 1234 keeps all four.
    EXPECT_EQ(DvmPartName("/a/X.dvm", 0), "/a/X.dvm");
    EXPECT_EQ(DvmPartName("/a/X.dvm", 1), "/a/X.dvm.001");
    EXPECT_EQ(DvmPartName("/a/X.dvm", 42), "/a/X.dvm.042");
    EXPECT_EQ(DvmPartName("/a/X.dvm", 1234), "/a/X.dvm.1234");
}

TEST_F(DvmImage, PartsEndOnRunsAndReadBackAcrossThem) {
    struct Case {
        int sectors;
        // 94 sectors are three runs and one sector, and that short run still fits into part 0. 125
        // are four runs and one sector, so the fourth run opens part 1. 1000 make 33 runs: 3 in
        // part 0 and the other 30 in ten more parts.
        int extraParts;
    } cases[] = {{62, 0}, {63, 0}, {94, 0}, {125, 1}, {1000, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sectors);
        const std::string name = dir_.file("disc" + std::to_string(c.sectors) + ".dvm");
        const std::vector<uint8_t> data = Sectors(c.sectors);
        ASSERT_EQ(Write(name, data, c.sectors), c.extraParts);

        // Every part within the limit, whole runs in all but the last; the
        // parts minus the header are the sectors.
        std::vector<uint8_t> joined;
        for (int part = 0; part <= c.extraParts; ++part) {
            const std::vector<uint8_t> bytes = readWholeFile(DvmPartName(name, part));
            EXPECT_LE(bytes.size(), kSmallLimit);
            // The header stands in part 0 alone, so it is taken off there, both here and when the
            // parts are joined.
            const size_t payload = bytes.size() - (part == 0 ? kDvmHeaderBytes : 0);
            if (part < c.extraParts) {
                EXPECT_EQ(payload % (kDvmRunSectors * kDvdSectorBytes), 0u);
            }
            joined.insert(joined.end(), bytes.begin() + (part == 0 ? kDvmHeaderBytes : 0), bytes.end());
        }
        // The number after the last part must not exist, or the writer would have opened one too
        // many.
        EXPECT_FALSE(fs::exists(DvmPartName(name, c.extraParts + 1)));
        EXPECT_TRUE(joined == data);

        DvmHeader header;
        ASSERT_EQ(CheckDvmImage(name, header), DvmCheck::Ok);
        EXPECT_EQ(header.SectorCount(), uint32_t(c.sectors));

        DvmReader reader;
        ASSERT_TRUE(reader.Open(name));
        std::vector<uint8_t> back(data.size());
        for (int at = 0; at < c.sectors; at += kDvmRunSectors)
            ASSERT_TRUE(reader.ReadRun(&back[size_t(at) * kDvdSectorBytes], std::min(kDvmRunSectors, c.sectors - at)))
                << "run at " << at;
        EXPECT_TRUE(back == data);
        // The reader moves from part to part by itself and must end in the last one.
        EXPECT_EQ(reader.Part(), c.extraParts);
    }
}

TEST_F(DvmImage, TheHeaderCheckRefusesImagesThatCannotServe) {
    const std::string name = dir_.file("X.dvm");
    const std::vector<uint8_t> data = Sectors(200);
    // 200 sectors are six full runs and one of 14, spread 3, 3 and 1 over parts 0 to 2.
    ASSERT_EQ(Write(name, data, 200), 2);
    DvmHeader header;
    ASSERT_EQ(CheckDvmImage(name, header), DvmCheck::Ok);

    struct Case {
        const char* name;
        std::function<void()> damage;
        DvmCheck expected;
    } cases[] = {
        {"no such image", [&] { fs::rename(name, name + ".aside"); }, DvmCheck::CannotOpen},
        {"a later part missing", [&] { fs::rename(DvmPartName(name, 1), name + ".aside"); }, DvmCheck::Rejected},
        {"the last part short", [&] { fs::resize_file(DvmPartName(name, 2), 2048); }, DvmCheck::Rejected},
        {"a count past the data",
         [&] {
             // Opening for both reading and writing keeps the rest of the file; output alone would
             // empty it. The count becomes 201, one more than the sectors present. The stream
             // closes at the end of the lambda, so the change is written before the check.
             std::fstream f(name, std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(24);
             const uint8_t count[4] = {201, 0, 0, 0};
             f.write(reinterpret_cast<const char*>(count), 4);
         },
         DvmCheck::Rejected},
        {"another version", [&] {
             std::fstream f(name, std::ios::in | std::ios::out | std::ios::binary);
             // Byte 19 is the last character of the magic, so "1.00" becomes "1.01".
             f.seekp(19);
             f.put('1');
         },
         DvmCheck::Rejected},
        {"a header cut short", [&] { fs::resize_file(name, 4000); }, DvmCheck::Rejected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path copy = dir_.file("copy");
        // copy_file refuses a target that exists, so the copy from the previous case has to go
        // first.
        fs::remove_all(copy);
        fs::create_directories(copy);
        for (int part = 0; part <= 2; ++part) fs::copy_file(DvmPartName(name, part), copy / fs::path(DvmPartName(name, part)).filename());
        const std::string saved = name;
        c.damage();
        EXPECT_EQ(CheckDvmImage(name, header), c.expected);
        // Put the image back for the next case.
        for (int part = 0; part <= 2; ++part) {
            // The damaged part is removed first for the same reason; removing one that was renamed
            // away does no harm.
            fs::remove(DvmPartName(name, part));
            fs::copy_file(copy / fs::path(DvmPartName(name, part)).filename(), DvmPartName(name, part));
        }
        fs::remove(name + ".aside");
    }

    // A sector count smaller than the data is accepted: the copy stops there.
    std::fstream f(name, std::ios::in | std::ios::out | std::ios::binary);
    // The image is whole again here; only its count is changed, from 200 to 10.
    f.seekp(24);
    const uint8_t count[4] = {10, 0, 0, 0};
    f.write(reinterpret_cast<const char*>(count), 4);
    // This stream is still in scope during the check, so it is closed by hand to get the bytes
    // into the file.
    f.close();
    EXPECT_EQ(CheckDvmImage(name, header), DvmCheck::Ok);
    EXPECT_EQ(header.SectorCount(), 10u);
}

// Images cut into parts by someone else than our writer: wherever a part ends
// (inside a run of 31 sectors, inside a sector), an image the check takes
// reads whole, run by run, and one it refuses is short of data.
TEST_F(DvmImage, AnImageTheCheckTakesReadsWholeWhereverItsPartsEnd) {
    struct Case {
        const char* name;
        int sectors;
        // The sizes of a row must add up to sectors * 2048. In the case of 100 sectors the second
        // run, sectors 31 to 61, takes 24 from part 1, one from part 2 and 6 from part 3, so a
        // single read crosses two part ends.
        std::vector<size_t> partData;  // data bytes of part 0, 1, ... (after the header in part 0)
    } cases[] = {
        // Two sectors, one in each part: the first run of 2 spans both.
        {"part 0 ends inside the first run", 2, {2048, 2048}},
        {"a part ends inside a sector", 40, {31 * 2048 + 1000, 9 * 2048 - 1000}},
        {"several parts, none on a run", 100, {10 * 2048, 45 * 2048, 2048, 44 * 2048}},
        {"parts of one byte", 3, {1, 2047, 1, 2047, 2048}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // c refers to an element of the array, so the pointer difference is its index and each
        // case gets its own file name.
        const std::string name = dir_.file(std::string("cut") + std::to_string(&c - cases) + ".dvm");
        const std::vector<uint8_t> data = Sectors(c.sectors);
        DvmHeader header;
        InitDvmHeader(header);
        header.SetSectorCount(uint32_t(c.sectors));
        size_t at = 0;
        for (size_t part = 0; part < c.partData.size(); ++part) {
            std::ofstream out(DvmPartName(name, int(part)), std::ios::binary);
            if (part == 0) out.write(reinterpret_cast<const char*>(header.bytes.data()), kDvmHeaderBytes);
            out.write(reinterpret_cast<const char*>(data.data() + at), std::streamsize(c.partData[part]));
            at += c.partData[part];
        }
        // Guards the table itself: a row whose parts do not add up to its sectors stops here.
        ASSERT_EQ(at, data.size());
        DvmHeader checked;
        ASSERT_EQ(CheckDvmImage(name, checked), DvmCheck::Ok);
        DvmReader reader;
        ASSERT_TRUE(reader.Open(name));
        std::vector<uint8_t> back(data.size());
        for (int s = 0; s < c.sectors; s += kDvmRunSectors)
            ASSERT_TRUE(reader.ReadRun(&back[size_t(s) * kDvdSectorBytes], std::min(kDvmRunSectors, c.sectors - s)))
                << "run at " << s;
        EXPECT_TRUE(back == data);
        // Past the last sector the parts have run out.
        std::vector<uint8_t> more(kDvdSectorBytes);
        EXPECT_FALSE(reader.ReadRun(more.data(), 1));
    }
}

TEST_F(DvmImage, AReaderStopsAtAMissingPart) {
    const std::string name = dir_.file("X.dvm");
    const std::vector<uint8_t> data = Sectors(150);
    // 150 sectors are five runs: three in part 0 and two in part 1.
    ASSERT_EQ(Write(name, data, 150), 1);
    fs::remove(DvmPartName(name, 1));
    DvmReader reader;
    // Open succeeds without part 1. Its absence shows at the fourth run, the first one stored
    // there, after the three runs of part 0 have been read.
    ASSERT_TRUE(reader.Open(name));
    std::vector<uint8_t> run(kDvmRunSectors * kDvdSectorBytes);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(reader.ReadRun(run.data(), kDvmRunSectors));
    EXPECT_FALSE(reader.ReadRun(run.data(), kDvmRunSectors));
}

TEST_F(DvmImage, DiscardDeletesEveryPartAndTemporaryImagesAreMadeExclusively) {
    const std::string name = dir_.file("T.dvm");
    DvmHeader header;
    InitDvmHeader(header);
    {
        DvmWriter writer;
        // true asks for exclusive creation: a name that is already taken is refused.
        ASSERT_EQ(writer.Create(name, header, true), DvmWriter::Status::Ok);
        const std::vector<uint8_t> data = Sectors(kDvmRunSectors);
        for (int i = 0; i < 7; ++i) ASSERT_EQ(writer.WriteRun(data.data(), kDvmRunSectors), DvmWriter::Status::Ok);
        // Seven runs fill parts 0 and 1 with three each and put the last into part 2, so Discard
        // has more than one file to delete.
        EXPECT_EQ(writer.ExtraParts(), 2);
        writer.Discard();
    }
    for (int part = 0; part <= 2; ++part) EXPECT_FALSE(fs::exists(DvmPartName(name, part))) << part;

    // A name that exists, or a link, is not taken for a temporary image.
    std::ofstream(dir_.file("taken.dvm")) << "x";
    // The link points to a name that does not exist, so a plain existence check that follows links
    // would take the name for free.
    ASSERT_EQ(::symlink(dir_.file("elsewhere").c_str(), dir_.file("link.dvm").c_str()), 0);
    for (const char* taken : {"taken.dvm", "link.dvm"}) {
        DvmWriter writer;
        EXPECT_EQ(writer.Create(dir_.file(taken), header, true), DvmWriter::Status::CannotCreate) << taken;
    }
    // Creating through the link would have made this file.
    EXPECT_FALSE(fs::exists(dir_.file("elsewhere")));
    // The one byte is still there, so the refused call did not empty the file.
    EXPECT_EQ(readWholeFile(dir_.file("taken.dvm")).size(), 1u);
}

}  // namespace
