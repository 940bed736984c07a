// The file that keeps a recordable disc: a header, two state slots that are
// written in turn (the newest intact one counts, so a commit is atomic), and
// the sectors in a sparse area addressed by LBA.
//
// Several programs may hold the same file, each with its own copy of the
// state. The sequence numbers of the two slots tell whether another program
// has committed since this one last read or wrote the state; a commit made
// from an older copy is refused. A program holds the file (a lock on its
// header, shared by no two open files) for each command that reaches the disc,
// so that looking at the state, acting on it and committing it happen
// together.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace vbus {

class MediumFile {
public:
    static constexpr int64_t kSlotSize = 256 * 1024;
    static constexpr int64_t kSlotOffset = 4096;
    static constexpr int64_t kDataOffset = 1 << 20;
    // Where the blocks of a track whose kept blocks start at lba begin. Every
    // address gets a page of its own, so each track starts page-aligned and
    // no track can reach into the next; the file stays sparse.
    static int64_t regionOffset(int32_t lba) { return kDataOffset + (int64_t(lba) + 150) * 4096; }
    // Sub-channel recorded raw: 96 bytes per address from the earliest lead-in
    // on, beyond every sector region.
    static int64_t subChannelOffset(int32_t lba) { return (int64_t(1) << 32) + (int64_t(lba) + 450150) * 96; }

    // Opens an existing medium file, or creates it when create is set. An empty
    // path makes an unnamed file in the temporary folder that lasts as long as
    // the object.
    static std::unique_ptr<MediumFile> open(const std::string& path, bool create, std::string* error);
    // Whether the medium file of a disc holds a state that the disc has not
    // taken: another program has committed since, or has made the file of a
    // disc that had none (file is then opened). False with a message when that
    // file cannot be opened.
    static bool newStateFor(std::unique_ptr<MediumFile>& file, const std::string& path, bool durable,
                            std::string* error);
    ~MediumFile();
    MediumFile(const MediumFile&) = delete;
    MediumFile& operator=(const MediumFile&) = delete;

    // The newest intact state that usable accepts (any, without it), the older
    // slot being the fallback; an empty object when there is none. Commits then
    // follow the state taken, so a refused newer state is the next overwritten.
    bool loadState(nlohmann::json* out, std::string* error,
                   const std::function<bool(const nlohmann::json&)>& usable = {});
    // Writes the state into the older slot. With durable set, the sectors and
    // the slot reach the disk before this returns. Refused when another
    // program has committed since this object last read or wrote the state.
    bool commitState(const nlohmann::json& state, std::string* error);
    // Drops every sector (a blanked disc): the file shrinks to its header.
    bool discardSectors();
    // Another program has committed a state since this object last read or
    // wrote one (or, for a file this object found in place, since it opened it).
    bool changedElsewhere() const;
    // Writes blocks of 2048 bytes at offset; blocks of zeros take no space in
    // the file (a hole is punched where the file held data), so a disc
    // overwritten with zeros stays sparse.
    bool writeBlocks(const uint8_t* data, size_t count, int64_t offset);

    // Holds the file for one command (nested holds count once). Another
    // program's hold is waited for, at most kHoldWaitMs; false when it did not end.
    static constexpr int kHoldWaitMs = 30000;
    bool hold();
    void release();
    class Hold {
    public:
        // A null file (a disc that has no file yet) is held at once.
        explicit Hold(MediumFile* file) : file_(file && file->hold() ? file : nullptr), held_(!file || file_) {}
        ~Hold() {
            if (file_) file_->release();
        }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        bool held() const { return held_; }

    private:
        MediumFile* file_;
        bool held_;
    };

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    void setDurable(bool durable) { durable_ = durable; }

private:
    using Stamp = std::array<uint64_t, 2>;  // the sequence of each slot, 0 for none

    MediumFile() = default;
    Stamp readStamp() const;

    int fd_ = -1;
    std::string path_;
    uint64_t sequence_ = 0;
    bool durable_ = false;
    Stamp stamp_{};   // the slots as this object last read or wrote them
    int holds_ = 0;   // nested holds of this process (under the bus's lock)
    bool locking_ = true;  // false where the file system offers no such lock
};

}  // namespace vbus
