/*
 * Holds the state of one DVD and carries out what a drive asks of it: reading, writing, reserving,
 * closing, blanking, formatting and copying out as an image. A pressed disc is served read-only
 * from an image, while a recordable one keeps its blocks and a JSON state in a medium file.
 * Sequential discs are ruled by a list of tracks in rising block order, and randomly written ones
 * by a formatted flag and a high-water mark. Changes stay in memory and mark the disc dirty until
 * commit stores the state, and followFile replaces them when another program has stored a newer
 * one. Test runs of the sequential commands work on a copy of the track list.
 */
#include "DvdMedium.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace vbus {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Bounds the track list both when reserving or closing makes it grow and when a stored state is
// loaded.
constexpr size_t kMaxTracks = 4096;

// Rounds up to whole ECC blocks. With an ECC block of 16, a count of 16 stays 16 and 17 becomes
// 32.
int32_t roundToEcc(int64_t blocks) {
    return int32_t((blocks + DvdMedium::kEccBlock - 1) / DvdMedium::kEccBlock * DvdMedium::kEccBlock);
}

// The product is taken in 64 bits because block 1048576 already lies 2^31 bytes into the data,
// past what an int32_t can hold.
int64_t blockOffset(int32_t lba) { return MediumFile::kDataOffset + int64_t(lba) * 2048; }

// Recorded bytes are handed to writeback in steps of this size, so that the
// host's disk works while a recording goes on instead of after it.
constexpr int64_t kWritebackStep = 8 << 20;

// Reads what the file holds; what lies past its end reads as zeros.
bool preadOrZero(int fd, uint8_t* out, size_t length, int64_t offset) {
    // pread may deliver less than was asked, so the loop goes on from where it stopped. An
    // interrupted call is simply repeated and does not count as an error.
    while (length) {
        const ssize_t n = ::pread(fd, out, length, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            std::memset(out, 0, length);
            return true;
        }
        out += n;
        length -= size_t(n);
        offset += n;
    }
    return true;
}

bool pwriteFully(int fd, const uint8_t* data, size_t length, int64_t offset) {
    while (length) {
        const ssize_t n = ::pwrite(fd, data, length, offset);
        if (n < 0 && errno == EINTR) continue;
        // A write that moves nothing counts as a failure too, otherwise the loop could spin for
        // ever.
        if (n <= 0) return false;
        data += n;
        length -= size_t(n);
        offset += n;
    }
    return true;
}

// Both limits are inclusive. On failure *out keeps its old value, and a number with a fraction
// part such as 5.0 is refused because it is not stored as an integer.
bool readInt(const json& j, int64_t low, int64_t high, int64_t* out) {
    if (!j.is_number_integer()) return false;
    const int64_t v = j.get<int64_t>();
    if (v < low || v > high) return false;
    *out = v;
    return true;
}

// Gives the starting capacity and also the upper limit for a configured "capacity". A pressed disc
// later takes its size from the image, and a stored state brings its own.
int32_t defaultCapacity(MediumType type) {
    switch (type) {
    case MediumType::DvdPlusR:
    case MediumType::DvdPlusRw: return DvdMedium::kPlusCapacity;
    case MediumType::DvdRam: return DvdMedium::kRamCapacity;
    default: return DvdMedium::kDashCapacity;
    }
}

bool isDvdMedium(MediumType type) {
    switch (type) {
    case MediumType::DvdRom: case MediumType::DvdR: case MediumType::DvdRw: case MediumType::DvdPlusR:
    case MediumType::DvdPlusRw: case MediumType::DvdRam:
        return true;
    default:
        return false;
    }
}

// A blank sequential disc is one open track over the whole capacity. Reserving and closing later
// split pieces off its front.
std::vector<DvdTrack> blankLayout(int32_t capacity, int session) {
    DvdTrack t;
    t.size = capacity;
    t.session = session;
    return {t};
}

}  // namespace

// Checks the settings first, then follows one of two paths: a pressed disc needs an image, a
// recordable one may have a file. Each failure sets *error and returns null.
std::unique_ptr<DvdMedium> DvdMedium::open(const MediumConfig& config, std::string* error) {
    if (!isDvdMedium(config.type)) {
        *error = std::string("the medium type ") + mediumTypeName(config.type) + " is not a DVD";
        return nullptr;
    }
    std::unique_ptr<DvdMedium> m(new DvdMedium);
    m->type_ = config.type;
    m->capacity_ = defaultCapacity(config.type);
    m->formatted_ = config.type == MediumType::DvdRam;
    const json& extra = config.extra;
    int64_t v = 0;
    if (extra.contains("capacity")) {
        if (!readInt(extra.at("capacity"), 1024, m->capacity_, &v)) {
            *error = "\"capacity\" must be a block count from 1024 to " + std::to_string(m->capacity_);
            return nullptr;
        }
        m->capacity_ = int32_t(v);
    }
    if (extra.contains("protection")) {
        const std::string p = extra.at("protection").is_string() ? extra.at("protection").get<std::string>() : "";
        if (p == "none") m->protection_ = 0;
        else if (p == "css" || p == "cppm") m->protection_ = 1;
        else if (p == "cprm") m->protection_ = 2;
        else {
            *error = "\"protection\" must be \"none\", \"css\", \"cppm\" or \"cprm\"";
            return nullptr;
        }
    }
    if (extra.contains("region")) {
        if (!readInt(extra.at("region"), 0, 255, &v)) {
            *error = "\"region\" must be a number from 0 to 255";
            return nullptr;
        }
        m->region_ = uint8_t(v);
    }
    if (extra.contains("unreadable")) {
        const json& list = extra.at("unreadable");
        bool ok = list.is_array() && list.size() <= 1024;
        for (size_t i = 0; ok && i < list.size(); ++i) {
            int64_t a = 0, b = 0;
            // The first number is the lower limit for the second, so [10, 10] names one block and
            // [10, 5] is refused. Both ends belong to the range.
            ok = list[i].is_array() && list[i].size() == 2 && readInt(list[i][0], 0, INT32_MAX, &a) &&
                 readInt(list[i][1], a, INT32_MAX, &b);
            if (ok) m->unreadable_.emplace_back(int32_t(a), int32_t(b));
        }
        if (!ok) {
            *error = "\"unreadable\" must be a list of [first, last] block ranges";
            return nullptr;
        }
    }
    m->durable_ = extra.value("durable", false);

    if (m->pressed()) {
        if (config.image.empty() || fs::path(config.image).extension() != ".iso") {
            *error = "a pressed DVD needs an \"image\" .iso file";
            return nullptr;
        }
        m->image_ = ::open(config.image.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st{};
        if (m->image_ < 0 || ::fstat(m->image_, &st) != 0 || !S_ISREG(st.st_mode)) {
            *error = config.image + ": " + (m->image_ < 0 ? std::strerror(errno) : "not a regular file");
            return nullptr;
        }
        // A last partial block counts as a whole one: an image of 2049 bytes has 2 blocks, and
        // read fills the missing tail with zeros.
        const int64_t blocks = (int64_t(st.st_size) + 2047) / 2048;
        if (blocks < 1 || blocks > kDualLayerCapacity) {
            *error = config.image + ": a DVD holds 1 to " + std::to_string(kDualLayerCapacity) + " blocks";
            return nullptr;
        }
        m->capacity_ = int32_t(blocks);
        m->complete_ = true;
        return m;
    }
    if (!config.image.empty()) {
        *error = "a recordable DVD keeps its data in a \"file\", not an \"image\"";
        return nullptr;
    }
    if (m->sequential()) m->tracks_ = blankLayout(m->capacity_, 1);
    m->path_ = config.file;
    std::error_code ec;
    // A file that does not exist yet is not an error and is not created here. The disc starts
    // blank, and the first write or commit opens the file through ensureFile.
    if (!config.file.empty() && fs::exists(config.file, ec)) {
        m->file_ = MediumFile::open(config.file, false, error);
        if (!m->file_) return nullptr;
        m->file_->setDurable(m->durable_);
        if (!m->takeFileState(error)) return nullptr;
    }
    return m;
}

// Used when the disc is first opened and whenever followFile finds a newer state. Changes that
// were not committed are given up in favour of the file.
bool DvdMedium::takeFileState(std::string* error) {
    json state;
    if (!file_->loadState(&state, error)) return false;
    // The test copy was taken from the old track list and would no longer match the disc.
    test_.reset();
    dirty_ = false;
    if (state.empty()) {
        // A file that holds no state yet: a blank disc of its type.
        formatted_ = type_ == MediumType::DvdRam;
        restricted_ = false;
        complete_ = false;
        closedSessions_ = 0;
        writtenEnd_ = 0;
        tracks_ = sequential() ? blankLayout(capacity_, 1) : std::vector<DvdTrack>{};
        return true;
    }
    if (!loadState(state, error)) {
        *error = path_ + ": " + *error;
        return false;
    }
    return true;
}

bool DvdMedium::followFile(bool* changed, std::string* error) {
    *changed = false;
    if (pressed() || path_.empty()) return true;  // a pressed disc, or one only this drive knows
    // The text is the only sign of failure after the next call, so an old message left in it would
    // be taken for a new error.
    error->clear();
    *changed = MediumFile::newStateFor(file_, path_, durable_, error);
    return error->empty() && (!*changed || takeFileState(error));
}

DvdMedium::~DvdMedium() {
    // The image is held as a bare descriptor, so it is closed here, also when open gives up after
    // having opened it.
    if (image_ >= 0) ::close(image_);
}

// For a DVD-RW the answer changes during the disc's life: format sets restricted_ and ends
// sequential recording, and blank brings it back.
bool DvdMedium::sequential() const {
    return type_ == MediumType::DvdR || (type_ == MediumType::DvdRw && !restricted_) || type_ == MediumType::DvdPlusR;
}

bool DvdMedium::erasable() const {
    return type_ == MediumType::DvdRw || type_ == MediumType::DvdPlusRw || type_ == MediumType::DvdRam;
}

uint8_t DvdMedium::bookType() const {
    switch (type_) {
    case MediumType::DvdRam: return 1;
    case MediumType::DvdR: return 2;
    case MediumType::DvdRw: return 3;
    case MediumType::DvdPlusRw: return 9;
    case MediumType::DvdPlusR: return 10;
    default: return 0;
    }
}

// The order of the tests matters. A closed session makes the disc appendable even if its next
// track is still empty, and a reservation alone is enough to end the blank state.
DvdStatus DvdMedium::status() const {
    if (pressed() || type_ == MediumType::DvdRam) return DvdStatus::Complete;
    if (type_ == MediumType::DvdPlusRw) return formatted_ ? DvdStatus::Complete : DvdStatus::Blank;
    if (restricted_) return DvdStatus::Complete;
    if (complete_) return DvdStatus::Complete;
    if (closedSessions_ > 0) return DvdStatus::Appendable;
    for (const DvdTrack& t : tracks_)
        if (t.recorded > 0 || t.reserved || t.closed) return DvdStatus::Appendable;
    return DvdStatus::Blank;
}

// A closed track counts to its full size, padding included, while an open one counts only as far
// as it was written. A reserved track with nothing in it does not move the end.
int32_t DvdMedium::recordedEnd() const {
    if (pressed()) return capacity_;
    if (random()) return writtenEnd_;
    int32_t end = 0;
    for (const DvdTrack& t : tracks_)
        if (t.closed) end = std::max(end, t.start + t.size);
        else if (t.recorded > 0) end = std::max(end, t.nextWritable());
    return end;
}

// Tests two inclusive ranges for overlap: a request for blocks 8 to 11 touches the range [10, 20]
// because 11 >= 10 and 8 <= 20.
bool DvdMedium::unreadable(int32_t lba, uint32_t count) const {
    const int64_t last = int64_t(lba) + count - 1;
    for (const auto& [first, end] : unreadable_)
        if (last >= first && lba <= end) return true;
    return false;
}

// Range and format are judged before the unreadable list, so a bad block outside the readable area
// reports OutOfRange and not Unreadable.
DvdMedium::Read DvdMedium::read(int32_t lba, uint32_t count, uint8_t* out) const {
    const int64_t end = int64_t(lba) + count;
    if (lba < 0) return Read::OutOfRange;
    if (type_ == MediumType::DvdPlusRw && !formatted_) return Read::NotFormatted;
    if (pressed() || random()) {
        if (end > capacity_) return Read::OutOfRange;
    } else {
        // Only recorded blocks read; a closed track's padding reads as zeros.
        bool inside = false;
        for (const DvdTrack& t : tracks_) {
            const int64_t readable = t.closed ? int64_t(t.start) + t.size : t.nextWritable();
            // The whole request must fit in one track. With tracks at 0 to 31 and from 32 on, a
            // read of blocks 30 to 33 is refused even if both tracks are recorded.
            if (lba >= t.start && end <= readable) inside = true;
        }
        if (!inside) return Read::OutOfRange;
    }
    if (unreadable(lba, count)) return Read::Unreadable;
    const size_t length = size_t(count) * 2048;
    if (pressed()) return preadOrZero(image_, out, length, int64_t(lba) * 2048) ? Read::Ok : Read::Unreadable;
    // Without a file no block has ever been stored, so what the layout lets through can only be
    // blank or padding.
    if (!file_) {
        std::memset(out, 0, length);
        return Read::Ok;
    }
    return preadOrZero(file_->fd(), out, length, blockOffset(lba)) ? Read::Ok : Read::Unreadable;
}

// The real list is marked dirty as soon as it is handed out, even if the caller then refuses the
// command. A test run copies the list on first use and keeps that copy, so later test commands
// build on earlier ones.
std::vector<DvdTrack>& DvdMedium::layout(bool test) {
    if (!test) {
        dirty_ = true;
        return tracks_;
    }
    if (!test_) test_ = tracks_;
    return *test_;
}

bool DvdMedium::ensureFile(std::string* error) {
    if (file_) return true;
    file_ = MediumFile::open(path_, true, error);
    if (file_) file_->setDurable(durable_);
    return file_ != nullptr;
}

// In a sequential test write only the copied track list advances, so the next test write is
// checked against the new position while the file stays untouched.
Sense DvdMedium::write(int32_t lba, uint32_t count, const uint8_t* data, bool test) {
    if (pressed()) return sense::kCannotWriteMedium;
    const int64_t end = int64_t(lba) + count;
    if (random()) {
        if (!formatted_) return sense::kMediumNotFormatted;
        if (lba < 0 || end > capacity_) return sense::kLbaOutOfRange;
        // Restricted overwrite takes whole ECC blocks only.
        if (restricted_ && (lba % kEccBlock != 0 || count % kEccBlock != 0)) return sense::kInvalidAddressForWrite;
    } else {
        if (complete_) return sense::kInvalidAddressForWrite;
        std::vector<DvdTrack>& tracks = layout(test);
        DvdTrack* target = nullptr;
        // The search goes on after a match because the last one must win. A reserved track at 0 to
        // 31 that is full but not yet closed has 32 as its next block, and so has the empty track
        // after it, which is the one with room.
        for (DvdTrack& t : tracks)
            if (!t.closed && t.nextWritable() == lba) target = &t;
        if (!target) return sense::kInvalidAddressForWrite;
        // Running over the end of a reservation is an invalid address, while running over the end
        // of the open last track means the disc itself is full.
        if (end > int64_t(target->start) + target->size)
            return target->reserved ? sense::kInvalidAddressForWrite : sense::kLbaOutOfRange;
        target->recorded += int32_t(count);
        if (test) return sense::kNone;
    }
    std::string error;
    if (!ensureFile(&error) || !file_->writeBlocks(data, count, blockOffset(lba)))
        return Sense{0x03, 0x0C, 0x00};  // write error
    // A high-water mark: rewriting an earlier block leaves it where it is, and only format, blank
    // or a loaded state can lower it.
    if (random()) writtenEnd_ = std::max<int32_t>(writtenEnd_, int32_t(end));
    queueWriteback(blockOffset(lba), int64_t(count) * 2048);
    dirty_ = true;
    return sense::kNone;
}

// Collects adjoining writes into one run and hands it over when a write lands elsewhere or the run
// has reached the step. With writes of 64 KiB the 129th finds 8 MiB waiting, starts their
// writeback and begins a new run. The call only starts the transfer and does not wait for the data
// to be on disk.
void DvdMedium::queueWriteback(int64_t offset, int64_t length) {
    // Advice only: the data is in the file whatever this does.
    if (offset != unqueuedEnd_ || unqueuedEnd_ - unqueuedFrom_ >= kWritebackStep) {
        if (unqueuedEnd_ > unqueuedFrom_)
            ::sync_file_range(file_->fd(), unqueuedFrom_, unqueuedEnd_ - unqueuedFrom_, SYNC_FILE_RANGE_WRITE);
        unqueuedFrom_ = offset;
    }
    unqueuedEnd_ = offset + length;
}

Sense DvdMedium::reserve(int32_t blocks, bool test) {
    if (!sequential()) return sense::kCannotWriteMedium;
    if (complete_) return sense::kCommandSequenceError;
    std::vector<DvdTrack>& tracks = layout(test);
    if (blocks <= 0) return sense::kInvalidFieldInCdb;
    // Only the open track at the end can be split, and only while it is empty. Once it holds data
    // it must be closed first, which puts a new empty track behind it.
    if (tracks.empty() || !tracks.back().invisible() || tracks.back().recorded > 0 || tracks.size() >= kMaxTracks)
        return sense::kCommandSequenceError;
    DvdTrack& t = tracks.back();
    // With an ECC block of 16, a request for 100 blocks reserves 112, and the track behind it
    // starts 112 blocks further on.
    const int32_t size = roundToEcc(blocks);
    if (int64_t(t.start) + size > capacity_) return sense::kLbaOutOfRange;
    t.reserved = true;
    t.size = size;
    if (t.start + size < capacity_) {
        // The new track is filled from t before push_back, which may move the list and leave t
        // pointing at freed memory. A reservation that ends exactly at the capacity leaves no
        // track behind it.
        DvdTrack next;
        next.start = t.start + size;
        next.size = capacity_ - next.start;
        next.session = t.session;
        tracks.push_back(next);
    }
    return sense::kNone;
}

// Numbers start at 1. Closing a track that is closed already, or an open one that is empty,
// succeeds and changes nothing.
Sense DvdMedium::closeTrack(int number, bool test) {
    std::vector<DvdTrack>& tracks = layout(test);
    if (number < 1 || size_t(number) > tracks.size()) return sense::kInvalidFieldInCdb;
    DvdTrack& t = tracks[size_t(number) - 1];
    if (t.closed) return sense::kNone;
    if (t.reserved) {
        // A reserved track is padded to its end.
        t.recorded = t.size;
        t.closed = true;
        return sense::kNone;
    }
    if (t.recorded == 0) return sense::kNone;  // an empty invisible track: nothing to do
    // With an ECC block of 16, 20 recorded blocks give a track of 32, and the next track starts at
    // its end. The limit keeps the rounding from passing the end of a disc whose capacity is not a
    // whole number of ECC blocks.
    t.size = std::min(roundToEcc(t.recorded), capacity_ - t.start);
    t.closed = true;
    if (t.start + t.size < capacity_ && tracks.size() < kMaxTracks) {
        DvdTrack next;
        next.start = t.start + t.size;
        next.size = capacity_ - next.start;
        next.session = t.session;
        tracks.push_back(next);
    }
    return sense::kNone;
}

// Tracks must be closed before their session. A reserved track still open or an open last track
// with data makes it fail before the disc's sessions change.
Sense DvdMedium::closeSession(bool nextAllowed, bool test) {
    if (!sequential()) return sense::kCannotWriteMedium;
    if (complete_) return sense::kNone;
    std::vector<DvdTrack>& tracks = layout(test);
    const int open = closedSessions_ + 1;
    bool anyClosed = false;
    for (const DvdTrack& t : tracks) {
        if (t.session != open) continue;
        if (t.reserved && !t.closed) return sense::kEmptyReservedTrack;
        if (t.invisible() && t.recorded > 0) return sense::kIncompleteTrackInSession;
        anyClosed = anyClosed || t.closed;
    }
    // A test run ends here, after the same checks as a real close, so no session is counted and
    // the disc stays open.
    if (test) {
        endTestRun();
        return sense::kNone;
    }
    // Finalizing counts here only if an earlier session was closed. A disc with nothing closed on
    // it stays open and writable.
    if (!anyClosed) {
        // An empty session: nothing is written; finalizing leaves what is there.
        if (!nextAllowed && closedSessions_ > 0) {
            complete_ = true;
            if (!tracks_.empty() && tracks_.back().invisible()) tracks_.pop_back();
        }
        return sense::kNone;
    }
    ++closedSessions_;
    // The empty open track belongs to the session that ends, so it is dropped before the next
    // session gets its own.
    if (!tracks_.empty() && tracks_.back().invisible()) tracks_.pop_back();
    const int32_t end = recordedEnd();
    // If the closed tracks end at block 32, session 2 gets one open track from 32 to the capacity.
    // With no room left the disc becomes complete even when another session was allowed.
    if (nextAllowed && end < capacity_) {
        DvdTrack next;
        next.start = end;
        next.size = capacity_ - end;
        next.session = closedSessions_ + 1;
        tracks_.push_back(next);
    } else {
        complete_ = true;
    }
    return sense::kNone;
}

// Closes a reserved track once it is written to its end and, when no other reservation is open,
// finalizes the disc. True means this last step was reached. With two reservations, filling the
// first closes it and returns false.
bool DvdMedium::completeReservedRun(bool test) {
    if (!sequential() || complete_) return false;
    std::vector<DvdTrack>& tracks = layout(test);
    for (size_t i = 0; i < tracks.size(); ++i) {
        DvdTrack& t = tracks[i];
        if (t.reserved && !t.closed && t.recorded == t.size) {
            closeTrack(int(i) + 1, test);
            for (DvdTrack& other : tracks)
                if (other.reserved && !other.closed) return false;  // more reservations to fill
            // In a test run this call ends the run, so the list that tracks refers to must not be
            // used afterwards.
            closeSession(false, test);
            return true;
        }
    }
    return false;
}

// Returns a DVD-RW to one empty sequential track, whatever mode it was in. The new state is only
// in memory until commit.
Sense DvdMedium::blank() {
    if (type_ != MediumType::DvdRw) return sense::kCannotWriteMedium;
    test_.reset();
    dirty_ = true;
    tracks_ = blankLayout(capacity_, 1);
    closedSessions_ = 0;
    complete_ = false;
    restricted_ = false;
    formatted_ = false;
    writtenEnd_ = 0;
    if (file_ && !file_->discardSectors()) return Sense{0x03, 0x0C, 0x00};
    return sense::kNone;
}

// The block count is checked against the capacity but not kept, so the disc has its full size
// after any accepted format.
Sense DvdMedium::format(int32_t blocks) {
    if (!erasable()) return sense::kCannotFormat;
    if (blocks <= 0 || blocks > capacity_) return sense::kInvalidFieldInParameters;
    if (type_ == MediumType::DvdRw) {
        // Formatting a DVD-RW makes it a restricted-overwrite disc.
        if (Sense s = blank(); !(s == sense::kNone)) return s;
        restricted_ = true;
        // A restricted-overwrite disc is written at random and has no track list, so the blank
        // track that blank() left must go.
        tracks_.clear();
    }
    formatted_ = true;
    writtenEnd_ = 0;
    dirty_ = true;
    if (file_ && !file_->discardSectors()) return Sense{0x03, 0x0C, 0x00};
    return sense::kNone;
}

json DvdMedium::stateJson() const {
    json tracks = json::array();
    // The six values have no names in the file, so their order must stay the same as the one
    // loadState reads.
    for (const DvdTrack& t : tracks_)
        tracks.push_back({t.start, t.size, t.recorded, t.reserved, t.closed, t.session});
    return {{"type", mediumTypeName(type_)}, {"capacity", capacity_},   {"formatted", formatted_},
            {"complete", complete_},         {"sessions", closedSessions_}, {"writtenEnd", writtenEnd_},
            {"restricted", restricted_},     {"tracks", tracks}};
}

// A general message is set first so that the plain returns below need none, and it is cleared on
// success. Numbers and tracks are collected in locals and taken over only after all checks.
bool DvdMedium::loadState(const json& state, std::string* error) {
    *error = "the disc state is damaged";
    int64_t capacity = 0, sessions = 0, writtenEnd = 0;
    if (!state.contains("type") || state.at("type") != mediumTypeName(type_)) {
        *error = std::string("the file holds no ") + mediumTypeName(type_) + " disc";
        return false;
    }
    // A missing flag is read as null, which is not a boolean, so it is refused like one of the
    // wrong type.
    if (!state.contains("capacity") || !readInt(state.at("capacity"), 1024, kDualLayerCapacity, &capacity) ||
        !state.contains("sessions") || !readInt(state.at("sessions"), 0, int64_t(kMaxTracks), &sessions) ||
        !state.contains("writtenEnd") || !readInt(state.at("writtenEnd"), 0, capacity, &writtenEnd) ||
        !state.value("formatted", json()).is_boolean() || !state.value("complete", json()).is_boolean() ||
        !state.contains("tracks") || !state.at("tracks").is_array() || state.at("tracks").size() > kMaxTracks)
        return false;
    std::vector<DvdTrack> tracks;
    int64_t next = 0;
    for (const json& j : state.at("tracks")) {
        int64_t start = 0, size = 0, recorded = 0, session = 0;
        // Each track must start at or after the end of the one before: after a track at 0 of size
        // 32 the next may start at 32 or later. Its session may be at most one past the closed
        // ones, which is the open session.
        if (!j.is_array() || j.size() != 6 || !readInt(j[0], next, capacity - 1, &start) ||
            !readInt(j[1], 1, capacity - start, &size) || !readInt(j[2], 0, size, &recorded) ||
            !j[3].is_boolean() || !j[4].is_boolean() || !readInt(j[5], 1, sessions + 1, &session))
            return false;
        DvdTrack t;
        t.start = int32_t(start);
        t.size = int32_t(size);
        t.recorded = int32_t(recorded);
        t.reserved = j[3].get<bool>();
        t.closed = j[4].get<bool>();
        t.session = int(session);
        // Only the last track may be the invisible one.
        if (!tracks.empty() && tracks.back().invisible()) return false;
        tracks.push_back(t);
        next = start + size;
    }
    // A state without this entry counts as not restricted. The flag is accepted as true only for a
    // DVD-RW.
    const json restricted = state.value("restricted", json(false));
    if (!restricted.is_boolean() || (restricted.get<bool>() && type_ != MediumType::DvdRw)) return false;
    restricted_ = restricted.get<bool>();
    // An open sequential disc needs a track to write into, while a complete one may have none.
    // restricted_ must be set before this line because sequential() depends on it.
    if (sequential() && tracks.empty() && !state.at("complete").get<bool>()) return false;
    capacity_ = int32_t(capacity);
    closedSessions_ = int(sessions);
    writtenEnd_ = int32_t(writtenEnd);
    formatted_ = state.at("formatted").get<bool>() || type_ == MediumType::DvdRam;
    complete_ = state.at("complete").get<bool>();
    tracks_ = std::move(tracks);
    error->clear();
    return true;
}

// The dirty mark is cleared only after the state is stored, so a failed commit can be tried again.
// A disc with only layout changes, such as a reservation, gets its file here.
bool DvdMedium::commit(std::string* error) {
    if (pressed() || !dirty_) return true;
    if (!ensureFile(error) || !file_->commitState(stateJson(), error)) return false;
    dirty_ = false;
    return true;
}

bool DvdMedium::exportIso(const std::string& path, std::string* error) const {
    // A sequential disc gives only its first track: the full size with padding if it is closed,
    // else the blocks recorded so far. Other kinds give everything up to the recorded end.
    const int32_t end = pressed() || random() ? recordedEnd()
                        : tracks_.empty()     ? 0
                        : tracks_.front().closed ? tracks_.front().size
                                                 : tracks_.front().recorded;
    if (end <= 0) {
        *error = "the disc holds no data";
        return false;
    }
    // Written beside and renamed into place, so no half-written image is left as good.
    std::string temp = path + ".partial-XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    // Copies 512 blocks, or 1 MiB, at a time. The unreadable ranges are not applied here, so the
    // stored bytes are copied even where read would report an error.
    std::vector<uint8_t> chunk(512 * 2048);
    bool ok = true;
    for (int32_t lba = 0; ok && lba < end;) {
        const int32_t n = std::min<int32_t>(end - lba, 512);
        const size_t length = size_t(n) * 2048;
        if (pressed()) ok = preadOrZero(image_, chunk.data(), length, int64_t(lba) * 2048);
        else if (file_) ok = preadOrZero(file_->fd(), chunk.data(), length, blockOffset(lba));
        else std::memset(chunk.data(), 0, length);
        ok = ok && pwriteFully(fd, chunk.data(), length, int64_t(lba) * 2048);
        lba += n;
    }
    // mkostemp creates the file for its owner alone, so the image is opened to other readers
    // before it gets its final name.
    ok = ok && ::fchmod(fd, 0644) == 0;
    // close stands first so that it runs even after an earlier failure. Its own error counts as
    // well, since some file systems report a failed write only then.
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        *error = path + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace vbus
