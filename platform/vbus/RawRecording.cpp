/*
 * Takes a raw recording block by block, main channel and sub-channel together, and turns it into
 * tracks and sessions on a disc. Each block goes from take to block, a state machine that runs
 * from lead-in through program area to lead-out and, for a further session, back to lead-in. The
 * table of contents gathered from the lead-in is compared with the tracks actually found when the
 * session closes, either at the next lead-in or in finish. Blocks must arrive in address order
 * without gaps. A test write passes through the same states but leaves the disc unchanged.
 */
#include "RawRecording.h"

#include <cstdio>
#include <cstring>

#include "CdSector.h"

namespace vbus {

namespace {

// Both sizes are a 2352-byte sector followed by its sub-channel: 16 bytes in the P-Q form, 96 in
// the P-W form.
constexpr uint32_t kPqBlock = 2368;
constexpr uint32_t kPwBlock = 2448;
constexpr Sense kWriteError{0x03, 0x0C, 0x00};

std::string at(int32_t lba, const char* what) {
    char text[160];
    std::snprintf(text, sizeof text, "block %d: %s", int(lba), what);
    return text;
}

// Compares a BCD minute, second and frame with a count of frames, 75 to the second. For 4650
// frames the bytes must be 01 02 00. For absolute times callers add the pregap to the address, so
// block 0 reads 00 02 00.
bool sameTime(const uint8_t* bcd, int32_t frames) {
    return bcd[0] == cd::toBcd(int(frames / 4500)) && bcd[1] == cd::toBcd(int(frames / 75 % 60)) &&
           bcd[2] == cd::toBcd(int(frames % 75));
}

bool bcdTime(const uint8_t* b) { return cd::isBcd(b[0]) && cd::isBcd(b[1]) && cd::isBcd(b[2]); }

// The frames of a BCD time (checked with bcdTime first).
int32_t framesOf(const uint8_t* b) {
    return int32_t(cd::fromBcd(b[0])) * 4500 + int32_t(cd::fromBcd(b[1])) * 75 + int32_t(cd::fromBcd(b[2]));
}

// A track's start is marked by P on for at least two seconds, ending at its
// first index 1 block.
constexpr int32_t kStartFlagBlocks = 150;

// The EDC is stored low byte first. Each byte is widened before its shift, so the top one cannot
// run into a sign bit.
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

bool allZero(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i]) return false;
    return true;
}

// The EDC at edcAt over [from, edcAt); an empty body may carry none.
bool edcHolds(const uint8_t* s, size_t from, size_t edcAt, size_t userFrom, size_t userTo) {
    const uint32_t stored = le32(s + edcAt);
    // Only the user bytes are tested for zero, because the range the EDC covers can also take in a
    // header or sub-header that is not zero.
    if (stored == 0 && allZero(s + userFrom, userTo - userFrom)) return true;
    return stored == cd::edc(s + from, edcAt - from);
}

}  // namespace

// A raw recording starts with a lead-in of its own, so it cannot join a session that already has
// open tracks.
bool RawRecording::startsAt(const Disc& disc, int32_t lba) {
    return disc.hasInvisibleTrack() && disc.openSessionTrackCount() == 0 && lba == disc.nextLeadIn();
}

RawRecording::RawRecording(const Disc& disc, int32_t start, bool test) : test_(test), next_(start) {
    beginSession(disc, start);
}

// In a test write the new session's number and start come from the previous session's tracks and
// lead-out, so those fields are cleared last. In a real write the disc has already closed that
// session and supplies both values.
void RawRecording::beginSession(const Disc& disc, int32_t) {
    phase_ = Phase::LeadIn;
    // A test write leaves the disc as it is: its sessions are counted here.
    session_ = test_ && !tracks_.empty() ? session_ + 1 : int(disc.sessions().size()) + 1;
    // The first pregap follows the lead-in: at -150 on a blank disc, else
    // after the previous lead-out and a lead-in of a minute.
    programStart_ = disc.nextTrackStart() - cd::kPregap;
    if (test_ && !tracks_.empty()) programStart_ = leadOutStart_ + leadOutBlocks_ + cd::kLaterLeadIn;
    leadInBlocks_ = 0;
    leadOutStart_ = 0;
    leadOutBlocks_ = 0;
    points_.clear();
    tracks_.clear();
}

// Accepts count blocks that start exactly where the last call ended. A refusal can come in the
// middle of a call: the blocks before the refused one stay recorded, and next_ then names the
// refused address.
bool RawRecording::take(Disc& disc, int32_t lba, const uint8_t* data, uint32_t count, uint32_t blockSize,
                        Sense* refusal, std::string* why) {
    if (blockSize != kPqBlock && blockSize != kPwBlock) {
        *refusal = sense::kIllegalModeForTrack;
        *why = "raw writing takes 2368- or 2448-byte blocks";
        return false;
    }
    if (lba != next_) {
        *refusal = sense::kInvalidAddressForWrite;
        *why = at(lba, "not where the recording goes on");
        return false;
    }
    std::vector<uint8_t> sub;
    sub.reserve(size_t(count) * cd::kSubChannelBytes);
    int32_t subFrom = lba;
    bool ok = true;
    for (uint32_t i = 0; i < count && ok; ++i) {
        const uint8_t* b = data + size_t(i) * blockSize;
        uint8_t q[cd::kQBytes];
        uint8_t pw[cd::kSubChannelBytes];
        bool p = false;
        if (blockSize == kPqBlock) {
            // The 16-byte P-Q form: Q with its CRC, three zero bytes, P in bit 7 of the last.
            std::memcpy(q, b + cd::kRawSize, cd::kQBytes);
            // The full 96-byte sub-channel is rebuilt from P and Q, so both block forms are stored
            // in the same layout.
            p = b[cd::kRawSize + 15] & 0x80;
            cd::interleaveSubChannel(q, p, pw);
        } else {
            std::memcpy(pw, b + cd::kRawSize, cd::kSubChannelBytes);
            cd::qOfSubChannel(pw, q, &p);
        }
        // Must be worked out before block runs, since block itself moves the phase on to the
        // lead-in.
        const bool closesSession = phase_ == Phase::LeadOut && q[1] == 0x00;
        ok = block(disc, lba + int32_t(i), b, q, p, why, refusal);
        if (!ok) break;
        // Updated after the block has been checked, so during the check pRun_ counts only the
        // blocks before it.
        pRun_ = p ? pRun_ + 1 : 0;
        if (closesSession && !sub.empty()) {
            // Sub-channel of the closed session goes before the new lead-in's.
            std::string error;
            if (!test_ && !disc.storeSubChannel(subFrom, int32_t(sub.size() / cd::kSubChannelBytes), sub.data(), &error)) {
                *refusal = kWriteError;
                *why = error;
                return false;
            }
            sub.clear();
            subFrom = lba + int32_t(i);
        }
        sub.insert(sub.end(), pw, pw + cd::kSubChannelBytes);
        ++next_;
    }
    // Also reached after a refused block, so that the sub-channel of the blocks accepted before it
    // is still stored. If storing fails, the write error replaces the earlier refusal.
    if (!test_ && !sub.empty()) {
        std::string error;
        if (!disc.storeSubChannel(subFrom, int32_t(sub.size() / cd::kSubChannelBytes), sub.data(), &error)) {
            *refusal = kWriteError;
            *why = error;
            return false;
        }
    }
    return ok;
}

// Leaves the descrambled sector in out. A wrong EDC is not a failure: the result is still true,
// with edcGood false, and the caller decides what it means.
bool RawRecording::dataSector(const uint8_t* main, int32_t lba, uint8_t* out, bool* edcGood, std::string* why) const {
    std::memcpy(out, main, cd::kRawSize);
    // Scrambling is an exclusive-or with a fixed sequence, so applying it again removes it. The 12
    // sync bytes are not scrambled and are left out.
    cd::scramble(out + 12, cd::kRawSize - 12);
    if (!cd::hasSync(out)) {
        *why = at(lba, "a data sector without its sync pattern");
        return false;
    }
    uint8_t m, s, f;
    cd::lbaToMsf(lba, &m, &s, &f);
    if (out[12] != cd::toBcd(m) || out[13] != cd::toBcd(s) || out[14] != cd::toBcd(f)) {
        *why = at(lba, "the descrambled header names another address (was the sector scrambled?)");
        return false;
    }
    bool edc = true;
    if (out[15] == 1) {
        edc = edcHolds(out, 0, 2064, 16, 2064);
    } else if (out[15] == 2) {
        // Bit 0x20 of the sub-mode byte marks Form 2, whose longer user area puts the EDC at 2348
        // instead of 2072. Both forms start the sum at the sub-header, byte 16.
        if (out[18] & 0x20) edc = edcHolds(out, 16, 2348, 24, 2348);
        else edc = edcHolds(out, 16, 2072, 24, 2072);
    } else {
        *why = at(lba, "a data sector of neither Mode 1 nor Mode 2");
        return false;
    }
    *edcGood = edc;
    return true;
}

// Checks one block and advances the phase, changing the disc only in a real write. The refusal is
// preset to the most common reason and replaced where another fits, so it means something only
// when the result is false.
bool RawRecording::block(Disc& disc, int32_t lba, const uint8_t* main, const uint8_t* q, bool p, std::string* why,
                         Sense* refusal) {
    (void)p;
    *refusal = sense::kInvalidFieldInParameters;
    if (!cd::qValid(q)) {
        *why = at(lba, "the Q sub-channel fails its CRC");
        return false;
    }
    const uint8_t adr = q[0] & 0x0F, control = q[0] >> 4;
    const bool data = control & 0x04;
    uint8_t sector[cd::kRawSize];

    // Track number 0 in Q marks a lead-in. The old session is closed before the new one begins,
    // because beginSession clears the tracks and the contents that closeSession compares.
    if (phase_ == Phase::LeadOut && q[1] == 0x00) {
        // The lead-out is complete: the next session's lead-in follows it.
        if (leadOutBlocks_ != disc.leadOutLength(session_)) {
            *why = at(lba, "a lead-in follows a lead-out of the wrong length");
            return false;
        }
        if (!closeSession(disc, why)) {
            *refusal = sense::kSessionFixationError;
            return false;
        }
        beginSession(disc, lba);
        // A test write has not moved the disc's next lead-in, so the comparison is made for real
        // writes only.
        if (!test_ && lba != disc.nextLeadIn()) {
            *why = at(lba, "the next lead-in does not begin after the lead-out");
            return false;
        }
    }

    // The first block that is not lead-in must lie exactly at the computed program start, and at
    // least one contents entry must have been seen by then.
    if (phase_ == Phase::LeadIn && q[1] != 0x00) {
        if (lba != programStart_ || points_.empty()) {
            *refusal = sense::kInvalidAddressForWrite;
            *why = at(lba, "the lead-in does not end where the program area begins");
            return false;
        }
        phase_ = Phase::Program;
    }

    switch (phase_) {
    case Phase::LeadIn: {
        if (adr != 1 && adr != 5) {
            *why = at(lba, "a lead-in Q of neither mode 1 nor mode 5");
            return false;
        }
        const uint8_t point = q[2];
        const bool mode5 = point == 0xB0 || point == 0xC0;
        // Points B0 and C0 must come in a mode-5 Q and the others in a mode-1 Q. Those others are
        // A0, A1, A2 or a BCD track number from 01 up, and their running time must be BCD.
        if ((adr == 5) != mode5 || (!mode5 && !bcdTime(q + 3)) || !(point == 0xA0 || point == 0xA1 || point == 0xA2 ||
                                                                     mode5 || (cd::isBcd(point) && point != 0))) {
            *why = at(lba, "a lead-in Q that is not a table of contents entry");
            return false;
        }
        if (p) {
            *why = at(lba, "P on in the lead-in");
            return false;
        }
        std::array<uint8_t, 12> entry;
        std::memcpy(entry.data(), q, entry.size());
        // A lead-in repeats its entries, so a later copy of a point replaces the earlier one.
        points_[point] = entry;
        ++leadInBlocks_;
        bool edc = true;
        // An all-zero main channel is accepted in a data lead-in. Other content must be a proper
        // data sector, though its EDC result is not used.
        if (data && !allZero(main, cd::kRawSize) && !dataSector(main, lba, sector, &edc, why)) return false;
        return true;
    }
    case Phase::Program: {
        // A lead-out may begin only once the last track has reached index 1; a negative start
        // means that it has not.
        if (q[1] == 0xAA) {
            if (tracks_.empty() || tracks_.back().start < 0) {
                *why = at(lba, "a lead-out before any track");
                return false;
            }
            phase_ = Phase::LeadOut;
            leadOutStart_ = lba;
            // The same block is handled again as the first of the lead-out, so it is checked and
            // counted there. The phase has changed, so this goes only one level deep.
            return block(disc, lba, main, q, p, why, refusal);
        }
        if (adr == 1 && (!cd::isBcd(q[1]) || q[1] == 0 || !sameTime(q + 7, lba + cd::kPregap))) {
            *why = at(lba, "a program-area Q whose track or absolute time is wrong");
            return false;
        }
        if (adr == 1) {
            const int number = cd::fromBcd(q[1]);
            const uint8_t index = q[2];
            // A new number opens a track. It must be one above the last, and the last must have
            // reached index 1. The session's first number is compared with the disc's own tracks
            // only on closing.
            if (tracks_.empty() || number != tracks_.back().number) {
                if (!tracks_.empty() && (number != tracks_.back().number + 1 || tracks_.back().start < 0)) {
                    *why = at(lba, "tracks out of order");
                    return false;
                }
                RawTrack t;
                t.number = number;
                t.control = control;
                t.pregapStart = lba;
                tracks_.push_back(t);
                // The disc's track starts out with its start at the pregap and mode 0. Both are
                // corrected later, by the first index 1 block and by the first data sector's mode
                // byte.
                if (!test_) {
                    Track shape;
                    shape.number = number;
                    shape.control = control;
                    shape.mode = 0;
                    shape.form = data ? SectorForm::Raw : SectorForm::Audio;
                    shape.pregapStart = shape.start = lba;
                    disc.beginRawTrack(shape);
                }
            }
            RawTrack& t = tracks_.back();
            if (t.control != control) {
                *why = at(lba, "a track whose control changes");
                return false;
            }
            if (index == 0 && t.start >= 0) {
                *why = at(lba, "a pause after the track's index 1");
                return false;
            }
            if (!bcdTime(q + 3)) {
                *why = at(lba, "a program-area Q whose relative time is not BCD");
                return false;
            }
            // The first pause block says how long the countdown is, and timing measures the later
            // blocks against it. A pause of 150 blocks starts at 149, or 00 01 74.
            if (index == 0 && lba == t.pregapStart) t.pauseRelative = framesOf(q + 3);
            if (index >= 1 && t.start < 0) {
                t.start = lba;
                if (!test_) disc.lastTrack()->start = lba;
            }
            if (!timing(lba, q, p, why)) return false;
        } else if (tracks_.empty()) {
            *why = at(lba, "a program area that does not begin with a mode-1 Q");
            // A Q of another mode carries no track number or time and belongs to the current
            // track. With no track yet, the block has nowhere to go.
            return false;
        } else if (tracks_.back().start < 0 && !p) {
            *why = at(lba, "P off in a pause");
            return false;
        }
        RawTrack& t = tracks_.back();
        const uint8_t* keep = main;
        // Data sectors are checked and kept descrambled, audio is kept as it came. A sector with a
        // wrong EDC is still stored but marked unreadable, so a bad sector in the source stays bad
        // on the disc.
        if (t.control & 0x04) {
            bool edc = true;
            if (!dataSector(main, lba, sector, &edc, why)) return false;
            if (!edc && !test_) disc.markUnreadable(lba);
            if (t.mode == 0) {
                t.mode = sector[15];
                if (!test_) disc.lastTrack()->mode = t.mode;
            }
            keep = sector;
        }
        if (!test_) {
            std::string error;
            if (!disc.store(*disc.lastTrack(), lba, 1, keep, cd::kRawSize, &error)) {
                *refusal = kWriteError;
                *why = error;
                return false;
            }
        }
        return true;
    }
    case Phase::LeadOut: {
        if (q[1] != 0xAA || (adr == 1 && !sameTime(q + 7, lba + cd::kPregap))) {
            *why = at(lba, "a lead-out Q that does not name the lead-out at its address");
            return false;
        }
        // The lead-out's relative time counts up from 0 at its first block.
        if (adr == 1 && !sameTime(q + 3, lba - leadOutStart_)) {
            *why = at(lba, "a lead-out Q whose relative time is not the distance from the lead-out's start");
            return false;
        }
        bool edc = true;
        // The lead-out follows the last track's kind: after a data track its sectors must be valid
        // data sectors. Their main channel is checked but not stored.
        if (tracks_.back().control & 0x04 && !dataSector(main, lba, sector, &edc, why)) return false;
        ++leadOutBlocks_;
        return true;
    }
    }
    return false;
}

// Checks the relative time and P of a mode-1 Q in the program area. It needs the current track's
// pregapStart, pauseRelative and start, so block fills those in before the call.
bool RawRecording::timing(int32_t lba, const uint8_t* q, bool p, std::string* why) {
    const RawTrack& t = tracks_.back();
    if (q[2] == 0) {
        // A pause counts down to its track's index 1: its last block says 0.
        const int32_t left = t.pauseRelative - (lba - t.pregapStart);
        if (left < 0 || !sameTime(q + 3, left)) {
            *why = at(lba, "a pause Q whose relative time does not count down to the track's index 1");
            return false;
        }
        if (!p) {
            *why = at(lba, "P off in a pause");
            return false;
        }
        return true;
    }
    if (lba == t.start) {
        // The pause must be exactly as long as its countdown promised: 149 at its first block
        // means index 1 comes 150 blocks later. A track without a pause block skips this test.
        if (t.pauseRelative >= 0 && t.pauseRelative + 1 != lba - t.pregapStart) {
            *why = at(lba, "a pause that did not count down to this index 1");
            return false;
        }
        // The 1 stands for this block, which pRun_ does not yet include. At least 149 blocks
        // before it must have had P on, even when they belong to the previous track.
        if (!p || pRun_ + 1 < kStartFlagBlocks) {
            *why = at(lba, "a track's first block without P on at the end of two seconds of it");
            return false;
        }
    }
    // Applies to index 1 and higher alike: the time goes on counting from index 1 and does not
    // restart at a later index.
    if (!sameTime(q + 3, lba - t.start)) {
        *why = at(lba, "a Q relative time that is not the distance from the track's index 1");
        return false;
    }
    return true;
}

// Compares the lead-in's table of contents with what was recorded and, if they agree, closes the
// session on the disc. On a mismatch the session's tracks are dropped and why tells the reason.
bool RawRecording::closeSession(Disc& disc, std::string* why) {
    auto point = [&](uint8_t p) -> const std::array<uint8_t, 12>* {
        const auto it = points_.find(p);
        return it == points_.end() ? nullptr : &it->second;
    };
    const auto *a0 = point(0xA0), *a1 = point(0xA1), *a2 = point(0xA2);
    // The disc's list already includes this session's tracks. With five tracks on the disc and two
    // of them from this session, the first must be number 4.
    const int firstNumber = test_ ? tracks_.front().number : int(disc.tracks().size()) - int(tracks_.size()) + 1;
    if (!a0 || !a1 || !a2) {
        *why = "the lead-in lacks A0, A1 or A2";
    } else if (cd::fromBcd((*a0)[7]) != tracks_.front().number || cd::fromBcd((*a1)[7]) != tracks_.back().number) {
        *why = "the lead-in's first or last track is not the program area's";
    } else if (!test_ && tracks_.front().number != firstNumber) {
        *why = "the session's tracks do not follow the disc's";
    } else if (!sameTime(a2->data() + 7, leadOutStart_ + cd::kPregap)) {
        *why = "the lead-in's A2 is not where the lead-out began";
    } else if ((*a0)[8] != 0x00 && (*a0)[8] != 0x10 && (*a0)[8] != 0x20) {
        *why = "the lead-in's A0 names no disc type";
    } else {
        // From here an empty why stands for success, so text left over from the caller has to go
        // first.
        why->clear();
        // Each track needs an entry with the same control bits and the address of its index 1, not
        // of its pause.
        for (const RawTrack& t : tracks_) {
            const auto* e = point(cd::toBcd(t.number));
            if (!e || ((*e)[0] >> 4) != t.control || !sameTime(e->data() + 7, t.start + cd::kPregap)) {
                *why = "the lead-in's pointer of track " + std::to_string(t.number) + " does not match the track";
                break;
            }
        }
        // The reverse check: an entry for a track that was never recorded is refused too. Points
        // such as A0 or B0 are not BCD and are passed over.
        for (const auto& [p, e] : points_) {
            if (!cd::isBcd(p) || p == 0) continue;
            bool known = false;
            for (const RawTrack& t : tracks_) known = known || cd::toBcd(t.number) == p;
            if (!known) *why = "the lead-in points at a track the session does not hold";
        }
    }
    if (!why->empty()) {
        dropSession(disc);
        return false;
    }
    if (test_) return true;
    // The tracks run to the next pregap; the last to the lead-out.
    const size_t n = tracks_.size();
    const size_t firstIndex = disc.tracks().size() - n;
    for (size_t i = 0; i < n; ++i) {
        Track& t = const_cast<Track&>(disc.tracks()[firstIndex + i]);
        // Lengths are known only now that each track's end is. A track starting at 0, followed by
        // one whose pause begins at 10000, gets a length of 10000, so the pause is not part of it.
        t.length = (i + 1 < n ? tracks_[i + 1].pregapStart : leadOutStart_) - t.start;
    }
    const auto* b0 = point(0xB0);
    // The B0 entry gives the time at which a next session may start. Bytes of FF there are not BCD
    // and, like a missing entry, make this session the last.
    const bool nextAllowed = b0 && bcdTime(b0->data() + 3);
    disc.closeSession((*a0)[8], nextAllowed);
    return true;
}

// In a real write the tracks were added to the disc as they came, so they have to be taken off
// again; a test write only forgets its own list.
void RawRecording::dropSession(Disc& disc) {
    if (!test_) disc.dropOpenTracks();
    tracks_.clear();
}

// Ends the recording and closes a last session that no further lead-in has closed. The refusal is
// preset here too and counts only when the result is false.
bool RawRecording::finish(Disc& disc, Sense* refusal, std::string* why) {
    *refusal = sense::kSessionFixationError;
    switch (phase_) {
    case Phase::LeadIn:
        // Nothing of this session has arrived, so there is nothing to undo. A lead-in that did
        // begin is an error, but no track exists yet that would have to be dropped.
        if (leadInBlocks_ == 0) return true;
        *why = "the recording ended in a lead-in";
        return false;
    case Phase::Program:
        dropSession(disc);
        *why = "the recording ended without a lead-out";
        return false;
    case Phase::LeadOut:
        // A lead-out cut short makes the whole session invalid, so its tracks are dropped even
        // though they were recorded completely.
        if (leadOutBlocks_ < disc.leadOutLength(session_)) {
            dropSession(disc);
            *why = "the recording ended inside the lead-out";
            return false;
        }
        return closeSession(disc, why);
    }
    return false;
}

}  // namespace vbus
