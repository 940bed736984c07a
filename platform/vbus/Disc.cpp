/*
 * Models one CD, either a pressed disc read from an .iso or .cue image or a recordable one kept in
 * a medium file with a JSON state. Sessions and tracks are held in memory; readRaw finds the track
 * for an address and rebuilds a full 2352-byte sector from the bytes kept for it, or makes up zero
 * sectors for gaps and lead-outs. Recording starts a track, stores blocks into it and closes track
 * and session, and the new layout reaches the file only with commit. The exports read through the
 * same paths and put their output in place once it is complete.
 */
#include "Disc.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "BusKeys.h"
#include "CdSector.h"
#include "CueSheetFile.h"

namespace vbus {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

struct FormName {
    SectorForm form;
    const char* name;
};
// These names are written into the saved state and looked up again when it is loaded, so changing
// one makes existing states count as damaged.
constexpr FormName kForms[] = {{SectorForm::Audio, "audio"},
                               {SectorForm::Raw, "raw"},
                               {SectorForm::Mode1, "mode1"},
                               {SectorForm::Mode2Formless, "mode2"},
                               {SectorForm::Mode2Xa, "mode2xa"}};

const char* formName(SectorForm f) {
    for (const auto& n : kForms)
        if (n.form == f) return n.name;
    return "mode1";
}

bool formByName(const std::string& s, SectorForm* out) {
    for (const auto& n : kForms)
        if (s == n.name) {
            *out = n.form;
            return true;
        }
    return false;
}

// Reads the whole length or fails. Reaching the end of the file is a failure, and so is the
// descriptor -1 that fdOf gives when there is no file.
bool preadFully(int fd, void* buffer, size_t length, int64_t offset) {
    auto* p = static_cast<uint8_t*>(buffer);
    while (length) {
        const ssize_t n = ::pread(fd, p, length, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        length -= size_t(n);
        offset += n;
    }
    return true;
}

// Retries after a signal and goes on after a partial write. On false, part of the data may already
// be in the file.
bool pwriteFully(int fd, const void* buffer, size_t length, int64_t offset) {
    auto* p = static_cast<const uint8_t*>(buffer);
    while (length) {
        const ssize_t n = ::pwrite(fd, p, length, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        length -= size_t(n);
        offset += n;
    }
    return true;
}

// Writes count blocks of blockSize bytes, keeping the first keep bytes of each.
bool pwriteStrided(int fd, const uint8_t* data, int32_t count, uint32_t blockSize, uint32_t keep, int64_t offset) {
    // pwritev accepts a limited number of pieces per call (IOV_MAX, 1024 on Linux), so larger
    // writes are split.
    constexpr int kBatch = 512;
    iovec iov[kBatch];
    int32_t done = 0;
    while (done < count) {
        const int n = int(std::min<int32_t>(kBatch, count - done));
        for (int i = 0; i < n; ++i) {
            // iovec has no const form; pwritev only reads from the buffer.
            iov[i].iov_base = const_cast<uint8_t*>(data + size_t(done + i) * blockSize);
            iov[i].iov_len = keep;
        }
        size_t want = size_t(n) * keep;
        const ssize_t w = ::pwritev(fd, iov, n, offset + int64_t(done) * keep);
        if (w < 0 && errno == EINTR) continue;
        // Errors other than EINTR come here as well. The batch is written again from its first
        // block, which does no harm because each block has a fixed place, and a lasting error then
        // shows up in pwriteFully.
        if (w != ssize_t(want)) {
            // A short vectored write: finish block by block.
            for (int i = 0; i < n; ++i)
                if (!pwriteFully(fd, iov[i].iov_base, keep, offset + int64_t(done + i) * keep)) return false;
        }
        done += n;
    }
    return true;
}

// The returned number means something only when *ok is true.
int32_t parseMsfText(const std::string& text, bool* ok) {
    unsigned m = 0, s = 0, f = 0;
    char tail = 0;
    *ok = std::sscanf(text.c_str(), "%u:%u:%u%c", &m, &s, &f, &tail) == 3 && s < 60 && f < 75 && m < 100;
    return int32_t((m * 60 + s) * 75 + f);
}

bool subheaderCopiesMatch(const uint8_t* raw) { return std::memcmp(raw + 16, raw + 20, 4) == 0; }

// An XA sub-header is stored twice, in bytes 16..19 and 20..23. If the copies differ, the sector
// is taken as plain Mode 2; if they match, bit 0x20 of the submode byte chooses the form.
SectorKind mode2Kind(const uint8_t* raw) {
    if (!subheaderCopiesMatch(raw)) return SectorKind::Mode2Formless;
    return (raw[18] & 0x20) ? SectorKind::Mode2Form2 : SectorKind::Mode2Form1;
}

}  // namespace

// The bytes one block takes in its file, and so the step between blocks. The XA form keeps the
// 8-byte sub-header and 2324 data bytes, which is enough for a Form 2 sector and more than Form 1
// needs.
uint32_t formSize(SectorForm form) {
    switch (form) {
    case SectorForm::Audio:
    case SectorForm::Raw: return 2352;
    case SectorForm::Mode1: return 2048;
    case SectorForm::Mode2Formless: return 2336;
    case SectorForm::Mode2Xa: return 2332;
    }
    return 2352;
}

// Checks the settings first, then loads an image if one is named, otherwise the medium file. A
// state found in the medium file replaces the type, capacity and lead-in taken from the settings.
// Returns null with a message on any failure.
std::unique_ptr<Disc> Disc::open(const MediumConfig& config, std::string* error) {
    std::unique_ptr<Disc> disc(new Disc);
    disc->type_ = config.type;
    if (!isCdMedium(config.type)) {
        *error = std::string("the medium type ") + mediumTypeName(config.type) + " is not a CD";
        return nullptr;
    }
    const json& extra = config.extra;
    if (extra.contains("capacity")) {
        // 449849 is the LBA of 99:59:74 (449999 - 150), the last time an MSF address can express.
        if (!extra["capacity"].is_number_integer() || extra["capacity"].get<int64_t>() < 300 ||
            extra["capacity"].get<int64_t>() > 449849) {
            *error = "\"capacity\" must be a block count from 300 to 449849";
            return nullptr;
        }
        disc->capacity_ = int32_t(extra["capacity"].get<int64_t>());
    }
    if (extra.contains("atipLeadIn")) {
        bool ok = extra["atipLeadIn"].is_string();
        int32_t t = ok ? parseMsfText(extra["atipLeadIn"].get<std::string>(), &ok) : 0;
        if (!ok || t < 90 * 60 * 75) {
            *error = "\"atipLeadIn\" must be a lead-in time \"mm:ss:ff\" from 90:00:00 on";
            return nullptr;
        }
        // "97:24:01" is 438301 frames, which makes the lead-in start at LBA -11849. The lower
        // limit of 90:00:00 gives -45150, the same bound loadState applies.
        disc->atipLeadIn_ = t - 450150;
    }
    if (!keys::readBool(extra, "durable", &disc->durable_, error)) return nullptr;

    if (!config.image.empty()) {
        const std::string ext = fs::path(config.image).extension().string();
        std::string lower = ext;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        // The last branch uses the comma operator to set the message and yield false in one
        // expression.
        bool ok = lower == ".iso" ? disc->loadIso(config.image, error)
                  : lower == ".cue" ? disc->loadCue(config.image, error)
                                    : (*error = config.image + ": a pressed disc comes from an .iso or a .cue", false);
        if (!ok) return nullptr;
        // An image disc is complete from the start, so status never reports it as appendable and
        // it offers no invisible track.
        disc->complete_ = true;
        return disc;
    }
    if (!disc->recordable()) {
        *error = "a pressed disc needs an \"image\"";
        return nullptr;
    }
    disc->path_ = config.file;
    std::error_code ec;
    // A file that does not exist is no error: the disc stays blank, and ensureFile opens the file
    // when something is first stored or committed.
    if (!config.file.empty() && fs::exists(config.file, ec)) {
        disc->file_ = MediumFile::open(config.file, false, error);
        if (!disc->file_) return nullptr;
        disc->file_->setDurable(disc->durable_);
        if (!disc->takeFileState(error)) return nullptr;
    }
    return disc;
}

// Used both when the disc is opened and when followFile finds a new state, so the members may
// already hold an older layout.
bool Disc::takeFileState(std::string* error) {
    // A damaged state is refused; the state before it, when intact and sound, is taken.
    bool damaged = false;
    std::string refusal;
    json state;
    // Accepting a state also installs it, because loadState fills the members when its checks
    // pass. Nothing has to be copied afterwards.
    const auto usable = [&](const json& s) {
        if (loadState(s, &refusal)) return true;
        damaged = true;
        return false;
    };
    if (!file_->loadState(&state, error, usable)) return false;
    // Without this test a disc whose states are all refused would pass for a blank one and could
    // be recorded over.
    if (state.empty() && damaged) {
        *error = path_ + ": " + refusal;
        return false;
    }
    if (state.empty()) {
        // A file that holds no state yet: a blank disc of its type.
        complete_ = false;
        // Needed when the file is taken over again: tracks from the earlier state must not survive
        // into a blank one.
        sessions_.clear();
        tracks_.clear();
        subChannel_.clear();
        unreadable_.clear();
    }
    return true;
}

// Brings the disc up to date when its file has received a new state from elsewhere. When *changed
// is true, sessions and tracks have been reloaded, and references to tracks taken earlier no
// longer hold.
bool Disc::followFile(bool* changed, std::string* error) {
    *changed = false;
    if (!recordable() || path_.empty()) return true;  // a pressed disc, or one only this drive knows
    // The error text doubles as the failure signal below, so leftovers from an earlier call have
    // to go first.
    error->clear();
    *changed = MediumFile::newStateFor(file_, path_, durable_, error);
    return error->empty() && (!*changed || takeFileState(error));
}

// The image descriptors belong to the disc. The loaders add each one to images_ straight after
// opening it, so a load that fails halfway closes them here too.
Disc::~Disc() {
    for (int fd : images_)
        if (fd >= 0) ::close(fd);
}

const std::string& Disc::filePath() const { return path_; }

DiscStatus Disc::status() const {
    if (complete_) return DiscStatus::Complete;
    if (sessions_.empty() && tracks_.empty()) return DiscStatus::Blank;
    return DiscStatus::Appendable;
}

int Disc::openSessionTrackCount() const {
    int n = 0;
    for (const Track& t : tracks_)
        if (t.session == openSession()) ++n;
    return n;
}

// Only the last track can be open, which is why looking at the back is enough; loadState holds
// saved states to the same rule.
Track* Disc::incompleteTrack() {
    return !tracks_.empty() && tracks_.back().open ? &tracks_.back() : nullptr;
}

const Track* Disc::incompleteTrack() const {
    return !tracks_.empty() && tracks_.back().open ? &tracks_.back() : nullptr;
}

int32_t Disc::leadOutLength(int session) const { return session <= 1 ? cd::kFirstLeadOut : cd::kLaterLeadOut; }

// Where the next recording begins: at the start of an open track, 150 blocks after the last track
// of an open session, at 0 on a blank disc, or past the lead-out and lead-in of the last closed
// session. With a first lead-out at 10000 that is 10000 + 6750 + 4500 + 150 = 21400.
int32_t Disc::nextTrackStart() const {
    if (const Track* t = incompleteTrack()) return t->start;
    if (openSessionTrackCount() > 0) return tracks_.back().end() + cd::kPregap;
    if (sessions_.empty()) return 0;
    const Session& last = sessions_.back();
    return last.leadOutStart + leadOutLength(last.number) + cd::kLaterLeadIn + cd::kPregap;
}

// The next lead-in follows directly on the last lead-out: 10000 + 6750 = 16750 for a first session
// whose lead-out starts at 10000. A disc without closed sessions uses the lead-in from its
// settings or state.
int32_t Disc::nextLeadIn() const {
    if (sessions_.empty()) return atipLeadIn_;
    const Session& last = sessions_.back();
    return last.leadOutStart + leadOutLength(last.number);
}

// True when there is still a place to record: an open track, or room below the capacity and a
// track number left below 100.
bool Disc::hasInvisibleTrack() const {
    if (complete_ || !recordable()) return false;
    if (incompleteTrack()) return true;
    return tracks_.size() < 99 && nextTrackStart() < capacity_;
}

// The first address after everything recorded, lead-outs included. An open track counts up to its
// last stored block, since its length is not set yet.
int32_t Disc::readableEnd() const {
    int32_t end = 0;
    for (const Session& s : sessions_) end = std::max(end, s.leadOutStart + leadOutLength(s.number));
    for (const Track& t : tracks_) end = std::max(end, t.open ? t.storedTo : t.end());
    return end;
}

// A track owns its pregap, so the search starts at pregapStart and not at start. Lead-outs and
// lead-ins belong to no track and give null.
const Track* Disc::trackAt(int32_t lba) const {
    for (const Track& t : tracks_) {
        const int32_t end = t.open ? t.storedTo : t.end();
        if (lba >= t.pregapStart && lba < end) return &t;
    }
    return nullptr;
}

int Disc::fdOf(int file) const {
    // A negative file number stands for the medium file; others index the opened images.
    if (file < 0) return file_ ? file_->fd() : -1;
    return file < int(images_.size()) ? images_[file] : -1;
}

void Disc::zeroSector(const Track& t, int32_t lba, uint8_t* raw, SectorKind* kind) const {
    std::memset(raw, 0, cd::kRawSize);
    if (t.mode == 0) {
        *kind = SectorKind::Audio;
    } else if (t.mode == 1) {
        cd::encodeMode1(raw, lba);
        *kind = SectorKind::Mode1;
    } else {
        // A drive fills the gaps of an XA track with Form 2 zero sectors.
        raw[18] = raw[22] = 0x20;
        cd::encodeMode2Form2(raw, lba);
        *kind = SectorKind::Mode2Form2;
    }
}

// Reads the bytes kept for a block and computes the rest of the sector around them. The caller
// must make sure that lba lies in the stored range of the track.
bool Disc::readStored(const Track& t, int32_t lba, uint8_t* raw, SectorKind* kind) const {
    const int fd = fdOf(t.file);
    const uint32_t stride = formSize(t.form);
    // In a Mode 1 track whose region starts at LBA 1000, block 1010 lies 10 * 2048 = 20480 bytes
    // after the track's offset.
    const int64_t at = t.offset + int64_t(lba - t.regionLba) * stride;
    // Fields that are neither read nor encoded must come out as zero and not as leftovers from the
    // caller's buffer.
    std::memset(raw, 0, cd::kRawSize);
    switch (t.form) {
    case SectorForm::Audio:
        if (!preadFully(fd, raw, stride, at)) return false;
        *kind = SectorKind::Audio;
        return true;
    case SectorForm::Raw:
        if (!preadFully(fd, raw, stride, at)) return false;
        // In a raw data track a block without a sync pattern is reported as audio; otherwise the
        // mode byte of its own header decides, not the mode of the track.
        if (t.mode == 0 || !cd::hasSync(raw)) *kind = SectorKind::Audio;
        else if (raw[15] == 2) *kind = mode2Kind(raw);
        else *kind = SectorKind::Mode1;
        return true;
    case SectorForm::Mode1:
        if (!preadFully(fd, raw + 16, stride, at)) return false;
        cd::encodeMode1(raw, lba);
        *kind = SectorKind::Mode1;
        return true;
    case SectorForm::Mode2Formless:
        if (!preadFully(fd, raw + 16, stride, at)) return false;
        // The 2336 bytes are kept as stored, including any EDC and parity among them; only sync
        // and header are added.
        cd::encodeMode2Formless(raw, lba);
        *kind = mode2Kind(raw);
        return true;
    case SectorForm::Mode2Xa:
        if (!preadFully(fd, raw + 16, stride, at)) return false;
        // The stored sub-header tells the form. For Form 1 the encoder writes over everything from
        // byte 2072 on, so the surplus bytes of the 2332-byte block do not show up in the result.
        if (raw[18] & 0x20) {
            cd::encodeMode2Form2(raw, lba);
            *kind = SectorKind::Mode2Form2;
        } else {
            cd::encodeMode2Form1(raw, lba);
            *kind = SectorKind::Mode2Form1;
        }
        return true;
    }
    return false;
}

// Looks at tracks first, then at lead-outs, and only then decides between an address with nothing
// readable and one outside the disc. The buffer and kind are meaningful only with Read::Ok.
Disc::Read Disc::readRaw(int32_t lba, uint8_t* raw, SectorKind* kind) const {
    if (const Track* t = trackAt(lba)) {
        if (lba >= t->storedFrom && lba < t->storedTo)
            return readStored(*t, lba, raw, kind) ? Read::Ok : Read::Unreadable;
        // Blocks of a track that were not stored can still be readable: where the drive makes the
        // gaps, the pregap and the padding come out as zeros. The run-out blocks at the very end
        // stay unreadable.
        const bool inPregap = lba < t->storedFrom && lba < t->start;
        const bool inPadding = lba >= t->storedTo && lba < t->end() - t->runOut;
        if (t->driveGaps && (inPregap || inPadding)) {
            zeroSector(*t, lba, raw, kind);
            return Read::Ok;
        }
        return Read::Unreadable;
    }
    // A lead-out holds zero data in the mode of the session's last track.
    for (const Session& s : sessions_) {
        // Checked after the tracks. The last track of the session gives the mode, so the lead-out
        // after an audio track reads as silence and after a data track as valid zero sectors.
        if (lba >= s.leadOutStart && lba < s.leadOutStart + leadOutLength(s.number)) {
            const Track* last = nullptr;
            for (const Track& t : tracks_)
                if (t.session == s.number) last = &t;
            if (last) {
                zeroSector(*last, lba, raw, kind);
                return Read::Ok;
            }
        }
    }
    if (lba < -cd::kPregap || lba >= readableEnd()) return Read::OutOfRange;
    return Read::Unreadable;  // a lead-in, or a gap that was never written
}

// Opens the medium file late, so that a disc that is only looked at needs none. The durable
// setting has to be applied here again because the file is new to the disc.
bool Disc::ensureFile(std::string* error) {
    if (file_) return true;
    file_ = MediumFile::open(path_, true, error);
    if (file_) file_->setDurable(durable_);
    return file_ != nullptr;
}

// Starts a track that is recorded piece by piece. Mode, control and form come from shape; place,
// numbers and storage are set here. The returned reference points into tracks_ and is good only
// until that vector changes.
Track& Disc::beginTaoTrack(const Track& shape) {
    Track t = shape;
    t.number = int(tracks_.size()) + 1;
    t.session = openSession();
    // Has to be worked out before the track is added, because afterwards nextTrackStart would find
    // this very track.
    t.start = nextTrackStart();
    t.pregapStart = t.start - cd::kPregap;
    t.length = 0;
    t.storedFrom = t.storedTo = t.start;
    // The host supplies only the data from start on; the 150 pregap blocks are not stored and
    // readRaw fills them with zeros.
    t.driveGaps = true;
    t.runOut = 0;
    t.open = true;
    t.file = -1;
    t.regionLba = t.start;
    t.offset = MediumFile::regionOffset(t.regionLba);
    tracks_.push_back(t);
    return tracks_.back();
}

// Writes count blocks from data and widens the stored range in memory; commit is still needed to
// save that range. blockSize is the distance between blocks in the caller's buffer and must not be
// smaller than the form's size, since only the first part of each block is kept.
bool Disc::store(Track& t, int32_t lba, int32_t count, const uint8_t* data, uint32_t blockSize, std::string* error) {
    if (!ensureFile(error)) return false;
    const uint32_t keep = formSize(t.form);
    const int64_t at = t.offset + int64_t(lba - t.regionLba) * keep;
    // Blocks that are kept whole go out as one contiguous write; the others need the scattered
    // one.
    const bool ok = blockSize == keep ? pwriteFully(file_->fd(), data, size_t(count) * keep, at)
                                      : pwriteStrided(file_->fd(), data, count, blockSize, keep, at);
    if (!ok) {
        *error = path_ + ": " + std::strerror(errno);
        return false;
    }
    // An empty range takes its beginning from the first write, which may lie after the start of
    // the region. Writing earlier blocks again later does not shorten the range.
    if (t.storedTo == t.storedFrom) t.storedFrom = lba;
    t.storedTo = std::max(t.storedTo, lba + count);
    return true;
}

void Disc::closeTaoTrack() {
    Track* t = incompleteTrack();
    if (!t) return;
    t->open = false;
    t->runOut = cd::kRunOut;
    // Short tracks are filled up to 300 blocks before the run-out is added: if recorded() gives
    // 100, the length becomes 302. readRaw serves the padding as zeros.
    t->length = std::max(t->recorded(), cd::kMinimumTrack) + cd::kRunOut;
}

// Closes an open track first, because the lead-out begins where the last track ends. The open
// session must have at least one track.
void Disc::closeSession(uint8_t discType, bool nextAllowed) {
    if (incompleteTrack()) closeTaoTrack();
    Session s;
    // Asked before the push, while the session being closed is still the open one.
    s.number = openSession();
    s.discType = discType;
    s.leadOutStart = tracks_.back().end();
    s.nextAllowed = nextAllowed;
    sessions_.push_back(s);
    // Without permission for a further session nothing more can be recorded, so the whole disc
    // becomes complete.
    if (!nextAllowed) complete_ = true;
}

// Only changes flags; an open track is not closed here. The last session must agree with the
// complete flag, so its permission for a next one is withdrawn.
void Disc::finalize() {
    complete_ = true;
    if (!sessions_.empty()) sessions_.back().nextAllowed = false;
}

// The layout of the whole session is known before the first block arrives, so all its tracks are
// entered at once. dropOpenTracks takes them back if the session is given up.
void Disc::beginSaoSession(std::vector<Track> tracks) {
    for (const Track& t : tracks) beginRawTrack(t);
}

void Disc::dropOpenTracks() {
    const int open = openSession();
    tracks_.erase(std::remove_if(tracks_.begin(), tracks_.end(), [&](const Track& t) { return t.session == open; }),
                  tracks_.end());
}

// A track of the open session written by the host from its pregap on.
Track& Disc::beginRawTrack(const Track& shape) {
    // Number, start, pregap and length are kept from shape and must already be right. The track is
    // entered as closed, so incompleteTrack does not report it.
    Track t = shape;
    t.session = openSession();
    t.open = false;
    t.driveGaps = false;
    t.runOut = 0;
    t.file = -1;
    // Storage begins at the pregap, unlike in beginTaoTrack, because the host writes the pregap
    // blocks itself.
    t.regionLba = t.pregapStart;
    t.storedFrom = t.storedTo = t.pregapStart;
    t.offset = MediumFile::regionOffset(t.regionLba);
    tracks_.push_back(t);
    return tracks_.back();
}

// Writes 96 bytes per block to an area apart from the sectors and notes which blocks have them, so
// that subChannelAt can tell recorded data from computed data.
bool Disc::storeSubChannel(int32_t lba, int32_t count, const uint8_t* pw, std::string* error) {
    if (!ensureFile(error)) return false;
    if (!pwriteFully(file_->fd(), pw, size_t(count) * cd::kSubChannelBytes, MediumFile::subChannelOffset(lba))) {
        *error = path_ + ": " + std::strerror(errno);
        return false;
    }
    // Ranges are half-open and grow while writes follow one another: blocks 0..9 and then 10..19
    // give the single range (0, 20). loadState refuses ranges that overlap or run backwards, so
    // blocks have to come in rising order.
    if (!subChannel_.empty() && subChannel_.back().second == lba) subChannel_.back().second += count;
    else subChannel_.emplace_back(lba, lba + count);
    return true;
}

// Joins neighbouring blocks as storeSubChannel does, and needs rising addresses for the same
// reason.
void Disc::markUnreadable(int32_t lba) {
    if (!unreadable_.empty() && unreadable_.back().second == lba) ++unreadable_.back().second;
    else unreadable_.emplace_back(lba, lba + 1);
}

bool Disc::recordedUnreadable(int32_t lba) const {
    for (const auto& r : unreadable_)
        if (lba >= r.first && lba < r.second) return true;
    return false;
}

bool Disc::hasRecordedSubChannel(int32_t lba) const {
    for (const auto& r : subChannel_)
        if (lba >= r.first && lba < r.second) return true;
    return false;
}

// Gives the recorded bytes where there are some that can be read, and otherwise computes what the
// layout implies. The computed form has P and Q only; R to W are zero.
void Disc::subChannelAt(int32_t lba, uint8_t* pw) const {
    if (hasRecordedSubChannel(lba) && file_ &&
        preadFully(file_->fd(), pw, cd::kSubChannelBytes, MediumFile::subChannelOffset(lba)))
        return;
    uint8_t q[cd::kQBytes];
    bool p = false;
    if (const Track* t = trackAt(lba)) {
        const bool pregap = lba < t->start;
        // The time in the pregap runs backwards to the track start: 150 blocks ahead it is
        // 00:02:00 and one block ahead it is one frame. Index 0 marks the pregap and P is set
        // there.
        cd::makeQ(q, t->control, uint8_t(t->number), pregap ? 0 : 1, pregap ? t->start - lba : lba - t->start, lba);
        p = pregap;
    } else {
        const Session* in = nullptr;
        for (const Session& s : sessions_)
            if (lba >= s.leadOutStart && lba < s.leadOutStart + leadOutLength(s.number)) in = &s;
        uint8_t control = 0;
        for (const Track& t : tracks_)
            if (in && t.session == in->number) control = t.control;
        // Outside any track the block is described as lead-out, with the control bits of the
        // session's last track. An address in no lead-out gets relative time zero and control 0.
        cd::makeQ(q, control, 0xAA, 1, in ? lba - in->leadOutStart : 0, lba);
        p = true;
    }
    cd::interleaveSubChannel(q, p, pw);
}

bool Disc::blank(std::string* error) {
    subChannel_.clear();
    unreadable_.clear();
    sessions_.clear();
    tracks_.clear();
    complete_ = false;
    // The empty state is committed before the sectors go, so a blank that is
    // cut short still leaves a blank disc.
    if (!commit(error)) return false;
    file_->discardSectors();
    return true;
}

// If the open session has tracks, just those go. Otherwise the last closed session is removed
// first, which turns its tracks into tracks of the open session for dropOpenTracks to erase. The
// change is in memory until commit.
void Disc::eraseLastSession() {
    if (openSessionTrackCount() == 0 && !sessions_.empty()) sessions_.pop_back();
    dropOpenTracks();
    complete_ = false;
    // The session that is now last has to admit a successor again, whatever finalize or
    // closeSession had set.
    if (!sessions_.empty()) sessions_.back().nextAllowed = true;
}

// Keys and value types must match what loadState demands. A track's file and offset are left out,
// since loadState derives both from the fact that the data lies in the medium file.
json Disc::stateJson() const {
    json tracks = json::array();
    for (const Track& t : tracks_) {
        tracks.push_back({{"number", t.number},         {"session", t.session},       {"control", t.control},
                          {"mode", t.mode},             {"form", formName(t.form)},   {"pregapStart", t.pregapStart},
                          {"start", t.start},           {"length", t.length},         {"storedFrom", t.storedFrom},
                          {"storedTo", t.storedTo},     {"driveGaps", t.driveGaps},   {"runOut", t.runOut},
                          {"open", t.open},             {"regionLba", t.regionLba}});
    }
    json sessions = json::array();
    for (const Session& s : sessions_)
        sessions.push_back({{"number", s.number}, {"discType", s.discType}, {"leadOutStart", s.leadOutStart},
                            {"nextAllowed", s.nextAllowed}});
    json subChannel = json::array(), unreadable = json::array();
    for (const auto& r : subChannel_) subChannel.push_back({r.first, r.second});
    for (const auto& r : unreadable_) unreadable.push_back({r.first, r.second});
    return {{"type", mediumTypeName(type_)}, {"capacity", capacity_}, {"atipLeadIn", atipLeadIn_},
            {"complete", complete_},         {"sessions", sessions},  {"tracks", tracks},
            {"subChannel", subChannel},      {"unreadable", unreadable}};
}

namespace {

// No address of a state lies beyond the longest disc with its overburn.
constexpr int64_t kStateMaxLba = 500000;

// Carries no detail because each failed check leads to the same message in loadState, the one
// place that catches it.
struct DamagedState {};

// A field of the disc state: present, of its type and in its range, or the
// state is damaged.
int64_t stateNumber(const json& object, const char* key, int64_t low, int64_t high) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) throw DamagedState{};
    int64_t v = 0;
    std::string unused;
    if (!keys::readRanged(object, key, low, high, &v, &unused)) throw DamagedState{};
    return v;
}

bool stateFlag(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_boolean()) throw DamagedState{};
    return it->get<bool>();
}

// The reference points into object, which must outlive its use.
const json& stateList(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_array()) throw DamagedState{};
    return *it;
}

}  // namespace

bool Disc::loadState(const json& state, std::string* error) {
    // Checked whole before anything is taken: a damaged state changes nothing.
    MediumType type = type_;
    int32_t capacity = 0, atipLeadIn = 0;
    bool complete = false;
    std::vector<Session> sessions;
    std::vector<Track> tracks;
    std::vector<std::pair<int32_t, int32_t>> subChannel, unreadable;
    try {
        if (!state.is_object()) throw DamagedState{};
        const auto typeName = state.find("type");
        if (typeName == state.end() || !typeName->is_string() ||
            !parseMediumType(typeName->get<std::string>(), &type) || !isCdMedium(type))
            throw DamagedState{};
        capacity = int32_t(stateNumber(state, "capacity", 300, 449849));
        // -45150 is the time 90:00:00, the earliest lead-in an MSF address can express.
        atipLeadIn = int32_t(stateNumber(state, "atipLeadIn", -45150, -1));
        complete = stateFlag(state, "complete");
        for (const json& j : stateList(state, "sessions")) {
            if (!j.is_object()) throw DamagedState{};
            Session s;
            s.number = int(stateNumber(j, "number", 1, 99));
            s.discType = uint8_t(stateNumber(j, "discType", 0, 0x20));
            s.leadOutStart = int32_t(stateNumber(j, "leadOutStart", 0, kStateMaxLba));
            s.nextAllowed = stateFlag(j, "nextAllowed");
            const bool knownType = s.discType == 0x00 || s.discType == 0x10 || s.discType == 0x20;
            // Numbers must run 1, 2, 3 without gaps, because the position in the list is used as
            // the session number elsewhere. The three accepted types are the ones the exports and
            // image loaders use.
            if (s.number != int(sessions.size()) + 1 || !knownType) throw DamagedState{};
            if (!sessions.empty() && s.leadOutStart <= sessions.back().leadOutStart) throw DamagedState{};
            sessions.push_back(s);
        }
        const int openSession = int(sessions.size()) + 1;
        for (const json& j : stateList(state, "tracks")) {
            if (!j.is_object()) throw DamagedState{};
            Track t;
            t.number = int(stateNumber(j, "number", 1, 99));
            // The open session is one past the closed ones, so a track may belong to it but to
            // none beyond.
            t.session = int(stateNumber(j, "session", 1, openSession));
            t.control = uint8_t(stateNumber(j, "control", 0, 15));
            t.mode = uint8_t(stateNumber(j, "mode", 0, 2));
            const auto form = j.find("form");
            if (form == j.end() || !form->is_string() || !formByName(form->get<std::string>(), &t.form))
                throw DamagedState{};
            t.pregapStart = int32_t(stateNumber(j, "pregapStart", -cd::kPregap, kStateMaxLba));
            // From here each lower or upper limit comes from a field read just before, so the
            // reading order matters. Limiting length by kStateMaxLba - start keeps the end of the
            // track in range as well.
            t.start = int32_t(stateNumber(j, "start", t.pregapStart, kStateMaxLba));
            t.length = int32_t(stateNumber(j, "length", 0, kStateMaxLba - t.start));
            t.regionLba = int32_t(stateNumber(j, "regionLba", -cd::kPregap, kStateMaxLba));
            // A stored range that began ahead of its region would give readStored a place in front
            // of the track's data.
            t.storedFrom = int32_t(stateNumber(j, "storedFrom", t.regionLba, kStateMaxLba));
            t.storedTo = int32_t(stateNumber(j, "storedTo", t.storedFrom, kStateMaxLba));
            t.driveGaps = stateFlag(j, "driveGaps");
            t.runOut = int32_t(stateNumber(j, "runOut", 0, kStateMaxLba));
            t.open = stateFlag(j, "open");
            t.file = -1;
            // Tracks follow one another in number, session and place.
            if (t.number != int(tracks.size()) + 1) throw DamagedState{};
            if (!tracks.empty() && (t.session < tracks.back().session || t.pregapStart < tracks.back().start))
                throw DamagedState{};
            t.offset = MediumFile::regionOffset(t.regionLba);
            tracks.push_back(t);
        }
        // Tracks of closed sessions are closed; only the last track may be open.
        for (size_t i = 0; i + 1 < tracks.size(); ++i)
            if (tracks[i].open) throw DamagedState{};
        for (const Track& t : tracks)
            if (t.open && t.session != openSession) throw DamagedState{};
        // Every closed session holds tracks, and its lead-out follows them.
        for (const Session& s : sessions) {
            const Track* last = nullptr;
            // The search runs to the end so that last is the final track of the session, the one
            // the lead-out has to follow.
            for (const Track& t : tracks)
                if (t.session == s.number) last = &t;
            if (!last || s.leadOutStart < last->start) throw DamagedState{};
        }
        // Address ranges in order, none before the earliest lead-in.
        for (auto [key, ranges] : {std::pair{"subChannel", &subChannel}, std::pair{"unreadable", &unreadable}}) {
            // These two lists may be missing, which means that there are no such ranges; every
            // other key is required.
            if (!state.contains(key)) continue;
            for (const json& j : stateList(state, key)) {
                if (!j.is_array() || j.size() != 2 || !j[0].is_number_integer() || !j[1].is_number_integer())
                    throw DamagedState{};
                const int64_t from = j[0].get<int64_t>(), to = j[1].get<int64_t>();
                // Compared as 64-bit values, before they are narrowed to 32 bits for storing.
                if (from < -45150 || to < from || to > kStateMaxLba) throw DamagedState{};
                if (!ranges->empty() && from < ranges->back().second) throw DamagedState{};
                ranges->emplace_back(int32_t(from), int32_t(to));
            }
        }
    } catch (const DamagedState&) {
        *error = "the disc state is damaged";
        return false;
    }
    // Nothing after this point can refuse the state, so the members change together.
    subChannel_ = std::move(subChannel);
    unreadable_ = std::move(unreadable);
    type_ = type;
    capacity_ = capacity;
    atipLeadIn_ = atipLeadIn;
    complete_ = complete;
    sessions_ = std::move(sessions);
    tracks_ = std::move(tracks);
    return true;
}

// Writes the layout held in memory to the medium file, creating a lasting record of sessions,
// tracks and ranges. A pressed disc has nothing to save and reports success.
bool Disc::commit(std::string* error) {
    if (!recordable()) return true;
    if (!ensureFile(error)) return false;
    return file_->commitState(stateJson(), error);
}

}  // namespace vbus

namespace vbus {

namespace {

// A file written under a temporary name and renamed into place when complete,
// so that a failed export leaves no half-written file behind.
class AtomicOutput {
public:
    explicit AtomicOutput(const std::string& path) : path_(path) {
        // The temporary file lies beside its target because rename works only within one file
        // system.
        temp_ = path + ".partial-XXXXXX";
        fd_ = ::mkostemp(temp_.data(), O_CLOEXEC);
    }
    // A descriptor that is still open means that commit was not reached, so the partial file is
    // removed on every early return of an export.
    ~AtomicOutput() {
        if (fd_ >= 0) {
            ::close(fd_);
            ::unlink(temp_.c_str());
        }
    }
    bool ok() const { return fd_ >= 0; }
    bool write(const void* data, size_t length) {
        if (fd_ < 0) return false;
        const auto* p = static_cast<const uint8_t*>(data);
        while (length) {
            const ssize_t n = ::write(fd_, p, length);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            p += n;
            length -= size_t(n);
        }
        return true;
    }
    bool commit(std::string* error) {
        ::fchmod(fd_, 0644);
        // Some write errors are reported only by close, so its result counts before the file is
        // renamed.
        const bool closed = ::close(fd_) == 0;
        // Cleared in either case, so the destructor does not close or unlink again.
        fd_ = -1;
        if (!closed || ::rename(temp_.c_str(), path_.c_str()) != 0) {
            *error = path_ + ": " + std::strerror(errno);
            ::unlink(temp_.c_str());
            return false;
        }
        return true;
    }

private:
    std::string path_;
    std::string temp_;
    int fd_ = -1;
};

std::string msfText(int32_t frames) {
    char text[16];
    // 1000 frames give "00:13:25", as 13 * 75 + 25 = 1000.
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", frames / 4500, frames / 75 % 60, frames % 75);
    return text;
}

}  // namespace

// Presents the image as one Mode 1 track in one closed session. Only the 2048 user bytes exist in
// the file; sync, header, EDC and parity are computed on each read, and the pregap is served as
// zeros.
bool Disc::loadIso(const std::string& path, std::string* error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    images_.push_back(fd);
    // Starts as zero, so if fstat fails the size test below refuses the image.
    struct stat st{};
    ::fstat(fd, &st);
    if (st.st_size <= 0 || st.st_size % 2048 != 0 || st.st_size / 2048 > 449849) {
        *error = path + ": an .iso image holds whole 2048-byte blocks, at most a full CD";
        return false;
    }
    Track t;
    t.form = SectorForm::Mode1;
    t.pregapStart = -cd::kPregap;
    t.start = 0;
    t.length = int32_t(st.st_size / 2048);
    t.storedFrom = 0;
    t.storedTo = t.length;
    t.driveGaps = true;
    t.file = 0;
    t.regionLba = 0;
    tracks_.push_back(t);
    sessions_.push_back(Session{1, 0x00, t.length, false});
    capacity_ = t.length;
    return true;
}

// Works in three passes: open the files, find the byte offset and block count of each track, then
// lay the tracks out on the disc. The offsets follow the files while the addresses also count gaps
// that no file holds, so the two are kept apart.
bool Disc::loadCue(const std::string& path, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = path + ": cannot be read";
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    if (text.str().size() > 1 << 20) {
        *error = path + ": too large for a cue sheet";
        return false;
    }
    CueSheetFile cue;
    if (!CueSheetFile::parse(text.str(), &cue, error)) {
        *error = path + ": " + *error;
        return false;
    }
    const fs::path folder = fs::path(path).parent_path();
    std::vector<int64_t> sizes;
    for (const std::string& name : cue.files) {
        const std::string full = (fs::path(name).is_absolute() ? fs::path(name) : folder / name).string();
        const int fd = ::open(full.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            *error = full + ": " + std::strerror(errno);
            return false;
        }
        images_.push_back(fd);
        struct stat st{};
        ::fstat(fd, &st);
        sizes.push_back(st.st_size);
    }

    // Where each track's first index lies in its file, and how many blocks it keeps there.
    const size_t n = cue.tracks.size();
    std::vector<int64_t> offsets(n);
    std::vector<int32_t> counts(n);
    for (size_t i = 0; i < n; ++i) {
        const CueTrackEntry& t = cue.tracks[i];
        // The track's data in the file begins at INDEX 00 when there is one, so a stored pregap
        // belongs to the track it precedes.
        const int32_t first = t.index0 >= 0 ? t.index0 : t.index1;
        const bool sameFileBefore = i > 0 && cue.tracks[i - 1].file == t.file;
        if (sameFileBefore) {
            const CueTrackEntry& p = cue.tracks[i - 1];
            const int32_t pFirst = p.index0 >= 0 ? p.index0 : p.index1;
            if (first < pFirst) {
                *error = path + ": track " + std::to_string(t.number) + " starts before the one ahead of it";
                return false;
            }
            // Index times count blocks of the track ahead, so its sector size gives the distance.
            // If a 2048-byte track starts at 0 and the next one at frame 1000, the next one's
            // offset is 2048000.
            offsets[i] = offsets[i - 1] + int64_t(first - pFirst) * p.sectorSize;
            counts[i - 1] = first - pFirst;
        } else {
            offsets[i] = int64_t(first) * t.sectorSize;
        }
        const bool lastInFile = i + 1 == n || cue.tracks[i + 1].file != t.file;
        if (lastInFile) {
            // The last track in a file has no successor to bound it, so it takes what is left,
            // which must be whole sectors.
            const int64_t rest = sizes[t.file] - offsets[i];
            if (rest <= 0 || rest % t.sectorSize != 0) {
                *error = path + ": the data of track " + std::to_string(t.number) +
                         " does not fill whole sectors of its file";
                return false;
            }
            // The limit keeps the count within 32 bits; a track that long is refused below as
            // longer than a CD.
            counts[i] = int32_t(std::min<int64_t>(rest / t.sectorSize, 500000));
        }
    }

    // The address where the next track's pregap begins. Starting at -150 puts a first track with
    // the usual 150-block gap at LBA 0.
    int32_t cursor = -cd::kPregap;
    for (size_t i = 0; i < n; ++i) {
        const CueTrackEntry& c = cue.tracks[i];
        const bool sessionStart = i == 0 || c.session != cue.tracks[i - 1].session;
        // A new session ends the one before: the lead-out starts at the cursor, which then skips
        // lead-out and lead-in. From 10000 it moves to 21250, and the 150-block gap puts the track
        // at 21400, the place nextTrackStart would give.
        if (sessionStart && i > 0) {
            Track& prev = tracks_.back();
            prev.length = cursor - prev.start;
            sessions_.push_back(Session{prev.session, 0, cursor, true});
            cursor += leadOutLength(prev.session) + cd::kLaterLeadIn;
        }
        // INDEX 00 to INDEX 01 lies in the file, while PREGAP blocks do not; the gap on the disc
        // is the sum of both.
        const int32_t storedPregap = c.index0 >= 0 ? c.index1 - c.index0 : 0;
        int32_t gap = storedPregap + c.pregap;
        if (sessionStart) {
            if (i == 0 && gap > cd::kPregap) {
                *error = path + ": the first track's pregap is longer than 2 seconds";
                return false;
            }
            // The first track of each session gets at least the 2-second pregap; the part that the
            // file lacks is made up by readRaw.
            gap = std::max(gap, cd::kPregap);
        }
        // A session's last track ends at its lead-out, set above.
        if (!tracks_.empty() && !sessionStart) tracks_.back().length = cursor - tracks_.back().start;
        Track t;
        t.number = c.number;
        t.session = c.session;
        t.mode = c.mode;
        // Bit 4 marks a data track and comes from the mode, as no cue sheet flag sets it.
        t.control = uint8_t((c.mode ? 4 : 0) | c.flags);
        t.form = c.mode == 0 ? SectorForm::Audio
                 : c.sectorSize == 2048 ? SectorForm::Mode1
                 : c.sectorSize == 2336 ? SectorForm::Mode2Formless
                                        : SectorForm::Raw;
        t.pregapStart = cursor;
        t.start = cursor + gap;
        // Lines the file up so that INDEX 01 falls on start. With INDEX 00 at 00:00:00 and INDEX
        // 01 at 00:02:00 the first track starts at 0 and its region at -150; with INDEX 01 alone
        // at 00:00:00 both are 0.
        t.regionLba = t.start - storedPregap;
        t.storedFrom = t.regionLba;
        t.storedTo = t.regionLba + counts[i];
        if (t.storedTo <= t.start) {
            *error = path + ": track " + std::to_string(c.number) + " holds no data after INDEX 01";
            return false;
        }
        t.driveGaps = true;
        t.file = c.file;
        t.offset = offsets[i];
        // The postgap counts in the length but is not stored, so readRaw gives zeros for it.
        t.length = t.storedTo + c.postgap - t.start;
        tracks_.push_back(t);
        cursor = t.storedTo + c.postgap;
        if (cursor > 449849) {
            *error = path + ": longer than a CD";
            return false;
        }
    }
    sessions_.push_back(Session{tracks_.back().session, 0, cursor, false});
    for (Session& s : sessions_) {
        for (size_t i = 0; i < n; ++i) {
            if (cue.tracks[i].session != s.number) continue;
            // One CD-I track settles the type whatever the order of tracks, while Mode 2 sets the
            // XA type only if nothing else has been set.
            if (cue.tracks[i].type.rfind("CDI", 0) == 0) s.discType = 0x10;
            else if (cue.tracks[i].mode == 2 && s.discType == 0) s.discType = 0x20;
        }
    }
    capacity_ = cursor;
    return true;
}

// Writes the user data of the first data track as plain 2048-byte blocks. Padding, run-out and all
// other tracks are left out, since the copy ends at the last stored block.
bool Disc::exportIso(const std::string& path, std::string* error) const {
    const Track* data = nullptr;
    for (const Track& t : tracks_)
        if (t.control & 4) {
            data = &t;
            break;
        }
    if (!data) {
        *error = "the disc holds no data track";
        return false;
    }
    AtomicOutput out(path);
    if (!out.ok()) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    const int32_t end = data->storedTo;
    std::vector<uint8_t> chunk;
    uint8_t raw[cd::kRawSize];
    for (int32_t lba = data->start; lba < end;) {
        if (data->form == SectorForm::Mode1) {
            // Kept as 2048-byte blocks already: copy them in large pieces.
            const int32_t count = std::min<int32_t>(end - lba, 512);
            chunk.resize(size_t(count) * 2048);
            if (!preadFully(fdOf(data->file), chunk.data(), chunk.size(),
                            data->offset + int64_t(lba - data->regionLba) * 2048) ||
                !out.write(chunk.data(), chunk.size())) {
                *error = path + ": " + std::strerror(errno);
                return false;
            }
            lba += count;
            continue;
        }
        SectorKind kind;
        // Form 2 and plain Mode 2 blocks have no 2048-byte payload, so meeting one ends the export
        // instead of leaving a hole in the image.
        if (readRaw(lba, raw, &kind) != Read::Ok || (kind != SectorKind::Mode1 && kind != SectorKind::Mode2Form1)) {
            *error = "block " + std::to_string(lba) + " of the first data track holds no 2048-byte user data";
            return false;
        }
        // User data follows the 16 bytes of sync and header, and in Form 1 the 8-byte sub-header
        // as well.
        if (!out.write(raw + (kind == SectorKind::Mode1 ? 16 : 24), 2048)) {
            *error = path + ": " + std::strerror(errno);
            return false;
        }
        ++lba;
    }
    return out.commit(error);
}

// Places the tracks one after another in the image. Positions count blocks in the file and skip
// the space between sessions, so they differ from addresses on the disc. The entries point into
// tracks_, which must not change while the layout is in use.
std::vector<Disc::ImageTrack> Disc::imageLayout() const {
    std::vector<ImageTrack> layout;
    int64_t position = 0;
    for (size_t i = 0; i < tracks_.size(); ++i) {
        const Track& t = tracks_[i];
        // The first pregap is left out of the image, so the first track starts at position 0. If
        // it runs from 0 to 1000 and the second track has its pregap at 1000, that pregap is at
        // position 1000.
        ImageTrack it{&t, i == 0 ? t.start : t.pregapStart, t.open ? t.storedTo : t.end(), position};
        position += it.to - it.from;
        layout.push_back(it);
    }
    return layout;
}

bool Disc::writeRawImage(const std::vector<ImageTrack>& layout, const std::function<bool(const uint8_t*)>& write) const {
    uint8_t raw[cd::kRawSize];
    for (const ImageTrack& it : layout) {
        for (int32_t lba = it.from; lba < it.to; ++lba) {
            SectorKind kind;
            // A block that cannot be read is replaced by a zero sector of the track's mode, so
            // that the blocks after it stay at the positions the sheets name.
            if (readRaw(lba, raw, &kind) != Read::Ok) zeroSector(*it.track, lba, raw, &kind);
            if (!write(raw)) return false;
        }
    }
    return true;
}

namespace {

// Writes the raw image of the layout into a new .bin beside the sheet.
bool writeBin(const Disc& disc, const std::vector<Disc::ImageTrack>& layout, AtomicOutput& bin,
              const std::string& binPath, std::string* error) {
    if (!bin.ok() || !disc.writeRawImage(layout, [&](const uint8_t* raw) { return bin.write(raw, cd::kRawSize); })) {
        *error = binPath + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// The sub-channel of the same blocks, channel after channel, into "<name>.sub".
bool writeSub(const Disc& disc, const std::vector<Disc::ImageTrack>& layout, AtomicOutput& sub,
              const std::string& subPath, std::string* error) {
    uint8_t pw[cd::kSubChannelBytes], channels[cd::kSubChannelBytes];
    bool ok = sub.ok();
    for (const Disc::ImageTrack& it : layout) {
        // Goes through the same blocks in the same order as writeRawImage, so entry n of the .sub
        // belongs to sector n of the .bin.
        for (int32_t lba = it.from; ok && lba < it.to; ++lba) {
            disc.subChannelAt(lba, pw);
            cd::deinterleaveSubChannel(pw, channels);
            ok = sub.write(channels, sizeof channels);
        }
    }
    if (!ok) *error = subPath + ": " + std::strerror(errno);
    return ok;
}

}  // namespace

bool Disc::exportBinCue(const std::string& cuePath, std::string* error) const {
    if (tracks_.empty()) {
        *error = "the disc holds no track";
        return false;
    }
    const fs::path binPath = fs::path(cuePath).replace_extension(".bin");
    const std::vector<ImageTrack> layout = imageLayout();
    std::ostringstream text;
    text << "FILE \"" << binPath.filename().string() << "\" BINARY\n";
    // Session lines appear only when there is more than one, since a sheet without them is read as
    // session 1.
    const bool sessionsNamed = tracks_.back().session > 1;
    int session = 0;
    for (const ImageTrack& it : layout) {
        const Track& t = *it.track;
        if (t.session != session) {
            session = t.session;
            if (sessionsNamed) text << "  REM SESSION " << (session < 10 ? "0" : "") << session << "\n";
        }
        char head[64];
        std::snprintf(head, sizeof head, "  TRACK %02d %s\n", t.number,
                      t.mode == 0 ? "AUDIO" : t.mode == 1 ? "MODE1/2352" : "MODE2/2352");
        text << head;
        std::string flags;
        if (t.control & 2) flags += " DCP";
        // Pre-emphasis makes sense only for sound, so the bit is not written for data tracks.
        if (t.mode == 0 && (t.control & 1)) flags += " PRE";
        if (t.control & 8) flags += " 4CH";
        if (!flags.empty()) text << "    FLAGS" << flags << "\n";
        if (it.from < t.start) text << "    INDEX 00 " << msfText(int32_t(it.position)) << "\n";
        // If the track has its pregap at position 1000 and starts 150 blocks later, INDEX 00 is
        // 00:13:25 and INDEX 01 is 00:15:25.
        text << "    INDEX 01 " << msfText(int32_t(it.position + (t.start - it.from))) << "\n";
    }
    AtomicOutput bin(binPath.string());
    AtomicOutput cue(cuePath);
    // Only the sheet is checked here; writeBin and writeSub check their own outputs.
    if (!cue.ok()) {
        *error = cuePath + ": " + std::strerror(errno);
        return false;
    }
    if (!writeBin(*this, layout, bin, binPath.string(), error)) return false;
    const std::string subPath = fs::path(cuePath).replace_extension(".sub").string();
    AtomicOutput sub(subPath);
    if (!writeSub(*this, layout, sub, subPath, error)) return false;
    const std::string cueText = text.str();
    if (!cue.write(cueText.data(), cueText.size())) {
        *error = cuePath + ": " + std::strerror(errno);
        return false;
    }
    // The sheet is renamed last, so it does not appear under its name until the files that go with
    // it are in place.
    return bin.commit(error) && sub.commit(error) && cue.commit(error);
}

// Writes one .toc per session, all pointing into one shared .bin and accompanied by one .sub. The
// sheets are written to temporary files first and renamed after the data.
bool Disc::exportToc(const std::string& tocPath, std::string* error) const {
    if (tracks_.empty()) {
        *error = "the disc holds no track";
        return false;
    }
    const fs::path binPath = fs::path(tocPath).replace_extension(".bin");
    const std::string binName = binPath.filename().string();
    const std::vector<ImageTrack> layout = imageLayout();
    const int sessionCount = tracks_.back().session;
    // Held by pointer because AtomicOutput owns its descriptor and temporary file: a copy made
    // while the vector grows would close and delete them a second time.
    std::vector<std::unique_ptr<AtomicOutput>> files;
    std::vector<std::string> texts;
    for (int session = 1; session <= sessionCount; ++session) {
        std::vector<const ImageTrack*> in;
        for (const ImageTrack& it : layout)
            if (it.track->session == session) in.push_back(&it);
        if (in.empty()) continue;
        // The session type of its lead-in: CD-I, CD-ROM XA (also for any Mode 2
        // track, which CD_ROM does not allow), audio only, or CD-ROM.
        uint8_t discType = session <= int(sessions_.size()) ? sessions_[size_t(session - 1)].discType : 0;
        bool audioOnly = true, mode2 = false;
        for (const ImageTrack* it : in) {
            audioOnly = audioOnly && it->track->mode == 0;
            mode2 = mode2 || it->track->mode == 2;
        }
        std::ostringstream text;
        text << "// Session " << session << " of " << sessionCount << "\n";
        // The order of the tests matters: CD-I comes first, then XA or any Mode 2 track, and only
        // then the choice between audio and plain data.
        text << (discType == 0x10 ? "CD_I" : discType == 0x20 || mode2 ? "CD_ROM_XA" : audioOnly ? "CD_DA" : "CD_ROM")
             << "\n";
        for (const ImageTrack* it : in) {
            const Track& t = *it->track;
            // The first track of a TOC has no pregap: its data starts at index 1.
            const int32_t from = it == in.front() ? t.start : it->from;
            // Byte offset of the first block used. For a first track of a session at position 1000
            // with 150 pregap blocks it is 1150 * 2352 = 2704800. The position is 64-bit, so the
            // product does not overflow.
            const int64_t offset = (it->position + (from - it->from)) * cd::kRawSize;
            text << "\n// Track " << t.number << "\n";
            text << "TRACK " << (t.mode == 0 ? "AUDIO" : t.mode == 1 ? "MODE1_RAW" : "MODE2_RAW") << "\n";
            text << ((t.control & 2) ? "COPY" : "NO COPY") << "\n";
            if (t.mode == 0) {
                text << ((t.control & 1) ? "PRE_EMPHASIS" : "NO PRE_EMPHASIS") << "\n";
                text << ((t.control & 8) ? "FOUR_CHANNEL_AUDIO" : "TWO_CHANNEL_AUDIO") << "\n";
                // The .bin keeps sound little-endian, as cue sheets have it.
                text << "FILE \"" << binName << "\" SWAP #" << offset << " 0 " << msfText(it->to - from) << "\n";
            } else {
                text << "DATAFILE \"" << binName << "\" #" << offset << " " << msfText(it->to - from) << "\n";
            }
            // Tells how far into the data index 1 lies; without a pregap in the data there is
            // nothing to tell.
            if (from < t.start) text << "START " << msfText(t.start - from) << "\n";
        }
        // The first session takes the requested name; session 2 of "disc.toc" goes to
        // "disc-session2.toc" in the same folder.
        const std::string name = session == 1 ? tocPath
                                              : (fs::path(tocPath).parent_path() /
                                                 (fs::path(tocPath).stem().string() + "-session" +
                                                  std::to_string(session) + ".toc"))
                                                    .string();
        files.push_back(std::make_unique<AtomicOutput>(name));
        texts.push_back(text.str());
        if (!files.back()->ok() || !files.back()->write(texts.back().data(), texts.back().size())) {
            *error = name + ": " + std::strerror(errno);
            return false;
        }
    }
    AtomicOutput bin(binPath.string());
    if (!writeBin(*this, layout, bin, binPath.string(), error)) return false;
    const std::string subPath = fs::path(tocPath).replace_extension(".sub").string();
    AtomicOutput sub(subPath);
    if (!writeSub(*this, layout, sub, subPath, error)) return false;
    // The data files go into place before any sheet that refers to them.
    if (!bin.commit(error) || !sub.commit(error)) return false;
    for (auto& f : files)
        if (!f->commit(error)) return false;
    return true;
}

}  // namespace vbus
