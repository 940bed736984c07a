// Lib_recstate: the shared memory of a recording run. RecordingState holds the
// variables through which the user-interface thread and the worker threads hand
// work to each other; CacheRing holds the sector slots between the reader and
// the writer. Both are process-global: the ring is allocated once when the main
// window is shown and freed when it closes, and a run only resets them.
// (JobRunFlag and the write table live in Lib_writetable.)
//
// No locks. Each variable has one writer at a time and the waiting side polls
// with 1 ms sleeps. Orders: a slot's count byte and an open-ahead ring cell are
// stored with release and loaded with acquire (they hand over the slot's bytes
// and the opened file); flags and gates are sequentially consistent; counters
// that only feed the display are relaxed.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

// A CacheSlot: 25 sectors of up to 2448 bytes; one write command moves a slot.
constexpr int kCacheSlotBytes = 61200;
constexpr int kSectorsPerSlot = 25;
constexpr int kUserBlockBytes = 2048;
// The DVD programs' slot: 31 blocks of 2048 bytes.
constexpr int kDvdCacheSlotBytes = 63488;
constexpr int kDvdSectorsPerSlot = 31;
// Room of the slot-pointer table, and the ring length of the programs that do
// not size it from physical memory.
constexpr int kCacheSlotRoom = 1024;
constexpr int kFixedCacheSlots = 150;
// A count byte that announces a track header record (written only by the audio
// and copy programs; this reader never produces it).
constexpr uint8_t kSlotTrackHeader = 254;
// Cells of the open-ahead ring.
constexpr int kOpenAheadRingSize = 20;

using CacheSlot = uint8_t*;

struct CacheRingRecord {
    // The first slotCount entries point at slotBytes each; the rest are null.
    CacheSlot slots[kCacheSlotRoom] = {};
    // The slot size and the sectors one slot holds (kCacheSlotBytes and
    // kSectorsPerSlot, or the DVD form); set with slotCount.
    int slotBytes = kCacheSlotBytes;
    int sectorsPerSlot = kSectorsPerSlot;
    // Set by AllocateCache on the user-interface thread before any run; the
    // worker threads, started later, only read it.
    int slotCount = 0;
    // One count byte per slot: 0 free (the reader's), 1 to 25 sectors ready (the
    // writer's), kSlotTrackHeader. The owner stores it last (release); the other
    // side loads it (acquire) before touching the slot.
    std::atomic<uint8_t>* counts = nullptr;
    // slotBytes of zeros: pregap and run-out sectors.
    uint8_t* zeroBuffer = nullptr;
    // slotBytes in which the reader assembles 2048-byte blocks before
    // spreading them into Mode 2 sectors; the disc-layout reader's probe buffer.
    uint8_t* stagingBuffer = nullptr;
};
extern CacheRingRecord CacheRing;

// Reader state values.
enum : int { READER_FILLING = 0, READER_PREFILLED = 1, READER_WRITER_STARTED = 2 };
// Source kinds and image layouts.
enum : uint8_t { SOURCE_COMPILATION = 0, SOURCE_IMAGE_FILE = 1 };
enum : int { IMAGE_LAYOUT_2048 = 1, IMAGE_LAYOUT_2352 = 2 };
// Reader modes of FillCacheSlot and write types of a run.
enum : int { RUN_TRACK_AT_ONCE = 1, RUN_SESSION_AT_ONCE = 2 };

struct RecordingStateRecord {
    RecordingStateRecord();

    // Gates and flags (sequentially consistent).
    // 1 lets the next fill step run; the fill step takes it on entry and gives
    // it back while sectors remain and the job runs. Reader; the driver resets it.
    std::atomic<uint8_t> readerGate{0};
    // 1 lets the writer run. Opened by the reader at pre-fill; the track-at-once
    // writer takes it each step.
    std::atomic<uint8_t> writerGate{0};
    // READER_*: written by the reader; read by the driver's waiting loop.
    std::atomic<int> readerState{READER_FILLING};
    // Seconds of the time seam when the writer was started (reader; read by the timers).
    std::atomic<int64_t> startTime{0};
    // Writer; read by everyone.
    std::atomic<uint8_t> writeFinished{0};
    // Session at once: the reader has read every sector (reader; read by the writer).
    std::atomic<uint8_t> readFinished{0};
    // 1 while the thread is between steps; each written by its own thread, read
    // by the driver, which stops a thread only while its flag is 1.
    std::atomic<uint8_t> idleCopySao{1};
    std::atomic<uint8_t> idleReadSao{1};
    std::atomic<uint8_t> idleCopyTao{1};
    std::atomic<uint8_t> idleReadTao{1};
    std::atomic<uint8_t> idleOpenAhead{1};
    // Session at once: armed by the driver; the writer turns it into the partner
    // poll flag around its first send. Partner poll: writer; read by QueueLun.
    std::atomic<uint8_t> firstWrite{0};
    std::atomic<uint8_t> partnerPoll{0};

    // Run figures, set by the driver before the threads start.
    std::atomic<int> totalSectors{-1};  // -1: no job prepared
    std::atomic<int> dataStart{0};
    std::atomic<int> dataLast{0};
    std::atomic<int> runOutEnd{0};
    std::atomic<int> writeType{RUN_TRACK_AT_ONCE};
    std::atomic<int> dataMode{1};         // 1 Mode 1, 2 Mode 2
    std::atomic<int> dataBlockType{8};    // write parameters page: 8 Mode 1, 13 Mode 2
    std::atomic<int> sectorSize{2048};
    std::atomic<uint8_t> readSectorType{0};
    std::atomic<uint8_t> readFieldSelection{0};
    std::atomic<uint8_t> sourceKind{SOURCE_COMPILATION};
    std::atomic<int> imageLayout{IMAGE_LAYOUT_2048};
    std::atomic<uint8_t> underrunProtection{0};

    // Writer side.
    std::atomic<int> nextAddress{0};
    std::atomic<int> writerIndex{0};
    // 1 nothing in flight, 0 pending, 229 send again, other values failed.
    std::atomic<int> writeStatus{1};
    std::atomic<uint8_t> vendorWriteArmed{0};
    std::atomic<int> driveFreeBytes{0};
    // DVD programs: 1 once the drive answered a write with "long write in
    // progress"; from then on each write waits for room in the drive buffer.
    // Writer; the driver resets it before and after a run.
    std::atomic<uint8_t> bufferAware{0};

    // Reader side.
    std::atomic<int> readerIndex{0};
    std::atomic<int> sectorsRead{0};
    // The source file being read (reader's; -1 none) and the bytes of it still
    // expected (reader's own during a run).
    std::atomic<int> currentHandle{-1};
    int64_t currentFileLeft = 0;
    // Next write-table entry the reader starts (reader's).
    std::atomic<int> writeTablePosition{0};

    // Open-ahead ring: -1 empty, a handle above 0 opened ahead. A cell is
    // written by the open-ahead thread only while it holds no handle, and by the
    // reader only to take the handle out (stores release, loads acquire).
    std::array<std::atomic<int>, kOpenAheadRingSize> openAheadRing;
    std::atomic<int> openAheadWriteIndex{0};  // open-ahead thread
    std::atomic<int> openAheadReadIndex{0};   // reader

    // Display counters (relaxed): slots owned by the writer (both sides count),
    // "Finished files: " and the speed labels.
    std::atomic<int> filledSlots{0};
    std::atomic<int> currentFileNumber{0};
    std::atomic<int> readCounter{0};
    std::atomic<int> writeCounter{0};
};
extern RecordingStateRecord RecordingState;

// Number of cache slots from physical memory: a third of it in 61200-byte
// slots, at least kFixedCacheSlots and at most kCacheSlotRoom. The memory size
// is taken as 64 bits.
int CacheSlotCount();
int CacheSlotCountFor(uint64_t physicalBytes);

// Allocates slotCount slots (bounded to 1 .. kCacheSlotRoom) of slotBytes
// (kCacheSlotBytes, or kDvdCacheSlotBytes: 2048-byte blocks only), the count
// bytes, the zero buffer (zero-filled) and the staging buffer. Every allocation is
// attempted even after one fails. 0 when all succeeded, -1 when any failed
// (what was allocated stays set for FreeCache). Frees an earlier ring first.
int AllocateCache(int slotCount = kFixedCacheSlots, int slotBytes = kCacheSlotBytes);
// Frees every buffer that is set.
void FreeCache();
// Test seam: the allocation with this index (slots first, then the count bytes,
// the zero buffer and the staging buffer) fails; -1 for none.
void FailCacheAllocationForTests(int index);

// Reset of the ring for a run (the drivers call it before the threads start):
// reader and writer indices 0, every count byte 0, filled slots 0, reader state
// 0, reader gate 1, write status 1, write finished 0.
void ResetCacheForRun();
// The reader's start of a run: sectors read 0, write-table position 0, file
// number 0, read finished 0, no current file (one still open is closed first).
void ResetReaderForRun();

// End of a run, after the threads are stopped: total sectors -1; the current
// handle and every handle still in the open-ahead ring closed, each before its
// variable becomes -1.
void EndRecordingRun();
