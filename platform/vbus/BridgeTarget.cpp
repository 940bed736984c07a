/*
 * Sorts SCSI commands between a bridge board and the recorders behind it. The board answers its
 * own pages, rewrites vendor commands into the recorders' commands and hands the rest to the
 * addressed drive unchanged. A fan-out needs an earlier select, which stores the slot mask; each
 * recorder's result is then kept for the status command until a later command or select replaces
 * it. The LUN devices of a target share one board, and with it the selection and the results.
 */
#include "BridgeTarget.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "Bytes.h"
#include "DriveSettings.h"
#include "DvdDrive.h"

namespace vbus {

namespace {

constexpr uint8_t kInquiry = 0x12;
constexpr uint8_t kModeSense6 = 0x1A;
constexpr uint8_t kQueueStatus = 0x38;
constexpr uint8_t kQueueSelect = 0x3A;
constexpr uint8_t kQueueLoadEject = 0xD3;
constexpr uint8_t kQueueLockOrCdda = 0xD4;
constexpr uint8_t kQueueSyncCache = 0xDD;
constexpr uint8_t kQueueClose = 0xDE;
constexpr uint8_t kQueueWrite10 = 0xF0;
constexpr uint8_t kQueueWrite12 = 0xF1;
constexpr uint8_t kQueueWriteContinue = 0xF2;

constexpr uint32_t kPageLength = 248;  // identification page and parameter block
constexpr uint32_t kStatusLength = 64;
constexpr size_t kEntriesOffset = 19;

bool isBoardCommand(uint8_t op) {
    switch (op) {
    case kQueueStatus: case kQueueSelect: case kQueueLoadEject: case kQueueLockOrCdda: case kQueueSyncCache:
    case kQueueClose: case kQueueWrite10: case kQueueWrite12: case kQueueWriteContinue:
        return true;
    default:
        return false;
    }
}

// Cuts the reply to the shortest of its own size, the allocation length and the host's buffer, so
// an allocation of 36 gets the first 36 of 248 bytes without an error. A command without an
// incoming buffer succeeds with 0 bytes.
ScsiResult deliver(const ScsiCommand& c, const std::vector<uint8_t>& reply, uint32_t allocation) {
    uint32_t n = std::min<uint32_t>({uint32_t(reply.size()), allocation, c.dataLength});
    if (c.direction != Direction::In || !c.data) n = 0;
    if (n) std::memcpy(c.data, reply.data(), n);
    return ScsiResult::good(n);
}

void putText(std::vector<uint8_t>& out, size_t offset, const char* text) {
    std::memcpy(out.data() + offset, text, std::strlen(text));
}

}  // namespace

bool BridgeTarget::addRecorder(int lun, int slot, std::unique_ptr<Device> drive) {
    if (lun < 0 || lun > 7 || slot < 0 || slot > 15 || !drive) return false;
    for (const Unit& u : units_)
        if (u.lun == lun || u.slot == slot) return false;
    Unit u;
    u.lun = lun;
    u.slot = slot;
    u.drive = std::move(drive);
    // Inserting before the first higher LUN keeps the list ascending, which sets the order of the
    // slot map, the status entries and the fan-out: LUN 1 goes between 0 and 2.
    auto at = std::find_if(units_.begin(), units_.end(), [lun](const Unit& x) { return x.lun > lun; });
    units_.insert(at, std::move(u));
    return true;
}

BridgeTarget::Unit* BridgeTarget::unit(int lun) {
    for (Unit& u : units_)
        if (u.lun == lun) return &u;
    return nullptr;
}

CdDrive* BridgeTarget::recorder(int lun) {
    Device* d = unitDevice(lun);
    if (auto* dvd = dynamic_cast<DvdDrive*>(d)) return &dvd->cdSide();
    return dynamic_cast<CdDrive*>(d);
}

Device* BridgeTarget::unitDevice(int lun) {
    Unit* u = unit(lun);
    return u ? u->drive.get() : nullptr;
}

int BridgeTarget::slotOf(int lun) const {
    for (const Unit& u : units_)
        if (u.lun == lun) return u.slot;
    return -1;
}

void BridgeTarget::addRecorderFault(const FaultRule& rule) {
    std::lock_guard<std::mutex> lock(faultMutex_);
    faults_.push_back({rule, 0});
}

void BridgeTarget::clearRecorderFaults() {
    std::lock_guard<std::mutex> lock(faultMutex_);
    faults_.clear();
}

ScsiResult BridgeTarget::execute(int lun, const ScsiCommand& c) {
    Unit* u = unit(lun);
    if (!u) return ScsiResult::check(sense::kInvalidFieldInCdb);
    const uint8_t op = c.cdb[0];
    // The board's own pages answer on every LUN of the target.
    if (op == kInquiry && (c.cdb[1] & 0x01) && c.cdb[2] == 0x83) return identificationPage(c);
    if (op == kModeSense6 && (c.cdb[2] & 0x3F) == 0x00 && c.cdb[3] == 0x78) return parameterBlock(c);
    // The vendor read of CD-DA reads from the recorder it is addressed to.
    if (op == kQueueLockOrCdda && c.direction == Direction::In) return cddaRead(*u, c);
    if (!isBoardCommand(op) || lun != 0) return u->drive->execute(c);

    // Zeroed, so fields a case does not set reach the recorder as 0, such as the address and block
    // count of SYNCHRONIZE CACHE.
    uint8_t sub[16] = {};
    switch (op) {
    case kQueueSelect: return selectRecorders(c);
    case kQueueStatus: return queueStatus(c);
    case kQueueLoadEject:  // START STOP UNIT: load (3) or eject (2)
        sub[0] = 0x1B;
        sub[1] = c.cdb[1] & 0x01;
        sub[4] = c.cdb[4] & 0x03;
        return fanOut(sub, 6, c);
    case kQueueLockOrCdda:  // PREVENT ALLOW MEDIUM REMOVAL
        sub[0] = 0x1E;
        sub[4] = c.cdb[4] & 0x01;
        return fanOut(sub, 6, c);
    case kQueueSyncCache:  // SYNCHRONIZE CACHE
        sub[0] = 0x35;
        sub[1] = c.cdb[1] & 0x02;
        return fanOut(sub, 10, c);
    case kQueueClose:  // CLOSE TRACK/SESSION with the function and track field as sent
        sub[0] = 0x5B;
        sub[1] = c.cdb[1] & 0x01;
        sub[2] = c.cdb[2] & 0x07;
        sub[4] = c.cdb[4];
        sub[5] = c.cdb[5];
        return fanOut(sub, 10, c);
    case kQueueWrite10:  // WRITE(10)
        // The field holds only the low 16 bits of the byte count, so 32 blocks of 2048 bytes,
        // 65536 in all, must carry 0 here.
        if (bytes::getBe16(c.cdb + 10) != uint16_t(c.dataLength)) return ScsiResult::check(sense::kInvalidFieldInCdb);
        sub[0] = 0x2A;
        std::memcpy(sub + 2, c.cdb + 2, 4);
        sub[7] = c.cdb[7];
        sub[8] = c.cdb[8];
        return fanOut(sub, 10, c);
    case kQueueWrite12:  // WRITE(12)
        if (bytes::getBe16(c.cdb + 10) != uint16_t(c.dataLength)) return ScsiResult::check(sense::kInvalidFieldInCdb);
        sub[0] = 0xAA;
        std::memcpy(sub + 2, c.cdb + 2, 4);
        sub[8] = c.cdb[8];
        sub[9] = c.cdb[9];
        return fanOut(sub, 12, c);
    case kQueueWriteContinue:  // the recorders' own continued write
        if (bytes::getBe32(c.cdb + 6) != c.dataLength || bytes::getBe16(c.cdb + 10) != uint16_t(c.dataLength))
            return ScsiResult::check(sense::kInvalidFieldInCdb);
        sub[0] = 0xE1;
        std::memcpy(sub + 6, c.cdb + 6, 4);
        return fanOut(sub, 12, c);
    default: return u->drive->execute(c);
    }
}

ScsiResult BridgeTarget::identificationPage(const ScsiCommand& c) {
    std::vector<uint8_t> page(kPageLength, 0);
    page[0] = 0x05;
    page[1] = 0x83;
    bytes::putBe16(page.data() + 2, uint16_t(kPageLength - 4));
    // One T10 vendor designator, then the board's own fields at fixed places.
    page[4] = 0x02;  // ASCII
    page[5] = 0x01;  // T10 vendor identification
    // The exact length of the text below, spaces included; it fills bytes 8 to 31, right up to the
    // rate fields.
    page[7] = 24;
    putText(page, 8, "VANDREL BRIDGE  K238ZAL ");
    page[32] = 0x5A;  // the rate fields are valid
    page[33] = 0x00;  // not doubled
    page[34] = kRateCode;
    putText(page, 44, "K238 ZAL 1.0");
    return deliver(c, page, bytes::getBe16(c.cdb + 3));
}

ScsiResult BridgeTarget::parameterBlock(const ScsiCommand& c) {
    std::vector<uint8_t> block(kPageLength, 0);
    block[0] = uint8_t(kPageLength - 1);  // mode data length
    block[4] = 0x40;                      // page 0 in the subpage form
    block[5] = 0x78;
    bytes::putBe16(block.data() + 6, uint16_t(kPageLength - 8));
    putText(block, 8, "K238ZAL");
    size_t at = kEntriesOffset;
    // Firmware revision, then the slot map, then a spare entry, then the end.
    const uint8_t firmware[] = {0xFA, 0x02, 0x01, 0x00};
    std::memcpy(block.data() + at, firmware, sizeof firmware);
    at += sizeof firmware;
    block[at++] = 0xFC;
    block[at++] = uint8_t(units_.size());
    // LUN in the high four bits, slot in the low four: LUN 3 in slot 5 gives 0x35. The ranges
    // checked in addRecorder keep each within its half.
    for (const Unit& u : units_) block[at++] = uint8_t(u.lun << 4 | u.slot);
    block[at++] = 0xFE;
    block[at++] = 0x00;
    return deliver(c, block, c.cdb[4]);
}

ScsiResult BridgeTarget::selectRecorders(const ScsiCommand& c) {
    // Low byte first, unlike the other multi-byte fields here: bytes 0x05 and 0x01 make 0x0105,
    // which is slots 0, 2 and 8.
    const uint16_t mask = uint16_t(c.cdb[7] | c.cdb[8] << 8);
    uint16_t present = 0;
    for (const Unit& u : units_) present |= uint16_t(1u << u.slot);
    // One slot without a recorder refuses the whole mask before anything changes, so the former
    // selection and results stay. An empty mask is accepted and makes fan-outs fail until another
    // select.
    if (c.cdb[1] != 0x04 || (mask & ~present) != 0) return ScsiResult::check(sense::kInvalidFieldInCdb);
    selected_ = mask;
    for (Unit& u : units_) u.last = Sense{};
    return ScsiResult::good();
}

// Reports stored results without asking the recorders. Entries of 3 bytes follow a 2-byte length
// that does not count itself, so two selected recorders give 6. LUN 2 with sense key 5 starts its
// entry with 0x25.
ScsiResult BridgeTarget::queueStatus(const ScsiCommand& c) {
    std::vector<uint8_t> reply(kStatusLength, 0);
    size_t at = 2;
    for (const Unit& u : units_) {
        if (!(selected_ & (1u << u.slot)) || at + 3 > reply.size()) continue;
        reply[at] = uint8_t(u.lun << 4 | (u.last.key & 0x0F));
        reply[at + 1] = u.last.asc;
        reply[at + 2] = u.last.ascq;
        at += 3;
    }
    bytes::putBe16(reply.data(), uint16_t(at - 2));
    return deliver(c, reply, kStatusLength);
}

ScsiResult BridgeTarget::cddaRead(Unit& u, const ScsiCommand& c) {
    // READ CD of CD-DA sectors, user data only.
    const uint32_t count = bytes::getBe32(c.cdb + 6);
    // READ CD has a 24-bit block count, so a larger one is refused here instead of losing its top
    // byte.
    if (count > 0xFFFFFF) return ScsiResult::check(sense::kInvalidFieldInCdb);
    uint8_t sub[16] = {};
    sub[0] = 0xBE;
    sub[1] = 0x04;
    std::memcpy(sub + 2, c.cdb + 2, 4);
    bytes::putBe24(sub + 6, count);
    sub[9] = 0x10;
    ScsiCommand read = c;
    read.cdb = sub;
    read.cdbLength = 12;
    // Goes straight to the drive, so the recorder's stored result stays as it was and the fault
    // rules do not see this read.
    return u.drive->execute(read);
}

ScsiResult BridgeTarget::passOn(Unit& u, const uint8_t* cdb, uint8_t cdbLength, const ScsiCommand& c) {
    ScsiCommand sub = c;
    sub.cdb = cdb;
    sub.cdbLength = cdbLength;
    sub.lun = uint8_t(u.lun);
    std::optional<ScsiResult> faulted;
    {
        // Held only while the rules are searched and counted, not while the drive executes the
        // command.
        std::lock_guard<std::mutex> lock(faultMutex_);
        for (ActiveRule& active : faults_) {
            const FaultRule& rule = active.rule;
            if (rule.opcode >= 0 && rule.opcode != cdb[0]) continue;
            if (rule.lun >= 0 && rule.lun != u.lun) continue;
            // Counts matching commands from 1: with nth 2 and count 3, the 2nd, 3rd and 4th are
            // hit; with count 0, each one from the 2nd on. The first rule that is due ends the
            // search, so the rules after it do not count this command.
            ++active.seen;
            if (active.seen < rule.nth) continue;
            if (rule.count != 0 && active.seen >= uint64_t(rule.nth) + rule.count) continue;
            if (rule.action == FaultRule::Action::Sense) faulted = ScsiResult::check(rule.sense);
            else if (rule.action == FaultRule::Action::ZeroSense) faulted = ScsiResult::check(Sense{});
            break;
        }
    }
    const ScsiResult r = faulted ? *faulted : u.drive->execute(sub);
    // An injected fault is stored like a drive's own. A failure other than a check condition
    // leaves empty sense here and shows only in the answer of the fan-out.
    u.last = r.status == kStatusCheckCondition ? r.sense : Sense{};
    return r;
}

ScsiResult BridgeTarget::fanOut(const uint8_t* cdb, uint8_t cdbLength, const ScsiCommand& c) {
    if (selected_ == 0) return ScsiResult::check(sense::kCommandSequenceError);
    std::optional<ScsiResult> failed, busy;
    for (Unit& u : units_) {
        if (!(selected_ & (1u << u.slot))) continue;
        // A failure does not end the loop: the remaining selected recorders still get the command,
        // and the results are weighed afterwards.
        const ScsiResult r = passOn(u, cdb, cdbLength, c);
        if (r.ok()) continue;
        // The board answers with the first refusal; a recorder busy with a long
        // write only when nobody refused outright. 0x38 tells who said what.
        const bool longWrite = r.status == kStatusCheckCondition && r.sense == sense::kLongWriteInProgress;
        if (longWrite && !busy) busy = r;
        if (!longWrite && !failed) failed = r;
    }
    // A recorder that failed without sense shows as an internal target failure.
    if (failed)
        return ScsiResult::check(failed->status == kStatusCheckCondition ? failed->sense : Sense{0x04, 0x44, 0x00});
    if (busy) return ScsiResult::check(busy->sense);
    // Each recorder was given the same data, so the host's byte count is reported once and not per
    // recorder.
    return ScsiResult::good(c.direction == Direction::Out ? c.dataLength : 0);
}

bool isBridgeLunConfig(const DeviceConfig& config) {
    auto it = config.extra.find("bridgeTarget");
    return it != config.extra.end() && it->is_boolean() && it->get<bool>();
}

std::unique_ptr<Device> makeBridgeLun(const std::vector<std::unique_ptr<Device>>& siblings,
                                      const DeviceConfig& config, std::string* warning, std::string* error) {
    int slot = config.lun;
    if (config.extra.contains("slot")) {
        const auto& s = config.extra.at("slot");
        // Compared as 64 bits before narrowing, so 4294967297 is refused and not cut down to 1.
        if (!s.is_number_integer() || s.get<int64_t>() < 0 || s.get<int64_t>() > 15) {
            *error = "a bridge LUN's \"slot\" must be a number from 0 to 15";
            return nullptr;
        }
        slot = int(s.get<int64_t>());
    }
    DriveSettings settings;
    if (!DriveSettings::parse(config, &settings, error)) return nullptr;
    auto drive = makeDrive(config, settings, warning, error);
    if (!drive) return nullptr;

    std::shared_ptr<BridgeTarget> board;
    // Any earlier LUN of the same target leads to the board. Shared ownership keeps the board
    // alive for as long as one of its LUN devices exists.
    for (const auto& d : siblings) {
        auto* lun = dynamic_cast<BridgeLun*>(d.get());
        if (lun && lun->config().target == config.target) board = lun->shared();
    }
    if (!board) board = std::make_shared<BridgeTarget>();
    if (!board->addRecorder(config.lun, slot, std::move(drive))) {
        *error = "bridge slot " + std::to_string(slot) + " is used twice";
        return nullptr;
    }
    return std::make_unique<BridgeLun>(config, board);
}

// Tries the LUNs upwards from 0, since a bridge may have no recorder on LUN 0; the first one found
// is enough.
BridgeTarget* bridgeAt(Bus& bus, int adapter, int target) {
    for (int lun = 0; lun < 8; ++lun)
        if (auto* unit = dynamic_cast<BridgeLun*>(bus.device(adapter, target, lun))) return &unit->board();
    return nullptr;
}

}  // namespace vbus
