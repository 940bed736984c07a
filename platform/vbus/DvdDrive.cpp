/*
 * Answers SCSI commands for a drive that takes both DVDs and CDs. It wraps a CD drive, which keeps
 * the tray, the readiness and the mode pages, and holds the DVD medium beside it. A command enters
 * through execute, which holds the medium file and takes up outside changes; run then picks a DVD
 * handler or passes the command to the CD side. Formatting, closing and blanking change the medium
 * at once, and an immediate command afterwards only makes the drive report itself busy for a
 * while. The sense of a failed DVD command is kept for a following REQUEST SENSE.
 */
#include "DvdDrive.h"

#include <algorithm>
#include <cstring>

#include "Bytes.h"
#include "TimeSeam.h"

namespace vbus {

namespace {

constexpr uint32_t kDvdReadSpeed = 22160;  // 16x, KB/s
constexpr Sense kMediumCorrupt{0x03, 0x31, 0x00};

// The commands that run refuses as unknown opcodes on a drive that is no recorder, before either
// the DVD or the CD side sees them.
bool isWriterCommand(uint8_t op) {
    switch (op) {
    case 0x2A: case 0xAA: case 0x5B: case 0xA1: case 0x53: case 0x04: return true;
    default: return false;
    }
}

// Commands the DVD side answers whatever the medium.
bool isDvdCommand(uint8_t op) {
    switch (op) {
    case 0x46: case 0xAD: case 0xAC: case 0xB6: return true;
    default: return false;
    }
}

// Commands the DVD side answers when a DVD is in the drive.
bool isDvdMediumCommand(uint8_t op) {
    // With a CD or no disc loaded, these go to the CD side instead. An opcode added here also
    // needs a case in run, whose default refuses it.
    switch (op) {
    case 0x00: case 0x04: case 0x23: case 0x25: case 0x28: case 0xA8: case 0x2A: case 0xAA: case 0x35: case 0x43:
    case 0x51: case 0x52: case 0x53: case 0x5B: case 0x5C: case 0xA1:
        return true;
    default:
        return false;
    }
}

// Succeeds without touching *out when the key is absent, so the caller's default stands. Values go
// through int64_t, where a number too large for it turns negative and fails the lower bound. high
// must fit uint32_t, because the final cast is unchecked.
bool readUint(const nlohmann::json& j, const char* key, uint64_t low, uint64_t high, uint32_t* out,
              std::string* error) {
    if (!j.contains(key)) return true;
    const nlohmann::json& v = j.at(key);
    if (!v.is_number_integer() || v.get<int64_t>() < int64_t(low) || uint64_t(v.get<int64_t>()) > high) {
        *error = std::string("\"") + key + "\" must be a number from " + std::to_string(low) + " to " +
                 std::to_string(high);
        return false;
    }
    *out = uint32_t(v.get<int64_t>());
    return true;
}

// A list of numbers from low to high, of 1 to `most` entries.
bool readList(const nlohmann::json& j, const char* key, int64_t low, int64_t high, size_t most,
              std::vector<uint32_t>* out, std::string* error) {
    if (!j.contains(key)) return true;
    const nlohmann::json& list = j.at(key);
    bool ok = list.is_array() && !list.empty() && list.size() <= most;
    std::vector<uint32_t> values;
    for (size_t i = 0; ok && i < list.size(); ++i) {
        // The type test has to come first, since get throws on a value that is not a number. The
        // first bad entry clears ok and ends the loop. *out is replaced only after the whole list
        // has passed.
        ok = list[i].is_number_integer() && list[i].get<int64_t>() >= low && list[i].get<int64_t>() <= high;
        if (ok) values.push_back(uint32_t(list[i].get<int64_t>()));
    }
    if (!ok) {
        *error = std::string("\"") + key + "\" must be a list of 1 to " + std::to_string(most) + " numbers from " +
                 std::to_string(low) + " to " + std::to_string(high);
        return false;
    }
    *out = std::move(values);
    return true;
}

// Appends the four-byte header of a feature descriptor. Bit 0 of the third byte says the feature
// is current, bit 1 of versionFlags that it is persistent, and the version starts at bit 2, so
// 0x06 is version 1 and persistent. The fourth byte, the length of the data that follows, stays 0
// for the caller to fill in.
void putFeatureHeader(std::vector<uint8_t>& out, uint16_t code, uint8_t versionFlags, bool current) {
    const size_t at = out.size();
    out.resize(at + 4, 0);
    bytes::putBe16(&out[at], code);
    out[at + 2] = uint8_t(versionFlags | (current ? 0x01 : 0x00));
}

}  // namespace

// The MMC profile number that belongs to a medium type alone. DVD-RW has a second profile, 0x13
// for restricted overwrite, which depends on the state of the disc and is therefore chosen in
// currentProfile.
uint16_t profileOf(MediumType type) {
    switch (type) {
    case MediumType::CdRom: return 0x08;
    case MediumType::CdR: return 0x09;
    case MediumType::CdRw: return 0x0A;
    case MediumType::DvdRom: return 0x10;
    case MediumType::DvdR: return 0x11;
    case MediumType::DvdRam: return 0x12;
    case MediumType::DvdRw: return 0x14;  // sequential recording
    case MediumType::DvdPlusRw: return 0x1A;
    case MediumType::DvdPlusR: return 0x1B;
    case MediumType::None: return 0;
    }
    return 0;
}

// Reads the DVD keys from the same JSON object that DriveSettings::parse reads. A recorder starts
// with the recordable profiles and a plain reader with DVD-ROM and CD-ROM only. *out is written
// once every key has been accepted.
bool DvdSettings::parse(const DeviceConfig& device, DvdSettings* out, std::string* error) {
    DvdSettings s;
    const bool writer = device.kind == DeviceKind::DvdRecorder;
    s.profiles = writer ? std::vector<uint16_t>{0x1B, 0x1A, 0x14, 0x13, 0x12, 0x11, 0x10, 0x0A, 0x09, 0x08}
                        : std::vector<uint16_t>{0x10, 0x08};
    const nlohmann::json& j = device.extra;
    // speeds starts as the defaults and profiles as an empty list. readList refuses an empty list,
    // so profiles being empty afterwards means that the key was absent and the defaults for the
    // kind of drive stay.
    std::vector<uint32_t> profiles, speeds = s.speeds;
    if (!readList(j, "profiles", 0, 0xFFFF, 32, &profiles, error) ||
        !readList(j, "dvdSpeeds", 1, 200000, 64, &speeds, error) ||
        !readUint(j, "formatMs", 0, 3600000, &s.formatMs, error) ||
        !readUint(j, "closeMs", 0, 3600000, &s.closeMs, error))
        return false;
    if (!profiles.empty()) s.profiles.assign(profiles.begin(), profiles.end());
    // Fastest first, without duplicates. The constructor takes the front as the initial speed,
    // setStreaming searches from the front for the first speed that fits, and getPerformance
    // reports the list in this order.
    std::sort(speeds.begin(), speeds.end(), std::greater<>());
    speeds.erase(std::unique(speeds.begin(), speeds.end()), speeds.end());
    s.speeds = speeds;
    *out = s;
    return true;
}

// The CD side is built first and says which type of disc is loaded. Only a disc that is not a CD
// is opened as a DVD medium. A failed open does not stop construction: the message is kept, and
// mediumCheck answers with it as a corrupt medium.
DvdDrive::DvdDrive(DeviceConfig config, DriveSettings settings, DvdSettings dvd)
    : Device(config), settings_(settings), dvd_(std::move(dvd)), cd_(config, settings) {
    writeSpeed_ = dvd_.speeds.empty() ? 0 : dvd_.speeds.front();
    if (cd_.hasDisc() && !isCdMedium(cd_.discType())) {
        std::string error;
        medium_ = DvdMedium::open(config_.medium, &error);
        if (!medium_) mediumError_ = error;
    }
}

// Keeps what was recorded since the last commit. A failure here has no command left to report it.
DvdDrive::~DvdDrive() {
    std::string ignored;
    if (medium_) medium_->commit(&ignored);
}

// Changes the disc. The old medium is committed before it is released, and the error, the busy
// period and the simulated buffer fill that belonged to it are cleared. The CD side takes the new
// disc first, whatever its type, because it keeps the tray and the disc type. If the DVD medium
// then fails to open, the result is false although the CD side has accepted the disc, and the kept
// message makes mediumCheck refuse it.
bool DvdDrive::insert(const MediumConfig& medium, std::string* error) {
    std::string ignored;
    if (medium_) medium_->commit(&ignored);
    medium_.reset();
    mediumError_.clear();
    busyUntilMs_ = 0;
    bufferFill_ = 0;
    if (!cd_.insert(medium, error)) return false;
    if (medium.type == MediumType::None || isCdMedium(medium.type)) return true;
    medium_ = DvdMedium::open(medium, error);
    if (!medium_) mediumError_ = *error;
    return medium_ != nullptr;
}

// Keeps the sense for a later REQUEST SENSE as well as returning it with the command.
ScsiResult DvdDrive::fail(Sense s) {
    deferred_ = s;
    return ScsiResult::check(s);
}

// Sends at most the smallest of three sizes: the data built, the allocation length in the CDB and
// the host's buffer. A reply cut short this way is still a success, and the length fields inside
// it keep describing the full data. Without an input buffer nothing is copied and the transfer
// length is 0.
ScsiResult DvdDrive::reply(const ScsiCommand& c, const std::vector<uint8_t>& data, uint32_t allocation) {
    uint32_t n = std::min<uint32_t>({uint32_t(data.size()), allocation, c.dataLength});
    if (c.direction != Direction::In || !c.data) n = 0;
    if (n) std::memcpy(c.data, data.data(), n);
    return ScsiResult::good(n);
}

// Returns the answer to give when the drive cannot work now, or nothing when it can. An all-zero
// CDB is TEST UNIT READY, so probing the CD side with one gets its view of the tray and disc.
// After that comes the busy period set by startBackground.
std::optional<ScsiResult> DvdDrive::notReady() {
    // The CD side keeps the tray, the spin-up and the unit attention.
    uint8_t tur[16] = {};
    ScsiCommand probe;
    probe.cdb = tur;
    probe.cdbLength = 6;
    probe.lun = uint8_t(config_.lun);
    const ScsiResult r = cd_.execute(probe);
    if (!r.ok()) return r;
    const uint64_t now = nowMs();
    if (now < busyUntilMs_) {
        ScsiResult busy = ScsiResult::check(busySense_);
        busy.progressValid = true;
        const uint64_t span = std::max<uint64_t>(busyUntilMs_ - busyFromMs_, 1);
        // Progress is a fraction of 65536: 1000 ms into a 4000 ms operation gives 16384, a
        // quarter. The cap at 65535 keeps it within 16 bits.
        busy.progress = uint16_t(std::min<uint64_t>((now - busyFromMs_) * 65536 / span, 65535));
        return busy;
    }
    return std::nullopt;
}

// The gate for handlers that use *medium_; they may dereference it only after this returned
// nothing. The state of the drive comes before the state of the medium, so a busy drive or one
// without a disc is reported as such and not as a corrupt medium.
std::optional<ScsiResult> DvdDrive::mediumCheck() {
    if (auto r = notReady()) return r;
    if (!mediumError_.empty()) return ScsiResult::check(kMediumCorrupt);
    if (!medium_) return ScsiResult::check(sense::kCannotReadMedium);
    return std::nullopt;
}

bool DvdDrive::supports(uint16_t profile) const {
    return std::find(dvd_.profiles.begin(), dvd_.profiles.end(), profile) != dvd_.profiles.end();
}

// The profile the drive shows for the loaded disc, or 0 with no disc or an open tray. A disc whose
// own profile the drive lacks appears as the read-only one of its family: a DVD-R in a reader with
// profiles 0x10 and 0x08 gives 0x10. If that is missing too, the result is 0.
uint16_t DvdDrive::currentProfile() const {
    if (!cd_.hasDisc() || cd_.trayOpen()) return 0;
    const MediumType type = cd_.discType();
    if (type == MediumType::DvdRw && medium_ && medium_->restrictedOverwrite())
        return supports(0x13) ? 0x13 : supports(0x10) ? 0x10 : 0;
    if (supports(profileOf(type))) return profileOf(type);
    if (isCdMedium(type)) return supports(0x08) ? 0x08 : 0;
    return supports(0x10) ? 0x10 : 0;
}

// The CD side answers the mode commands for both kinds of disc, so its pages hold the test-write
// setting for DVDs too.
bool DvdDrive::testWrite() const { return cd_.modePages().testWrite(); }

// Makes notReady report while_ for the next ms milliseconds. It schedules no work: callers have
// already changed and committed the medium. With ms at 0 the period is over as soon as it starts.
void DvdDrive::startBackground(uint32_t ms, Sense while_) {
    const uint64_t now = nowMs();
    busyFromMs_ = now;
    busyUntilMs_ = now + ms;
    busySense_ = while_;
}

// Brings the simulated buffer fill up to the present. At a write speed of 5540, ten milliseconds
// take away 55400 bytes, and the fill never drops below 0. Without pacing the buffer counts as
// empty at once. bufferAtMs_ moves on every call, so no stretch of time is counted twice.
void DvdDrive::drainBuffer() {
    const uint64_t now = nowMs();
    if (!settings_.pace) {
        bufferFill_ = 0;
    } else if (now > bufferAtMs_) {
        // KB/s of 1000 bytes: the write speed in bytes per millisecond.
        bufferFill_ = std::max(0.0, bufferFill_ - double(now - bufferAtMs_) * writeSpeed_);
    }
    bufferAtMs_ = now;
}

// Takes n bytes into the simulated buffer, or returns false when they do not fit yet, which write
// reports as a long write in progress for the host to retry. A transfer larger than the whole
// buffer is let in when the buffer is empty, since it would otherwise be refused forever.
bool DvdDrive::bufferAccepts(uint64_t n) {
    drainBuffer();
    if (!settings_.pace) return true;
    const double size = double(settings_.bufferKB) * 1024;
    if (bufferFill_ + double(n) > size && bufferFill_ > 0) return false;
    bufferFill_ += double(n);
    return true;
}

// Saves the medium state and turns a failure into a write error. The message stays in
// mediumError_, so later commands that go through mediumCheck are refused as well; insert clears
// it. Call it only with a medium present.
ScsiResult DvdDrive::commitOrFail() {
    std::string error;
    if (!medium_->commit(&error)) {
        mediumError_ = error;
        return fail(Sense{0x03, 0x0C, 0x00});
    }
    return ScsiResult::good();
}

// Takes up a state that another program has committed to the medium file. A damaged state is kept
// as the medium error, and a change is handed to the CD side, which keeps the unit attention, so
// that the host learns its view of the disc is out of date.
void DvdDrive::followMediumFile() {
    if (!medium_) return;
    bool changed = false;
    std::string error;
    if (!medium_->followFile(&changed, &error)) mediumError_ = error;
    if (changed) cd_.reportMediumChange();
}

// The hold is a local object and lasts until run has returned, so the reads, writes and commits of
// one command fall within a single hold.
ScsiResult DvdDrive::execute(const ScsiCommand& c) {
    // Another program may hold the same medium file: the disc is held for the
    // whole command and taken again first when that program has changed it.
    MediumFile::Hold held(medium_ ? medium_->file() : nullptr);
    if (!held.held()) return fail(sense::kNotReady);  // the other program kept it too long
    followMediumFile();
    return run(c);
}

// Routes one command. The order matters: write commands on a reader are refused first, REQUEST
// SENSE is handled before anything can clear the kept sense, an eject saves the medium, and only
// then is the side chosen.
ScsiResult DvdDrive::run(const ScsiCommand& c) {
    const uint8_t op = c.cdb[0];
    if (!writer() && isWriterCommand(op)) return fail(sense::kInvalidOpcode);
    // Asks the CD side for the disc type instead of testing medium_. A DVD that could not be
    // opened therefore still reaches the DVD handlers and is reported as unreadable, not treated
    // as a CD.
    const bool dvdLoaded = cd_.hasDisc() && !isCdMedium(cd_.discType());
    if (op == 0x03) return requestSense(c);
    // START STOP UNIT with the load/eject bit set and the start bit clear. The command itself
    // still goes on to the CD side below, which moves the tray.
    if (op == 0x1B && (c.cdb[4] & 0x03) == 0x02 && medium_) {
        // An eject ends a test run and keeps what was recorded.
        medium_->endTestRun();
        std::string ignored;
        medium_->commit(&ignored);
    }
    if (!isDvdCommand(op) && !(dvdLoaded && isDvdMediumCommand(op))) {
        // The CD side keeps the sense of its own commands. An older DVD sense left here would be
        // reported in its place by the next REQUEST SENSE.
        deferred_.reset();
        return cd_.execute(c);
    }
    ScsiResult r;
    switch (op) {
    case 0x00: r = testUnitReady(); break;
    case 0x04: r = formatUnit(c); break;
    case 0x23: r = readFormatCapacities(c); break;
    case 0x25: r = readCapacity(c); break;
    case 0x28: r = read(c, int32_t(bytes::getBe32(c.cdb + 2)), bytes::getBe16(c.cdb + 7)); break;
    case 0xA8: r = read(c, int32_t(bytes::getBe32(c.cdb + 2)), bytes::getBe32(c.cdb + 6)); break;
    case 0x2A: r = write(c, int32_t(bytes::getBe32(c.cdb + 2)), bytes::getBe16(c.cdb + 7)); break;
    case 0xAA: r = write(c, int32_t(bytes::getBe32(c.cdb + 2)), bytes::getBe32(c.cdb + 6)); break;
    case 0x35: r = synchronizeCache(c); break;
    case 0x43: r = readToc(c); break;
    case 0x46: r = getConfiguration(c); break;
    case 0x51: r = readDiscInformation(c); break;
    case 0x52: r = readTrackInformation(c); break;
    case 0x53: r = reserveTrack(c); break;
    case 0x5B: r = closeTrackSession(c); break;
    case 0x5C: r = readBufferCapacity(c); break;
    case 0xA1: r = blank(c); break;
    case 0xAC: r = getPerformance(c); break;
    case 0xAD: r = readDvdStructure(c); break;
    case 0xB6: r = setStreaming(c); break;
    default: return fail(sense::kInvalidOpcode);
    }
    // Handlers also return results from notReady and mediumCheck, which do not go through fail.
    // Their sense is recorded here.
    if (r.status == kStatusCheckCondition) deferred_ = r.sense;
    return r;
}

// Also reports a medium error that the CD side does not know of, so the host learns of a damaged
// medium before its first read.
ScsiResult DvdDrive::testUnitReady() {
    if (auto r = notReady()) return *r;
    if (!mediumError_.empty()) return ScsiResult::check(kMediumCorrupt);
    return ScsiResult::good();
}

// Looks in three places in turn: the sense kept from a DVD command, which is given out once, then
// the progress of a background operation, and last the CD side. The first two are sent in the
// fixed 18-byte form, cut to the allocation length in the CDB.
ScsiResult DvdDrive::requestSense(const ScsiCommand& c) {
    ScsiResult current;
    if (deferred_) {
        current.sense = *deferred_;
        deferred_.reset();
        // What the CD side kept of the same failure is reported once only.
        uint8_t scratch[18];
        ScsiCommand drop = c;
        drop.data = scratch;
        drop.dataLength = sizeof scratch;
        cd_.execute(drop);
    } else if (cd_.hasDisc() && !cd_.trayOpen() && nowMs() < busyUntilMs_) {
        current = *notReady();
    } else {
        return cd_.execute(c);
    }
    uint8_t sense[18];
    buildFixedSense(current, sense);
    return reply(c, std::vector<uint8_t>(sense, sense + 18), c.cdb[4]);
}

// Builds every feature the drive has, then filters them by the request type in the CDB: 0 takes
// all from the starting code on, 1 only the current ones among these, and 2 just the one with that
// code. A code the drive lacks gives the bare 8-byte header and is no error.
ScsiResult DvdDrive::getConfiguration(const ScsiCommand& c) {
    const uint8_t rt = c.cdb[1] & 0x03;
    const uint16_t start = bytes::getBe16(c.cdb + 2);
    const uint32_t allocation = bytes::getBe16(c.cdb + 7);
    if (rt == 3) return fail(sense::kInvalidFieldInCdb);
    const uint16_t current = currentProfile();
    const MediumType type = current ? cd_.discType() : MediumType::None;
    const bool dvd = current && !isCdMedium(type);

    struct Feature {
        uint16_t code;
        bool current;
        std::vector<uint8_t> bytes;
    };
    std::vector<Feature> features;
    // Each entry is stored complete with its header, so the filter below can copy it whole. The
    // data length has one byte; the profile list takes 4 bytes a profile, and the limit of 32
    // profiles in DvdSettings::parse keeps it at 128 or less.
    auto add = [&](uint16_t code, uint8_t versionFlags, bool isCurrent, std::vector<uint8_t> data) {
        std::vector<uint8_t> f;
        putFeatureHeader(f, code, versionFlags, isCurrent);
        f[3] = uint8_t(data.size());
        f.insert(f.end(), data.begin(), data.end());
        features.push_back({code, isCurrent, std::move(f)});
    };
    std::vector<uint8_t> profiles;
    for (uint16_t p : dvd_.profiles) {
        profiles.insert(profiles.end(), {uint8_t(p >> 8), uint8_t(p), uint8_t(p == current ? 1 : 0), 0});
    }
    add(0x0000, 0x02, true, profiles);                    // profile list, persistent
    add(0x0001, 0x06, true, {0, 0, 0, 1, 0, 0, 0, 0});    // core: SCSI interface
    add(0x0003, 0x02, true, {0x29, 0, 0, 0});             // removable medium: tray, eject, lock
    if (supports(0x10)) add(0x001F, 0x00, dvd, {});       // DVD read
    if (writer()) {
        // Current follows the type of the disc, while the presence of a feature follows the
        // profiles of the drive. A recorder that supports DVD+RW therefore lists its feature with
        // no disc in it, only without the current bit.
        const bool formattable = type == MediumType::DvdPlusRw || type == MediumType::DvdRam;
        if (supports(0x1A) || supports(0x12)) add(0x0023, 0x00, formattable, {0, 0, 0, 0});
        if (supports(0x1A)) add(0x002A, 0x00, type == MediumType::DvdPlusRw, {0x01, 0, 0, 0});
        if (supports(0x1B)) add(0x002B, 0x00, type == MediumType::DvdPlusR, {0x01, 0, 0, 0});
        if (supports(0x11) || supports(0x14)) {
            const uint8_t flags = uint8_t((settings_.bufe != DriveSettings::Bufe::Off ? 0x40 : 0) |
                                          (settings_.testWrite ? 0x04 : 0) | (supports(0x14) ? 0x02 : 0));
            add(0x002F, 0x00, type == MediumType::DvdR || type == MediumType::DvdRw, {flags, 0, 0, 0});
        }
        add(0x0107, 0x00, true, {0x03, 0, 0, 0});  // real-time streaming: SET STREAMING, write speed descriptors
    }
    std::vector<uint8_t> out(8, 0);
    bytes::putBe16(&out[6], current);
    for (const Feature& f : features) {
        const bool wanted = rt == 2 ? f.code == start : f.code >= start && (rt == 0 || f.current);
        if (wanted) out.insert(out.end(), f.bytes.begin(), f.bytes.end());
    }
    // The length field does not count its own 4 bytes, so an answer without features says 4.
    bytes::putBe32(&out[0], uint32_t(out.size() - 4));
    return reply(c, out, allocation);
}

ScsiResult DvdDrive::readDvdStructure(const ScsiCommand& c) {
    const uint8_t layer = c.cdb[6];
    const uint8_t format = c.cdb[7];
    const uint32_t allocation = bytes::getBe16(c.cdb + 8);
    if (format != 0x00 && format != 0x01) return fail(sense::kInvalidFieldInCdb);
    if (auto r = mediumCheck()) return *r;
    const DvdMedium& m = *medium_;
    if (format == 0x01) {
        std::vector<uint8_t> out(8, 0);
        bytes::putBe16(&out[0], 6);
        out[4] = m.protection();
        out[5] = m.region();
        return reply(c, out, allocation);
    }
    if (layer >= m.layers()) return fail(sense::kInvalidFieldInCdb);
    std::vector<uint8_t> out(4 + 2048, 0);
    bytes::putBe16(&out[0], 2048 + 2);
    uint8_t* p = &out[4];
    p[0] = uint8_t(m.bookType() << 4 | 0x01);
    p[1] = 0x02;  // 120 mm, 10.08 Mbit/s
    const uint8_t layerType = m.pressed() ? 0x01 : m.erasable() ? 0x04 : 0x02;
    // Bits 5 and up hold the number of layers less one, the low bits the kind of layer. A pressed
    // disc with two layers gives 0x21.
    p[2] = uint8_t((m.layers() - 1) << 5 | layerType);
    p[3] = 0x10;
    constexpr uint32_t kFirstPsn = 0x30000;
    // Sector numbers count from 0x30000, where the data area begins, and name the last sector, not
    // the one after it: a capacity of 0x1000 blocks ends at 0x30FFF. With two layers, the third
    // field is the end of the first layer, taken as half the capacity.
    bytes::putBe32(p + 4, kFirstPsn);
    bytes::putBe32(p + 8, kFirstPsn + uint32_t(m.capacity()) - 1);
    if (m.layers() == 2) bytes::putBe32(p + 12, kFirstPsn + uint32_t(m.capacity() / 2) - 1);
    return reply(c, out, allocation);
}

// Lists the current capacity, then the format a rewritable medium can take. In these further
// descriptors the format type sits in the upper six bits, hence the shift by 2; formatUnit undoes
// it with d[8] >> 2. The two places must agree, since a host sends back what it was offered here.
ScsiResult DvdDrive::readFormatCapacities(const ScsiCommand& c) {
    if (auto r = mediumCheck()) return *r;
    const DvdMedium& m = *medium_;
    const uint32_t allocation = bytes::getBe16(c.cdb + 7);
    std::vector<uint8_t> out(4, 0);
    auto descriptor = [&](uint32_t blocks, uint8_t typeByte, uint32_t parameter) {
        const size_t at = out.size();
        out.resize(at + 8, 0);
        bytes::putBe32(&out[at], blocks);
        out[at + 4] = typeByte;
        bytes::putBe24(&out[at + 5], parameter);
    };
    // The current or maximum capacity: 1 unformatted or blank, 2 formatted.
    const bool formatted = m.pressed() || m.type() == MediumType::DvdRam ||
                           (m.type() == MediumType::DvdPlusRw && m.formatted()) ||
                           (m.sequential() && m.status() != DvdStatus::Blank);
    descriptor(uint32_t(m.capacity()), formatted ? 0x02 : 0x01, 2048);
    if (m.type() == MediumType::DvdPlusRw) descriptor(uint32_t(m.capacity()), 0x26 << 2, 0);
    if (m.type() == MediumType::DvdRam) descriptor(uint32_t(m.capacity()), 0x00, 2048);
    if (m.type() == MediumType::DvdRw) descriptor(uint32_t(m.capacity()), 0x10 << 2, 16);
    // The list length counts the descriptors without the 4-byte header: 8 for a medium with only
    // the current capacity, 16 with one format offered.
    out[3] = uint8_t(out.size() - 4);
    return reply(c, out, allocation);
}

// DVD-RAM and formatted DVD+RW can be addressed anywhere, so they report their whole capacity;
// other media report the end of what is recorded. The field holds the last block address, not a
// count, and the clamp gives 0 instead of wrapping when nothing is recorded.
ScsiResult DvdDrive::readCapacity(const ScsiCommand& c) {
    if (auto r = mediumCheck()) return *r;
    const DvdMedium& m = *medium_;
    int32_t blocks = m.recordedEnd();
    if (m.type() == MediumType::DvdRam || (m.type() == MediumType::DvdPlusRw && m.formatted())) blocks = m.capacity();
    std::vector<uint8_t> out(8, 0);
    bytes::putBe32(&out[0], uint32_t(std::max(blocks - 1, 0)));
    bytes::putBe32(&out[4], 2048);
    return reply(c, out, 8);
}

// A count of 0 is a success without any transfer, but only after the medium check. The block
// length set in the mode pages must be 2048, the only size a DVD is read in here.
ScsiResult DvdDrive::read(const ScsiCommand& c, int32_t lba, uint32_t count) {
    if (auto r = mediumCheck()) return *r;
    if (count == 0) return ScsiResult::good();
    if (cd_.modePages().blockLength() != 2048) return fail(sense::kIllegalModeForTrack);
    // Widened to 64 bits, because a 12-byte command can ask for 0x200000 blocks, whose size in
    // bytes would wrap to 0 in 32 bits and pass the test.
    if (c.direction != Direction::In || uint64_t(count) * 2048 > c.dataLength)
        return ScsiResult::transportError(kHostDataOverrun);
    switch (medium_->read(lba, count, c.data)) {
    case DvdMedium::Read::Ok: return ScsiResult::good(count * 2048);
    case DvdMedium::Read::OutOfRange: return fail(sense::kLbaOutOfRange);
    case DvdMedium::Read::NotFormatted: return fail(sense::kMediumNotFormatted);
    case DvdMedium::Read::Unreadable: break;
    }
    return fail(sense::kUnrecoveredRead);
}

// Refuses in a fixed order: the medium, the transfer, the test-write setting, the buffer, and last
// the medium's own rules on addresses. The buffer is asked just before the write, so that a
// command refused earlier takes no room in it. Nothing is committed here; that is left to the
// synchronize, close, eject and insert paths and the destructor.
ScsiResult DvdDrive::write(const ScsiCommand& c, int32_t lba, uint32_t count) {
    if (auto r = mediumCheck()) return *r;
    DvdMedium& m = *medium_;
    if (m.pressed() || !supports(profileOf(m.type()))) return fail(sense::kCannotWriteMedium);
    if (count == 0) return ScsiResult::good();
    if (c.direction != Direction::Out || !c.data || uint64_t(count) * 2048 > c.dataLength)
        return ScsiResult::transportError(kHostDataOverrun);
    // True for DVD-R and for DVD-RW while it is still written sequentially. A DVD-RW formatted to
    // restricted overwrite counts with the media that cannot simulate a write.
    const bool dash = m.type() == MediumType::DvdR || (m.type() == MediumType::DvdRw && !m.restrictedOverwrite());
    // Only DVD-R and sequential DVD-RW know a test write; other media would be written for real.
    if (testWrite() && !dash) return fail(sense::kInvalidFieldInParameters);
    if (!bufferAccepts(uint64_t(count) * 2048)) return fail(sense::kLongWriteInProgress);
    const Sense refused = m.write(lba, count, c.data, testWrite());
    if (!(refused == sense::kNone)) return fail(refused);
    return ScsiResult::good(count * 2048);
}

// Fills the 34-byte standard answer; its length field says 32 as it leaves itself out. The
// starting values describe a finished disc with one session and one track, which is what a pressed
// disc reports. The branches below change them for recordable media.
ScsiResult DvdDrive::readDiscInformation(const ScsiCommand& c) {
    if (auto r = mediumCheck()) return *r;
    if (c.cdb[1] & 0x07) return fail(sense::kInvalidFieldInCdb);
    const DvdMedium& m = *medium_;
    const uint32_t allocation = bytes::getBe16(c.cdb + 7);
    const std::vector<DvdTrack>& tracks = m.tracks();
    std::vector<uint8_t> out(34, 0);
    bytes::putBe16(&out[0], 32);
    uint8_t status = 2, lastSession = 3;
    int sessions = 1, firstInLast = 1, lastInLast = 1;
    if (m.type() == MediumType::DvdRam) {
        status = 3;
    } else if (m.type() == MediumType::DvdPlusRw) {
        status = m.formatted() ? 2 : 0;
        lastSession = m.formatted() ? 3 : 0;
        out[7] = m.formatted() ? 0x03 : 0x00;  // background format complete
    } else if (m.sequential()) {
        const DvdStatus s = m.status();
        status = s == DvdStatus::Blank ? 0 : s == DvdStatus::Appendable ? 1 : 2;
        const int open = m.closedSessions() + 1;
        // An open session counts as incomplete once a track of it holds data, is reserved or is
        // closed; until then it is empty. A complete disc counts only its closed sessions, any
        // other disc also the open one.
        bool openHasData = false;
        for (const DvdTrack& t : tracks)
            if (t.session == open && (t.recorded > 0 || t.reserved || t.closed)) openHasData = true;
        sessions = s == DvdStatus::Complete ? std::max(m.closedSessions(), 1) : open;
        lastSession = s == DvdStatus::Complete ? 3 : openHasData ? 1 : 0;
        lastInLast = std::max<int>(int(tracks.size()), 1);
        firstInLast = lastInLast;
        // Finds the first track of the session reported as last. If no track belongs to it, the
        // number stays that of the last track.
        for (size_t i = 0; i < tracks.size(); ++i)
            if (tracks[i].session == sessions) {
                firstInLast = int(i) + 1;
                break;
            }
    }
    // The low two bits are the disc status, the next two the state of the last session, and bit 4
    // says erasable. A complete DVD-R gives 0x0E, a blank one 0x00.
    out[2] = uint8_t((m.erasable() ? 0x10 : 0) | lastSession << 2 | status);
    out[3] = 1;
    out[4] = uint8_t(sessions);
    out[5] = uint8_t(firstInLast);
    out[6] = uint8_t(lastInLast);
    out[9] = uint8_t(sessions >> 8);
    out[10] = uint8_t(firstInLast >> 8);
    out[11] = uint8_t(lastInLast >> 8);
    bytes::putBe32(&out[16], 0xFFFFFFFF);  // no lead-in address on a DVD
    bytes::putBe32(&out[20], uint32_t(m.capacity()));
    return reply(c, out, allocation);
}

// Describes one track, found by block address, track number or session. Media without sequential
// tracks are presented as a single closed track over the whole capacity, so the lookup and the
// layout below work for them too.
ScsiResult DvdDrive::readTrackInformation(const ScsiCommand& c) {
    if (auto r = mediumCheck()) return *r;
    const DvdMedium& m = *medium_;
    const uint8_t addressType = c.cdb[1] & 0x03;
    const uint32_t address = bytes::getBe32(c.cdb + 2);
    const uint32_t allocation = bytes::getBe16(c.cdb + 7);
    std::vector<DvdTrack> tracks = m.tracks();
    if (!m.sequential()) {
        DvdTrack whole;
        whole.size = m.capacity();
        whole.recorded = m.pressed() ? m.capacity() : m.recordedEnd();
        whole.closed = true;
        tracks = {whole};
    }
    int index = -1;
    // Track 0xFF asks for the open track at the end. It exists only while the last track is not
    // closed.
    if (addressType == 1 && address == 0xFF) {
        if (!tracks.empty() && !tracks.back().closed) index = int(tracks.size()) - 1;
    } else if (addressType == 1) {
        if (address >= 1 && address <= tracks.size()) index = int(address) - 1;
    } else if (addressType == 0) {
        // Compared in 64 bits, since the host's address is unsigned and may lie beyond what a
        // signed 32-bit block number can hold.
        for (size_t i = 0; i < tracks.size(); ++i)
            if (int64_t(address) >= tracks[i].start && int64_t(address) < int64_t(tracks[i].start) + tracks[i].size)
                index = int(i);
    } else if (addressType == 2) {
        for (size_t i = 0; i < tracks.size() && index < 0; ++i)
            if (uint32_t(tracks[i].session) == address) index = int(i);
    }
    // Reached with no match for an unknown number, an address outside the tracks, a session
    // without tracks or address type 3.
    if (index < 0) return fail(sense::kInvalidFieldInCdb);
    const DvdTrack& t = tracks[size_t(index)];
    std::vector<uint8_t> out(48, 0);
    bytes::putBe16(&out[0], 46);
    out[2] = uint8_t((index + 1) & 0xFF);
    out[3] = uint8_t(t.session & 0xFF);
    out[5] = 0x04;  // data, recorded uninterrupted
    // The next writable address and the free block count mean something only when this holds.
    // Otherwise both are sent as 0, and bit 0 of byte 7 tells the host to ignore the address. Bit
    // 1 does the same for the last recorded address.
    const bool writable = m.sequential() && !t.closed && t.recorded < t.size;
    out[6] = uint8_t((t.reserved ? 0x80 : 0) | (!t.closed && t.recorded == 0 ? 0x40 : 0) | 0x01);
    out[7] = uint8_t((t.recorded > 0 ? 0x02 : 0) | (writable ? 0x01 : 0));
    bytes::putBe32(&out[8], uint32_t(t.start));
    bytes::putBe32(&out[12], writable ? uint32_t(t.nextWritable()) : 0);
    bytes::putBe32(&out[16], writable ? uint32_t(t.size - t.recorded) : 0);
    bytes::putBe32(&out[20], DvdMedium::kEccBlock);
    bytes::putBe32(&out[24], uint32_t(t.size));
    bytes::putBe32(&out[28], t.recorded > 0 ? uint32_t(t.start + t.recorded - 1) : 0);
    out[32] = uint8_t((index + 1) >> 8);
    out[33] = uint8_t(t.session >> 8);
    return reply(c, out, allocation);
}

// Gives the tracks in the form of a CD table of contents. Only tracks that are closed or hold data
// are listed, so the empty track waiting at the end of a recordable disc does not appear, and a
// disc with nothing recorded is refused.
ScsiResult DvdDrive::readToc(const ScsiCommand& c) {
    if (auto r = mediumCheck()) return *r;
    const DvdMedium& m = *medium_;
    const uint8_t format = c.cdb[2] & 0x0F;
    const uint32_t allocation = bytes::getBe16(c.cdb + 7);
    if ((c.cdb[1] & 0x02) || format > 1) return fail(sense::kInvalidFieldInCdb);  // no MSF, no CD formats
    struct Entry {
        int number, session;
        int32_t start;
    };
    std::vector<Entry> recorded;
    if (m.sequential()) {
        for (size_t i = 0; i < m.tracks().size(); ++i) {
            const DvdTrack& t = m.tracks()[i];
            if (t.closed || t.recorded > 0) recorded.push_back({int(i) + 1, t.session, t.start});
        }
    } else if (m.recordedEnd() > 0) {
        recorded.push_back({1, 1, 0});
    }
    if (recorded.empty()) return fail(sense::kInvalidFieldInCdb);
    std::vector<uint8_t> out(4, 0);
    auto entry = [&](int number, int32_t start) {
        // 0x14 marks a data track with its position in the Q channel. The start address goes into
        // the last four of the eight bytes just appended.
        out.insert(out.end(), {0, 0x14, uint8_t(number), 0, 0, 0, 0, 0});
        bytes::putBe32(&out[out.size() - 4], uint32_t(start));
    };
    if (format == 0) {
        out[2] = 1;
        out[3] = uint8_t(recorded.back().number);
        // Tracks before the starting number in the CDB are left out, but the lead-out, track 0xAA,
        // is always added.
        for (const Entry& e : recorded)
            if (e.number >= c.cdb[6]) entry(e.number, e.start);
        entry(0xAA, m.recordedEnd());
    } else {
        // Session information: the first track of the last session.
        const int last = recorded.back().session;
        out[2] = 1;
        out[3] = uint8_t(last);
        for (const Entry& e : recorded)
            if (e.session == last) {
                entry(e.number, e.start);
                break;
            }
    }
    // The length leaves out its own two bytes: one track and the lead-out make 4 + 16 bytes, and
    // the field says 18.
    bytes::putBe16(&out[0], uint16_t(out.size() - 2));
    return reply(c, out, allocation);
}

// Reports speeds as write speed descriptors (type 0x03) or nominal performance (type 0x00). It
// needs a ready drive but no DVD medium, so it also serves a CD in the drive.
ScsiResult DvdDrive::getPerformance(const ScsiCommand& c) {
    if (auto r = notReady()) return *r;
    const uint8_t type = c.cdb[10];
    const uint16_t most = bytes::getBe16(c.cdb + 8);
    std::vector<uint8_t> out(8, 0);
    if (type == 0x03) {
        // Write speed descriptors of the medium in the drive, fastest first.
        std::vector<uint32_t> speeds;
        if (writer() && medium_ && !medium_->pressed() && supports(profileOf(medium_->type()))) {
            speeds = dvd_.speeds;
        } else if (writer() && cd_.disc()) {
            // The CD speeds are kept in ascending order, so they are walked backwards to come out
            // fastest first like the DVD ones.
            for (auto it = settings_.writeSpeeds.rbegin(); it != settings_.writeSpeeds.rend(); ++it)
                speeds.push_back(*it);
        }
        const int32_t end = medium_ ? medium_->capacity() : cd_.disc() ? cd_.disc()->capacity() : 0;
        // The host gives the most descriptors it wants; the length field counts only those that
        // are sent. Each takes 16 bytes and covers the disc up to its last block.
        for (size_t i = 0; i < speeds.size() && i < most; ++i) {
            const size_t at = out.size();
            out.resize(at + 16, 0);
            bytes::putBe32(&out[at + 4], uint32_t(std::max(end - 1, 0)));
            bytes::putBe32(&out[at + 8], kDvdReadSpeed);
            bytes::putBe32(&out[at + 12], speeds[i]);
        }
    } else if (type == 0x00) {
        // Nominal performance: one descriptor over the whole medium.
        const bool writeData = c.cdb[1] & 0x04;
        const uint32_t speed = writeData ? writeSpeed_ : kDvdReadSpeed;
        const int32_t end = medium_ ? medium_->capacity() : 0;
        // An 8-byte header and one 16-byte descriptor. The same speed at its start and end states
        // a constant rate, and the start address stays 0.
        out.resize(24, 0);
        bytes::putBe32(&out[12], speed);
        bytes::putBe32(&out[16], uint32_t(std::max(end - 1, 0)));
        bytes::putBe32(&out[20], speed);
        out[4] = writeData ? 0x02 : 0x00;
    } else {
        return fail(sense::kInvalidFieldInCdb);
    }
    bytes::putBe32(&out[0], uint32_t(out.size() - 4));
    // The CDB of this command carries a descriptor count and no allocation length, so only the
    // host's buffer limits the reply.
    return reply(c, out, c.dataLength);
}

// Sets the simulated write speed from the host's performance descriptor. Of the not-ready answers
// only a medium change is passed on, so a host can set the speed while the drive is busy or has no
// disc. The address range is only checked for order; the speed applies to the whole disc.
ScsiResult DvdDrive::setStreaming(const ScsiCommand& c) {
    if (auto r = notReady(); r && r->sense == sense::kMediumChanged) return *r;
    const uint8_t type = c.cdb[8];
    const uint16_t length = bytes::getBe16(c.cdb + 9);
    if (type != 0x00) return fail(sense::kInvalidFieldInCdb);
    if (length == 0) return ScsiResult::good();
    if (c.direction != Direction::Out || !c.data || c.dataLength < length)
        return ScsiResult::transportError(kHostDataOverrun);
    if (length < 28) return fail(sense::kParameterLengthError);
    const uint8_t* d = c.data;
    if (d[0] & 0x04) {  // restore the drive's defaults
        writeSpeed_ = dvd_.speeds.empty() ? 0 : dvd_.speeds.front();
        return ScsiResult::good(length);
    }
    const uint32_t startLba = bytes::getBe32(d + 4), endLba = bytes::getBe32(d + 8);
    const uint32_t writeSize = bytes::getBe32(d + 20), writeTime = bytes::getBe32(d + 24);
    const uint32_t readTime = bytes::getBe32(d + 16);
    if (endLba < startLba || writeTime == 0 || readTime == 0) return fail(sense::kInvalidFieldInParameters);
    if (dvd_.speeds.empty()) return ScsiResult::good(length);
    // Size is in KB and time in milliseconds: 11080 KB in 1000 ms asks for 11080 KB/s. Both times
    // were tested for 0 above, so the division is defined.
    const uint64_t asked = uint64_t(writeSize) * 1000 / writeTime;
    // The fastest listed speed that does not exceed the one asked for.
    writeSpeed_ = dvd_.speeds.back();
    for (uint32_t s : dvd_.speeds)
        if (s <= asked) {
            writeSpeed_ = s;
            break;
        }
    return ScsiResult::good(length);
}

// Reserves a track by size on a sequential medium. In a test run the reservation is not committed
// to the file. DVD+R has no test writing, so the test setting is ignored for it and the
// reservation is real.
ScsiResult DvdDrive::reserveTrack(const ScsiCommand& c) {
    if (auto r = mediumCheck()) return *r;
    DvdMedium& m = *medium_;
    if (!m.sequential() || !supports(profileOf(m.type()))) return fail(sense::kCannotWriteMedium);
    if (c.cdb[1] & 0x01) return fail(sense::kInvalidFieldInCdb);  // reservation by address is not offered
    const uint32_t size = bytes::getBe32(c.cdb + 5);
    if (size > uint32_t(INT32_MAX)) return fail(sense::kInvalidFieldInCdb);
    const bool test = testWrite() && m.type() != MediumType::DvdPlusR;
    const Sense refused = m.reserve(int32_t(size), test);
    if (!(refused == sense::kNone)) return fail(refused);
    return test ? ScsiResult::good() : commitOrFail();
}

// Formats a rewritable DVD from a 4-byte header and one 8-byte format descriptor. The CDB must
// announce parameter data and use format code 1. A medium or drive that cannot format at all gets
// its own sense, apart from the one for a format type or size that does not suit the medium.
ScsiResult DvdDrive::formatUnit(const ScsiCommand& c) {
    if (auto r = mediumCheck()) return *r;
    DvdMedium& m = *medium_;
    if (!(c.cdb[1] & 0x10) || (c.cdb[1] & 0x07) != 1) return fail(sense::kInvalidFieldInCdb);
    if (c.direction != Direction::Out || !c.data || c.dataLength < 12)
        return ScsiResult::transportError(kHostDataOverrun);
    const uint8_t* d = c.data;
    if (bytes::getBe16(d + 2) != 8) return fail(sense::kParameterLengthError);
    const bool immediate = d[1] & 0x02;
    const uint32_t blocks = bytes::getBe32(d + 4);
    const uint8_t formatType = d[8] >> 2;
    if (!supports(profileOf(m.type()))) return fail(sense::kCannotFormat);
    // DVD-RW: full (0x10) or quick (0x15) format to restricted overwrite.
    const bool fits = (m.type() == MediumType::DvdPlusRw && formatType == 0x26) ||
                      (m.type() == MediumType::DvdRam && formatType == 0x00) ||
                      (m.type() == MediumType::DvdRw && (formatType == 0x10 || formatType == 0x15));
    if (m.type() != MediumType::DvdPlusRw && m.type() != MediumType::DvdRam && m.type() != MediumType::DvdRw)
        return fail(sense::kCannotFormat);
    // The block count becomes a signed 32-bit number below, so larger ones are refused here.
    if (!fits || blocks > uint32_t(INT32_MAX)) return fail(sense::kInvalidFieldInParameters);
    // A DVD+RW is formatted whole, by the count READ FORMAT CAPACITIES offers.
    if (formatType == 0x26 && blocks != uint32_t(m.capacity())) return fail(sense::kInvalidFieldInParameters);
    const Sense refused = m.format(int32_t(blocks));
    if (!(refused == sense::kNone)) return fail(refused);
    if (auto r = commitOrFail(); !r.ok()) return r;
    // The format is already done and saved by now. The busy period only lets a host that asked for
    // an immediate return watch the progress.
    if (immediate) startBackground(dvd_.formatMs, sense::kFormatInProgress);
    return ScsiResult::good(12);
}

// True for a reserved track that is still open and not yet written to its end. Track numbers start
// at 1; a number without a track gives false, which leaves the refusal to the medium.
bool DvdDrive::partlyReserved(int number) const {
    if (!medium_ || number < 1 || size_t(number) > medium_->tracks().size()) return false;
    const DvdTrack& t = medium_->tracks()[size_t(number) - 1];
    return t.reserved && !t.closed && t.recorded < t.size;
}

// Closes a track or session, or finalizes the disc, by the function in the CDB and the type of
// medium. refused starts as an invalid field, so a function that no branch takes is turned down
// without further code.
ScsiResult DvdDrive::closeTrackSession(const ScsiCommand& c) {
    const bool immediate = c.cdb[1] & 0x01;
    const uint8_t function = c.cdb[2] & 0x07;
    // A DVD+RW being formatted in the background takes the command that stops it.
    const bool stopsFormat = function == 0 || function == 2 || function == 3;
    // Has to come before mediumCheck, which would otherwise answer that the format is still in
    // progress and never let the stop through.
    if (medium_ && medium_->type() == MediumType::DvdPlusRw && stopsFormat && busySense_ == sense::kFormatInProgress)
        busyUntilMs_ = 0;
    if (auto r = mediumCheck()) return *r;
    DvdMedium& m = *medium_;
    const int number = bytes::getBe16(c.cdb + 4);
    if (m.pressed() || !supports(profileOf(m.type()))) return fail(sense::kCannotWriteMedium);
    // Only the DVD-R and DVD-RW branch uses the test setting. A simulated close is not committed.
    const bool test = testWrite() && (m.type() == MediumType::DvdR || m.type() == MediumType::DvdRw);
    Sense refused = sense::kInvalidFieldInCdb;
    switch (m.type()) {
    case MediumType::DvdR:
    case MediumType::DvdRw:
        // Disc at once: the reservation is the whole session and is written to
        // its end; the drive pads no partly written one.
        if (function == 1 && cd_.modePages().writeType() == 2 && partlyReserved(number))
            refused = sense::kCommandSequenceError;
        else if (function == 1) refused = m.closeTrack(number, test);
        else if (function == 2) refused = m.closeSession(cd_.modePages().multiSession() == 3, test);
        break;
    case MediumType::DvdPlusR:
        if (function == 1) {
            refused = m.closeTrack(number, false);
        } else if (function == 2) {
            // Closing a session on DVD+R leaves room for another one; functions 5 and 6 are the
            // ones that end the disc. On DVD-R and DVD-RW the multi-session field of the mode page
            // decides this instead.
            refused = m.closeSession(true, false);
        } else if (function == 5 || function == 6) {
            // Finalizing closes the open fragment first.
            const auto& tracks = m.tracks();
            // A last track without data needs no closing, so only a fragment that was written to
            // is closed. If that close is refused, the session is left as it was.
            refused = !tracks.empty() && tracks.back().invisible() && tracks.back().recorded > 0
                          ? m.closeTrack(int(tracks.size()), false)
                          : sense::kNone;
            if (refused == sense::kNone) refused = m.closeSession(false, false);
        }
        break;
    case MediumType::DvdPlusRw:
        // Stops background formatting, if any (above); nothing else happens.
        if (stopsFormat) refused = sense::kNone;
        break;
    default: break;
    }
    if (!(refused == sense::kNone)) return fail(refused);
    if (!test)
        if (auto r = commitOrFail(); !r.ok()) return r;
    if (immediate) startBackground(dvd_.closeMs, sense::kOperationInProgress);
    return ScsiResult::good();
}

// Full (type 0) and minimal (type 1) blanking have the same effect on the medium and differ only
// in how long the drive reports itself busy. Other types are refused.
ScsiResult DvdDrive::blank(const ScsiCommand& c) {
    if (auto r = mediumCheck()) return *r;
    DvdMedium& m = *medium_;
    const bool immediate = c.cdb[1] & 0x10;
    const uint8_t type = c.cdb[1] & 0x07;
    if (m.type() != MediumType::DvdRw || !supports(profileOf(m.type()))) return fail(sense::kCannotWriteMedium);
    if (type > 1) return fail(sense::kInvalidFieldInCdb);
    const Sense refused = m.blank();
    if (!(refused == sense::kNone)) return fail(refused);
    if (auto r = commitOrFail(); !r.ok()) return r;
    uint32_t ms = type == 0 ? settings_.blankFullMs : settings_.blankMinimalMs;
    // With pacing, a full blank takes as long as writing the whole disc. KB/s equals bytes per
    // millisecond, so 1,000,000 blocks at 5540 take 369675 ms.
    if (settings_.pace && type == 0 && writeSpeed_) ms = uint32_t(uint64_t(m.capacity()) * 2048 / writeSpeed_);
    if (immediate) startBackground(ms, sense::kOperationInProgress);
    return ScsiResult::good();
}

// Saves what was written. It asks only for a ready drive, so with no usable medium there is simply
// nothing to commit and the command still succeeds.
ScsiResult DvdDrive::synchronizeCache(const ScsiCommand& c) {
    if (auto r = notReady()) return *r;
    const bool immediate = c.cdb[1] & 0x02;
    drainBuffer();
    // Read before startBackground, so the busy period covers what is still in the buffer at this
    // moment.
    const double pending = bufferFill_;
    if (medium_) {
        DvdMedium& m = *medium_;
        const bool test = testWrite() && (m.type() == MediumType::DvdR || m.type() == MediumType::DvdRw);
        // Disc at once: once the reservation is written, the drive closes the disc.
        if (cd_.modePages().writeType() == 2) m.completeReservedRun(test);
        if (test) m.endTestRun();
        if (auto r = commitOrFail(); !r.ok()) return r;
    }
    if (immediate) {
        // 1,108,000 pending bytes at a speed of 11080 need 100 ms, to which the fixed sync time is
        // added. Without the immediate bit the buffer is simply emptied and the command returns at
        // once.
        const uint32_t drainMs = writeSpeed_ ? uint32_t(pending / writeSpeed_) : 0;
        startBackground(drainMs + settings_.syncMs, sense::kLongWriteInProgress);
    } else {
        bufferFill_ = 0;
    }
    return ScsiResult::good();
}

// Reports the size and the free part of the simulated buffer, after draining it to the present
// moment.
ScsiResult DvdDrive::readBufferCapacity(const ScsiCommand& c) {
    if (auto r = notReady()) return *r;
    drainBuffer();
    const uint32_t size = settings_.bufferKB * 1024;
    // bufferAccepts can let in a single transfer larger than the buffer. The limit keeps the free
    // space from wrapping below 0 in that case.
    const uint32_t used = uint32_t(std::min<double>(bufferFill_, size));
    std::vector<uint8_t> out(12, 0);
    bytes::putBe16(&out[0], 10);
    bytes::putBe32(&out[4], size);
    bytes::putBe32(&out[8], size - used);
    return reply(c, out, bytes::getBe16(c.cdb + 7));
}

// Builds a DvdDrive for the two DVD kinds and a CdDrive for every other kind it is given. Bad DVD
// settings give null and a message in *error. A medium that cannot be opened is no such failure:
// the drive is still returned, and *mediumError is set to its message.
std::unique_ptr<Device> makeDrive(const DeviceConfig& config, const DriveSettings& settings, std::string* mediumError,
                                  std::string* error) {
    if (config.kind == DeviceKind::DvdReader || config.kind == DeviceKind::DvdRecorder) {
        DvdSettings dvd;
        if (!DvdSettings::parse(config, &dvd, error)) return nullptr;
        auto drive = std::make_unique<DvdDrive>(config, settings, dvd);
        *mediumError = drive->mediumError();
        return drive;
    }
    auto drive = std::make_unique<CdDrive>(config, settings);
    *mediumError = drive->mediumError();
    return drive;
}

}  // namespace vbus
