/*
 * Emulates a CD reader and recorder that answers SCSI command blocks. A command enters through
 * execute, which holds the medium file and takes up outside changes, then run picks a handler by
 * opcode; most handlers ask notReady or mediumCheck first and answer through reply, readSectors or
 * one of the write paths. Failures leave their sense in deferred_ for a later REQUEST SENSE.
 * Recording state lives in sao_, raw_, testNext_ and the disc's own incomplete track, and a writer
 * must continue exactly where that state says the last block ended. Time is never waited for in
 * the background: spin-up, long operations and the write buffer are worked out from the clock when
 * a command asks.
 */
#include "CdDrive.h"

#include <algorithm>
#include <cstring>

#include "Bytes.h"
#include "CdSector.h"
#include "TimeSeam.h"

namespace vbus {

namespace {

// Each value is sense key, additional code and qualifier: key 03 is a medium error, key 05 an
// illegal request.
constexpr Sense kWriteError{0x03, 0x0C, 0x00};
constexpr Sense kMediumCorrupt{0x03, 0x31, 0x00};
constexpr Sense kSavingNotSupported{0x05, 0x39, 0x00};
constexpr uint8_t kAtipWritingPower = 0x50;  // indicative target writing power
constexpr uint8_t kAtipUse = 0x40;           // unrestricted use

// The opcodes that run refuses as unknown when the settings describe a drive that cannot write.
// SYNCHRONIZE CACHE (0x35) is not in the list, so a reader still answers it.
bool isWriterCommand(uint8_t op) {
    switch (op) {
    case 0x2A: case 0xAA: case 0x5B: case 0x5D: case 0xA1: case 0xE1: case 0x5C: return true;
    default: return false;
    }
}

// SCSI text fields have a fixed width, are filled up with spaces and carry no terminating zero.
// "ABC" in a field of 8 gets five spaces after it, and longer text is cut at the width.
void putPadded(uint8_t* out, size_t width, const std::string& text) {
    std::memset(out, ' ', width);
    std::memcpy(out, text.data(), std::min(width, text.size()));
}

void putMsf(uint8_t* out, int32_t lba) { cd::lbaToMsf(lba, out, out + 1, out + 2); }

// Fills a four-byte address field. The MSF form is a zero byte and then minute, second and frame;
// the block form is big-endian, where a negative address keeps its two's complement, so -150
// becomes FF FF FF 6A.
void putAddress(uint8_t* out, int32_t lba, bool msf) {
    if (msf) {
        out[0] = 0;
        putMsf(out + 1, lba);
    } else {
        bytes::putBe32(out, uint32_t(lba));
    }
}

}  // namespace

// pages_ is built from the member settings_, not from the parameter, which has been moved from by
// then. The member order in the class must therefore keep settings_ ahead of pages_.
CdDrive::CdDrive(DeviceConfig config, DriveSettings settings)
    : Device(std::move(config)), settings_(std::move(settings)), pages_(settings_) {
    // insert treats the configured medium like one put in by hand, with a unit attention and a
    // spin-up time. Both are taken back below, so a drive that starts with a disc is ready at
    // once. A medium that fails to open does not stop construction; commands report it later
    // through mediumError_.
    std::string error;
    if (!insert(config_.medium, &error)) mediumError_ = error;
    unitAttention_ = false;
    readyAtMs_ = 0;
}

CdDrive::~CdDrive() = default;

// Replaces the medium and returns false when it cannot be used. mediumType_ is set even then, so
// the host hears of a corrupt medium rather than of an empty drive.
bool CdDrive::insert(const MediumConfig& medium, std::string* error) {
    // This has to come before disc_ is dropped, because an unfinished session is closed and
    // committed on the old disc.
    cancelWriting();
    disc_.reset();
    play_.reset();
    mediumError_.clear();
    mediumType_ = medium.type;
    // A medium of another kind is accepted without opening a disc: disc_ stays null and
    // mediumError_ stays empty, the combination mediumCheck reports as an incompatible medium.
    if (medium.type != MediumType::None && isCdMedium(medium.type)) {
        disc_ = Disc::open(medium, error);
        if (!disc_) mediumError_ = *error;
    }
    if (mediumError_.empty() && !MediaDefects::parse(medium.extra, &defects_, error)) mediumError_ = *error;
    // With the tray open nothing is announced yet; closeTray sets the same two values when the
    // tray goes in.
    if (!trayOpen_ && medium.type != MediumType::None) {
        unitAttention_ = true;
        readyAtMs_ = nowMs() + config_.spinUpMs;
    }
    return mediumError_.empty();
}

// Ends whatever recording is under way, for callers about to change, eject or blank the disc. It
// needs disc_ as it was during the recording, so it must run before the disc is replaced. Playing
// is left alone; callers that need it stopped reset play_ themselves.
void CdDrive::cancelWriting() {
    if (sao_ && sao_->started && disc_) {
        // A session cut off while being written at once keeps what it got.
        disc_->closeSession(sao_->discType, pages_.multiSession() != 0);
        std::string ignored;
        disc_->commit(&ignored);
    }
    sao_.reset();
    // A raw session cut off keeps none of its tracks.
    if (raw_ && disc_ && !pages_.testWrite()) disc_->dropOpenTracks();
    raw_.reset();
    testNext_.reset();
    vendorArmed_ = false;
}

// Gives the reason the drive cannot work now, or nothing when it can. An absent medium comes
// before spin-up, and spin-up before a running operation. The result is made with check and not
// with fail, because run and requestSense use this as a plain question that must not change the
// stored sense.
std::optional<ScsiResult> CdDrive::notReady() const {
    if (trayOpen_ || mediumType_ == MediumType::None) return ScsiResult::check(sense::kNoMedium);
    const uint64_t now = nowMs();
    if (now < readyAtMs_ || defects_.neverReady) return ScsiResult::check(sense::kBecomingReady);
    if (now < busyUntilMs_) {
        ScsiResult r = ScsiResult::check(busySense_);
        r.progressValid = true;
        const uint64_t span = std::max<uint64_t>(busyUntilMs_ - busyFromMs_, 1);
        // Progress counts in 65536ths of the whole: 2500 ms into an operation of 10000 ms gives
        // 16384. The cap keeps the value within 16 bits.
        r.progress = uint16_t(std::min<uint64_t>((now - busyFromMs_) * 65536 / span, 65535));
        return r;
    }
    return std::nullopt;
}

// The gate for commands that need a CD. When it returns nothing, disc_ is not null, and the
// handlers dereference disc_ on the strength of that.
std::optional<ScsiResult> CdDrive::mediumCheck() const {
    if (auto r = notReady()) return r;
    if (!mediumError_.empty()) return ScsiResult::check(kMediumCorrupt);
    if (!disc_) return ScsiResult::check(sense::kIncompatibleMedium);  // a DVD in this model
    return std::nullopt;
}

// Stores the sense as well as returning it. Early returns in run and execute depend on this, since
// they do not reach the line at the end of run that stores the sense of a handler's result.
ScsiResult CdDrive::fail(Sense s) {
    deferred_ = s;
    return ScsiResult::check(s);
}

// Sends the smallest of the reply, the CDB's allocation length and the host's buffer, and cutting
// a reply short is no error: a 96-byte INQUIRY answer with an allocation of 36 sends 36 bytes.
// Without an input buffer the status is still good, with 0 bytes moved.
ScsiResult CdDrive::reply(const ScsiCommand& c, const std::vector<uint8_t>& data, uint32_t allocation) {
    uint32_t n = std::min<uint32_t>({uint32_t(data.size()), allocation, c.dataLength});
    if (c.direction != Direction::In || !c.data) n = 0;
    if (n) std::memcpy(c.data, data.data(), n);
    return ScsiResult::good(n);
}

// Marks the drive as busy until a point in time; notReady answers with the given sense and a
// progress value until then. The effect of the command on the disc is already complete when this
// is called. With 0 ms the end equals the start and the drive is not busy at all.
void CdDrive::startBackground(uint32_t ms, Sense while_) {
    const uint64_t now = nowMs();
    busyFromMs_ = now;
    busyUntilMs_ = now + ms;
    busySense_ = while_;
}

// Brings the fill level of the simulated write buffer up to date; callers run it before they look
// at bufferFill_. At a write speed of 1764, 100 ms take out 176400 bytes, and the level stops at
// 0.
void CdDrive::drainBuffer() {
    const uint64_t now = nowMs();
    if (!settings_.pace) {
        bufferFill_ = 0;
    } else if (now > bufferAtMs_) {
        // KB/s of 1000 bytes: the write speed in bytes per millisecond.
        bufferFill_ = std::max(0.0, bufferFill_ - double(now - bufferAtMs_) * pages_.writeSpeed());
    }
    // The elapsed time is charged once: the next call counts from here.
    bufferAtMs_ = now;
}

// Books n bytes into the buffer, or returns false and books nothing when they do not fit yet.
// Callers turn false into "long write in progress", upon which the host repeats the write. With
// 2048 KB and 2080000 bytes waiting, a write of 63504 bytes would pass 2097152 and is refused.
bool CdDrive::bufferAccepts(uint64_t n) {
    drainBuffer();
    if (!settings_.pace) return true;
    const double size = double(settings_.bufferKB) * 1024;
    // An empty buffer takes a write of any size. Otherwise a write larger than the whole buffer
    // would be refused however long the host waited.
    if (bufferFill_ + double(n) > size && bufferFill_ > 0) return false;
    bufferFill_ += double(n);
    return true;
}

// Closes the tray with the immediate flag, so the spin-up time passes while the drive reports that
// it is becoming ready. An empty tray stays open.
void CdDrive::pushTrayIn() {
    if (trayOpen_ && mediumType_ != MediumType::None) closeTray(true);
}

// Flags the change only for a medium that is inside the drive. With the tray open, closeTray
// raises the flag later.
void CdDrive::reportMediumChange() {
    if (!trayOpen_ && mediumType_ != MediumType::None) unitAttention_ = true;
}

void CdDrive::followMediumFile() {
    if (!disc_) return;
    bool changed = false;
    std::string error;
    // The command is not ended here: the stored error makes mediumCheck answer with a corrupt
    // medium for the handlers that need the disc.
    if (!disc_->followFile(&changed, &error)) mediumError_ = error;
    if (!changed) return;
    // What the drive was in the middle of belongs to the disc as it was.
    sao_.reset();
    // The states are dropped directly and not through cancelWriting, which would close a session
    // or remove open tracks on the disc as just read from the file.
    raw_.reset();
    testNext_.reset();
    vendorArmed_ = false;
    play_.reset();
    reportMediumChange();
}

ScsiResult CdDrive::execute(const ScsiCommand& c) {
    // Another program may hold the same medium file: the disc is held for the
    // whole command and taken again first when that program has changed it.
    MediumFile::Hold held(disc_ ? disc_->file() : nullptr);
    if (!held.held()) return fail(sense::kNotReady);  // the other program kept it too long
    // The order matters: the file must be held before it is compared, and compared before a
    // handler uses tracks or addresses from disc_.
    followMediumFile();
    return run(c);
}

ScsiResult CdDrive::run(const ScsiCommand& c) {
    const uint8_t op = c.cdb[0];
    // A unit attention reaches the first command after the medium became
    // ready, except those that only ask about the drive or its sense.
    if (op != 0x12 && op != 0x03 && unitAttention_ && !notReady()) {
        // Cleared before the answer, so the host sees it once and its repeated command is carried
        // out. While the disc is still spinning up the flag waits, and the command gets the
        // not-ready answer from its handler.
        unitAttention_ = false;
        return fail(sense::kMediumChanged);
    }
    if (!settings_.writer && isWriterCommand(op)) return fail(sense::kInvalidOpcode);
    ScsiResult r;
    switch (op) {
    case 0x00: r = testUnitReady(c); break;
    // REQUEST SENSE leaves here directly, past the line that stores a result's sense, because its
    // handler has just used up the stored one.
    case 0x03: return requestSense(c);
    case 0x12: r = inquiry(c); break;
    case 0x15: r = modeSelect(c, false); break;
    case 0x1A: r = modeSense(c, false); break;
    case 0x1B: r = startStopUnit(c); break;
    case 0x1E: r = preventAllow(c); break;
    case 0x25: r = readCapacity(c); break;
    // The ten-byte READ and WRITE hold a 16-bit count in bytes 7-8, the twelve-byte forms a 32-bit
    // count in bytes 6-9; the address is in bytes 2-5 for both. Writes also get the host's data
    // length, which they check against the size of their blocks.
    case 0x28: r = read(c, int32_t(bytes::getBe32(c.cdb + 2)), bytes::getBe16(c.cdb + 7)); break;
    case 0xA8: r = read(c, int32_t(bytes::getBe32(c.cdb + 2)), bytes::getBe32(c.cdb + 6)); break;
    case 0x2A: r = write(c, int32_t(bytes::getBe32(c.cdb + 2)), bytes::getBe16(c.cdb + 7), c.dataLength); break;
    case 0xAA: r = write(c, int32_t(bytes::getBe32(c.cdb + 2)), bytes::getBe32(c.cdb + 6), c.dataLength); break;
    case 0x35: r = synchronizeCache(c); break;
    case 0x43: r = readToc(c); break;
    case 0x42: r = readSubChannel(c); break;
    case 0x47: r = playAudioMsf(c); break;
    case 0x4B: r = pauseResume(c); break;
    case 0x4E: r = stopPlayScan(c); break;
    case 0x51: r = readDiscInformation(c); break;
    case 0x52: r = readTrackInformation(c); break;
    case 0x55: r = modeSelect(c, true); break;
    case 0x5A: r = modeSense(c, true); break;
    case 0x5B: r = closeTrackSession(c); break;
    case 0x5C: r = readBufferCapacity(c); break;
    case 0x5D: r = sendCueSheet(c); break;
    case 0xA1: r = blank(c); break;
    case 0xBB: r = setCdSpeed(c); break;
    case 0xBE: r = readCd(c); break;
    case 0xE1: r = vendorWrite(c); break;
    case 0xD4: case 0xD8:
        // Both opcodes lead here, but a drive knows just the one its settings name; the other is
        // answered like an unknown command.
        if (op != settings_.vendorCddaRead) return fail(sense::kInvalidOpcode);
        r = vendorCddaRead(c);
        break;
    default: return fail(sense::kInvalidOpcode);
    }
    // Covers handlers that return a check condition without fail, such as those passing on the
    // result of mediumCheck. A good result leaves an older sense in place until REQUEST SENSE
    // collects it.
    if (r.status == kStatusCheckCondition) deferred_ = r.sense;
    return r;
}

// Describes the drive and so does not ask for a medium. With EVPD set it gives a vital product
// data page, otherwise the standard data, for which the page byte must be 0.
ScsiResult CdDrive::inquiry(const ScsiCommand& c) {
    const bool evpd = c.cdb[1] & 0x01;
    const uint8_t page = c.cdb[2];
    const uint32_t allocation = bytes::getBe16(c.cdb + 3);
    if (c.cdb[1] & 0x02) return fail(sense::kInvalidFieldInCdb);  // CmdDt is obsolete
    if (evpd) {
        std::vector<uint8_t> out(4, 0);
        out[0] = 0x05;
        out[1] = page;
        if (page == 0x00) {
            out.push_back(0x00);
            out.push_back(0x80);
        } else if (page == 0x80) {
            // Without a configured serial number one is made from the address on the bus: target 3
            // and LUN 0 give "VB300000". The cut at 32 characters also keeps the one-byte page
            // length below in range.
            std::string serial = config_.extra.value(
                "serial", "VB" + std::to_string(config_.target) + std::to_string(config_.lun) + "0000");
            serial.resize(std::min<size_t>(serial.size(), 32));
            out.insert(out.end(), serial.begin(), serial.end());
        } else {
            return fail(sense::kInvalidFieldInCdb);
        }
        out[3] = uint8_t(out.size() - 4);
        return reply(c, out, allocation);
    }
    if (page != 0) return fail(sense::kInvalidFieldInCdb);
    std::vector<uint8_t> out(96, 0);
    out[0] = 0x05;  // peripheral qualifier 0, CD/DVD device
    out[1] = 0x80;  // removable medium
    out[2] = config_.version;
    out[3] = 0x02;  // response data format
    // The additional length counts what follows byte 4, so a reply of 96 bytes says 91.
    out[4] = uint8_t(out.size() - 5);
    putPadded(&out[8], 8, config_.vendor);
    putPadded(&out[16], 16, config_.product);
    putPadded(&out[32], 4, config_.revision);
    return reply(c, out, allocation);
}

// It does not use mediumCheck, because a medium that is not a CD is still ready: the null disc_
// matters only to commands that need its contents.
ScsiResult CdDrive::testUnitReady(const ScsiCommand&) {
    if (auto r = notReady()) return *r;
    if (!mediumError_.empty()) return ScsiResult::check(kMediumCorrupt);
    return ScsiResult::good();
}

// Gives the stored sense once and then forgets it; with none stored it tells the drive's present
// state. The sense travels as data under good status.
ScsiResult CdDrive::requestSense(const ScsiCommand& c) {
    ScsiResult current;
    if (deferred_) {
        current.sense = *deferred_;
        deferred_.reset();
        // The stored sense has no progress value. If the drive is still in the state it names, the
        // present answer is taken instead, so a host polling with this command sees progress.
        if (auto r = notReady(); r && r->sense == current.sense) current = *r;
    } else if (auto r = notReady()) {
        current = *r;
    }
    uint8_t sense[18];
    buildFixedSense(current, sense);
    return reply(c, std::vector<uint8_t>(sense, sense + 18), c.cdb[4]);
}

void CdDrive::closeTray(bool immediate) {
    trayOpen_ = false;
    if (mediumType_ == MediumType::None) return;
    // run holds this back until readyAtMs_ has passed, so the host first sees the drive becoming
    // ready and then the changed medium.
    unitAttention_ = true;
    // Without IMMED the command itself lasts until the disc has spun up.
    readyAtMs_ = immediate ? nowMs() + config_.spinUpMs : nowMs();
}

ScsiResult CdDrive::startStopUnit(const ScsiCommand& c) {
    const bool immediate = c.cdb[1] & 0x01;
    const bool loej = c.cdb[4] & 0x02;
    const bool start = c.cdb[4] & 0x01;
    // A power condition makes the drive ignore START and LOEJ.
    if (c.cdb[4] >> 4) return ScsiResult::good();
    if (!loej) return ScsiResult::good();  // spin up or down only
    if (start) {
        // Loading a tray that is already in changes nothing: no second spin-up and no new unit
        // attention.
        if (trayOpen_) closeTray(immediate);
        return ScsiResult::good();
    }
    // The lock concerns ejecting only. Loading was handled above, so a locked drive with its tray
    // open can still take the tray in.
    if (prevented_) return fail(sense::kRemovalPrevented);
    // The unfinished recording is ended while the disc still counts as inside.
    cancelWriting();
    play_.reset();
    trayOpen_ = true;
    unitAttention_ = false;
    // A background operation ends with the eject. If its end time stayed, the disc loaded next
    // would be reported busy with it.
    busyUntilMs_ = 0;
    return ScsiResult::good();
}

ScsiResult CdDrive::preventAllow(const ScsiCommand& c) {
    prevented_ = c.cdb[4] & 0x01;
    return ScsiResult::good();
}

// Both command lengths share this: the ten-byte form has its allocation length in bytes 7-8 and a
// longer reply header, the six-byte form has it in byte 4. The DBD bit means "no block
// descriptor", hence the negation in the call.
ScsiResult CdDrive::modeSense(const ScsiCommand& c, bool tenByte) {
    const bool dbd = c.cdb[1] & 0x08;
    const uint8_t pageControl = c.cdb[2] >> 6;
    const uint8_t page = c.cdb[2] & 0x3F;
    const uint32_t allocation = tenByte ? bytes::getBe16(c.cdb + 7) : c.cdb[4];
    std::vector<uint8_t> out;
    Sense refusal;
    if (!pages_.sense(tenByte, !dbd, pageControl, page, prevented_, &out, &refusal)) return fail(refusal);
    if (tenByte && settings_.modeSense10ShortHeader) {
        // The 4-byte header: the 8-byte form's mode data length in byte 0, then
        // medium type, device-specific byte and block descriptor length.
        std::vector<uint8_t> shortForm = {uint8_t(bytes::getBe16(out.data())), out[2], out[3], out[7]};
        shortForm.insert(shortForm.end(), out.begin() + 8, out.end());
        out = std::move(shortForm);
    }
    return reply(c, out, allocation);
}

// Takes new mode parameters, which steer later reads (block length) and writes (write type, block
// type, test write). Saving is refused, and a length of 0 is a valid command that changes nothing.
ScsiResult CdDrive::modeSelect(const ScsiCommand& c, bool tenByte) {
    const uint32_t length = tenByte ? bytes::getBe16(c.cdb + 7) : c.cdb[4];
    if (c.cdb[1] & 0x01) return fail(kSavingNotSupported);
    if (length == 0) return ScsiResult::good();
    // The CDB's length is what pages_.select parses, so the host's buffer must be shown to hold
    // that much first.
    if (c.direction != Direction::Out || c.dataLength < length) return ScsiResult::transportError(kHostDataOverrun);
    Sense refusal;
    if (!pages_.select(tenByte, c.data, length, &refusal)) return fail(refusal);
    return ScsiResult::good(length);
}

// Reports the last block and always a block size of 2048, whatever block length the mode
// parameters set. With a last lead-out at 10000 it gives 9999; a disc with no closed session uses
// the end of its readable part, and an empty one gives 0.
ScsiResult CdDrive::readCapacity(const ScsiCommand& c) {
    if (auto r = mediumCheck()) return *r;
    int32_t last = 0;
    if (!disc_->sessions().empty()) last = disc_->sessions().back().leadOutStart - 1;
    else if (disc_->readableEnd() > 0) last = disc_->readableEnd() - 1;
    std::vector<uint8_t> out(8, 0);
    bytes::putBe32(&out[0], uint32_t(std::max(last, 0)));
    bytes::putBe32(&out[4], 2048);
    return reply(c, out, 8);
}

// The loop shared by READ, READ CD and the vendor read. It fetches each sector in its raw 2352
// bytes and lets take pick what the host gets; take returns the bytes it wrote, kOverrun when they
// do not fit, or another negative value with the refusal set. The address is checked sector by
// sector, so sectors ahead of a failing one are already in the host's buffer.
ScsiResult CdDrive::readSectors(const ScsiCommand& c, int32_t lba, uint32_t count, const SectorTake& take) {
    if (auto r = mediumCheck()) return *r;
    if (count == 0) return ScsiResult::good();
    if (c.direction != Direction::In || !c.data) return ScsiResult::transportError(kHostDataOverrun);
    uint8_t raw[cd::kRawSize];
    uint64_t at = 0;
    uint32_t slowMs = 0;  // the time the drive spends on sectors it reads only with retries
    for (uint32_t i = 0; i < count; ++i) {
        SectorKind kind;
        const int32_t sector = lba + int32_t(i);
        const Disc::Read got = disc_->readRaw(sector, raw, &kind);
        if (got == Disc::Read::OutOfRange) return fail(sense::kLbaOutOfRange);
        if (got == Disc::Read::Unreadable) return fail(sense::kUnrecoveredRead);
        // Delays are added up and slept in one go, before a good result or the unreadable answer
        // below is returned.
        slowMs += defects_.slowMs(sector);
        if (defects_.isUnreadable(sector) || disc_->recordedUnreadable(sector)) {
            // The sectors ahead of it have reached the host; the sense names the bad one.
            if (slowMs) sleepMs(slowMs);
            ScsiResult r = fail(defects_.unreadableSense(kind == SectorKind::Mode1 || kind == SectorKind::Mode2Form1));
            r.informationValid = true;
            r.information = uint32_t(sector);
            // Just the bytes of the sectors ahead of the bad one are counted, since at moves on
            // after take has succeeded.
            r.transferred = uint32_t(at);
            return r;
        }
        Sense refusal;
        const int n = take(raw, kind, c.data + at, size_t(c.dataLength - at), &refusal);
        // kOverrun is tested ahead of the sign, so a buffer that is too small becomes a transport
        // error and not a refusal with sense.
        if (n == kOverrun) return ScsiResult::transportError(kHostDataOverrun);
        if (n < 0) return fail(refusal);
        at += uint64_t(n);
    }
    if (slowMs) sleepMs(slowMs);
    return ScsiResult::good(uint32_t(at));
}

ScsiResult CdDrive::read(const ScsiCommand& c, int32_t lba, uint32_t count) {
    // The block length of the mode parameters' block descriptor decides what
    // READ gives: user data (2048), everything after the header (2336) or the
    // whole sector (2352).
    if (auto r = mediumCheck()) return *r;
    const uint32_t size = pages_.blockLength();
    // The whole transfer is checked here because the function below ignores its room argument. Ten
    // blocks of 2048 need 20480 bytes.
    if (c.direction == Direction::In && uint64_t(count) * size > c.dataLength)
        return ScsiResult::transportError(kHostDataOverrun);
    return readSectors(c, lba, count, [size](const uint8_t* raw, SectorKind kind, uint8_t* out, size_t, Sense* refusal) {
        const uint8_t* from = nullptr;
        // The order of these cases decides. At 2352 a sound sector is given too, while at the
        // smaller sizes it is refused. At 2048 only Mode 1 (after 16 header bytes) and Mode 2 Form
        // 1 (after 24, with the sub-header) have a match; the other kinds leave from null.
        if (size == 2352) from = raw;
        else if (kind == SectorKind::Audio) from = nullptr;
        else if (size == 2336) from = raw + 16;
        else if (kind == SectorKind::Mode1) from = raw + 16;
        else if (kind == SectorKind::Mode2Form1) from = raw + 24;
        if (!from) {
            *refusal = sense::kIllegalModeForTrack;
            return -1;
        }
        std::memcpy(out, from, size);
        return int(size);
    });
}

namespace {

// The bytes of a sector that READ CD's main-channel selection (CDB byte 9,
// bits 7-3) asks for. The fields go to the host as one run, so a selection
// whose fields do not touch in this kind of sector is refused, as are EDC/ECC
// without user data and sync without the header. Fields a kind lacks are
// left out: the sub-header of Mode 1, the EDC/ECC of Mode 2 without form and
// of Form 2, whose user data already takes in its spare EDC bytes.
bool mainChannelRun(SectorKind kind, uint8_t fields, int* from, int* length) {
    *from = 0;
    *length = 0;
    if (kind == SectorKind::Audio) {
        if (fields & 0xF8) *length = cd::kRawSize;  // CD-DA has user data only
        return true;
    }
    const bool sync = fields & 0x80, header = fields & 0x20, subheader = fields & 0x40, user = fields & 0x10,
               ecc = fields & 0x08;
    if ((ecc && !user) || (sync && !header)) return false;
    struct Span {
        int from, to;
    };
    // The layout of Mode 1 comes first: no sub-header, user data from 16 to 2064, then EDC/ECC.
    // The switch replaces it for the other kinds; a span with equal ends stands for a field the
    // kind lacks.
    Span sub{16, 16}, data{16, 2064}, edc{2064, cd::kRawSize};
    switch (kind) {
    case SectorKind::Mode1: break;
    case SectorKind::Mode2Formless: data = {16, cd::kRawSize}, edc = {cd::kRawSize, cd::kRawSize}; break;
    case SectorKind::Mode2Form1: sub = {16, 24}, data = {24, 2072}, edc = {2072, cd::kRawSize}; break;
    default: sub = {16, 24}, data = {24, cd::kRawSize}, edc = {cd::kRawSize, cd::kRawSize}; break;
    }
    const Span all[5] = {{0, 12}, {12, 16}, sub, data, edc};
    const bool wanted[5] = {sync, header, subheader, user, ecc};
    int end = -1;
    // Joins the wanted fields from front to back, with end holding where the run has got to and -1
    // meaning that it has not begun. User data alone of Mode 1 gives offset 16 and length 2048.
    // Header plus user data of Form 1 fails: the header ends at 16, but the data begins at 24
    // behind the sub-header that was not asked for.
    for (int k = 0; k < 5; ++k) {
        if (!wanted[k] || all[k].from == all[k].to) continue;
        if (end < 0) *from = all[k].from;
        else if (all[k].from != end) return false;
        end = all[k].to;
    }
    *length = end < 0 ? 0 : end - *from;
    return true;
}

}  // namespace

// Each sector goes out as main channel, C2 bytes and sub-channel, in that order. The CDB is
// checked before the first sector is read; what depends on the kind of sector is checked in the
// function handed to readSectors.
ScsiResult CdDrive::readCd(const ScsiCommand& c) {
    const uint8_t expected = (c.cdb[1] >> 2) & 0x07;
    const int32_t lba = int32_t(bytes::getBe32(c.cdb + 2));
    const uint32_t count = bytes::getBe24(c.cdb + 6);
    const uint8_t fields = c.cdb[9];
    const uint8_t c2 = (fields >> 1) & 0x03;
    // Sub-channel selection: 0 none, 1 raw P-W (96 bytes), 2 formatted Q (16 bytes).
    const uint8_t subSelection = c.cdb[10] & 0x07;
    if (expected > 5 || subSelection > 2 || c2 == 3) return fail(sense::kInvalidFieldInCdb);
    // A drive without CD-DA commands reads no sound with READ CD.
    const bool audioRefused = !settings_.cddaCommands;
    // 294 bytes are one bit for each of the 2352 bytes of a sector; the other form is two bytes
    // longer.
    const uint32_t c2Bytes = c2 == 1 ? 294 : c2 == 2 ? 296 : 0;
    const uint32_t subBytes = subSelection == 1 ? cd::kSubChannelBytes : subSelection == 2 ? 16 : 0;
    int32_t sector = lba;  // sectors are handed over in order
    return readSectors(c, lba, count, [&, expected, fields, c2Bytes, subBytes, subSelection, audioRefused](
                                          const uint8_t* raw, SectorKind kind, uint8_t* out, size_t room,
                                          Sense* refusal) {
        // The function is not told the address, so it keeps its own count for the sub-channel.
        // This works because readSectors calls it once per sector in rising order.
        const int32_t at = sector++;
        if ((expected != 0 && uint8_t(kind) != expected) || (audioRefused && kind == SectorKind::Audio)) {
            *refusal = sense::kIllegalModeForTrack;
            return -1;
        }
        int from = 0, length = 0;
        if (!mainChannelRun(kind, fields, &from, &length)) {
            *refusal = sense::kInvalidFieldInCdb;
            return -1;
        }
        // Room is checked per sector here, since the main channel's length depends on the kind
        // found on the disc. A full sector with C2 bits and raw sub-channel needs 2352 + 294 + 96
        // = 2742 bytes.
        if (size_t(length) + c2Bytes + subBytes > room) return kOverrun;
        std::memcpy(out, raw + from, size_t(length));
        std::memset(out + length, 0, c2Bytes);  // no C2 errors on an emulated disc
        if (subBytes) {
            uint8_t pw[cd::kSubChannelBytes];
            disc_->subChannelAt(at, pw);
            uint8_t* sub = out + length + c2Bytes;
            if (subSelection == 1) {
                std::memcpy(sub, pw, sizeof pw);
            } else {
                // Formatted Q: the 12 Q bytes, three zero bytes, P in bit 7 of the last.
                bool p = false;
                cd::qOfSubChannel(pw, sub, &p);
                sub[12] = sub[13] = sub[14] = 0;
                sub[15] = p ? 0x80 : 0x00;
            }
        }
        return int(length + c2Bytes + subBytes);
    });
}

ScsiResult CdDrive::vendorCddaRead(const ScsiCommand& c) {
    // The drive's own read of whole 2352-byte sectors: CDB[2..5] address, CDB[6..9] count.
    const int32_t lba = int32_t(bytes::getBe32(c.cdb + 2));
    const uint32_t count = bytes::getBe32(c.cdb + 6);
    if (auto r = mediumCheck()) return *r;
    if (c.direction == Direction::In && uint64_t(count) * cd::kRawSize > c.dataLength)
        return ScsiResult::transportError(kHostDataOverrun);
    // The kind is ignored, so a data sector comes out raw as well. The size check above makes the
    // copy fit without a look at room.
    return readSectors(c, lba, count, [](const uint8_t* raw, SectorKind, uint8_t* out, size_t, Sense*) {
        std::memcpy(out, raw, cd::kRawSize);
        return int(cd::kRawSize);
    });
}

// Answers from the disc's tracks and sessions in one of five formats. Formats 0 to 2 show closed
// sessions only, format 3 also tracks still open, and format 4 the recordable disc itself. Each
// case appends to the four-byte header, whose length is filled in last.
ScsiResult CdDrive::readToc(const ScsiCommand& c) {
    if (auto r = mediumCheck()) return *r;
    const bool msf = c.cdb[1] & 0x02;
    uint8_t format = c.cdb[2] & 0x0F;
    // With 0 in byte 2, the top two bits of byte 9 decide: 0x80 there asks for format 2. A drive
    // with tocFormatInCdb9 ignores byte 2 altogether.
    if (format == 0 || settings_.tocFormatInCdb9) format = c.cdb[9] >> 6;  // the older place of the format field
    const uint8_t number = c.cdb[6];
    const uint32_t allocation = bytes::getBe16(c.cdb + 7);
    const Disc& d = *disc_;
    const auto& sessions = d.sessions();
    // Sessions count from 1, so a track whose session number is above the number of closed
    // sessions belongs to the open one and is left out.
    std::vector<const Track*> closed;
    for (const Track& t : d.tracks())
        if (t.session <= int(sessions.size())) closed.push_back(&t);
    std::vector<uint8_t> out(4, 0);

    auto fieldValue = [&](int v) { return settings_.fullTocBcd ? cd::toBcd(v) : uint8_t(v); };
    // Appends one 11-byte entry of the full TOC or the PMA. The two flags say which of the two
    // times is written; a time left out stays zero, which a caller could not get by passing
    // address 0, since that is 00:02:00 in MSF.
    auto fullDescriptor = [&](int session, uint8_t adrControl, uint8_t point, int32_t atime, int32_t ptime,
                              bool msfA, bool msfP) {
        uint8_t e[11] = {};
        e[0] = uint8_t(session);
        e[1] = adrControl;
        e[3] = point;
        if (msfA) {
            uint8_t m, s, f;
            cd::lbaToMsf(atime, &m, &s, &f);
            e[4] = fieldValue(m), e[5] = fieldValue(s), e[6] = fieldValue(f);
        }
        if (msfP) {
            uint8_t m, s, f;
            cd::lbaToMsf(ptime, &m, &s, &f);
            e[8] = fieldValue(m), e[9] = fieldValue(s), e[10] = fieldValue(f);
        }
        out.insert(out.end(), e, e + 11);
    };

    switch (format) {
    case 0: {  // tracks of the closed sessions and the lead-out
        if (closed.empty()) return fail(sense::kInvalidFieldInCdb);
        const int first = closed.front()->number, last = closed.back()->number;
        // A first track beyond the last one is an error, except 0xAA, which asks for the lead-out
        // entry alone. Track 0 gives the full list, as no track number is below it.
        if (number > last && number != 0xAA) return fail(sense::kInvalidFieldInCdb);
        out[2] = uint8_t(first);
        out[3] = uint8_t(last);
        for (const Track* t : closed) {
            if (number == 0xAA || t->number < number) continue;
            uint8_t e[8] = {};
            e[1] = uint8_t(0x10 | t->control);
            e[2] = uint8_t(t->number);
            putAddress(e + 4, t->start, msf);
            out.insert(out.end(), e, e + 8);
        }
        uint8_t e[8] = {};
        e[1] = uint8_t(0x10 | closed.back()->control);
        e[2] = 0xAA;
        putAddress(e + 4, sessions.back().leadOutStart, msf);
        out.insert(out.end(), e, e + 8);
        break;
    }
    case 1: {  // the first track of the last closed session
        if (closed.empty()) return fail(sense::kInvalidFieldInCdb);
        out[2] = 1;
        out[3] = uint8_t(sessions.size());
        // The pointer is used without a test below, which relies on the last closed session having
        // at least one track. Format 2 relies on the same for each session.
        const Track* first = nullptr;
        for (const Track* t : closed)
            if (t->session == int(sessions.size()) && !first) first = t;
        uint8_t e[8] = {};
        e[1] = uint8_t(0x10 | first->control);
        e[2] = uint8_t(first->number);
        putAddress(e + 4, first->start, msf);
        out.insert(out.end(), e, e + 8);
        break;
    }
    case 2: {  // the full table of contents, as each session's lead-in holds it
        if (closed.empty()) return fail(sense::kInvalidFieldInCdb);
        out[2] = 1;
        out[3] = uint8_t(sessions.size());
        // Each session lists A0 (first track and disc type), A1 (last track) and A2 (lead-out)
        // ahead of its tracks. A0 and A1 carry numbers where the other entries have a time, so
        // they are built by hand and not by fullDescriptor.
        for (const Session& s : sessions) {
            std::vector<const Track*> in;
            for (const Track* t : closed)
                if (t->session == s.number) in.push_back(t);
            const uint8_t firstControl = uint8_t(0x10 | in.front()->control);
            const uint8_t lastControl = uint8_t(0x10 | in.back()->control);
            uint8_t a0[11] = {uint8_t(s.number), firstControl, 0, 0xA0, 0, 0, 0, 0,
                              fieldValue(in.front()->number), s.discType, 0};
            out.insert(out.end(), a0, a0 + 11);
            uint8_t a1[11] = {uint8_t(s.number), lastControl, 0, 0xA1, 0, 0, 0, 0, fieldValue(in.back()->number), 0, 0};
            out.insert(out.end(), a1, a1 + 11);
            fullDescriptor(s.number, lastControl, 0xA2, 0, s.leadOutStart, false, true);
            for (const Track* t : in) fullDescriptor(s.number, uint8_t(0x10 | t->control), uint8_t(t->number), 0, t->start, false, true);
            // B0 in every session another may follow (and in each of a
            // recordable disc); C0 in the first session of a recordable disc.
            const bool c0 = d.recordable() && s.number == 1;
            if (d.recordable() || s.nextAllowed) {
                // B0: where the next session's program area would start, or
                // FF FF FF when no further session may follow; PMIN..PFRAME the
                // latest start of the disc's last lead-out.
                uint8_t b0[11] = {uint8_t(s.number), 0x50, 0, 0xB0, 0xFF, 0xFF, 0xFF, uint8_t(c0 ? 2 : 1), 0, 0, 0};
                const bool last = s.number == int(sessions.size());
                // A session that is not the last one has been followed already, so its pointer is
                // always given. The last one needs both permission and room for another track.
                const bool more = last ? s.nextAllowed && d.hasInvisibleTrack() : true;
                if (more) {
                    uint8_t m, sec, f;
                    cd::lbaToMsf(s.leadOutStart + d.leadOutLength(s.number) + cd::kLaterLeadIn, &m, &sec, &f);
                    b0[4] = fieldValue(m), b0[5] = fieldValue(sec), b0[6] = fieldValue(f);
                }
                uint8_t m, sec, f;
                cd::lbaToMsf(d.capacity(), &m, &sec, &f);
                b0[8] = fieldValue(m), b0[9] = fieldValue(sec), b0[10] = fieldValue(f);
                out.insert(out.end(), b0, b0 + 11);
            }
            if (c0) {
                // C0: the ATIP's writing power and use code, and the start of the first lead-in.
                uint8_t c0e[11] = {uint8_t(s.number), 0x50, 0, 0xC0, kAtipWritingPower, kAtipUse, 0, 0, 0, 0, 0};
                uint8_t m, sec, f;
                cd::lbaToMsf(d.atipLeadIn(), &m, &sec, &f);
                c0e[8] = fieldValue(m), c0e[9] = fieldValue(sec), c0e[10] = fieldValue(f);
                out.insert(out.end(), c0e, c0e + 11);
            }
        }
        break;
    }
    case 3: {  // PMA: every track recorded since the last blank
        if (!d.recordable() || d.tracks().empty()) return fail(sense::kInvalidFieldInCdb);
        for (const Track& t : d.tracks()) {
            // The entry holds the last recorded address, hence the 1 taken off. A track still open
            // has no final length, so what has been stored so far counts.
            const int32_t end = t.open ? t.storedTo : t.end();
            fullDescriptor(0, uint8_t(0x10 | t.control), uint8_t(t.number), end - 1, t.start, true, true);
        }
        break;
    }
    case 4: {  // ATIP
        if (!d.recordable()) return fail(sense::kInvalidFieldInCdb);
        // Reply bytes 4-31: power and use, disc type, lead-in start (8-10),
        // last possible lead-out start (12-14), A1-A3 and S4 values left 0.
        uint8_t e[28] = {};
        e[0] = kAtipWritingPower;
        e[1] = kAtipUse;
        e[2] = uint8_t(0x80 | (d.erasable() ? 0x40 : 0x00));
        putMsf(e + 4, d.atipLeadIn());
        putMsf(e + 8, d.capacity());
        out.insert(out.end(), e, e + 28);
        break;
    }
    default: return fail(sense::kInvalidFieldInCdb);
    }
    // The length leaves out its own two bytes: one track in format 0 makes 4 + 8 + 8 = 20 bytes
    // and says 18.
    bytes::putBe16(out.data(), uint16_t(out.size() - 2));
    return reply(c, out, allocation);
}

ScsiResult CdDrive::readDiscInformation(const ScsiCommand& c) {
    if (auto r = mediumCheck()) return *r;
    if ((c.cdb[1] & 0x07) != 0) return fail(sense::kInvalidFieldInCdb);
    const Disc& d = *disc_;
    const DiscStatus status = d.status();
    std::vector<uint8_t> out(34, 0);
    bytes::putBe16(&out[0], 32);
    const int openTracks = d.openSessionTrackCount();
    // 3 means complete, 1 a session with tracks in it, 0 an empty one. It goes into bits 2-3 of
    // byte 2, beside the disc status: an appendable CD-RW with an empty open session gives 0x11.
    uint8_t lastSessionState = status == DiscStatus::Complete ? 3 : openTracks > 0 ? 1 : 0;
    uint8_t discStatus = status == DiscStatus::Blank ? 0 : status == DiscStatus::Appendable ? 1 : 2;
    out[2] = uint8_t((d.erasable() ? 0x10 : 0) | lastSessionState << 2 | discStatus);
    out[3] = 1;
    // The session still open counts too, so a blank disc reports one session.
    const int sessions = int(d.sessions().size()) + (status == DiscStatus::Complete ? 0 : 1);
    out[4] = uint8_t(sessions);
    int firstInLast = 1, lastInLast = 1;
    if (status == DiscStatus::Complete) {
        const int last = int(d.sessions().size());
        firstInLast = 0;
        for (const Track& t : d.tracks())
            if (t.session == last) {
                if (!firstInLast) firstInLast = t.number;
                lastInLast = t.number;
            }
    } else {
        // Tracks of the open session are the last ones in the list: with 5 tracks of which 2 are
        // open it begins at track 4. The last number is then 6 if a further track can be started,
        // or 5 while a track is incomplete or the disc has no room.
        firstInLast = int(d.tracks().size()) - openTracks + 1;
        lastInLast = int(d.tracks().size()) + (d.incompleteTrack() || !d.hasInvisibleTrack() ? 0 : 1);
        // With 5 tracks, none of them in the open session, and no room for another, the values
        // would be 6 and 5; the range is kept from running backwards.
        if (lastInLast < firstInLast) lastInLast = firstInLast;
    }
    out[5] = uint8_t(firstInLast);
    out[6] = uint8_t(lastInLast);
    out[7] = 0x20;  // unrestricted use
    uint8_t discType = d.sessions().empty() ? 0x00 : d.sessions().front().discType;
    out[8] = discType;
    if (status == DiscStatus::Complete || !d.recordable()) {
        // FF bytes in both address fields tell the host that no further session can be added.
        std::memset(&out[16], 0xFF, 8);
    } else {
        putMsf(&out[17], d.nextLeadIn());
        putMsf(&out[21], d.capacity());
    }
    return reply(c, out, bytes::getBe16(c.cdb + 7));
}

// Finds the track by address, number or session, or settles on the invisible track, the one the
// next write would begin. That track is not in the disc's list, so its answer is put together from
// the next start address and the mode parameters.
ScsiResult CdDrive::readTrackInformation(const ScsiCommand& c) {
    if (auto r = mediumCheck()) return *r;
    const Disc& d = *disc_;
    const uint8_t addressType = c.cdb[1] & 0x03;
    const uint32_t value = bytes::getBe32(c.cdb + 2);
    const int invisibleNumber = int(d.tracks().size()) + 1;
    // While a track is incomplete the next write belongs to it, so there is no invisible track
    // beside it.
    const bool invisibleExists = d.hasInvisibleTrack() && !d.incompleteTrack();
    const Track* track = nullptr;
    bool invisible = false;
    switch (addressType) {
    case 0: {  // the track holding an LBA
        const int32_t lba = int32_t(value);
        track = d.trackAt(lba);
        // The pregap counts as part of the invisible track, so its addresses begin kPregap blocks
        // ahead of its start.
        if (!track && invisibleExists && lba >= d.nextTrackStart() - cd::kPregap && lba < d.capacity()) invisible = true;
        break;
    }
    case 1:  // a track number; 0xFF names the incomplete or invisible track
        if (value == 0xFF) {
            if (const Track* open = d.incompleteTrack()) track = open;
            else invisible = invisibleExists;
        } else if (value >= 1 && value <= d.tracks().size()) {
            track = &d.tracks()[value - 1];
        } else if (int(value) == invisibleNumber) {
            invisible = invisibleExists;
        }
        break;
    case 2:  // the first track of a session
        for (const Track& t : d.tracks())
            if (t.session == int(value)) {
                track = &t;
                break;
            }
        // A session without any track can only match if it is the open one, whose first track is
        // the invisible one.
        if (!track && int(value) == d.openSession()) invisible = invisibleExists;
        break;
    default: break;
    }
    if (!track && !invisible) return fail(sense::kInvalidFieldInCdb);
    std::vector<uint8_t> out(36, 0);
    bytes::putBe16(&out[0], 34);
    if (invisible) {
        const int32_t start = d.nextTrackStart();
        const uint8_t blockType = pages_.dataBlockType();
        out[2] = uint8_t(invisibleNumber);
        out[3] = uint8_t(d.openSession());
        out[5] = pages_.trackMode();
        // 0x40 marks the track as blank, and the low half is the data mode its first write would
        // get: block type 8 gives 0x41, types 9 and 13 give 0x42, others 0x4F.
        out[6] = uint8_t(0x40 | (blockType == 8 ? 1 : (blockType == 9 || blockType == 13) ? 2 : 0x0F));
        out[7] = 0x01;  // NWA valid
        bytes::putBe32(&out[8], uint32_t(start));
        bytes::putBe32(&out[12], uint32_t(start));
        // Writing beyond the capacity, as overburning allows, can put the start past it; the free
        // space then reads 0 and not a huge unsigned number.
        const int32_t free = std::max(d.capacity() - start, 0);
        bytes::putBe32(&out[16], uint32_t(free));
        bytes::putBe32(&out[24], uint32_t(free));
    } else {
        const Track& t = *track;
        out[2] = uint8_t(t.number);
        out[3] = uint8_t(t.session);
        out[5] = t.control & 0x0F;
        out[6] = t.mode == 0 ? 0x0F : t.mode;
        bytes::putBe32(&out[8], uint32_t(t.start));
        if (t.open) {
            out[7] = 0x03;  // NWA and last recorded address valid
            bytes::putBe32(&out[12], uint32_t(t.storedTo));
            bytes::putBe32(&out[16], uint32_t(std::max(d.capacity() - t.storedTo, 0)));
            bytes::putBe32(&out[24], uint32_t(t.storedTo - t.start));
        } else {
            out[7] = 0x02;
            bytes::putBe32(&out[24], uint32_t(t.length));
        }
        // The last recorded address is one below storedTo, but not below the start: a track from
        // 1000 with nothing stored yet reports 1000 and not 999.
        bytes::putBe32(&out[28], uint32_t(std::max(t.storedTo, t.start + 1) - 1));
    }
    return reply(c, out, bytes::getBe16(c.cdb + 7));
}

// The level is brought up to date first, so the host sees the space free at this moment. Without
// pacing the buffer is always empty and the full size is reported.
ScsiResult CdDrive::readBufferCapacity(const ScsiCommand& c) {
    drainBuffer();
    const uint32_t size = settings_.bufferKB * 1024;
    // An empty buffer accepts a write larger than itself, so the level can exceed the size; the
    // free space is then 0.
    const uint32_t free = uint32_t(std::max(0.0, double(size) - bufferFill_));
    std::vector<uint8_t> out(12, 0);
    bytes::putBe16(&out[0], 10);
    if (c.cdb[1] & 0x01) {  // in blocks
        out[3] = 0x01;
        bytes::putBe32(&out[8], free / 2048);
    } else {
        bytes::putBe32(&out[4], size);
        bytes::putBe32(&out[8], free);
    }
    return reply(c, out, bytes::getBe16(c.cdb + 7));
}

// Bytes 2-3 are the read speed and bytes 4-5 the write speed. The write speed sets how fast the
// buffer drains and how long paced closing and blanking take.
ScsiResult CdDrive::setCdSpeed(const ScsiCommand& c) {
    pages_.setSpeeds(bytes::getBe16(c.cdb + 2), bytes::getBe16(c.cdb + 4));
    return ScsiResult::good();
}

// Finds the block at which playing from one address to another has to stop: a data track, a place
// outside the tracks, an unreadable range, or the end asked for. Sound up to 1000 followed by a
// data track gives 1000 for a request up to 3000.
int32_t CdDrive::playLimit(int32_t from, int32_t to) const {
    int32_t lba = from;
    while (lba < to) {
        const Track* t = disc_->trackAt(lba);
        if (!t || t->mode != 0) return lba;
        const int32_t next = std::min(to, t->open ? t->storedTo : t->end());
        for (const MediaDefects::Range& r : defects_.unreadable)
            if (r.last >= lba && r.first < next) return std::max(r.first, lba);
        lba = next;
    }
    return to;
}

// Starts playing and returns at once; the position is later worked out from the clock. Only the
// start has to lie in an audio track. A data track or defect further on does not refuse the
// command, as playLimit hands the stopping place to play_.
ScsiResult CdDrive::playAudioMsf(const ScsiCommand& c) {
    if (auto r = mediumCheck()) return *r;
    const uint8_t* m = c.cdb;
    // A start of FF FF FF plays on from where the head is.
    const bool here = m[3] == 0xFF && m[4] == 0xFF && m[5] == 0xFF;
    auto validMsf = [](const uint8_t* t) { return t[1] < 60 && t[2] < 75; };
    if ((!here && !validMsf(m + 3)) || !validMsf(m + 6)) return fail(sense::kInvalidFieldInCdb);
    const uint64_t now = nowMs();
    const int32_t start = here ? play_.position(now) : cd::msfToLba(m[3], m[4], m[5]);
    const int32_t end = cd::msfToLba(m[6], m[7], m[8]);
    // An end before the start is an error, an equal one is not. The equal case comes ahead of the
    // disc checks, so it succeeds and leaves the present playing as it is.
    if (end < start) return fail(sense::kInvalidFieldInCdb);
    if (end == start) return ScsiResult::good();  // nothing to play, and no error
    const auto& sessions = disc_->sessions();
    const int32_t lastLeadOut = sessions.empty() ? disc_->readableEnd() : sessions.back().leadOutStart;
    // The start may lie in the pregap of the first track, which has negative addresses down to
    // -kPregap.
    if (start < -cd::kPregap || end > lastLeadOut) return fail(sense::kLbaOutOfRange);
    const Track* t = disc_->trackAt(start);
    if (!t || t->mode != 0) return fail(sense::kIllegalModeForTrack);
    play_.play(start, end, playLimit(start, end), now);
    return ScsiResult::good();
}

ScsiResult CdDrive::pauseResume(const ScsiCommand& c) {
    if (auto r = mediumCheck()) return *r;
    const bool resume = c.cdb[8] & 0x01;
    const bool done = resume ? play_.resume(nowMs()) : play_.pause(nowMs());
    return done ? ScsiResult::good() : fail(sense::kCommandSequenceError);
}

ScsiResult CdDrive::stopPlayScan(const ScsiCommand&) {
    if (auto r = mediumCheck()) return *r;
    play_.stop(nowMs());
    return ScsiResult::good();
}

// Without the SubQ bit the reply is the four-byte header with the audio status, and the format
// byte is ignored. With it only format 1, the current position, is known.
ScsiResult CdDrive::readSubChannel(const ScsiCommand& c) {
    if (auto r = mediumCheck()) return *r;
    const bool msf = c.cdb[1] & 0x02;
    const bool subQ = c.cdb[2] & 0x40;
    const uint8_t format = c.cdb[3];
    if (subQ && format != 0x01) return fail(sense::kInvalidFieldInCdb);
    const uint64_t now = nowMs();
    const int32_t head = play_.position(now);
    std::vector<uint8_t> out(4, 0);
    out[1] = play_.takeStatus(now);
    if (subQ) {
        // The Q sub-channel of the block under the head: track, index
        // (0 in the pregap), absolute and track-relative address; in the
        // pregap the relative time counts down towards index 1.
        const Track* t = disc_->trackAt(head);
        uint8_t q[12] = {};
        q[0] = 0x01;
        q[1] = uint8_t(0x10 | (t ? t->control : 0));
        q[2] = uint8_t(t ? t->number : 0);
        q[3] = uint8_t(t && head >= t->start ? 1 : 0);
        const int32_t relative = t ? head - t->start : 0;
        if (msf) {
            putMsf(q + 5, head);
            const int32_t r = relative < 0 ? -relative : relative;
            // Splits blocks at 75 a second and 4500 a minute: 4660 gives 1, 2 and 10. The sign is
            // dropped ahead of this, so 75 blocks before the start read 00:01:00, whereas the
            // block form keeps the negative number.
            q[9] = uint8_t(r / 4500), q[10] = uint8_t(r / 75 % 60), q[11] = uint8_t(r % 75);
        } else {
            bytes::putBe32(q + 4, uint32_t(head));
            bytes::putBe32(q + 8, uint32_t(relative));
        }
        out.insert(out.end(), q, q + 12);
    }
    bytes::putBe16(&out[2], uint16_t(out.size() - 4));
    return reply(c, out, bytes::getBe16(c.cdb + 7));
}

// Saves the disc's state to its file. A failure also sets mediumError_, so later commands find the
// medium corrupt until another one is inserted.
ScsiResult CdDrive::commitOrFail() {
    std::string error;
    if (!disc_->commit(&error)) {
        mediumError_ = error;
        return fail(kWriteError);
    }
    return ScsiResult::good();
}

// The common entry for WRITE and the vendor write. It checks the medium and the host's buffer,
// then hands over to the writer for the current mode. available is the number of bytes the host
// really offers.
ScsiResult CdDrive::write(const ScsiCommand& c, int32_t lba, uint32_t count, uint32_t available) {
    if (auto r = mediumCheck()) return *r;
    if (!disc_->recordable() || (disc_->erasable() && !settings_.writesCdRw)) return fail(sense::kCannotWriteMedium);
    if (count == 0) return ScsiResult::good();
    if (c.direction != Direction::Out || !c.data) return ScsiResult::transportError(kHostDataOverrun);
    // An accepted cue sheet goes ahead of the write type in the mode parameters. It also leaves
    // before the size check below, because its blocks can differ in size from track to track.
    if (sao_) return writeSao(c.data, lba, count, available);
    const uint8_t blockType = pages_.dataBlockType();
    const uint32_t blockSize = ModePages::blockSizeOf(blockType);
    if (uint64_t(count) * blockSize > available) return ScsiResult::transportError(kHostDataOverrun);
    switch (pages_.writeType()) {
    case 1: {
        // The buffer is asked before anything is stored, so a write turned away for lack of room
        // has left the disc alone and can be repeated unchanged.
        if (!bufferAccepts(uint64_t(count) * blockSize)) return fail(sense::kLongWriteInProgress);
        return writeTao(c.data, lba, count);
    }
    case 3: {
        if (!bufferAccepts(uint64_t(count) * blockSize)) return fail(sense::kLongWriteInProgress);
        return writeRaw(c.data, lba, count, blockSize);
    }
    default: return fail(sense::kCommandSequenceError);  // session at once needs its cue sheet first
    }
}

// Writes track at once: the first block starts a track, later ones must follow without a gap until
// the track is closed. The block type of the first write fixes the form of the whole track.
ScsiResult CdDrive::writeTao(const uint8_t* data, int32_t lba, uint32_t count) {
    Disc& d = *disc_;
    const uint8_t blockType = pages_.dataBlockType();
    const uint32_t blockSize = ModePages::blockSizeOf(blockType);
    const int64_t limit = int64_t(d.capacity()) + settings_.overburnBlocks;
    if (pages_.testWrite()) {
        // A test write goes through every check and leaves the disc as it was.
        if (!testNext_) {
            if (!d.hasInvisibleTrack()) return fail(sense::kInvalidAddressForWrite);
            // The disc does not change in a test, so it cannot tell where the next block belongs.
            // testNext_ keeps that address until the track or session is closed or the writing is
            // cancelled.
            testNext_ = d.nextTrackStart();
        }
        if (lba != *testNext_) return fail(sense::kInvalidAddressForWrite);
        if (int64_t(lba) + count > limit) return fail(sense::kLbaOutOfRange);
        *testNext_ += int32_t(count);
        return ScsiResult::good(count * blockSize);
    }
    Track* t = d.incompleteTrack();
    if (!t) {
        if (!d.hasInvisibleTrack() || lba != d.nextTrackStart()) return fail(sense::kInvalidAddressForWrite);
        // Address and limit are checked before the track is begun, so a refused write leaves no
        // empty track behind.
        if (int64_t(lba) + count > limit) return fail(sense::kLbaOutOfRange);
        Track shape;
        shape.control = pages_.trackMode();
        const bool dataTrack = shape.control & 0x04;
        switch (blockType) {
        case 8: shape.mode = 1, shape.form = SectorForm::Mode1; break;
        case 9: shape.mode = 2, shape.form = SectorForm::Mode2Formless; break;
        case 13: shape.mode = 2, shape.form = SectorForm::Mode2Xa; break;
        // Byte 15 is the mode byte of a sector header, behind 12 sync bytes and 3 address bytes.
        // The first block decides for the track, and any value other than 2 counts as Mode 1.
        default:
            // Raw blocks: sound, or data sectors whose header names their mode.
            shape.form = dataTrack ? SectorForm::Raw : SectorForm::Audio;
            shape.mode = dataTrack ? (data[15] == 2 ? 2 : 1) : 0;
            break;
        }
        t = &d.beginTaoTrack(shape);
        taoBlockType_ = blockType;
    } else {
        if (blockType != taoBlockType_) return fail(sense::kCommandSequenceError);
        if (lba != t->storedTo) return fail(sense::kInvalidAddressForWrite);
        if (int64_t(lba) + count > limit) return fail(sense::kLbaOutOfRange);
    }
    std::string error;
    if (!d.store(*t, lba, int32_t(count), data, blockSize, &error)) {
        mediumError_ = error;
        return fail(kWriteError);
    }
    return ScsiResult::good(count * blockSize);
}

// Writes against the plan of the cue sheet. Addresses must run on from plan.next without a gap,
// through pregaps and track boundaries, up to the lead-out.
ScsiResult CdDrive::writeSao(const uint8_t* data, int32_t lba, uint32_t count, uint32_t available) {
    SaoPlan& plan = *sao_;
    if (lba != plan.next) return fail(sense::kInvalidAddressForWrite);
    if (int64_t(lba) + count > plan.leadOut) return fail(sense::kLbaOutOfRange);
    // Blocks take the size of their track's data form.
    struct Run {
        size_t track;
        int32_t lba, count;
        uint32_t size;
    };
    std::vector<Run> runs;
    uint64_t bytesNeeded = 0;
    // Cuts the transfer at track boundaries, since the block size can change there. With the
    // second track's pregap at 9850, 27 blocks from 9840 become runs of 10 and 17; at 2352 and
    // 2048 bytes a block these need 23520 + 34816 = 58336 bytes.
    for (int32_t at = lba; at < lba + int32_t(count);) {
        size_t k = 0;
        while (k + 1 < plan.tracks.size() && at >= plan.tracks[k + 1].pregapStart) ++k;
        const Track& t = plan.tracks[k];
        const int32_t end = std::min(lba + int32_t(count), t.end());
        const uint32_t size = formSize(t.form);
        runs.push_back({k, at, end - at, size});
        bytesNeeded += uint64_t(end - at) * size;
        at = end;
    }
    // The sum over all runs is checked before the first one is stored, so a short buffer does not
    // leave half a transfer on the disc.
    if (bytesNeeded > available) return ScsiResult::transportError(kHostDataOverrun);
    if (!bufferAccepts(bytesNeeded)) return fail(sense::kLongWriteInProgress);
    if (!plan.test) {
        Disc& d = *disc_;
        // The session is begun by its first data and not by the cue sheet, so a cue sheet that is
        // never followed by a write leaves the disc unchanged.
        if (!plan.started) {
            d.beginSaoSession(plan.tracks);
            plan.started = true;
        }
        const uint8_t* p = data;
        for (const Run& r : runs) {
            Track* t = nullptr;
            for (const Track& candidate : d.tracks())
                if (candidate.number == plan.tracks[r.track].number) t = const_cast<Track*>(&candidate);
            std::string error;
            const uint8_t* from = p;
            std::vector<uint8_t> descrambled;
            // Scrambling is an XOR with a fixed sequence, so applying it again restores the data.
            // The 12 sync bytes are never scrambled and are passed over. The work is done on a
            // copy because the host's buffer is read-only here.
            if (r.track < plan.hostScrambled.size() && plan.hostScrambled[r.track]) {
                descrambled.assign(p, p + size_t(r.count) * r.size);
                for (int32_t k = 0; k < r.count; ++k) cd::scramble(descrambled.data() + size_t(k) * r.size + 12, r.size - 12);
                from = descrambled.data();
            }
            if (!t || !d.store(*t, r.lba, r.count, from, r.size, &error)) {
                mediumError_ = error;
                return fail(kWriteError);
            }
            p += size_t(r.count) * r.size;
        }
    }
    // The plan moves on in a test as well, so a test is held to the same addresses as a real
    // recording.
    plan.next += int32_t(count);
    return ScsiResult::good(uint32_t(bytesNeeded));
}

// Takes the host's raw stream, including lead-in and lead-out. raw_ follows the stream from its
// first block until SYNCHRONIZE CACHE, and a stream may close more than one session.
ScsiResult CdDrive::writeRaw(const uint8_t* data, int32_t lba, uint32_t count, uint32_t blockSize) {
    Disc& d = *disc_;
    // The lead-out may run past the last place a program area can end.
    const int64_t limit = int64_t(d.capacity()) + settings_.overburnBlocks + cd::kFirstLeadOut;
    if (pages_.dataBlockType() == 2) {
        // Packed R-W leaves P and Q to the drive; this recorder takes them from the host only.
        rawFault_ = "raw writing takes data block type 1 or 3";
        return fail(sense::kIllegalModeForTrack);
    }
    if (!raw_) {
        if (!RawRecording::startsAt(d, lba)) return fail(sense::kInvalidAddressForWrite);
        rawFault_.clear();
        raw_.emplace(d, lba, pages_.testWrite());
    }
    if (lba != raw_->next()) return fail(sense::kInvalidAddressForWrite);
    if (int64_t(lba) + count > limit) return fail(sense::kLbaOutOfRange);
    Sense refusal;
    // Noted before take, which can close a session inside this transfer; a different number
    // afterwards is the sign that the disc must be saved.
    const size_t sessions = d.sessions().size();
    const bool taken = raw_->take(d, lba, data, count, blockSize, &refusal, &rawFault_);
    // The state is kept when a session closes in the stream (and at its end).
    if (!pages_.testWrite() && d.sessions().size() != sessions) {
        std::string error;
        if (!d.commit(&error)) {
            mediumError_ = error;
            return fail(kWriteError);
        }
    }
    // The refusal is answered only now, so a session closed earlier in the same transfer has been
    // saved even if a later block was refused.
    if (!taken) return fail(refusal);
    return ScsiResult::good(count * blockSize);
}

// Writes without an address. A command of length 0 arms it and each later one appends its bytes;
// once armed it stays so until the recording is synchronized or cancelled, or the medium file
// changes.
ScsiResult CdDrive::vendorWrite(const ScsiCommand& c) {
    if (auto r = mediumCheck()) return *r;
    const uint32_t length = bytes::getBe32(c.cdb + 6);
    if (length == 0) {
        vendorArmed_ = true;
        return ScsiResult::good();
    }
    if (!vendorArmed_) return fail(sense::kCommandSequenceError);
    if (c.direction != Direction::Out || !c.data || c.dataLength < length)
        return ScsiResult::transportError(kHostDataOverrun);
    // The bytes continue where the last ones ended, in the size of the block they belong to.
    uint32_t blockSize = ModePages::blockSizeOf(pages_.dataBlockType());
    int32_t lba = 0;
    // The next address is looked for in the order in which write picks its path: cue sheet, raw
    // stream, open track, test, new track. Any other order could give an address that write then
    // refuses.
    if (sao_) {
        lba = sao_->next;
        // The last track whose pregap begins at or before the address wins, and its form sets the
        // block size in place of the mode parameters'.
        for (const Track& t : sao_->tracks)
            if (lba >= t.pregapStart) blockSize = formSize(t.form);
    } else if (raw_) {
        lba = raw_->next();
    } else if (const Track* t = disc_->incompleteTrack()) {
        lba = t->storedTo;
    } else if (testNext_ && pages_.testWrite()) {
        lba = *testNext_;
    } else {
        lba = disc_->nextTrackStart();
    }
    if (length % blockSize != 0) return fail(sense::kInvalidFieldInCdb);
    return write(c, lba, length / blockSize, length);
}

// Function 1 closes a track, function 2 a session. The work on the disc is done and saved before
// the answer; with the immediate bit the drive then reports itself busy for the time a real one
// would need.
ScsiResult CdDrive::closeTrackSession(const ScsiCommand& c) {
    if (auto r = mediumCheck()) return *r;
    if (!disc_->recordable()) return fail(sense::kCannotWriteMedium);
    const bool immediate = c.cdb[1] & 0x01;
    const uint8_t function = c.cdb[2] & 0x07;
    const uint16_t number = bytes::getBe16(c.cdb + 4);
    Disc& d = *disc_;
    // Session-at-once and raw recordings are ended by SYNCHRONIZE CACHE, which closes their
    // sessions itself.
    if (sao_ || raw_) return fail(sense::kCommandSequenceError);
    if (function == 1) {
        const Track* open = d.incompleteTrack();
        const int current = open ? open->number : int(d.tracks().size()) + 1;
        const bool byNumber = number == current, byFf = number == 0xFF;
        const auto mode = settings_.closeTrack;
        // Drives differ in how the track must be named. With track 3 open the number can be 3 or
        // 0xFF; the Ff setting takes only 0xFF, Number only 3, and any other setting both.
        if (!((byNumber && mode != DriveSettings::CloseTrack::Ff) || (byFf && mode != DriveSettings::CloseTrack::Number)))
            return fail(sense::kInvalidFieldInCdb);
        if (pages_.testWrite()) {
            testNext_.reset();
        } else if (open) {
            d.closeTaoTrack();
            if (auto r = commitOrFail(); !r.ok()) return r;
        }
        if (immediate) startBackground(settings_.closeTrackMs, sense::kOperationInProgress);
        return ScsiResult::good();
    }
    if (function == 2) {
        if (pages_.testWrite()) {
            testNext_.reset();
        } else {
            const bool allowed = pages_.multiSession() != 0;
            // Three cases: tracks waiting in the open session are closed into it; with none
            // waiting, a disc that could still grow is finalized if multisession is off and left
            // as it is otherwise; a blank or complete disc has nothing to close.
            if (d.openSessionTrackCount() > 0) {
                d.closeSession(pages_.sessionFormat(), allowed);
            } else if (!d.sessions().empty() && d.status() != DiscStatus::Complete) {
                if (!allowed) d.finalize();
            } else {
                return fail(sense::kCommandSequenceError);  // nothing recorded to close
            }
            if (auto r = commitOrFail(); !r.ok()) return r;
        }
        if (immediate) {
            uint32_t ms = settings_.closeSessionMs;
            // Both conditions are needed for the estimate, since the speed is its divisor.
            // Otherwise the fixed time from the settings stands.
            if (settings_.pace && pages_.writeSpeed()) {
                // Lead-in and lead-out written at the selected speed.
                ms = uint32_t(uint64_t(cd::kFirstLeadOut + cd::kLaterLeadIn) * cd::kRawSize / pages_.writeSpeed());
            }
            startBackground(ms, sense::kOperationInProgress);
        }
        return ScsiResult::good();
    }
    return fail(sense::kInvalidFieldInCdb);
}

// Ends a session-at-once or raw recording and empties the buffer. It asks notReady and not
// mediumCheck, so it also succeeds without an opened disc; that is why disc_ is tested again
// below.
ScsiResult CdDrive::synchronizeCache(const ScsiCommand& c) {
    if (auto r = notReady()) return *r;
    const bool immediate = c.cdb[1] & 0x02;
    drainBuffer();
    const double pending = bufferFill_;
    if (disc_ && sao_) {
        // The plan is taken out and the state cleared before the commit, so a failed commit does
        // not leave the drive waiting for more blocks.
        SaoPlan plan = *sao_;
        sao_.reset();
        vendorArmed_ = false;
        // A test, or a cue sheet that no data followed, has put nothing on the disc, so there is
        // no session to close.
        if (!plan.test && plan.started) {
            disc_->closeSession(plan.discType, pages_.multiSession() != 0);
            if (auto r = commitOrFail(); !r.ok()) return r;
        }
    }
    if (disc_ && raw_) {
        // The host's stream ends here: its last session closes, or is refused.
        RawRecording recording = std::move(*raw_);
        raw_.reset();
        vendorArmed_ = false;
        Sense refusal;
        const bool closed = recording.finish(*disc_, &refusal, &rawFault_);
        // Saved ahead of the refusal below: sessions closed earlier in the stream are kept even
        // when the last one is refused.
        if (!pages_.testWrite())
            if (auto r = commitOrFail(); !r.ok()) return r;
        if (!closed) return fail(refusal);
    }
    if (immediate) {
        // Bytes divided by KB/s give milliseconds: 1764000 bytes at 1764 take 1000 ms. A speed of
        // 0 gives no drain time instead of a division by zero.
        const uint32_t drainMs = pages_.writeSpeed() ? uint32_t(pending / pages_.writeSpeed()) : 0;
        startBackground(drainMs + settings_.syncMs, sense::kLongWriteInProgress);
    } else {
        // Without the immediate bit the answer means that everything has been written, so the
        // level drops to 0 at once.
        bufferFill_ = 0;
    }
    return ScsiResult::good();
}

// Turns the host's cue sheet into the plan that writeSao follows. The entries must be a lead-in,
// the tracks in order and a lead-out. Nothing in the drive changes until every check has passed,
// so a refused sheet can simply be sent again.
ScsiResult CdDrive::sendCueSheet(const ScsiCommand& c) {
    if (auto r = mediumCheck()) return *r;
    Disc& d = *disc_;
    if (!d.recordable() || (d.erasable() && !settings_.writesCdRw)) return fail(sense::kCannotWriteMedium);
    const uint32_t length = bytes::getBe24(c.cdb + 6);
    if (c.direction != Direction::Out || !c.data || c.dataLength < length)
        return ScsiResult::transportError(kHostDataOverrun);
    // Write type 2 is session at once. The open session must be empty, because the plan describes
    // all of it.
    if (pages_.writeType() != 2 || sao_ || raw_ || !d.hasInvisibleTrack() || d.openSessionTrackCount() > 0)
        return fail(sense::kCommandSequenceError);
    // Entries have 8 bytes, and the shortest sheet has three: lead-in, one track and lead-out.
    if (length % 8 != 0 || length < 24) return fail(sense::kParameterLengthError);
    const uint8_t* p = c.data;
    const size_t n = length / 8;
    // Entries with ADR 2 or 3 carry a catalogue number or an ISRC: no layout.
    std::vector<const uint8_t*> entries;
    for (size_t i = 0; i < n; ++i)
        if ((p[i * 8] & 0x0F) == 1) entries.push_back(p + i * 8);
    const Sense bad = sense::kInvalidFieldInParameters;
    if (entries.size() < 3 || entries.front()[1] != 0x00 || entries.back()[1] != 0xAA || entries.back()[2] != 1)
        return fail(bad);
    auto lbaOf = [](const uint8_t* e) { return cd::msfToLba(e[5], e[6], e[7]); };
    for (const uint8_t* e : entries)
        if (e[6] >= 60 || e[7] >= 75 || e[5] >= 90) return fail(bad);
    const uint8_t leadInForm = entries.front()[3] & 0x3F;
    uint8_t discType = 0x00;
    // The lead-in's data form decides the disc type: forms 0x20 and 0x24 give type 0x20, the other
    // accepted ones type 0.
    if (leadInForm == 0x24 || leadInForm == 0x20) discType = 0x20;
    else if (leadInForm != 0x01 && leadInForm != 0x00 && leadInForm != 0x14 && leadInForm != 0x10) return fail(bad);

    std::vector<Track> tracks;
    std::vector<bool> hostScrambled;
    // Track numbers go on from earlier sessions: a disc with 3 tracks expects 4 next.
    int expectNumber = int(d.tracks().size()) + 1;
    // Addresses must rise strictly. The smallest value lets the first entry pass, which on a blank
    // disc is the pregap at 00:00:00, block -150.
    int32_t previous = INT32_MIN;
    for (size_t i = 1; i + 1 < entries.size(); ++i) {
        const uint8_t* e = entries[i];
        const int number = e[1];
        const int index = e[2];
        const uint8_t control = e[0] >> 4;
        const uint8_t form = e[3] & 0x3F;
        const int32_t at = lbaOf(e);
        if (e[3] & 0xC0) return fail(bad);  // sub-channel data from the host is not taken
        if (at <= previous) return fail(bad);
        previous = at;
        // A new number opens a track, with index 0 if the sheet gives its pregap or directly with
        // index 1.
        if (tracks.empty() || tracks.back().number != number) {
            if (number != expectNumber || index > 1) return fail(bad);
            ++expectNumber;
            Track t;
            t.number = number;
            t.control = control;
            t.pregapStart = at;
            // INT32_MIN marks a track whose index 1 has not come yet. Later entries use it to
            // refuse a second index 1 or an early index 2, and the last loop to refuse a track
            // without one.
            t.start = index == 1 ? at : INT32_MIN;
            tracks.push_back(t);
            hostScrambled.push_back(false);
        } else if (index == 1) {
            if (tracks.back().start != INT32_MIN) return fail(bad);
            tracks.back().start = at;
        } else if (index < 2 || tracks.back().start == INT32_MIN) {
            return fail(bad);  // further indexes only after index 1
        }
        Track& t = tracks.back();
        // The form is taken from index 0 and index 1 only; higher indexes divide the track and do
        // not change it.
        if (index == 1 || index == 0) {
            SectorForm f;
            uint8_t mode;
            switch (form) {
            case 0x00:
                // A data track sent in the CD-DA form, on a drive that takes
                // it: 2352 bytes a block as they go onto the disc, the host
                // having scrambled them (a raw copier's way); the disc keeps
                // them descrambled.
                if ((control & 0x04) && settings_.dataInAudioForm) f = SectorForm::Raw, mode = 1, hostScrambled.back() = true;
                else f = SectorForm::Audio, mode = 0;
                break;
            case 0x10: f = SectorForm::Mode1, mode = 1; break;
            case 0x11: f = SectorForm::Raw, mode = 1; break;
            case 0x20: f = SectorForm::Mode2Formless, mode = 2; break;
            case 0x21: f = SectorForm::Raw, mode = 2; break;
            default: return fail(bad);
            }
            if (bool(control & 0x04) != (mode != 0)) return fail(bad);  // data forms go with data tracks
            // A pregap sets the form first. At index 1 an address other than pregapStart shows
            // that there was a pregap entry, and then both must agree; without one, index 1 sets
            // the form itself.
            if (index == 0) {
                t.form = f, t.mode = mode;
            } else if (t.pregapStart != at && (t.form != f || t.mode != mode)) {
                return fail(bad);  // a pregap in another form than its track
            } else {
                t.form = f, t.mode = mode;
            }
        }
    }
    const int32_t leadOut = lbaOf(entries.back());
    if (tracks.empty() || leadOut <= previous) return fail(bad);
    for (size_t i = 0; i < tracks.size(); ++i) {
        Track& t = tracks[i];
        if (t.start == INT32_MIN) return fail(bad);
        // A track ends where the next one's pregap begins. With starts at 0 and 10000 and the
        // second pregap at 9850, the first track has 9850 blocks.
        const int32_t end = i + 1 < tracks.size() ? tracks[i + 1].pregapStart : leadOut;
        t.length = end - t.start;
        if (t.length < cd::kMinimumTrack) return fail(bad);
    }
    // The session starts where the drive's next track would: its pregap at the next writable address - 150.
    if (tracks.front().pregapStart != d.nextTrackStart() - cd::kPregap || tracks.front().start - tracks.front().pregapStart < cd::kPregap)
        return fail(bad);
    if (int64_t(leadOut) > int64_t(d.capacity()) + settings_.overburnBlocks) return fail(sense::kLbaOutOfRange);
    SaoPlan plan;
    plan.tracks = std::move(tracks);
    plan.hostScrambled = std::move(hostScrambled);
    plan.first = plan.next = plan.tracks.front().pregapStart;
    plan.leadOut = leadOut;
    plan.discType = discType;
    // Test or real is settled here for the whole session; writeSao looks at the plan and not at
    // the mode parameters, which the host may change in between.
    plan.test = pages_.testWrite();
    sao_ = std::move(plan);
    lastCueSheet_.assign(p, p + length);
    return ScsiResult::good(length);
}

// Erases a rewritable disc as a whole or its last session. Any unfinished recording is ended
// first, so no plan or open track outlives the contents it was made for.
ScsiResult CdDrive::blank(const ScsiCommand& c) {
    if (auto r = mediumCheck()) return *r;
    const bool immediate = c.cdb[1] & 0x10;
    const uint8_t type = c.cdb[1] & 0x07;
    if (!disc_->erasable() || !settings_.writesCdRw) return fail(sense::kCannotWriteMedium);
    cancelWriting();
    std::string error;
    uint32_t ms = 0;
    switch (type) {
    case 0:
    case 1:
        // Full and minimal blanking have the same effect on the disc here and differ only in how
        // long the drive says it is busy.
        if (!disc_->blank(&error)) {
            mediumError_ = error;
            return fail(kWriteError);
        }
        ms = type == 0 ? settings_.blankFullMs : settings_.blankMinimalMs;
        // A paced full blank lasts as long as writing every block would: 360000 blocks of 2352
        // bytes at 1764 KB/s take 480000 ms.
        if (settings_.pace && type == 0 && pages_.writeSpeed())
            ms = uint32_t(uint64_t(disc_->capacity()) * cd::kRawSize / pages_.writeSpeed());
        break;
    case 6:  // erase the last session
        if (disc_->status() == DiscStatus::Blank) return fail(sense::kCommandSequenceError);
        disc_->eraseLastSession();
        if (auto r = commitOrFail(); !r.ok()) return r;
        ms = settings_.blankMinimalMs;
        break;
    default: return fail(sense::kInvalidFieldInCdb);
    }
    if (immediate) startBackground(ms, sense::kOperationInProgress);
    return ScsiResult::good();
}

}  // namespace vbus
