// Raw recording (write type 3) as a recorder meets it: the host sends every
// block of a session itself, from the first block of the lead-in to the end
// of the lead-out, each with its sub-channel (data block type 1: 2352 bytes
// and a 16-byte P-Q block; type 3: 2352 bytes and 96 interleaved P-W bytes).
// The layout of what is recorded follows from the Q of the blocks: the
// lead-in's pointers (A0, A1, A2, tracks, B0, C0), the program area's track
// numbers and indexes, the lead-out's 0xAA. A lead-out may run straight into
// the next session's lead-in.
//
// The recorder refuses what would leave the disc without a usable layout:
// a Q failing its CRC, wrong BCD times, absolute or relative addresses (the
// relative time is the distance from the track's index 1, counting down
// through a pause to 1 at its last block, and from the lead-out's start in
// the lead-out), a P flag on in the lead-in or off in a pause or at a track's
// first block, which must end at least 150 blocks of P on, a data sector
// (sent scrambled, ECMA-130) whose descrambled sync or header does not name
// its address, and at the end of a session a lead-in table of contents that
// does not describe the program area written. A data sector whose EDC does
// not hold is recorded as sent and reads back as unreadable, as it would from
// a real disc (an empty sector the host makes up for a gap may come without
// any EDC).
// The disc keeps the descrambled main data of the program area and the
// sub-channel of every block, lead-ins included.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Disc.h"
#include "ScsiTypes.h"

namespace vbus {

class RawRecording {
public:
    // Raw writing begins where the disc's next lead-in begins (the ATIP lead-in
    // start on a blank disc).
    static bool startsAt(const Disc& disc, int32_t lba);
    RawRecording(const Disc& disc, int32_t start, bool test);

    int32_t next() const { return next_; }
    // Takes count blocks of blockSize (2368 or 2448) at lba, which must be
    // next(). False with the refusal and the reason at the first block that
    // cannot be recorded; the blocks before it are.
    bool take(Disc& disc, int32_t lba, const uint8_t* data, uint32_t count, uint32_t blockSize, Sense* refusal,
              std::string* why);
    // The end of the host's stream: a session whose lead-out is complete is
    // closed; one cut off before is dropped and refused.
    bool finish(Disc& disc, Sense* refusal, std::string* why);

private:
    enum class Phase { LeadIn, Program, LeadOut };
    struct RawTrack {
        int number = 0;
        uint8_t control = 0;
        uint8_t mode = 0;
        int32_t pregapStart = 0;
        int32_t start = -1;  // index 1, -1 until seen
        int32_t pauseRelative = -1;  // the relative time of the pause's first block, -1 without a pause
    };
    // The Q relative time and the P flag of a program-area or lead-out block.
    bool timing(int32_t lba, const uint8_t* q, bool p, std::string* why);

    bool block(Disc& disc, int32_t lba, const uint8_t* main, const uint8_t* q, bool p, std::string* why,
               Sense* refusal);
    // A data block descrambled into out: refused without its sync or with a
    // header of another address; its EDC's verdict in edcHolds.
    bool dataSector(const uint8_t* main, int32_t lba, uint8_t* out, bool* edcGood, std::string* why) const;
    void beginSession(const Disc& disc, int32_t lba);
    bool closeSession(Disc& disc, std::string* why);
    void dropSession(Disc& disc);

    bool test_ = false;
    Phase phase_ = Phase::LeadIn;
    int32_t next_ = 0;
    int session_ = 1;         // the session being written
    int32_t programStart_ = 0;  // where its first pregap must begin
    int32_t leadInBlocks_ = 0;
    int32_t leadOutStart_ = 0;
    int32_t leadOutBlocks_ = 0;
    int32_t pRun_ = 0;  // blocks with P on up to the previous one
    std::map<uint8_t, std::array<uint8_t, 12>> points_;  // lead-in pointers by POINT
    std::vector<RawTrack> tracks_;
};

}  // namespace vbus
