// A DVD in an emulated drive: pressed (from an .iso, one or two layers) or
// recordable, with the recording rules of its kind. DVD-R, sequential DVD-RW
// and DVD+R take data only at the next writable address of an open track
// (the invisible track or a reserved one) and close tracks, sessions and the
// disc; DVD+RW (once formatted) and DVD-RAM take blocks anywhere. Recorded
// blocks live in a sparse medium file at 2048 bytes an address, so a disc
// costs only what was written.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "Device.h"
#include "MediumFile.h"
#include "ScsiTypes.h"

namespace vbus {

namespace sense {
constexpr Sense kMediumNotFormatted{0x05, 0x30, 0x10};
constexpr Sense kCannotFormat{0x05, 0x30, 0x06};
constexpr Sense kIncompleteTrackInSession{0x05, 0x72, 0x03};
constexpr Sense kEmptyReservedTrack{0x05, 0x72, 0x04};
}  // namespace sense

struct DvdTrack {
    int32_t start = 0;
    int32_t size = 0;      // blocks a reserved or closed track spans; the invisible track: to the disc's end
    int32_t recorded = 0;  // blocks written from start on
    bool reserved = false;
    bool closed = false;
    int session = 1;
    // The invisible track: open, not reserved, the last of an unfinished disc.
    bool invisible() const { return !reserved && !closed; }
    int32_t nextWritable() const { return start + recorded; }
};

enum class DvdStatus { Blank, Appendable, Complete };

class DvdMedium {
public:
    static constexpr int32_t kDashCapacity = 2298496;       // DVD-R, DVD-RW
    static constexpr int32_t kPlusCapacity = 2295104;       // DVD+R, DVD+RW
    static constexpr int32_t kRamCapacity = 2236704;        // DVD-RAM
    static constexpr int32_t kDualLayerCapacity = 4173824;  // a pressed disc of two layers at most
    static constexpr int32_t kEccBlock = 16;

    // The disc a medium description names: a pressed .iso (dvd-rom), or a
    // recordable disc kept in a file (blank when the file does not exist yet;
    // an unnamed temporary file without a path). Null with a message when the
    // description, file or image is unusable.
    static std::unique_ptr<DvdMedium> open(const MediumConfig& config, std::string* error);
    ~DvdMedium();
    DvdMedium(const DvdMedium&) = delete;
    DvdMedium& operator=(const DvdMedium&) = delete;

    MediumType type() const { return type_; }
    bool pressed() const { return type_ == MediumType::DvdRom; }
    bool sequential() const;
    bool erasable() const;
    bool random() const {
        return type_ == MediumType::DvdPlusRw || type_ == MediumType::DvdRam || restricted_;
    }
    // A DVD-RW formatted for restricted overwrite: written anywhere, in whole
    // ECC blocks; blanking makes it sequential again.
    bool restrictedOverwrite() const { return restricted_; }
    bool formatted() const { return formatted_; }
    int32_t capacity() const { return capacity_; }
    int layers() const { return capacity_ > kDashCapacity ? 2 : 1; }
    uint8_t bookType() const;
    // READ DVD STRUCTURE format 1: copy protection system and region bits.
    uint8_t protection() const { return protection_; }
    uint8_t region() const { return region_; }

    DvdStatus status() const;
    // The layout in force: a test run's while one lasts, else the disc's own.
    const std::vector<DvdTrack>& tracks() const { return test_ ? *test_ : tracks_; }
    int closedSessions() const { return closedSessions_; }
    bool inTestRun() const { return test_.has_value(); }
    // One past the last recorded block (random media: the highest written).
    int32_t recordedEnd() const;

    enum class Read { Ok, OutOfRange, Unreadable, NotFormatted };
    Read read(int32_t lba, uint32_t count, uint8_t* out) const;

    // Recording; each answers kNone or the sense of the refusal. A test run
    // (test set) follows the rules on a copy of the layout and stores nothing.
    Sense write(int32_t lba, uint32_t count, const uint8_t* data, bool test);
    Sense reserve(int32_t blocks, bool test);
    Sense closeTrack(int number, bool test);
    // Closes the session being written; the disc is complete unless nextAllowed.
    Sense closeSession(bool nextAllowed, bool test);
    // Disc at once: a reservation written to its end completes the disc.
    bool completeReservedRun(bool test);
    void endTestRun() { test_.reset(); }
    Sense blank();
    Sense format(int32_t blocks);

    // Persists the state when something changed since the last commit.
    bool commit(std::string* error);
    // Takes the state again when another program has committed one into the
    // medium file since this disc last read or wrote it, or has made the file
    // of a disc that had none; `changed` tells whether it did. False with a
    // message when the state found is damaged.
    bool followFile(bool* changed, std::string* error);
    // The medium file, to hold for a command (null while the disc has none).
    MediumFile* file() { return file_.get(); }
    bool exportIso(const std::string& path, std::string* error) const;
    const std::string& filePath() const { return path_; }

private:
    DvdMedium() = default;
    bool loadState(const nlohmann::json& state, std::string* error);
    // The file's state, or a blank disc of the type when it holds none.
    bool takeFileState(std::string* error);
    nlohmann::json stateJson() const;
    std::vector<DvdTrack>& layout(bool test);
    bool ensureFile(std::string* error);
    bool unreadable(int32_t lba, uint32_t count) const;
    void queueWriteback(int64_t offset, int64_t length);

    MediumType type_ = MediumType::DvdR;
    int32_t capacity_ = kDashCapacity;
    uint8_t protection_ = 0;
    uint8_t region_ = 0;
    bool formatted_ = false;
    bool restricted_ = false;
    bool complete_ = false;
    int closedSessions_ = 0;
    int32_t writtenEnd_ = 0;  // random media
    std::vector<DvdTrack> tracks_;
    std::optional<std::vector<DvdTrack>> test_;
    std::vector<std::pair<int32_t, int32_t>> unreadable_;  // [first, last]
    std::string path_;
    bool durable_ = false;
    bool dirty_ = false;
    std::unique_ptr<MediumFile> file_;
    int image_ = -1;
    int64_t unqueuedFrom_ = 0, unqueuedEnd_ = 0;  // written bytes not yet handed to writeback
};

}  // namespace vbus
