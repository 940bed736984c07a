// Lib_dvmimage: the ".dvm" image of a DVD's data area: a 4124-byte header
// ("DUPESTACK IMAGE 1.00", the sector count at offset 24) and the disc's
// 2048-byte sectors from LBA 0, over part files of at most 2 GiB each: X.dvm,
// X.dvm.001, X.dvm.002 ... The writer appends runs of 31 sectors and starts a
// new part before a run that would pass the limit; the reader goes on in the
// next part wherever a part ends, so a run may also span two parts.
#pragma once

#include <array>
#include <cstdint>
#include <string>

constexpr int kDvmHeaderBytes = 4124;
constexpr uint64_t kDvmPartLimit = 0x80000000ull;
constexpr int kDvmRunSectors = 31;
constexpr int kDvdSectorBytes = 2048;
constexpr char kDvmMagic[] = "DUPESTACK IMAGE 1.00";

struct DvmHeader {
    std::array<uint8_t, kDvmHeaderBytes> bytes{};
    uint32_t SectorCount() const;
    void SetSectorCount(uint32_t count);
};

// Clears the header and puts the magic and its terminating zero in bytes 0-20.
void InitDvmHeader(DvmHeader& header);
// The magic, compared without regard to the case of letters.
bool DvmMagicMatches(const DvmHeader& header);

// Part k of the image whose part 0 is `name`: name itself for 0, else
// name + ".%03d".
std::string DvmPartName(const std::string& name, int part);

enum class DvmCheck { Ok, CannotOpen, Rejected };
// Reads and checks the header of part 0: the magic, and parts that hold every
// sector the count names (each part within the size limit). Ok gives the count.
DvmCheck CheckDvmImage(const std::string& name, DvmHeader& header);

// Deletes part 0 and parts 1 .. extraParts.
void DeleteDvmImage(const std::string& name, int extraParts);

// Writes an image run by run. Parts are created (or truncated) for reading and
// writing; a temporary image's parts are created exclusively instead.
class DvmWriter {
public:
    enum class Status { Ok, CannotCreate, ShortWrite };
    ~DvmWriter();
    // Creates part 0 and writes the header.
    Status Create(const std::string& name, const DvmHeader& header, bool exclusive);
    // Appends n sectors, starting a part when the run would pass the limit.
    Status WriteRun(const uint8_t* sectors, int n);
    // Closes the last part; keeps the image.
    void Close();
    // Closes and deletes every part made.
    void Discard();
    int ExtraParts() const { return extraParts_; }
    // Tests: a smaller part limit, so that parts can be shown without gigabytes.
    static void SetPartLimitForTests(uint64_t bytes);

private:
    int CreatePart(int part) const;

    std::string name_;
    bool exclusive_ = false;
    int handle_ = -1;
    uint64_t partBytes_ = 0;
    uint64_t queuedTo_ = 0;  // bytes of the part handed to writeback
    int extraParts_ = 0;
};

// Reads an image's sectors in order from offset 4124 of part 0, going on in
// the next part wherever the current one ends (also inside a run).
class DvmReader {
public:
    ~DvmReader();
    // Opens part 0 (reading, shared) at the first sector. false when it cannot be opened.
    bool Open(const std::string& name);
    // Reads n sectors, across part ends; false when the parts run out or a
    // next part cannot be opened.
    bool ReadRun(uint8_t* sectors, int n);
    void Close();
    bool IsOpen() const { return handle_ > 0; }
    int Part() const { return part_; }

private:
    std::string name_;
    int handle_ = -1;
    int part_ = 0;
};

uint64_t DvmPartLimit();
