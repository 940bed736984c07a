/*
 * Turns the compilation's folder tree into the byte structures of an ISO 9660 volume: descriptors,
 * path tables and directories, with a parallel Joliet tree when asked for. An IsoVolume works in
 * stages, and the order matters. Prepare fixes the folder order, the encoded names and the sector
 * counts; the sizing calls read those plans so that a caller can lay out the volume. SetCounters
 * then supplies the start sectors, WritePathTables assigns a row of extents to each folder, and
 * WriteDirectories fills in the records from those rows while giving out file extents. The free
 * functions above the class encode dates, text and single records into buffers owned by the
 * caller.
 */
#include "Tunedisk_iso9660.h"

#include <time.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "AppSeams.h"
#include "Bytes.h"
#include "Lib_global.h"
#include "Lib_writetable.h"
#include "Utf8.h"

namespace {

constexpr FolderKey kBootFilesKey = 0;  // files listed first in the root (the boot files of the data discs)

int Clamp(int value, int low, int high) { return std::min(std::max(value, low), high); }

// Quarter hours east of UTC, as the signed zone byte holds them (-12 h to +13 h).
int ZoneOfOffset(long seconds) { return Clamp(int(seconds / 900), -48, 52); }

// The decimal number at text[pos] (an optional sign, then digits), 0 when there is none.
int NumberAt(const std::string& text, size_t pos) {
    // A text too short to reach this column reads as zero, so a missing date or time field never
    // causes a read past the end.
    if (pos >= text.size()) return 0;
    bool negative = false;
    if (text[pos] == '-' || text[pos] == '+') negative = text[pos++] == '-';
    // Accumulation stops once the value reaches 100000, so at most six digits count: "1234567"
    // yields 123456. This keeps the result within an int however long the digit run is.
    long value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && value < 100000) value = value * 10 + (text[pos++] - '0');
    return int(negative ? -value : value);
}

// The record date of a file from its "YYYY/MM/DD" and "hh:mm:ss" texts, with the
// zone its local clock had then.
RecordingTime FileTime(const CompilationFile& file, int fallbackZone) {
    // The columns are fixed: in "2024/03/09" the year starts at 0, the month at 5 and the day at
    // 8, and NumberAt stops by itself at the separator.
    RecordingTime t;
    t.year = NumberAt(file.date, 0);
    t.month = NumberAt(file.date, 5);
    t.day = NumberAt(file.date, 8);
    t.hour = NumberAt(file.time, 0);
    t.minute = NumberAt(file.time, 3);
    t.second = NumberAt(file.time, 6);
    t.zone = LocalZoneOf(t.year, t.month, t.day, t.hour, t.minute, t.second, fallbackZone);
    return t;
}

void PutSpaces(uint8_t* p, size_t n) { std::memset(p, ' ', n); }

// Text into a field of `size` bytes, cut on a character boundary, the rest spaces.
void PutPaddedText(uint8_t* p, size_t size, std::string_view text) {
    // The whole field is filled with spaces first and the text laid over it, so nothing is left
    // over from the buffer's earlier content. The cut text is never longer than the field.
    PutSpaces(p, size);
    std::string_view cut = CutUtf8(text, size);
    std::memcpy(p, cut.data(), cut.size());
}

// UTF-16 big-endian text into a field of `size` bytes, the rest zero.
void PutUtf16Field(uint8_t* p, size_t size, std::string_view text) {
    std::memset(p, 0, size);
    // The limit is counted in UTF-16 units, not bytes: a 32-byte volume label holds 16 units, and
    // a character outside the basic plane uses two of them.
    const std::string utf16 = ToUtf16Be(text);
    std::string_view cut = CutUtf16Be(utf16, size / 2);
    std::memcpy(p, cut.data(), cut.size());
}

void PutDescriptorHead(uint8_t* buffer, uint8_t type) {
    // Clears the whole descriptor, so this has to run before any other field is put in. Fields
    // that the builders leave alone stay zero.
    std::memset(buffer, 0, kVolumeDescriptorSize);
    buffer[0] = type;
    std::memcpy(buffer + 1, "CD001", 5);
    buffer[6] = 1;
}

// The fields the primary and the Joliet descriptor share.
void PutVolumeNumbers(uint8_t* buffer, const VolumeFields& fields) {
    // Offsets follow the ISO 9660 descriptor layout. Numbers marked "both" are stored
    // little-endian and then big-endian, so a 32-bit value takes eight bytes.
    bytes::putBoth32(buffer + 80, fields.volumeSpaceSize);
    bytes::putBoth16(buffer + 120, 1);
    bytes::putBoth16(buffer + 124, 1);
    bytes::putBoth16(buffer + 128, uint16_t(kIsoSectorSize));
    bytes::putBoth32(buffer + 132, fields.pathTableSize);
    bytes::putLe32(buffer + 140, fields.lPathTable);
    // The big-endian path table is expected directly after the little-endian one, on the next
    // sector boundary. A table of 2049 bytes takes two sectors, so with the first at sector 20 the
    // second is recorded at 22. The caller has to place the tables the same way.
    uint32_t tableSectors = uint32_t((uint64_t(fields.pathTableSize) + kIsoSectorSize - 1) / kIsoSectorSize);
    bytes::putBe32(buffer + 148, fields.lPathTable + tableSectors);
    std::memcpy(buffer + 156, fields.rootRecord, kRootRecordSize);
    PutDescriptorDate(buffer + 813, fields.time);
    PutDescriptorDate(buffer + 830, fields.time);
    buffer[881] = 1;
}

// Any value but 1 counts as aborted, so the flag must already be 1 when Prepare or
// WriteDirectories starts; otherwise they give up at the first folder.
bool Aborted() { return JobRunFlag.load(std::memory_order_acquire) != 1; }

}  // namespace

// ---- dates ------------------------------------------------------------------------

RecordingTime FileRecordingTime(const CompilationFile& file, int fallbackZone) { return FileTime(file, fallbackZone); }

RecordingTime RecordingTimeAt(std::time_t seconds, long nanoseconds) {
    std::tm local{};
    RecordingTime t;
    // When the system cannot convert the time, the caller gets a default-constructed RecordingTime
    // instead of an error.
    if (!localtime_r(&seconds, &local)) return t;
    // Both date forms hold the years 1900 to 2155 only (a year byte counts from 1900).
    t.year = Clamp(local.tm_year + 1900, 1900, 2155);
    t.month = local.tm_mon + 1;
    t.day = local.tm_mday;
    t.hour = local.tm_hour;
    t.minute = local.tm_min;
    // The system may report second 60 for a leap second; it is recorded as 59.
    t.second = std::min(local.tm_sec, 59);
    t.hundredths = Clamp(int(nanoseconds / 10000000), 0, 99);
    // The offset is in seconds and the zone in quarter hours: 3600 becomes 4, and 20700 (5 h 45
    // min) becomes 23.
    t.zone = ZoneOfOffset(local.tm_gmtoff);
    return t;
}

namespace {
// Zero means that no fixed time is set and the real clock is used, so the epoch itself cannot be
// chosen as the fixed time.
std::time_t gFixedClock = 0;  // user-interface thread only
long gFixedNanoseconds = 0;
}  // namespace

void SetRecordingClockForTests(std::time_t seconds, long nanoseconds) {
    gFixedClock = seconds;
    gFixedNanoseconds = nanoseconds;
}

// Follows the same fixed clock as GetRecordingTime, so the two agree on the second while one is
// set.
std::time_t ImageBuildTimeSeconds() { return gFixedClock ? gFixedClock : std::time(nullptr); }

RecordingTime GetRecordingTime() {
    if (gFixedClock) return RecordingTimeAt(gFixedClock, gFixedNanoseconds);
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return RecordingTimeAt(now.tv_sec, now.tv_nsec);
}

namespace {

// The zone of one local time by the zone rules; false when it has none.
bool ZoneAt(int year, int month, int day, int hour, int minute, int second, int& zone) {
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;  // let the zone rules say whether daylight saving applied
    // A result of -1 is also the valid time one second before the epoch. Only errno tells the two
    // apart, and it has to be cleared first because a successful call does not reset it.
    errno = 0;
    std::time_t t = std::mktime(&local);
    if (t == std::time_t(-1) && errno != 0) return false;
    zone = ZoneOfOffset(local.tm_gmtoff);
    return true;
}

}  // namespace

int LocalZoneOf(int year, int month, int day, int hour, int minute, int second, int fallback) {
    // Files of one hour share its zone when the hour starts and ends in it: the
    // rules are asked twice an hour instead of once a file (each asking reads the
    // zone file's state).
    thread_local struct {
        bool valid = false;
        int year, month, day, hour, zone;
    } known;
    // Minute and second are left out of the comparison, because an hour is stored only when one
    // zone holds for all of it. The store is per thread and remembers just the latest such hour.
    if (known.valid && known.year == year && known.month == month && known.day == day && known.hour == hour)
        return known.zone;
    int first = 0, last = 0, zone = 0;
    // An hour in which the clocks change has different zones at its two ends, say 4 and 8. It is
    // not stored, and each file from it is looked up by its exact time below.
    if (ZoneAt(year, month, day, hour, 0, 0, first) && ZoneAt(year, month, day, hour, 59, 59, last) &&
        first == last && minute >= 0 && minute <= 59 && second >= 0 && second <= 59) {
        known = {true, year, month, day, hour, first};
        return first;
    }
    // The fallback is used only when the system cannot resolve the time at all.
    return ZoneAt(year, month, day, hour, minute, second, zone) ? zone : fallback;
}

void PutDescriptorDate(uint8_t* p, const RecordingTime& time) {
    // Formatted into a buffer of its own: the text's terminator must not land on
    // the zone byte or beyond the field.
    char digits[17];
    // The clamps hold each number to its printed width, four digits for the year and two for the
    // others. The text is therefore exactly 16 characters, and with the terminator it just fills
    // the 17-byte buffer.
    std::snprintf(digits, sizeof digits, "%04d%02d%02d%02d%02d%02d%02d", Clamp(time.year, 1900, 2155),
                  Clamp(time.month, 0, 99), Clamp(time.day, 0, 99), Clamp(time.hour, 0, 99),
                  Clamp(time.minute, 0, 99), Clamp(time.second, 0, 99), Clamp(time.hundredths, 0, 99));
    std::memcpy(p, digits, 16);
    // The 17th byte is a signed binary number, not text: five hours west is -20, stored as 236.
    p[16] = uint8_t(int8_t(Clamp(time.zone, -48, 52)));
}

void PutRecordDate(uint8_t* p, const RecordingTime& time) {
    // The short form counts years from 1900 in one byte, so 2024 is stored as 124 and 2155 is the
    // last that fits. Unlike the descriptor date, this form has no hundredths.
    p[0] = uint8_t(Clamp(time.year, 1900, 2155) - 1900);
    p[1] = uint8_t(Clamp(time.month, 0, 255));
    p[2] = uint8_t(Clamp(time.day, 0, 255));
    p[3] = uint8_t(Clamp(time.hour, 0, 255));
    p[4] = uint8_t(Clamp(time.minute, 0, 255));
    p[5] = uint8_t(Clamp(time.second, 0, 255));
    p[6] = uint8_t(int8_t(Clamp(time.zone, -48, 52)));
}

// ---- text -------------------------------------------------------------------------

std::string ToUtf16Be(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 2);
    auto unit = [&](uint16_t u) {
        out += char(u >> 8);
        out += char(u & 0xFF);
    };
    size_t i = 0;
    while (i < text.size()) {
        char32_t cp;
        size_t len = DecodeUtf8(text, i, cp);
        // A byte that cannot be decoded becomes one underscore and the scan moves on by a single
        // byte, so damaged text still ends and the valid characters after it survive.
        if (len == 0) {
            unit('_');
            ++i;
            continue;
        }
        // Characters above U+FFFF are split into a surrogate pair. For U+1F600 the remainder is
        // 0xF600, whose upper bits give D83D and whose lower ten bits give DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            unit(uint16_t(0xD800 + (cp >> 10)));
            unit(uint16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            unit(uint16_t(cp));
        }
        i += len;
    }
    return out;
}

std::string_view CutUtf8(std::string_view text, size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    // The byte at the cut is the first one dropped. While it is a continuation byte, the cut lies
    // inside a character and moves back: "aé" is three bytes, and limiting it to two keeps only
    // "a". The result is a view into the caller's text and must not outlive it.
    size_t cut = maxBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut);
}

std::string_view CutUtf16Be(std::string_view utf16be, size_t maxUnits) {
    // Counts whole units only, so an odd trailing byte is dropped even when the text fits.
    size_t units = utf16be.size() / 2;
    if (units <= maxUnits) return utf16be.substr(0, units * 2);
    units = maxUnits;
    // A high surrogate whose partner would be cut off goes with it.
    if (units > 0) {
        unsigned high = static_cast<unsigned char>(utf16be[(units - 1) * 2]);
        if (high >= 0xD8 && high <= 0xDB) --units;
    }
    return utf16be.substr(0, units * 2);
}

// ---- records ----------------------------------------------------------------------

void PutDirectoryRecord(uint8_t* p, uint32_t extent, uint32_t dataLength, const uint8_t date[7], uint8_t flags,
                        std::string_view name) {
    // The total length is stored in one byte, so the name must already be short enough; Prepare
    // checks this for folder and file names. Zeroing the full length also clears the pad byte and
    // the fields not set here.
    size_t length = DirectoryRecordLength(name.size());
    std::memset(p, 0, length);
    p[0] = uint8_t(length);
    bytes::putBoth32(p + 2, extent);
    bytes::putBoth32(p + 10, dataLength);
    std::memcpy(p + 18, date, 7);
    p[25] = flags;
    bytes::putBoth16(p + 28, 1);
    p[32] = uint8_t(name.size());
    std::memcpy(p + 33, name.data(), name.size());
}

void BuildRootRecord(uint8_t* p, uint32_t extent, uint32_t dataLength, const RecordingTime& time) {
    uint8_t date[7];
    PutRecordDate(date, time);
    // The root's name is a single zero byte. The explicit length is needed because a plain literal
    // would be measured as empty.
    PutDirectoryRecord(p, extent, dataLength, date, IsoFlagDirectory, std::string_view("\0", 1));
}

void PutPathTableRecord(uint8_t* p, bool bigEndian, std::string_view id, uint32_t extent, uint16_t parentNumber) {
    // Clears the padding byte that follows an identifier of odd length. The two tables differ only
    // in the byte order of the extent and the parent number, so their records have equal lengths.
    std::memset(p, 0, PathTableRecordLength(id.size()));
    p[0] = uint8_t(id.size());
    if (bigEndian) {
        bytes::putBe32(p + 2, extent);
        bytes::putBe16(p + 6, parentNumber);
    } else {
        bytes::putLe32(p + 2, extent);
        bytes::putLe16(p + 6, parentNumber);
    }
    std::memcpy(p + 8, id.data(), id.size());
}

// ---- volume descriptors -------------------------------------------------------

void BuildPrimaryDescriptor(uint8_t* buffer, const VolumeFields& fields) {
    PutDescriptorHead(buffer, 1);
    PutSpaces(buffer + 8, 32);
    PutPaddedText(buffer + 40, 32, fields.label);
    PutVolumeNumbers(buffer, fields);
    // These three fields end at 574, where the application identifier begins. The later run of
    // three 37-byte fields ends at 813, so it does not touch the dates already written there.
    PutSpaces(buffer + 190, 3 * 128);  // volume set, publisher, data preparer
    PutPaddedText(buffer + 574, 128, fields.applicationId);
    PutSpaces(buffer + 702, 3 * 37);  // copyright, abstract, bibliographic files
}

void BuildJolietDescriptor(uint8_t* buffer, const VolumeFields& fields) {
    PutDescriptorHead(buffer, 2);
    PutUtf16Field(buffer + 40, 32, fields.label);
    // This escape sequence is what marks a supplementary descriptor as Joliet. It sits in a gap
    // that PutVolumeNumbers leaves alone, between the volume size and the field at 120.
    std::memcpy(buffer + 88, "%/E", 3);  // UCS-2 level 3
    PutVolumeNumbers(buffer, fields);
    PutUtf16Field(buffer + 574, 128, fields.applicationId);
}

void BuildTerminator(uint8_t* buffer) { PutDescriptorHead(buffer, 255); }

// ---- the trees --------------------------------------------------------------------

FolderSequence BuildFolderSequence(const CompilationFolder* root) {
    FolderSequence sequence;
    // Without a root the sequence is empty, and the later stages then have no folders to work on.
    if (!root) return sequence;
    // Depth-first order, then grouped by level keeping that order: the same
    // list as inserting each child after the last entry of its level or above.
    struct Pending {
        const CompilationFolder* folder;
        uint32_t subCounter;
        int level;
    };
    std::vector<Pending> stack{{root, 0, 1}};
    while (!stack.empty()) {
        Pending p = stack.back();
        stack.pop_back();
        FolderSequenceEntry entry;
        entry.subCounter = p.subCounter;
        entry.mapData = p.folder->key;
        // The root has no parent and names itself, as the path table also requires.
        entry.mapParentData = p.folder->parent ? p.folder->parent->key : p.folder->key;
        entry.level = p.level;
        entry.name = p.folder->text;
        entry.folder = p.folder;
        sequence.push_back(std::move(entry));
        // Children are pushed last to first, so the first child is popped first and the walk keeps
        // the order of the tree. The pushed index is the child's position in its parent's list,
        // which later finds its encoded name.
        for (size_t i = p.folder->children.size(); i-- > 0;)
            stack.push_back({p.folder->children[i].get(), uint32_t(i), p.level + 1});
    }
    // Stability matters here. For a root with A (holding A1) and B, the walk gives root, A, A1, B
    // and the sort gives root, A, B, A1. Parents come before their children, and siblings stay
    // together in the order of their parents.
    std::stable_sort(sequence.begin(), sequence.end(),
                     [](const FolderSequenceEntry& a, const FolderSequenceEntry& b) { return a.level < b.level; });
    return sequence;
}

std::vector<CompilationFile*> FilesOfFolder(const Compilation& compilation, const CompilationFolder* folder) {
    std::vector<CompilationFile*> list;
    const CompilationFileList& files = compilation.Files();
    auto addFilesOf = [&](FolderKey key) {
        for (int f = FindFirstOfFolder(files, key); f >= 0; f = NextOfFolder(files, f, key))
            list.push_back(files[size_t(f)].get());
    };
    // The root lists the files under the boot key ahead of its own. The condition below keeps a
    // root whose own key is that same value from listing them twice.
    if (!folder->parent) addFilesOf(kBootFilesKey);
    if (folder->key != kBootFilesKey || folder->parent) addFilesOf(folder->key);
    return list;
}

uint64_t DirectoryBytes(const std::vector<size_t>& recordLengths, uint64_t dotBytes) {
    uint64_t position = dotBytes;  // "." and ".."
    for (size_t length : recordLengths) {
        // A directory record may not cross a sector boundary. At position 2030 a 44-byte record
        // finds only 18 bytes left, so it starts at 2048 and ends at 2092. PlaceRecord applies the
        // same rule, and the two must stay in step or a directory will not fit its planned
        // sectors.
        uint64_t remaining = kIsoSectorSize - position % kIsoSectorSize;
        if (length > remaining) position += remaining;
        position += length;
    }
    return position;
}

IsoVolume::IsoVolume(const Compilation& compilation, bool joliet,
                     std::unordered_map<FolderKey, std::string> folderShortNames)
    : compilation_(compilation), joliet_(joliet), folderShortNames_(std::move(folderShortNames)) {}

std::string IsoVolume::IsoFolderName(const CompilationFolder* folder) const {
    // Separate short names are used only when a Joliet tree carries the full ones. A folder with
    // no short name falls back to its own text.
    if (joliet_) {
        auto it = folderShortNames_.find(folder->key);
        if (it != folderShortNames_.end()) return UpperCaseName(it->second);
    }
    return UpperCaseName(folder->text);
}

IsoBuildError IsoVolume::Prepare() {
    // All derived state is rebuilt from the current tree, so Prepare can run again after a change.
    // The sequence holds plain pointers to the folders, which must stay alive and unmoved until
    // the directories are written.
    sequence_ = BuildFolderSequence(compilation_.Root());
    plans_.clear();
    indexOf_.clear();
    fileSectors_ = 0;
    leadingOffsets_.clear();
    if (leading_) {
        for (size_t i = 0; i < leading_->files.size(); ++i)
            leadingOffsets_[leading_->files[i]] = leading_->offsets[i];
        fileSectors_ = leading_->sectors;
    }
    // Checked before any planning, since the path tables store a parent's number in 16 bits.
    if (sequence_.size() > kMaxFolders) return IsoBuildError::TooManyFolders;
    for (size_t i = 0; i < sequence_.size(); ++i) indexOf_[sequence_[i].folder] = i;

    const size_t extra = systemUseBytes_;
    auto fits = [extra](size_t nameBytes) {
        // An empty name is refused along with one whose record, including the system use bytes,
        // would exceed the size limit.
        return nameBytes > 0 && DirectoryRecordLength(nameBytes) + extra <= kMaxDirectoryRecordSize;
    };
    auto recordLength = [extra](size_t nameBytes) { return DirectoryRecordLength(nameBytes) + extra; };
    const uint64_t dotBytes = 2 * (kRootRecordSize + extra);
    plans_.resize(sequence_.size());
    for (size_t i = 0; i < sequence_.size(); ++i) {
        ProcessMessages();
        if (Aborted()) return IsoBuildError::Aborted;
        const CompilationFolder* folder = sequence_[i].folder;
        Plan& plan = plans_[i];
        // The folder that holds the leading files takes its list from leading_ as given, in place
        // of the usual lookup, so that list also decides the order of its records.
        if (leading_ && folder == leading_->folder) plan.files.assign(leading_->files.begin(), leading_->files.end());
        else
            for (const CompilationFile* file : FilesOfFolder(compilation_, folder)) plan.files.push_back(file);

        std::vector<size_t> isoLengths, jolietLengths;
        for (const auto& child : folder->children) {
            plan.childIso.push_back(IsoFolderName(child.get()));
            plan.childJoliet.push_back(ToUtf16Be(child->text));
            // The Joliet name is built and checked even when no Joliet tree is wanted, so a name
            // too long for it stops the build in either mode.
            if (!fits(plan.childIso.back().size()) || !fits(plan.childJoliet.back().size()))
                return IsoBuildError::BadRecord;
            isoLengths.push_back(recordLength(plan.childIso.back().size()));
            jolietLengths.push_back(recordLength(plan.childJoliet.back().size()));
        }
        for (const CompilationFile* file : plan.files) {
            // With Joliet the primary tree uses the file's separate ISO name; otherwise it uses
            // the caption. The version suffix ";1" is added in both trees and counts towards the
            // record length.
            const std::string& isoBase = joliet_ ? file->iso : file->caption;
            if (isoBase.empty() || file->caption.empty()) return IsoBuildError::BadRecord;
            plan.fileIso.push_back(UpperCaseName(isoBase) + ";1");
            plan.fileJoliet.push_back(ToUtf16Be(file->caption + ";1"));
            if (!fits(plan.fileIso.back().size()) || !fits(plan.fileJoliet.back().size()))
                return IsoBuildError::BadRecord;
            // A directory record stores the length in 32 bits, so 4294967295 bytes is the largest
            // file accepted.
            if (file->size > UINT32_MAX) return IsoBuildError::FileTooLarge;
            // Lengths are gathered folders first, then files, just as WriteDirectories places the
            // records. The gaps at sector ends depend on that order, so changing it in one place
            // would make the planned size wrong.
            isoLengths.push_back(recordLength(plan.fileIso.back().size()));
            jolietLengths.push_back(recordLength(plan.fileJoliet.back().size()));
            // Only files that need new space are added. Those with a disc position are already
            // recorded, and the leading files were counted as a block at the start.
            if (file->discPos == 0 && !leadingOffsets_.count(file)) fileSectors_ += SectorsOfSize(file->size);
        }
        // Rounded up to whole sectors. Even an empty folder takes one, since its "." and ".."
        // records alone fill 68 bytes.
        plan.isoSectors = uint32_t((DirectoryBytes(isoLengths, dotBytes) + kIsoSectorSize - 1) / kIsoSectorSize);
        plan.jolietSectors =
            joliet_ ? uint32_t((DirectoryBytes(jolietLengths, dotBytes) + kIsoSectorSize - 1) / kIsoSectorSize) : 0;
    }
    return IsoBuildError::None;
}

TreeSizes IsoVolume::SizePathTables() const {
    TreeSizes sizes;
    for (size_t i = 0; i < sequence_.size(); ++i) {
        if (i == 0) {
            // The root's one-byte identifier plus the eight fixed bytes and a pad byte make 10.
            // These totals are in bytes, whereas SizeDirectories counts sectors.
            sizes.iso += 10;
            sizes.joliet += joliet_ ? 10 : 0;
            continue;
        }
        const CompilationFolder* folder = sequence_[i].folder;
        const Plan& parent = plans_[indexOf_.at(folder->parent)];
        size_t ordinal = sequence_[i].subCounter;
        sizes.iso += PathTableRecordLength(parent.childIso[ordinal].size());
        if (joliet_) sizes.joliet += PathTableRecordLength(parent.childJoliet[ordinal].size());
    }
    return sizes;
}

TreeSizes IsoVolume::SizeDirectories(const CompilationFolder* folder, bool recurse) const {
    TreeSizes sizes;
    auto it = indexOf_.find(folder);
    // A folder that the last Prepare did not see adds nothing.
    if (it == indexOf_.end()) return sizes;
    sizes.iso = plans_[it->second].isoSectors;
    sizes.joliet = plans_[it->second].jolietSectors;
    if (recurse) {
        for (const auto& child : folder->children) {
            TreeSizes below = SizeDirectories(child.get(), true);
            sizes.iso += below.iso;
            sizes.joliet += below.joliet;
        }
    }
    return sizes;
}

uint64_t IsoVolume::SizeFiles() const { return fileSectors_; }

void IsoVolume::SetCounters(uint32_t nextIsoDir, uint32_t nextJolietDir, uint32_t nextFile) {
    // The counters are advanced by the two writing stages and not put back, so they have to be set
    // again before each new layout.
    nextIsoDir_ = nextIsoDir;
    nextJolietDir_ = nextJolietDir;
    nextFile_ = nextFile;
}

const WriteDirRow* IsoVolume::FindRow(FolderKey key) const {
    auto it = rowOfKey_.find(key);
    // The pointer leads into rows_ and becomes invalid when WritePathTables rebuilds that list.
    return it == rowOfKey_.end() ? nullptr : &rows_[it->second];
}

void IsoVolume::WritePathTables(std::vector<uint8_t>& l, std::vector<uint8_t>& m, std::vector<uint8_t>& jolietL,
                                std::vector<uint8_t>& jolietM) {
    rows_.clear();
    rowOfKey_.clear();
    auto append = [](std::vector<uint8_t>& table, bool bigEndian, std::string_view id, uint32_t extent,
                     uint16_t parent) {
        size_t at = table.size();
        table.resize(at + PathTableRecordLength(id.size()));
        PutPathTableRecord(table.data() + at, bigEndian, id, extent, parent);
    };
    const std::string_view rootId("\0", 1);
    for (size_t i = 0; i < sequence_.size(); ++i) {
        const CompilationFolder* folder = sequence_[i].folder;
        WriteDirRow row;
        std::string_view isoId = rootId, jolietId = rootId;
        if (i == 0) {
            row.parentNumber = 1;
        } else {
            const Plan& parent = plans_[indexOf_.at(folder->parent)];
            size_t ordinal = sequence_[i].subCounter;
            isoId = parent.childIso[ordinal];
            jolietId = parent.childJoliet[ordinal];
            // Path table numbers count from 1 in sequence order. In root, A, B, A1 the folder A1
            // gets parent number 2. The sequence guarantees that the parent's entry was written
            // earlier.
            row.parentNumber = uint32_t(indexOf_.at(folder->parent) + 1);
        }
        // Directories lie end to end in sequence order: if the root starts at sector 30 and takes
        // one sector, the next starts at 31. WriteDirectories appends them in this same order,
        // which is what makes these extents true.
        row.startDir = nextIsoDir_;
        row.data = uint32_t(i + 1);
        row.dirSectorLen = plans_[i].isoSectors;
        append(l, false, isoId, row.startDir, uint16_t(row.parentNumber));
        append(m, true, isoId, row.startDir, uint16_t(row.parentNumber));
        nextIsoDir_ += row.dirSectorLen;
        if (joliet_) {
            row.startDirSvd = nextJolietDir_;
            row.dirSectorLenSvd = plans_[i].jolietSectors;
            append(jolietL, false, jolietId, row.startDirSvd, uint16_t(row.parentNumber));
            append(jolietM, true, jolietId, row.startDirSvd, uint16_t(row.parentNumber));
            nextJolietDir_ += row.dirSectorLenSvd;
        }
        rowOfKey_[sequence_[i].mapData] = rows_.size();
        rows_.push_back(row);
    }
}

void IsoVolume::PlaceRecord(std::vector<uint8_t>& out, size_t& position, uint32_t extent, uint32_t length,
                            const uint8_t* date, uint8_t flags, std::string_view name) {
    size_t recordLength = DirectoryRecordLength(name.size());
    // The position is an offset into the whole output, so this works only while each directory
    // starts on a sector boundary there.
    size_t remaining = kIsoSectorSize - position % kIsoSectorSize;
    if (recordLength > remaining) position += remaining;  // the gap stays zero
    if (out.size() < position + recordLength) out.resize(position + recordLength, 0);
    PutDirectoryRecord(out.data() + position, extent, length, date, flags, name);
    position += recordLength;
}

bool IsoVolume::WriteDirectories(std::vector<uint8_t>& iso, std::vector<uint8_t>& joliet,
                                 const NewFileHandler& onNewFile) {
    uint8_t now[7];
    // Folder records in both trees carry the volume's time_; only files have dates of their own.
    PutRecordDate(now, time_);
    const std::string_view dot("\0", 1), dotDot("\1", 1);
    std::vector<uint32_t> extents;
    std::vector<std::array<uint8_t, 7>> dates;
    // The leading files take the first file sectors; the others follow them.
    const uint64_t leadingStart = nextFile_;
    // With the counter at 100 and ten leading sectors, a leading file at offset 3 is recorded at
    // 103 and the first ordinary file at 110.
    if (leading_) nextFile_ += uint32_t(leading_->sectors);

    for (size_t i = 0; i < sequence_.size() && i < rows_.size(); ++i) {
        ProcessMessages();
        if (Aborted()) return false;
        const CompilationFolder* folder = sequence_[i].folder;
        const Plan& plan = plans_[i];
        const WriteDirRow& row = rows_[i];
        // Rows are numbered from 1, hence the subtraction. The root is its own parent, so its ".."
        // record points back to itself.
        const WriteDirRow& parentRow = rows_[row.parentNumber - 1];

        // Files first: their extents are given in this order, and the Joliet
        // directory repeats them.
        extents.clear();
        dates.clear();
        for (const CompilationFile* file : plan.files) {
            RecordingTime fileTime = FileTime(*file, time_.zone);
            std::array<uint8_t, 7> date;
            PutRecordDate(date.data(), fileTime);
            dates.push_back(date);
            if (file->discPos != 0) {
                // A file recorded in an earlier session keeps its old extent. It takes no new
                // sectors and is not reported to the handler.
                extents.push_back(file->discPos);
                continue;
            }
            if (auto leading = leadingOffsets_.find(file); leading != leadingOffsets_.end()) {
                extents.push_back(uint32_t(leadingStart + leading->second));
                continue;
            }
            extents.push_back(nextFile_);
            // The handler receives the file's first sector before the counter moves past it, and
            // is called in ascending disc order. Its refusal ends the build, leaving the
            // directories written so far in the output buffers.
            if (!onNewFile(*file, nextFile_)) return false;
            nextFile_ += SectorsOfSize(file->size);
            ProcessMessages();
            if (Aborted()) return false;
        }

        for (int tree = 0; tree < (joliet_ ? 2 : 1); ++tree) {
            bool isJoliet = tree == 1;
            std::vector<uint8_t>& out = isJoliet ? joliet : iso;
            size_t start = out.size();
            size_t position = start;
            uint32_t ownStart = isJoliet ? row.startDirSvd : row.startDir;
            uint32_t ownSectors = isJoliet ? row.dirSectorLenSvd : row.dirSectorLen;
            uint32_t parentStart = isJoliet ? parentRow.startDirSvd : parentRow.startDir;
            uint32_t parentSectors = isJoliet ? parentRow.dirSectorLenSvd : parentRow.dirSectorLen;
            PlaceRecord(out, position, ownStart, ownSectors * kIsoSectorSize, now, IsoFlagDirectory, dot);
            PlaceRecord(out, position, parentStart, parentSectors * kIsoSectorSize, now, IsoFlagDirectory, dotDot);
            for (size_t c = 0; c < folder->children.size(); ++c) {
                const CompilationFolder* child = folder->children[c].get();
                const WriteDirRow& childRow = rows_[indexOf_.at(child)];
                uint8_t flags = IsoFlagDirectory | ((child->stateIndex & 2) ? IsoFlagHidden : 0);
                // A folder's length in its parent's record is its full sector count in bytes, not
                // the end of its last record. The extents come from the rows, so a child can be
                // referred to before its own directory is written.
                PlaceRecord(out, position, isJoliet ? childRow.startDirSvd : childRow.startDir,
                            (isJoliet ? childRow.dirSectorLenSvd : childRow.dirSectorLen) * kIsoSectorSize, now,
                            flags, isJoliet ? plan.childJoliet[c] : plan.childIso[c]);
            }
            for (size_t f = 0; f < plan.files.size(); ++f) {
                const CompilationFile* file = plan.files[f];
                uint8_t flags = (file->attribute & 2) ? IsoFlagHidden : 0;
                PlaceRecord(out, position, extents[f], uint32_t(file->size), dates[f].data(), flags,
                            isJoliet ? plan.fileJoliet[f] : plan.fileIso[f]);
            }
            // The directory ends on a sector boundary and fills exactly the sectors
            // the sizing gave it.
            if (position - start > size_t(ownSectors) * kIsoSectorSize) return false;
            // Padding to the planned size keeps the next directory at the extent its row already
            // promises, even when the records end early.
            out.resize(start + size_t(ownSectors) * kIsoSectorSize, 0);
            if (progress_) progress_(out.size() - start);
        }
    }
    return true;
}
