// DVD recording passes end to end against the emulated DVD writers: an ISO
// 9660 / UDF bridge image made by genisoimage, staged as header file, small
// files pack and data file in the write table, recorded by RecordDvdSession
// with its reader, open-ahead and writer threads, and the disc read back byte
// for byte and by 7-Zip. The command sequence of each medium is taken from the
// emulator's log.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "../engine/BusTestSupport.h"
#include "AppSeams.h"
#include "DvdDrive.h"
#include "Lib_aspi_brimlet.h"
#include "Lib_aspi_dvd.h"
#include "Lib_aspi_read.h"
#include "Lib_dvdrecord.h"
#include "Lib_dvdwrite.h"
#include "Lib_record.h"
#include "Lib_recstate.h"
#include "Lib_writemachine.h"
#include "Lib_writetable.h"
#include "ReaderRunFixture.h"

namespace {

namespace fs = std::filesystem;

constexpr uint8_t kWrite10 = 0x2A;

std::string RecorderBus(const std::string& medium) {
    return R"({"adapters": [{"name": "Dvd", "devices": [
      {"target": 1, "lun": 0, "kind": "dvd-recorder", "vendor": "VANDREL", "product": "DVD-RW VD-1612",
       "spinUpMs": 0, "formatMs": 3000, "closeMs": 1500, "medium": {"type": ")" +
           medium + R"(", "file": "disc.dvd"}},
      {"target": 3, "kind": "bridge", "luns": [
        {"lun": 0, "kind": "dvd-recorder", "spinUpMs": 0, "medium": {"type": "dvd-r", "file": "b0.dvd"}},
        {"lun": 1, "kind": "dvd-recorder", "spinUpMs": 0, "medium": {"type": "dvd-r", "file": "b1.dvd"}},
        {"lun": 2, "kind": "dvd-recorder", "spinUpMs": 0, "medium": {"type": "dvd-r", "file": "b2.dvd"}}]}]}]})";
}

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// What the log says was done to one recorder, with the TEST UNIT READY polls,
// the reads and the probes left out, repeated tries of one command and the run
// of WRITEs each shown once: "55 53 2A 35 5B/1 5B/6 55".
std::string Sequence(const vbus::Bus& bus, int target, int lun) {
    std::string out, last;
    for (const vbus::LogEntry& e : bus.log()) {
        if (e.target != target || e.lun != lun) continue;
        std::string item;
        char hex[8];
        std::snprintf(hex, sizeof hex, "%02X", e.opcode);
        switch (e.opcode) {
        case 0x04: case 0x2A: case 0x35: case 0x53: case 0x55: case 0xA1: item = hex; break;
        case 0x5B: item = std::string(hex) + "/" + std::to_string(e.cdb[2] & 0x07); break;
        default: continue;
        }
        if (item == last) continue;
        last = item;
        out += (out.empty() ? "" : " ") + item;
    }
    return out;
}

class DvdRecordPass : public ::testing::Test {
protected:
    // blocks 0: the staged bridge image; else a plain image of that many blocks.
    void Bind(const std::string& medium, size_t blocks = 0) {
        bus_ = std::make_unique<bustest::BoundBus>(RecorderBus(medium));
        readertest::InstallReaderMessages(bus_->folder());
        SetWriterTarget(0, 1, 0, 0, "VANDREL", "DVD-RW VD-1612");
        ClearQueueLunList();
        ASSERT_EQ(AllocateCache(8, kDvdCacheSlotBytes), 0);
        SetRecordPassView(&view_);
        SetOpenAheadWaitTriesForTests(2'000'000);
        RecordingState.readerGate.store(0);
        RecordingState.writerGate.store(0);
        if (blocks) MakePlainImage(blocks);
        else MakeImage();
    }
    void TearDown() override {
        SetRecordPassView(nullptr);
        EndRecordingRun();
        if (PackFileHandle > 0) ::close(PackFileHandle);
        PackFileHandle = -1;
        // An aborted pass leaves the pack entry it was in half taken.
        ResetPackReader();
        FreeCache();
        WriteTable.clear();
        WriteTableHeaderCount = 0;
        ClearQueueLunList();
        JobRunFlag.store(0);
        SetOpenAheadWaitTriesForTests(0);
        bus_.reset();
    }

    // An ISO 9660 / Joliet / UDF bridge image of files around slot and block
    // edges, staged as the image builder stages one: the volume descriptors
    // and directories as a header file, then small-files pack entries, then
    // the rest as a data file.
    void MakeImage() {
        const std::string root = bus_->folder() + "/tree";
        fs::create_directories(root + "/sub");
        const size_t sizes[] = {0, 1, 2047, 2048, 63488, 63489, 700001, 1500000};
        for (size_t i = 0; i < std::size(sizes); ++i)
            readertest::WriteFile(root + (i % 2 ? "/sub/f" : "/f") + std::to_string(i) + ".bin",
                                  readertest::FileBytes(sizes[i], uint32_t(i + 3)));
        const std::string iso = bus_->folder() + "/bridge.iso";
        ASSERT_EQ(Shell("genisoimage -quiet -udf -J -V BRIDGE -o '" + iso + "' '" + root + "'"), 0);
        image_ = ReadAll(iso);
        ASSERT_EQ(image_.size() % 2048, 0u);
        const size_t blocks = image_.size() / 2048;
        ASSERT_GT(blocks, 400u);

        WriteTable.clear();
        const auto piece = [&](size_t first, size_t count) {
            return std::vector<uint8_t>(image_.begin() + long(first * 2048),
                                        image_.begin() + long((first + count) * 2048));
        };
        const size_t header = 275;
        Stage(piece(0, header), "header.bin");
        WriteTableHeaderCount = 1;
        std::vector<uint8_t> pack;
        size_t at = header;
        for (size_t n : {5u, 31u, 1u}) {
            std::vector<uint8_t> bytes = piece(at, n);
            pack.insert(pack.end(), bytes.begin(), bytes.end());
            WriteTableEntry entry;
            entry.packFlag = 1;
            entry.packedBytes = uint16_t(bytes.size());
            WriteTable.push_back(entry);
            at += n;
        }
        readertest::WriteFile(bus_->folder() + "/pack.bin", pack);
        ResetPackReader();
        PackFileHandle = ::open((bus_->folder() + "/pack.bin").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GT(PackFileHandle, 0);
        Stage(piece(at, blocks - at), "data.bin");

        RecordingStateRecord& rs = RecordingState;
        rs.totalSectors.store(int(blocks));
        rs.sourceKind.store(SOURCE_COMPILATION);
        rs.underrunProtection.store(0);
    }
    // Blocks of which none is all zeros, staged as one data file.
    void MakePlainImage(size_t blocks) {
        image_ = readertest::FileBytes(blocks * 2048, 11);
        for (size_t b = 0; b < blocks; ++b) image_[b * 2048] = uint8_t(b | 1);
        WriteTable.clear();
        WriteTableHeaderCount = 0;
        Stage(image_, "plain.bin");
        RecordingStateRecord& rs = RecordingState;
        rs.totalSectors.store(int(blocks));
        rs.sourceKind.store(SOURCE_COMPILATION);
        rs.underrunProtection.store(0);
    }
    void Stage(const std::vector<uint8_t>& bytes, const std::string& name) {
        const std::string path = bus_->folder() + "/" + name;
        readertest::WriteFile(path, bytes);
        WriteTableEntry entry;
        entry.path = path;
        entry.expectedSize = bytes.size();
        WriteTable.push_back(entry);
    }
    // The staged files again for a second pass.
    void Restage() {
        ResetPackReader();
        ::lseek(PackFileHandle, 0, SEEK_SET);
    }

    void Pass(uint8_t test) {
        JobRunFlag.store(1);
        RecordDvdSession(test);
    }

    // The disc's first `blocks` blocks, read back through the drive.
    std::vector<uint8_t> ReadBack(int target, int lun, size_t blocks) {
        std::vector<uint8_t> out(blocks * 2048);
        for (size_t done = 0; done < blocks; done += 16) {
            const int n = int(std::min<size_t>(16, blocks - done));
            if (ReadDiskSector(0, target, lun, 2048, uint32_t(done), n, out.data() + done * 2048) != 0) return {};
        }
        return out;
    }
    const vbus::DvdMedium* Medium(int target, int lun) { return (*bus_)->dvdDrive(0, target, lun)->medium(); }
    // The disc exported as an .iso file, checked by 7-Zip.
    void ExpectSevenZipReads(int target, int lun) {
        const std::string path = bus_->folder() + "/export-" + std::to_string(target) + std::to_string(lun) + ".iso";
        std::string error;
        {
            std::lock_guard<std::mutex> lock((*bus_)->mutex());
            ASSERT_TRUE(Medium(target, lun)->exportIso(path, &error)) << error;
        }
        EXPECT_EQ(Shell("7zz t '" + path + "'"), 0);
        std::vector<uint8_t> exported = ReadAll(path);
        exported.resize(std::min(exported.size(), image_.size()));
        EXPECT_TRUE(exported == image_) << "the exported disc differs from the image";
    }
    std::vector<std::string> Boxes() {
        std::vector<std::string> texts;
        for (const MessageBoxRequest& r : boxes_->shown()) texts.push_back(r.title + ": " + r.text);
        return texts;
    }
    // The LBAs of the WRITEs the drive took, in order.
    std::vector<uint32_t> WrittenLbas(int target, int lun) {
        std::vector<uint32_t> lbas;
        for (const vbus::LogEntry& e : (*bus_)->logOf(kWrite10))
            if (e.target == target && e.lun == lun && e.status == 1) lbas.push_back(bytes::getBe32(&e.cdb[2]));
        return lbas;
    }

    std::unique_ptr<bustest::BoundBus> bus_;
    ScopedMessageBoxRecorder boxes_;
    RecordPassView view_;
    std::vector<uint8_t> image_;
};

// "dvd+rw" -> "DvdPlusRw": a medium in a test name, which takes letters,
// digits and '_' only.
std::string MediumTestName(const std::string& medium) {
    std::string name;
    bool upper = true;
    for (char ch : medium) {
        if (ch == '-' || ch == '+') {
            if (ch == '+') name += "Plus";
            upper = true;
        } else {
            name += upper ? char(std::toupper(static_cast<unsigned char>(ch))) : ch;
            upper = false;
        }
    }
    return name;
}

struct MediumCase {
    const char* medium;
    const char* sequence;  // what the log shows of the pass
};
void PrintTo(const MediumCase& c, std::ostream* os) { *os << c.medium; }

class DvdEveryMedium : public DvdRecordPass, public ::testing::WithParamInterface<MediumCase> {};

TEST_P(DvdEveryMedium, TheStagedBridgeImageIsRecordedByteForByte) {
    Bind(GetParam().medium);
    Pass(0);
    EXPECT_EQ(JobRunFlag.load(), 1);
    EXPECT_EQ(Boxes(), std::vector<std::string>{});
    EXPECT_EQ(RecordingState.bufferAware.load(), 0);
    EXPECT_EQ(Sequence(**bus_, 1, 0), GetParam().sequence);
    const size_t blocks = image_.size() / 2048;
    EXPECT_TRUE(ReadBack(1, 0, blocks) == image_) << "the disc differs from the image";
    ExpectSevenZipReads(1, 0);
    // Every block written exactly once, in order, from address 0; on DVD-R
    // and DVD-RW the zero blocks that fill the reservation follow the image.
    std::vector<uint32_t> lbas = WrittenLbas(1, 0);
    ASSERT_FALSE(lbas.empty());
    const bool dash = std::string(GetParam().medium) == "dvd-r" || std::string(GetParam().medium) == "dvd-rw";
    if (dash && blocks % 16 != 0) {
        EXPECT_EQ(lbas.back(), uint32_t(blocks));
        lbas.pop_back();
    }
    EXPECT_EQ(lbas.front(), 0u);
    for (size_t i = 1; i < lbas.size(); ++i) EXPECT_EQ(lbas[i], lbas[i - 1] + 31) << i;
    // Every close the pass sent was taken.
    for (const vbus::LogEntry& e : (*bus_)->logOf(0x5B)) EXPECT_EQ(e.status, 1) << "close " << int(e.cdb[2]);
}

INSTANTIATE_TEST_SUITE_P(
    Media, DvdEveryMedium,
    ::testing::Values(
        // Disc at once: the reserved track is written to its end and closed
        // by the drive; the session close is the one DVD-R and DVD-RW know.
        MediumCase{"dvd-r", "55 53 2A 35 5B/1 5B/2 55"}, MediumCase{"dvd-rw", "55 53 2A 35 5B/1 5B/2 55"},
        MediumCase{"dvd+r", "35 55 2A 35 5B/1 5B/6 55"},
        // A blank DVD+RW is formatted first; it knows no track close. DVD-RAM
        // knows no close at all.
        MediumCase{"dvd+rw", "04 35 55 2A 35 5B/3 55"}, MediumCase{"dvd-ram", "2A 35 55"}),
    [](const ::testing::TestParamInfo<MediumCase>& info) { return MediumTestName(info.param.medium); });

TEST_F(DvdRecordPass, ALongWriteSwitchesToBufferAwareWritingAndLosesNothing) {
    Bind("dvd-r");
    // The drive answers the third and fourth WRITE with 2/04/08 (long write in progress).
    vbus::FaultRule busy = vbus::FaultRule::failNth(kWrite10, 3, vbus::Sense{0x02, 0x04, 0x08});
    busy.count = 2;
    (*bus_)->addFault(busy);
    Pass(0);
    EXPECT_EQ(JobRunFlag.load(), 1);
    EXPECT_EQ(Boxes(), std::vector<std::string>{});
    // The refused write went again at the same address; every block once, in order.
    const std::vector<vbus::LogEntry> writes = (*bus_)->logOf(kWrite10);
    ASSERT_GT(writes.size(), 5u);
    EXPECT_TRUE(writes[2].faulted);
    EXPECT_EQ(bytes::getBe32(&writes[3].cdb[2]), bytes::getBe32(&writes[2].cdb[2]));
    EXPECT_EQ(bytes::getBe32(&writes[4].cdb[2]), bytes::getBe32(&writes[2].cdb[2]));
    std::vector<uint32_t> lbas = WrittenLbas(1, 0);
    ASSERT_FALSE(lbas.empty());
    if ((image_.size() / 2048) % 16 != 0) lbas.pop_back();  // the zero blocks filling the reservation
    for (size_t i = 0; i < lbas.size(); ++i) EXPECT_EQ(lbas[i], i * 31) << i;
    EXPECT_TRUE(ReadBack(1, 0, image_.size() / 2048) == image_);
    // Buffer aware from the long write on: before each later WRITE the drive
    // buffer was read, none before.
    bool aware = false;
    int writesAfter = 0, readsAfter = 0, readsBefore = 0;
    for (const vbus::LogEntry& e : (*bus_)->log()) {
        if (e.target != 1) continue;
        if (e.opcode == kWrite10 && e.faulted) aware = true;
        else if (e.opcode == kWrite10 && aware) ++writesAfter;
        else if (e.opcode == 0x5C) ++(aware ? readsAfter : readsBefore);
    }
    EXPECT_EQ(readsBefore, 0);
    EXPECT_GT(readsAfter, 0);
    EXPECT_GT(writesAfter, 0);
    // The run ends with the flag and the free bytes at 0.
    EXPECT_EQ(RecordingState.bufferAware.load(), 0);
    EXPECT_EQ(RecordingState.driveFreeBytes.load(), 0);
}

TEST_F(DvdRecordPass, ADvdRTestPassLeavesTheDiscBlankAndARecordPassFollows) {
    Bind("dvd-r");
    Pass(1);
    EXPECT_EQ(JobRunFlag.load(), 1);
    EXPECT_EQ(Boxes(), std::vector<std::string>{});
    ASSERT_FALSE(WrittenLbas(1, 0).empty());
    // The write parameters carried the test-write bit.
    const std::vector<vbus::LogEntry> selects = (*bus_)->logOf(0x55);
    ASSERT_FALSE(selects.empty());
    EXPECT_EQ(selects.front().dataOut[8 + 2] & 0x10, 0x10);
    {
        std::lock_guard<std::mutex> lock((*bus_)->mutex());
        EXPECT_EQ(Medium(1, 0)->status(), vbus::DvdStatus::Blank);
    }
    EXPECT_GT(GetDvdCapacity(0, 1, 0), image_.size() / 2048);
    uint32_t used = 1, length = 0;
    GetUsedDvdSize(0, 1, 0, &used, &length);
    EXPECT_EQ(used, 0u);

    Restage();
    Pass(0);
    EXPECT_EQ(JobRunFlag.load(), 1);
    EXPECT_TRUE(ReadBack(1, 0, image_.size() / 2048) == image_);
}

TEST_F(DvdRecordPass, BridgeRecordingReachesTheChosenTwoOfThreeRecorders) {
    Bind("dvd-r");
    SetWriterTarget(0, 3, 0, 0, "VANDREL", "BRIDGE");
    for (int lun : {0, 2}) ASSERT_TRUE(AddQueueLun(lun, GetQueueLunSlot(0, 3, lun)));
    ASSERT_EQ(QueueSelectDrives(0, 3, QueueLunList.slotMask.load()), 0);
    Pass(0);
    EXPECT_EQ(JobRunFlag.load(), 1);
    EXPECT_EQ(Boxes(), std::vector<std::string>{});
    for (int lun : {0, 2}) {
        EXPECT_TRUE(ReadBack(3, lun, image_.size() / 2048) == image_) << "LUN " << lun;
        ExpectSevenZipReads(3, lun);
    }
    // Each chosen DVD-R got its own write parameters and reservation; the data,
    // the cache and the closing went through the bridge's commands.
    EXPECT_EQ(Sequence(**bus_, 3, 2), "55 53 55");
    for (uint8_t op : {0xF0, 0xDD, 0xDE}) EXPECT_FALSE((*bus_)->logOf(op).empty()) << int(op);
    std::lock_guard<std::mutex> lock((*bus_)->mutex());
    for (int lun : {0, 2}) {
        ASSERT_FALSE(Medium(3, lun)->tracks().empty());
        EXPECT_TRUE(Medium(3, lun)->tracks()[0].closed) << "LUN " << lun;
    }
    EXPECT_EQ(Medium(3, 1)->status(), vbus::DvdStatus::Blank);
}

TEST_F(DvdRecordPass, ADvdPlusRwIsFormattedOverTheImageOnlyWhileUnreadable) {
    Bind("dvd+rw");
    Pass(0);
    ASSERT_EQ(JobRunFlag.load(), 1);
    const std::vector<vbus::LogEntry> formats = (*bus_)->logOf(0x04);
    ASSERT_EQ(formats.size(), 1u);
    // The whole disc, by the count READ FORMAT CAPACITIES offers.
    EXPECT_EQ(bytes::getBe32(&formats[0].dataOut[4]), uint32_t(vbus::DvdMedium::kPlusCapacity));
    EXPECT_EQ(formats[0].dataOut[8], 0x98);  // format type 0x26

    // Formatted now: the next pass writes at once.
    (*bus_)->clearLog();
    Restage();
    Pass(0);
    EXPECT_EQ(JobRunFlag.load(), 1);
    EXPECT_TRUE((*bus_)->logOf(0x04).empty());
    EXPECT_EQ(Sequence(**bus_, 1, 0), "35 55 2A 35 5B/3 55");
    EXPECT_TRUE(ReadBack(1, 0, image_.size() / 2048) == image_);
}

TEST_F(DvdRecordPass, AnAbortedPassStillClosesTheSessionAndStopsEveryThread) {
    Bind("dvd+r");
    // From the fifth write on the recorder answers "long write in progress", so
    // the pass cannot end on its own however fast the threads run; the user
    // presses Abort once the writer is held there.
    vbus::FaultRule busy = vbus::FaultRule::failNth(kWrite10, 5, vbus::Sense{2, 0x04, 0x08});
    busy.count = 0;
    busy.target = 1;
    (*bus_)->addFault(busy);
    RecordingState.bufferAware.store(0);  // set by the first "long write in progress"
    SetMessagePump([] {
        if (RecordingState.bufferAware.load() == 1) JobRunFlag.store(0);
    });
    Pass(0);
    SetMessagePump(nullptr);
    EXPECT_EQ(JobRunFlag.load(), 0);
    EXPECT_EQ(Boxes(), std::vector<std::string>{});
    RecordingStateRecord& rs = RecordingState;
    EXPECT_EQ(rs.idleReadSao.load(), 1);
    EXPECT_EQ(rs.idleCopySao.load(), 1);
    EXPECT_EQ(rs.idleOpenAhead.load(), 1);
    EXPECT_EQ(RecordingState.nextAddress.load(), 4 * 31) << "four slots written, the fifth held";
    EXPECT_LT(WrittenLbas(1, 0).size() * 31, image_.size() / 2048);
    // The end ran: cache, track and session closed, write parameters reset.
    const std::string sequence = Sequence(**bus_, 1, 0);
    const std::string end = "2A 35 5B/1 5B/6 55";  // DVD+R: finalised
    EXPECT_TRUE(sequence.size() >= end.size() && sequence.compare(sequence.size() - end.size(), end.size(), end) == 0)
        << sequence;
}

// A SYNCHRONIZE CACHE refused at the end of a record pass fails it; the one
// DVD+R and DVD+RW get before writing is not judged.
struct SyncCase {
    const char* medium;
    uint32_t refusedSync;  // which SYNCHRONIZE CACHE (and every one after) is refused
    uint8_t passes;
};
void PrintTo(const SyncCase& c, std::ostream* os) { *os << c.medium << ", refused from sync " << c.refusedSync; }

class DvdSyncRefused : public DvdRecordPass, public ::testing::WithParamInterface<SyncCase> {};

TEST_P(DvdSyncRefused, OnlyTheFinalSynchronizeJudgesThePass) {
    Bind(GetParam().medium);
    vbus::FaultRule refuse = vbus::FaultRule::failNth(0x35, GetParam().refusedSync, vbus::Sense{0x03, 0x0C, 0x00});
    refuse.count = GetParam().refusedSync == 1 && GetParam().passes ? 2 : 0;
    refuse.target = 1;
    (*bus_)->addFault(refuse);
    Pass(0);
    EXPECT_EQ(JobRunFlag.load(), GetParam().passes);
    // The closing commands are sent either way (DVD-RAM knows none).
    EXPECT_EQ((*bus_)->logOf(0x5B).empty(), std::string(GetParam().medium) == "dvd-ram");
}

INSTANTIATE_TEST_SUITE_P(Media, DvdSyncRefused,
                         ::testing::Values(SyncCase{"dvd-r", 1, 0}, SyncCase{"dvd-ram", 1, 0},
                                           SyncCase{"dvd+r", 1, 1}, SyncCase{"dvd+r", 2, 0}),
                         [](const ::testing::TestParamInfo<SyncCase>& info) {
                             return MediumTestName(info.param.medium) + "_FromSync" +
                                    std::to_string(info.param.refusedSync);
                         });

// Drives may refuse the write parameters page on DVD+R, DVD+RW and DVD-RAM; that
// is no error and shows no box in the middle of the run. On DVD-R the refusal is
// reported.
struct SelectCase {
    const char* medium;
    bool box;
};
void PrintTo(const SelectCase& c, std::ostream* os) { *os << c.medium; }

class DvdWriteParametersRefused : public DvdRecordPass, public ::testing::WithParamInterface<SelectCase> {};

TEST_P(DvdWriteParametersRefused, OnlyDashMediaReportIt) {
    Bind(GetParam().medium);
    vbus::FaultRule refuse = vbus::FaultRule::failNth(0x55, 1, vbus::Sense{0x05, 0x26, 0x00});
    refuse.count = 0;
    (*bus_)->addFault(refuse);
    Pass(0);
    bool modeSelectBox = false;
    for (const std::string& box : Boxes()) modeSelectBox |= box.find("ModeSelect10") != std::string::npos;
    EXPECT_EQ(modeSelectBox, GetParam().box);
    if (!GetParam().box) {
        EXPECT_EQ(JobRunFlag.load(), 1);
        EXPECT_TRUE(ReadBack(1, 0, image_.size() / 2048) == image_);
    }
}

INSTANTIATE_TEST_SUITE_P(Media, DvdWriteParametersRefused,
                         ::testing::Values(SelectCase{"dvd+r", false}, SelectCase{"dvd+rw", false},
                                           SelectCase{"dvd-ram", false}, SelectCase{"dvd-r", true}),
                         [](const ::testing::TestParamInfo<SelectCase>& info) {
                             return MediumTestName(info.param.medium);
                         });

// Disc at once on DVD-R and DVD-RW: images that end on, just after and just
// before an ECC block edge. The reservation is filled to its end with zero
// blocks, the drive finalises the disc, and every close is taken.
struct FinaliseCase {
    const char* medium;
    size_t blocks;
};
void PrintTo(const FinaliseCase& c, std::ostream* os) { *os << c.medium << ", " << c.blocks << " blocks"; }

class DvdDiscAtOnce : public DvdRecordPass, public ::testing::WithParamInterface<FinaliseCase> {};

TEST_P(DvdDiscAtOnce, TheReservationIsFilledAndTheDiscEndsComplete) {
    const size_t blocks = GetParam().blocks;
    const size_t reserved = (blocks + 15) / 16 * 16;
    Bind(GetParam().medium, blocks);
    Pass(0);
    EXPECT_EQ(JobRunFlag.load(), 1);
    EXPECT_EQ(Boxes(), std::vector<std::string>{});
    EXPECT_EQ(ReadDvdDiscStatus(0, 1, 0), kDvdDiscComplete);
    {
        std::lock_guard<std::mutex> lock((*bus_)->mutex());
        EXPECT_EQ(Medium(1, 0)->status(), vbus::DvdStatus::Complete);
        EXPECT_EQ(Medium(1, 0)->recordedEnd(), int32_t(reserved));
    }
    const std::vector<uint8_t> disc = ReadBack(1, 0, reserved);
    ASSERT_EQ(disc.size(), reserved * 2048);
    EXPECT_TRUE(std::equal(image_.begin(), image_.end(), disc.begin())) << "the disc differs from the image";
    EXPECT_TRUE(std::all_of(disc.begin() + long(image_.size()), disc.end(), [](uint8_t b) { return b == 0; }));
    const std::vector<vbus::LogEntry> closes = (*bus_)->logOf(0x5B);
    ASSERT_EQ(closes.size(), 2u);
    EXPECT_EQ(closes[0].cdb[2] & 0x07, 1);
    EXPECT_EQ(closes[1].cdb[2] & 0x07, 2);
    for (const vbus::LogEntry& e : closes) EXPECT_EQ(e.status, 1);
}

INSTANTIATE_TEST_SUITE_P(Sizes, DvdDiscAtOnce,
                         ::testing::Values(FinaliseCase{"dvd-r", 16384}, FinaliseCase{"dvd-r", 16384 + 7},
                                           FinaliseCase{"dvd-r", 16384 + 15}, FinaliseCase{"dvd-rw", 16384},
                                           FinaliseCase{"dvd-rw", 16384 + 7}, FinaliseCase{"dvd-rw", 16384 + 15}),
                         [](const ::testing::TestParamInfo<FinaliseCase>& info) {
                             return MediumTestName(info.param.medium) + "_" + std::to_string(info.param.blocks);
                         });

// A DVD-RW formatted for restricted overwrite (FORMAT UNIT, quick format) is
// not recorded as a sequential disc: the pass refuses it with a box before
// anything is sent to it.
TEST_F(DvdRecordPass, ARestrictedOverwriteDvdRwIsRefusedBeforeAnythingIsWritten) {
    Bind("dvd-rw");
    TestUnitReady(0, 1, 0, 0);  // takes the drive's unit attention
    {
        ScsiCommand format(0, 1, 0, ASPI_FLAG_DATA_OUT, 12, 6);
        format.Cdb()[0] = 0x04;
        format.Cdb()[1] = 0x11;
        uint8_t* list = format.Data();
        list[3] = 8;
        bytes::putBe32(list + 4, uint32_t(vbus::DvdMedium::kDashCapacity));
        list[8] = 0x15 << 2;
        ASSERT_EQ(format.Execute(0), REQUEST_DONE);
    }
    ASSERT_EQ(GetCurrentProfile(0, 1, 0), kProfileDvdRwRestricted);
    (*bus_)->clearLog();
    Pass(0);
    EXPECT_EQ(JobRunFlag.load(), 0);
    EXPECT_EQ(Boxes(), std::vector<std::string>{"Error: This DVD-RW is formatted for restricted overwrite, which "
                                                "cannot be recorded in one session. Blank the disc and try again."});
    EXPECT_EQ(Sequence(**bus_, 1, 0), "");
}

// A slot whose block count is past what a slot holds stops the writer with one
// box, never silently.
TEST_F(DvdRecordPass, ASlotCountPastTheSlotEndsTheRunWithABox) {
    Bind("dvd-r");
    JobRunFlag.store(1);
    RecordingState.writerIndex.store(0);
    CacheRing.counts[0].store(CacheRing.sectorsPerSlot + 1);
    EXPECT_EQ(WriteDvdStep(), WRITE_STEP_FAILED);
    CacheRing.counts[0].store(0);
    EXPECT_TRUE(WrittenLbas(1, 0).empty());
    EXPECT_EQ(Boxes(), std::vector<std::string>{"Error: The recording data is damaged: a block count is larger than a "
                                                "write can carry. The recording stops."});
}

// A close the recorder refuses, or a disc not complete after the closes, fails
// the pass with a box; an aborted pass closes without one.
TEST_F(DvdRecordPass, ARefusedCloseFailsThePassWithABox) {
    Bind("dvd-r", 16384 + 7);
    vbus::FaultRule refuse = vbus::FaultRule::failNth(0x5B, 2, vbus::Sense{0x05, 0x2C, 0x00});
    (*bus_)->addFault(refuse);
    Pass(0);
    EXPECT_EQ(JobRunFlag.load(), 0);
    EXPECT_EQ(Boxes(), std::vector<std::string>{"Error: The recorder refused to close the session !"});
}

}  // namespace
