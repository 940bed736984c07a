// Reading a pressed DVD into a ".dvm" image over the virtual bus: a disc made
// by genisoimage (ISO 9660 + UDF) read into parts under a small part limit and
// put back together with cat; unreadable sectors with and without error
// skipping; abort; a temporary name that exists; a part that cannot be created.
#include "Lib_dvdread.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "AppSeams.h"
#include "DiscLayoutSupport.h"
#include "DriveTestBus.h"
#include "Bytes.h"
#include "Lib_aspi_read.h"
#include "Lib_dvdcopy.h"
#include "QuietCopyViews.h"
#include "Lib_recstate.h"
#include "Lib_writetable.h"

namespace {

namespace fs = std::filesystem;
using drivetest::DriveTestBus;

// Part 0 holds the header and 3 runs of 31 sectors; every later part 3 runs.
constexpr uint64_t kSmallLimit = 200000;
constexpr DvdAddress kReader{0, 1, 0};

class DvdImageRead : public DriveTestBus {
protected:
    void SetUp() override {
        DriveTestBus::SetUp();
        const std::string folder = Scratch("tree");
        fs::create_directories(folder);
        std::ofstream(folder + "/a.bin") << std::string(500000, 'a');
        std::ofstream(folder + "/b.txt") << "Dupestack source\n";
        iso_ = Scratch("pressed.iso");
        ASSERT_EQ(std::system(("genisoimage -quiet -udf -o '" + iso_ + "' '" + folder + "'").c_str()), 0);
        sectors_ = int(fs::file_size(iso_) / kDvdSectorBytes);
        ASSERT_GT(sectors_, 7 * kDvmRunSectors);  // parts 0, 1 and 2 and more
        DvmWriter::SetPartLimitForTests(kSmallLimit);
        ASSERT_EQ(AllocateCache(3, kDvdCacheSlotBytes), 0);
        layouttest::UseRows({{1, "Error"},
                             {119, " Blocks"},
                             {153, "Wr:["},
                             {156, "Copy disc to file ..."},
                             {158, "Write image file error !"},
                             {172, "Read source disc data error !"},
                             {185, "Open temp file error !"},
                             {30173, "The source drive reports a size that no DVD has: the disc cannot be copied !"}});
        JobRunFlag.store(1);
    }
    void TearDown() override {
        SetMessagePump(nullptr);
        JobRunFlag.store(0);
        FreeCache();
        DvmWriter::SetPartLimitForTests(0);
        DriveTestBus::TearDown();
    }
    // The reader at target 1 with the pressed disc and these unreadable ranges.
    void StartReader(const std::string& unreadable = "") {
        StartBus(R"([{"target": 1, "kind": "dvd-reader", "spinUpMs": 0, "medium": {"type": "dvd-rom", "image": "pressed.iso")" +
                 (unreadable.empty() ? "" : R"(, "unreadable": )" + unreadable) + "}}]");
        TestUnitReady(0, 1, 0, 0);  // takes the unit attention of the new disc
    }
    int Read(const std::string& name, int& extra, bool errorSkip, bool temporary = false) {
        DvmHeader header;
        InitDvmHeader(header);
        header.SetSectorCount(uint32_t(sectors_));
        return ReadDvdToImage(name, header, extra, kReader, errorSkip, temporary);
    }
    // Files named name, name.001, ... that exist.
    int PartsOnDisk(const std::string& name) const {
        int n = 0;
        while (fs::exists(DvmPartName(name, n))) ++n;
        return n;
    }
    std::string iso_;
    int sectors_ = 0;
};

struct ReadCase {
    const char* name;
    const char* unreadable;  // JSON ranges, "" for none
    bool errorSkip;
    int result;
    const char* box;  // "" for none
    std::vector<int> zeroed;  // sectors that come zero-filled
};

TEST_F(DvdImageRead, PartsHoldTheDiscOrAreDeleted) {
    const ReadCase cases[] = {
        {"clean", "", false, 1, "", {}},
        {"skip", "[[300, 300], [400, 401]]", true, 1, "", {300, 400, 401}},
        {"no skip", "[[300, 300]]", false, 0, "Read source disc data error !", {}},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        StartReader(c.unreadable);
        boxes_->clear();
        const std::string image = Scratch(std::string("copy-") + std::to_string(&c - cases) + ".dvm");
        int extra = -1;
        ASSERT_EQ(Read(image, extra, c.errorSkip), c.result);
        if (*c.box) {
            ASSERT_EQ(boxes_->shown().size(), 1u);
            EXPECT_EQ(boxes_->shown()[0].text, c.box);
            EXPECT_EQ(boxes_->shown()[0].title, "Error");
        } else {
            EXPECT_TRUE(boxes_->shown().empty());
        }
        if (c.result == 0) {
            EXPECT_EQ(extra, 0);
            EXPECT_EQ(PartsOnDisk(image), 0);
            continue;
        }
        // Every part within its size, every part but the last ending on a run.
        ASSERT_EQ(PartsOnDisk(image), extra + 1);
        ASSERT_GE(extra, 2);
        for (int part = 0; part <= extra; ++part) {
            const uint64_t size = fs::file_size(DvmPartName(image, part));
            EXPECT_LE(size, kSmallLimit) << part;
            const uint64_t data = part == 0 ? size - kDvmHeaderBytes : size;
            if (part < extra) {
                EXPECT_EQ(data % (uint64_t(kDvmRunSectors) * kDvdSectorBytes), 0u) << part;
            }
        }
        std::string expected = iso_;
        if (!c.zeroed.empty()) {
            expected = Scratch("expected.iso");
            fs::copy_file(iso_, expected, fs::copy_options::overwrite_existing);
            std::fstream f(expected, std::ios::in | std::ios::out | std::ios::binary);
            const std::string zeros(kDvdSectorBytes, '\0');
            for (int s : c.zeroed) {
                std::string source(kDvdSectorBytes, '\0');
                f.seekg(std::streamoff(s) * kDvdSectorBytes).read(source.data(), kDvdSectorBytes);
                EXPECT_NE(source, zeros) << "sector " << s << " holds data on the disc";
                f.seekp(std::streamoff(s) * kDvdSectorBytes).write(zeros.data(), kDvdSectorBytes);
            }
        }
        // The peer's view: the parts joined by cat, the header taken off.
        const std::string cmd = "cat '" + image + "' '" + image + "'.[0-9][0-9][0-9] | tail -c +" +
                                std::to_string(kDvmHeaderBytes + 1) + " | cmp -s - '" + expected + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        DvmHeader header;
        EXPECT_EQ(CheckDvmImage(image, header), DvmCheck::Ok);
        EXPECT_EQ(header.SectorCount(), uint32_t(sectors_));
    }
}

TEST_F(DvdImageRead, AnAbortDeletesEveryPartMade) {
    StartReader();
    const std::string image = Scratch("abort.dvm");
    int runs = 0;
    // The user aborts after eight runs, when three parts exist.
    SetMessagePump([&] {
        if (++runs == 8) JobRunFlag.store(0);
    });
    int extra = -1;
    EXPECT_EQ(Read(image, extra, false), 0);
    EXPECT_EQ(extra, 0);
    EXPECT_EQ(PartsOnDisk(image), 0);
    EXPECT_TRUE(boxes_->shown().empty());
}

TEST_F(DvdImageRead, ATemporaryNameThatExistsIsLeftAlone) {
    StartReader();
    const std::string image = Scratch("temp.dvm");
    std::ofstream(image) << "someone's file";
    int extra = -1;
    EXPECT_EQ(Read(image, extra, false, true), 0);
    ASSERT_EQ(boxes_->shown().size(), 1u);
    EXPECT_EQ(boxes_->shown()[0].text, "Open temp file error !");
    EXPECT_EQ(fs::file_size(image), 14u);

    // A later part of a temporary image is made exclusively too: a file of
    // that name ends the run and stays as it was.
    boxes_->clear();
    const std::string other = Scratch("temp2.dvm");
    std::ofstream(DvmPartName(other, 1)) << "someone's file";
    EXPECT_EQ(Read(other, extra, false, true), 0);
    ASSERT_EQ(boxes_->shown().size(), 1u);
    EXPECT_EQ(boxes_->shown()[0].text, "Write image file error !");
    EXPECT_FALSE(fs::exists(other));
    EXPECT_EQ(fs::file_size(DvmPartName(other, 1)), 14u);
}

// A count of sectors no DVD has, 0 or 2^31 and more: nothing is read, no
// image is made, and the read is no success.
TEST_F(DvdImageRead, ACountNoDvdHasReadsNothing) {
    StartReader();
    for (uint32_t count : {0u, 0x80000000u, 0x80000001u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(count);
        bus().clearLog();
        DvmHeader header;
        InitDvmHeader(header);
        header.SetSectorCount(count);
        const std::string image = Scratch("count.dvm");
        int extra = -1;
        EXPECT_EQ(ReadDvdToImage(image, header, extra, kReader, true, false), 0);
        EXPECT_EQ(extra, 0);
        EXPECT_EQ(PartsOnDisk(image), 0);
        EXPECT_TRUE(Log(0x28).empty());
    }
}

// The DVD copy's set-up on a drive whose READ CAPACITY names 2^31 sectors (its
// disc's first sectors hold no file system, so that the whole capacity counts
// as used): an answer no DVD gives, refused with its message before a sector
// of the disc is read into an image.
TEST_F(DvdImageRead, ACopyFromADriveReportingASizeNoDvdHasStopsBeforeReading) {
    ASSERT_EQ(std::system(("head -c 409600 /dev/urandom > '" + Scratch("noise.iso") + "'").c_str()), 0);
    StartBus(R"([{"target": 1, "kind": "dvd-reader", "spinUpMs": 0, "medium": {"type": "dvd-rom", "image": "noise.iso"}}])");
    TestUnitReady(0, 1, 0, 0);
    quietviews::DvdCopy view;
    for (uint32_t lastLba : {0x7FFFFFFFu, 0x80000000u}) {
        SCOPED_TRACE(lastLba);
        SetReplyHook([lastLba](AspiExecRequest& r) {
            if (r.cdb[0] != 0x25 || r.status != ASPI_STATUS_DONE || r.dataLength < 8) return;
            bytes::putBe32(static_cast<uint8_t*>(r.data), lastLba);
            bytes::putBe32(static_cast<uint8_t*>(r.data) + 4, kDvdSectorBytes);
        });
        bus().clearLog();
        boxes_->clear();
        DvdCopyJob job;
        job.source = kReader;
        job.destinationImage = true;
        job.destinationImagePath = Scratch("big.dvm");
        EXPECT_EQ(RunDvdCopyJob(view, job), 0);
        ASSERT_EQ(boxes_->shown().size(), 1u);
        EXPECT_EQ(boxes_->shown()[0].text, "The source drive reports a size that no DVD has: the disc cannot be copied !");
        EXPECT_FALSE(fs::exists(job.destinationImagePath));
        // Only the file system's sectors were looked at (16 to 34).
        for (const vbus::LogEntry& e : Log(0x28)) EXPECT_LE(bytes::getBe32(e.cdb.data() + 2), 34u);
    }
}

TEST_F(DvdImageRead, APartThatCannotBeCreatedEndsTheRunAndRemovesTheParts) {
    StartReader();
    const std::string image = Scratch("blocked.dvm");
    fs::create_directories(DvmPartName(image, 2));  // part 2 cannot be made
    int extra = -1;
    EXPECT_EQ(Read(image, extra, false), 0);
    EXPECT_EQ(extra, 0);
    ASSERT_EQ(boxes_->shown().size(), 1u);
    EXPECT_EQ(boxes_->shown()[0].text, "Write image file error !");
    EXPECT_FALSE(fs::exists(DvmPartName(image, 0)));
    EXPECT_FALSE(fs::exists(DvmPartName(image, 1)));
    EXPECT_TRUE(fs::is_directory(DvmPartName(image, 2)));
}

}  // namespace
