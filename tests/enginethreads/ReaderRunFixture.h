// A recording run without a drive: staged source files in a write table, the
// open-ahead and reader threads as the drivers start them, and the test's own
// thread in the writer's place, draining the ring slot by slot as the writer
// would (it starts at the writer gate and frees each slot by its count byte).
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AppSeams.h"
#include "Lib_aspi_read.h"
#include "Lib_cachereader.h"
#include "Lib_openahead.h"
#include "Lib_readthread_sao.h"
#include "Lib_readthread_tao.h"
#include "Lib_recstate.h"
#include "Lib_writetable.h"
#include "Stringtable.h"
#include "TimeSeam.h"

namespace readertest {

// Open file descriptors of the process.
inline int OpenDescriptorCount() {
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (const dirent* e = ::readdir(dir)) count += e->d_name[0] != '.';
        ::closedir(dir);
    }
    return count - 1;  // the directory's own descriptor
}

// The open descriptor count once it has come down to `expected`, or after 5 s
// of real time whatever it then is: an open the open-ahead thread gave up on is
// closed by its own opener thread, which may finish a moment after the run.
inline int DescriptorCountSettledAt(int expected) {
    int count = OpenDescriptorCount();
    for (int i = 0; i < 5000 && count > expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        count = OpenDescriptorCount();
    }
    return count;
}

// Bytes of a source file: position-dependent, different for every file.
inline std::vector<uint8_t> FileBytes(size_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        bytes[i] = uint8_t(x >> 16);
    }
    return bytes;
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    if (!bytes.empty()) {
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    }
    std::fclose(f);
}

// The messages of a recording run the tests need, in the running catalogue
// (one catalogue for every test of the process).
inline void InstallReaderMessages(const std::string& folder) {
    static MessageRow rows[] = {
        {1, "Error"},
        {3, "Information"},
        {4, "Question"},
        {111, "(Audio)"},
        {112, "(Data)"},
        {113, "(CDXA)"},
        {119, " Blocks"},
        {160, "Test phase"},
        {161, "Record phase"},
        {163, "Track:"},
        {164, "Copying ..."},
        {165, "Sync Cache ..."},
        {167, "Please insert another new disc !\n\nContinue ?"},
        {168, "Disc is not empty.\n\nPlease insert another new disc !\n\nContinue ?"},
        {169, "Disc copy job successfully !"},
        {170, "Disc copy job error !"},
        {172, "Read source disc data error !"},
        {174, "Close Track ..."},
        {195, "Read file error !"},
        {225, "Preparing data. Please wait ....."},
        {244, "The total space you need is over the disc free space !"},
        {541, "Copies"},
        {2002, "Waiting destination ..."},
        {6301, "Total files: "},
        {30102, "The disc's next writable address cannot be read !"},
        {30103, "The disc is not the one the data was prepared for !"},
        {30107, "The recorder refused to close the session !"},
        {30111, "The recorder did not finish a write in time !"},
        {30112, "The recorder's buffer did not free room for the next write in time !"},
        {30113, "The recorder did not become ready after closing the track !"},
        {30114, "The recorder refused the first write of the session !"},
        {30115, "A test write is possible only on DVD-R and DVD-RW discs !"},
        {30116, "This DVD-RW is formatted for restricted overwrite, which cannot be recorded in one session. Blank the disc and try again."},
        {30118, "The recording data is damaged: a block count is larger than a write can carry. The recording stops."},
        {-1, "?????"},
    };
    static MessageCatalogue catalogue(rows);
    if (RunningMessageCatalogue() == &catalogue) return;
    // Prepared once per process; without a language file the English texts stand.
    ScopedMessageBoxRecorder boxes;
    InitMessageCatalogue(catalogue);
    LanguageFileSearch search;
    search.workingFolder = folder;
    PrepareMessageCatalogue(catalogue, search);
}

enum class Mode { Tao, Sao };

struct RunSettings {
    Mode mode = Mode::Sao;
    bool mode2 = false;
    int slots = 4;
};

class ReaderRun : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "reader-run-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        useVirtualTime();
        InstallReaderMessages(folder_);
        WriteTable.clear();
        WriteTableHeaderCount = 0;
        PackFileHandle = -1;
        ResetPackReader();
        descriptorsBefore_ = OpenDescriptorCount();
        // Generous: a loaded machine must not turn a slow open into a read error.
        SetOpenAheadWaitTriesForTests(2'000'000);
    }
    void TearDown() override {
        StopThreads();
        EndRecordingRun();
        if (PackFileHandle > 0) ::close(PackFileHandle);
        PackFileHandle = -1;
        FreeCache();
        WriteTable.clear();
        JobRunFlag.store(0);
        SetOpenAheadWaitTriesForTests(0);
        useRealTime();
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }

    // An ordinary file of `size` bytes in the write table; returns its path.
    std::string AddFile(size_t size) {
        const uint32_t seed = uint32_t(WriteTable.size() + 1);
        const std::string path = folder_ + "/f" + std::to_string(WriteTable.size()) + ".bin";
        std::vector<uint8_t> bytes = FileBytes(size, seed);
        WriteFile(path, bytes);
        WriteTableEntry entry;
        entry.path = path;
        entry.expectedSize = size;
        WriteTable.push_back(entry);
        AppendExpected(bytes);
        return path;
    }
    // Small files packed into one pack file, each a pack entry.
    void AddPackedFiles(const std::vector<size_t>& sizes) {
        std::vector<uint8_t> pack;
        for (size_t size : sizes) {
            std::vector<uint8_t> bytes = FileBytes(size, uint32_t(1000 + WriteTable.size()));
            pack.insert(pack.end(), bytes.begin(), bytes.end());
            WriteTableEntry entry;
            entry.packFlag = 1;
            entry.packedBytes = uint16_t(size);
            WriteTable.push_back(entry);
            AppendExpected(bytes);
        }
        const std::string path = folder_ + "/pack.bin";
        WriteFile(path, pack);
        PackFileHandle = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GT(PackFileHandle, 0);
    }
    // What the disc gets of a file: its bytes padded to whole 2048-byte blocks.
    void AppendExpected(const std::vector<uint8_t>& bytes) {
        expected_.insert(expected_.end(), bytes.begin(), bytes.end());
        expected_.resize((expected_.size() + kUserBlockBytes - 1) / kUserBlockBytes * kUserBlockBytes, 0);
    }

    // Everything the drivers do before and while starting the threads.
    void Start(const RunSettings& settings) {
        settings_ = settings;
        ASSERT_EQ(AllocateCache(settings.slots), 0);
        RecordingStateRecord& rs = RecordingState;
        rs.totalSectors.store(int(expected_.size() / kUserBlockBytes));
        rs.dataBlockType.store(settings.mode2 ? DATA_BLOCK_MODE2_XA : DATA_BLOCK_MODE1);
        rs.writeType.store(settings.mode == Mode::Sao ? RUN_SESSION_AT_ONCE : RUN_TRACK_AT_ONCE);
        ResetCacheForRun();
        ResetReaderForRun();
        InitOpenAhead();
        rs.writerGate.store(0);
        rs.readFinished.store(0);
        JobRunFlag.store(1);
        rs.idleOpenAhead.store(0);
        openAhead_ = std::make_unique<SOpenThread>(true);
        openAhead_->SetHigherPriority();
        openAhead_->Resume();
        sleepMs(50);
        if (settings.mode == Mode::Sao) {
            rs.idleReadSao.store(0);
            saoReader_ = std::make_unique<ReadThread_SAO>(true);
            saoReader_->SetHigherPriority();
            saoReader_->Resume();
        } else {
            rs.idleReadTao.store(0);
            taoReader_ = std::make_unique<ReadThread_TAO>(true);
            taoReader_->SetHigherPriority();
            taoReader_->Resume();
        }
    }

    // The writer's side: waits for the writer gate, then takes slots in order
    // until `sectorLimit` sectors are taken, every sector is, or the job stops.
    // Each slot's sectors are checked for their layout and their user data kept.
    void Drain(int sectorLimit = -1) {
        RecordingStateRecord& rs = RecordingState;
        const int total = rs.totalSectors.load();
        if (sectorLimit < 0) sectorLimit = total;
        for (long waits = 0; rs.writerGate.load() == 0 && JobRunFlag.load() == 1; ++waits) {
            ASSERT_LT(waits, 20'000'000) << "the writer was never started";
            sleepMs(1);
        }
        int taken = int(drained_.size() / kUserBlockBytes);
        long idle = 0;
        while (taken < sectorLimit && taken < total) {
            const int index = rs.writerIndex.load();
            const uint8_t count = CacheRing.counts[index].load(std::memory_order_acquire);
            if (count == 0) {
                if (JobRunFlag.load() != 1 && rs.idleReadSao.load() == 1 && rs.idleReadTao.load() == 1) break;
                ASSERT_LT(++idle, 20'000'000) << "the reader stopped filling";
                sleepMs(1);
                continue;
            }
            idle = 0;
            ASSERT_EQ(count, std::min(kSectorsPerSlot, total - taken)) << "slot " << index;
            TakeSlot(CacheRing.slots[index], count);
            CacheRing.counts[index].store(0, std::memory_order_release);
            rs.filledSlots.fetch_sub(1, std::memory_order_relaxed);
            rs.writerIndex.store((index + 1) % CacheRing.slotCount);
            taken += count;
            ++slotsTaken_;
        }
        if (taken >= total) rs.writeFinished.store(1);
    }
    void TakeSlot(const uint8_t* slot, int count) {
        if (!settings_.mode2) {
            drained_.insert(drained_.end(), slot, slot + size_t(count) * kUserBlockBytes);
            return;
        }
        const int sector = settings_.mode == Mode::Sao ? 2336 : 2332;
        for (int j = 0; j < count; ++j) {
            const uint8_t* s = slot + size_t(j) * size_t(sector);
            for (int i = 0; i < 8; ++i) ASSERT_EQ(s[i], 0) << "sub-header byte " << i;
            for (int i = 8 + kUserBlockBytes; i < sector; ++i) ASSERT_EQ(s[i], 0) << "tail byte " << i;
            drained_.insert(drained_.end(), s + 8, s + 8 + kUserBlockBytes);
        }
    }

    // The drivers' end of a run: wait for the threads to be idle, then stop and
    // delete them (the waits are bounded: a hang fails the test).
    void StopThreads() {
        RecordingStateRecord& rs = RecordingState;
        auto idle = [&] {
            return rs.idleReadSao.load() == 1 && rs.idleReadTao.load() == 1 && rs.idleOpenAhead.load() == 1;
        };
        for (long i = 0; (saoReader_ || taoReader_) && !idle() && i < 20'000'000; ++i) sleepMs(1);
        EXPECT_TRUE(idle()) << "a thread never became idle";
        StopAndDelete(saoReader_);
        StopAndDelete(taoReader_);
        StopAndDelete(openAhead_);
    }

    std::vector<std::string> ShownTexts(RecordingMessageBoxService& boxes) {
        std::vector<std::string> texts;
        for (const MessageBoxRequest& r : boxes.shown()) texts.push_back(r.title + ": " + r.text);
        return texts;
    }

    std::string folder_;
    std::vector<uint8_t> expected_;
    std::vector<uint8_t> drained_;
    int slotsTaken_ = 0;
    int descriptorsBefore_ = 0;
    RunSettings settings_;
    std::unique_ptr<SOpenThread> openAhead_;
    std::unique_ptr<ReadThread_SAO> saoReader_;
    std::unique_ptr<ReadThread_TAO> taoReader_;
};

}  // namespace readertest
