/*
 * Checks, orders and positions the files of the fixed VIDEO_TS folder, working from their ISO 9660
 * names and from the sector numbers inside the IFO files. OrderVideoTsFiles builds a list whose
 * files and names run in parallel by index. CheckVideoTsPlayable reads only those names, while
 * PlaceVideoTsFiles opens the IFO files and turns the list into offsets. Placement needs a list
 * that was ordered successfully, because it takes neighbouring rows of one group as a unit and its
 * cursor moves only forward.
 */
#include "Lib_videots.h"

#include <unistd.h>

#include <algorithm>
#include <map>

#include "Lib_global.h"
#include "Stringtable.h"
#include "Tunedisk_imagebuild.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Folds ASCII letters only, whatever the locale, so the later comparisons with upper-case literals
// are plain byte comparisons.
std::string Upper(std::string_view name) {
    std::string upper(name);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return upper;
}

// The name the rule tests: the file's name in the ISO 9660 tree.
const std::string& IsoNameOf(const Compilation& compilation, const CompilationFile& file) {
    return compilation.GetNameMode() == NameModeJoliet ? file.iso : file.caption;
}

uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint16_t Be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

// What the head of an IFO file declares, in sectors from the IFO's start.
struct IfoFacts {
    bool valid = false;
    uint64_t lastSetSector = 0;  // last sector of the set (of its ".BUP")
    uint64_t lastIfoSector = 0;
    uint64_t menuVob = 0;   // 0: none declared
    uint64_t titleVob = 0;  // title set only; 0: none declared
    std::map<int, uint64_t> titleSetStarts;  // VIDEO_TS.IFO: title set number -> its first sector
};

// Reads exactly n bytes at offset; false when the file holds fewer.
bool ReadAt(int handle, uint64_t offset, uint8_t* buffer, size_t n) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = ::pread(handle, buffer + got, n - got, off_t(offset + got));
        if (r <= 0) return false;
        got += size_t(r);
    }
    return true;
}

// A file that does not open, is shorter than one sector or has another identifier leaves valid
// false, which PlaceVideoTsFiles treats as no declaration. manager selects the identifier and also
// the meaning of offset 0xC4: the sector of the title table in VIDEO_TS.IFO, the first title VOB
// in a title set's IFO.
IfoFacts ReadIfo(const std::string& path, bool manager) {
    IfoFacts facts;
    int handle = OpenSourceFile(path);
    if (handle <= 0) return facts;
    uint8_t head[kIsoSectorSize];
    if (ReadAt(handle, 0, head, sizeof head) &&
        std::string_view(reinterpret_cast<const char*>(head), 12) == (manager ? "DVDVIDEO-VMG" : "DVDVIDEO-VTS")) {
        facts.lastSetSector = Be32(head + 0x0C);
        facts.lastIfoSector = Be32(head + 0x1C);
        facts.menuVob = Be32(head + 0xC0);
        // The start of the ".BUP" is later computed with lastSetSector - lastIfoSector in unsigned
        // arithmetic, so an IFO that claims to end behind its own set must not count as valid.
        facts.valid = facts.lastIfoSector <= facts.lastSetSector;
        if (!manager) facts.titleVob = Be32(head + 0xC4);
        // The title table: a count, then 12-byte entries whose bytes 6 and 8-11
        // are the title set and its first sector.
        uint8_t table[8 + 12 * 99];
        const uint64_t tableAt = uint64_t(Be32(head + 0xC4)) * kIsoSectorSize;
        if (manager && tableAt > 0 && ReadAt(handle, tableAt, table, 8)) {
            // The count comes from the file. Capping it at 99 keeps the next read inside table,
            // which has room for the 8-byte head and 99 entries.
            const size_t titles = std::min<size_t>(Be16(table), 99);
            if (ReadAt(handle, tableAt + 8, table + 8, 12 * titles))
                for (size_t t = 0; t < titles; ++t) {
                    const uint8_t* entry = table + 8 + 12 * t;
                    // Several titles can lie in one title set; emplace keeps the start given by
                    // the first of them and ignores the later ones.
                    facts.titleSetStarts.emplace(entry[6], Be32(entry + 8));
                }
        }
    }
    ::close(handle);
    return facts;
}

// A group of the list: 0 for VIDEO_TS.*, nn for VTS_nn_*.
int GroupOf(const std::string& upperName) {
    // Relies on names that passed IsVideoTsFileName, so characters 4 and 5 are digits:
    // VTS_12_0.IFO gives 1 * 10 + 2 = 12. Number 00 is refused there, which leaves 0 free for
    // VIDEO_TS.*.
    if (upperName.compare(0, 4, "VTS_") != 0) return 0;
    return (upperName[4] - '0') * 10 + (upperName[5] - '0');
}

}  // namespace

bool IsVideoTsFileName(std::string_view name) {
    const std::string n = Upper(name);
    if (n == "VIDEO_TS.IFO" || n == "VIDEO_TS.VOB" || n == "VIDEO_TS.BUP") return true;
    // The length is tested first because the other tests index into the name. In VTS_01_2.VOB
    // characters 4-5 are the title set, 7 is the part and 9-11 are the extension.
    if (n.size() != 12 || n.compare(0, 4, "VTS_") != 0 || !IsDigit(n[4]) || !IsDigit(n[5]) || n[6] != '_' ||
        n[8] != '.' || (n[4] == '0' && n[5] == '0'))
        return false;
    const std::string_view extension = std::string_view(n).substr(9);
    if (extension == "VOB") return IsDigit(n[7]);
    if (extension == "IFO" || extension == "BUP") return n[7] == '0';
    return false;
}

const CompilationFolder* FindVideoTsFolder(const Compilation& compilation) {
    const CompilationFolder* root = compilation.Root();
    if (!root) return nullptr;
    for (const auto& child : root->children)
        if (child->fixed && child->text == kVideoTsFolder) return child.get();
    return nullptr;
}

bool OrderVideoTsFiles(const Compilation& compilation, const CompilationFolder* videoTs, VideoTsFileList& list,
                       size_t& count, uint64_t& sectors) {
    list = VideoTsFileList{};
    count = 0;
    sectors = 0;
    if (!videoTs) return true;
    std::vector<std::string>& names = list.names;
    for (CompilationFile* file : FilesOfFolder(compilation, videoTs)) {
        const std::string& name = IsoNameOf(compilation, *file);
        // count and sectors are set only at the end, so both stay 0 when a name is refused here.
        if (!IsVideoTsFileName(name) || list.files.size() >= kVideoTsFileListCapacity) return false;
        list.files.push_back(file);
        list.sectors += SectorsOfSize(file->size);
        names.push_back(Upper(name));
    }
    // Each ".BUP" moves behind the files of its group that follow it.
    for (size_t j = 0; j < names.size(); ++j) {
        if (names[j].compare(9, 3, "BUP") != 0) continue;
        // Six characters, VIDEO_ or VTS_nn, identify the group, so the swaps stop at its end: BUP,
        // IFO, VOB becomes IFO, VOB, BUP. Both lists swap together to stay parallel, and j travels
        // with the ".BUP" so that the outer loop goes on behind it.
        while (j + 1 < names.size() && names[j + 1].compare(0, 6, names[j], 0, 6) == 0) {
            std::swap(names[j], names[j + 1]);
            std::swap(list.files[j], list.files[j + 1]);
            ++j;
        }
    }
    count = list.files.size();
    sectors = list.sectors;
    return true;
}

bool CheckVideoTsPlayable(const VideoTsFileList& list, std::string& message) {
    message.clear();
    const auto has = [&](const std::string& name) {
        return std::find(list.names.begin(), list.names.end(), name) != list.names.end();
    };
    if (!has("VIDEO_TS.IFO")) {
        message = "VIDEO_TS.IFO is missing in the VIDEO_TS directory: a player cannot play this disc.";
        return false;
    }
    for (const std::string& name : list.names) {
        if (name.compare(0, 4, "VTS_") != 0) continue;
        // The first seven characters carry the title set: VTS_03_1.VOB asks for VTS_03_ + 0.IFO.
        // The names are already in upper case, so an exact search is enough.
        const std::string ifo = name.substr(0, 7) + "0.IFO";
        if (!has(ifo)) {
            message = name + " has no " + ifo + " in the VIDEO_TS directory: a player cannot play this disc.";
            return false;
        }
    }
    return true;
}

std::string VideoTsNamesMessage() {
    return GetMessageText(253) +
           "\n\n    VIDEO_TS.IFO\n    VIDEO_TS.VOB\n    VIDEO_TS.BUP\n    VTS_nn_0.IFO\n    VTS_nn_0.VOB"
           "\n    VTS_nn_0.BUP\n    VTS_nn_m.VOB\n\n*) nn: 01 - 99     m: 0 - 9";
}

bool PlaceVideoTsFiles(const CompilationFolder* videoTs, const VideoTsFileList& list, LeadingFiles& placed,
                       std::string& message) {
    placed = LeadingFiles{};
    placed.folder = videoTs;
    message.clear();
    const std::vector<std::string>& names = list.names;
    const CompilationFile* managerIfo = nullptr;
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == "VIDEO_TS.IFO") managerIfo = list.files[i];
    const IfoFacts manager = managerIfo ? ReadIfo(managerIfo->pathName, true) : IfoFacts{};

    uint64_t cursor = 0;                      // the first sector not yet taken
    const CompilationFile* last = nullptr;    // the file that ends at the cursor
    for (size_t first = 0; first < list.files.size();) {
        // One group: VIDEO_TS.*, or the files of one title set.
        const int group = GroupOf(names[first]);
        size_t end = first;
        while (end < names.size() && GroupOf(names[end]) == group) ++end;

        // Without a readable VIDEO_TS.IFO, or without an entry for this title set, the group
        // starts right at the cursor. If the files before it end at sector 100 and the table says
        // 120, base is 120 and sectors 100-119 belong to no file.
        uint64_t base = cursor;
        std::string declaredBy = "VIDEO_TS.IFO";
        if (group != 0 && manager.valid) {
            auto start = manager.titleSetStarts.find(group);
            if (start != manager.titleSetStarts.end()) base = start->second;
        }
        if (base < cursor) {
            message = (last ? last->caption : names[first]) + " is larger than the room " + declaredBy +
                      " declares for it.";
            return false;
        }
        IfoFacts facts;
        for (size_t i = first; i < end; ++i)
            if (names[i].compare(9, 3, "IFO") == 0) {
                facts = ReadIfo(list.files[i]->pathName, group == 0);
                declaredBy = list.files[i]->caption;
            }
        uint64_t nextTitleVob = facts.titleVob;
        for (size_t i = first; i < end; ++i) {
            const CompilationFile* file = list.files[i];
            const std::string& name = names[i];
            uint64_t at = cursor;
            if (facts.valid) {
                // The ".BUP" fills the end of the set. With lastSetSector 99 and lastIfoSector 9
                // it starts at base + 90 and its ten sectors end at base + 99.
                if (name.compare(9, 3, "IFO") == 0) at = base;
                else if (name.compare(9, 3, "BUP") == 0) at = base + facts.lastSetSector - facts.lastIfoSector;
                else if ((group == 0 || name[7] == '0') && facts.menuVob != 0) at = base + facts.menuVob;
                else if (group != 0 && name[7] != '0' && nextTitleVob != 0) {
                    at = base + nextTitleVob;
                    // Only the first title VOB has a declared sector; each further one starts
                    // where the one before it ends. This depends on the list holding them in part
                    // order.
                    nextTitleVob += SectorsOfSize(file->size);
                }
            } else if (i == first) {
                // With no valid IFO only the first file of the group takes the base; the others
                // keep the cursor and follow directly.
                at = base;
            }
            // Offsets must not go backwards. A declared start below the cursor means the previous
            // file reaches into this one's place, so the message names that previous file.
            if (at < cursor) {
                message = (last ? last->caption : file->caption) + " is larger than the room " + declaredBy +
                          " declares for it.";
                return false;
            }
            placed.files.push_back(list.files[i]);
            placed.offsets.push_back(at);
            cursor = at + SectorsOfSize(file->size);
            last = file;
        }
        if (facts.valid) {
            // lastSetSector is inclusive, hence the + 1. Moving the cursor to the set's end
            // reserves the declared room even when the files are shorter.
            const uint64_t setEnd = base + facts.lastSetSector + 1;
            if (cursor > setEnd) {
                message = last->caption + " is larger than the room " + declaredBy + " declares for it.";
                return false;
            }
            cursor = setEnd;
        }
        first = end;
    }
    placed.sectors = cursor;
    return true;
}
