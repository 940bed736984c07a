// The file that keeps a recordable disc: a header, two state slots that are
// written in turn (the newest intact one counts, so a commit is atomic), and
// the sectors in a sparse area addressed by LBA.
#pragma once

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
    ~MediumFile();
    MediumFile(const MediumFile&) = delete;
    MediumFile& operator=(const MediumFile&) = delete;

    // The newest intact state that usable accepts (any, without it), the older
    // slot being the fallback; an empty object when there is none. Commits then
    // follow the state taken, so a refused newer state is the next overwritten.
    bool loadState(nlohmann::json* out, std::string* error,
                   const std::function<bool(const nlohmann::json&)>& usable = {});
    // Writes the state into the older slot. With durable set, the sectors and
    // the slot reach the disk before this returns.
    bool commitState(const nlohmann::json& state, std::string* error);
    // Drops every sector (a blanked disc): the file shrinks to its header.
    bool discardSectors();

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    void setDurable(bool durable) { durable_ = durable; }

private:
    MediumFile() = default;
    int fd_ = -1;
    std::string path_;
    uint64_t sequence_ = 0;
    bool durable_ = false;
};

}  // namespace vbus
