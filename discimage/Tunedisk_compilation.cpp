/*
 * Keeps the folder tree and the file list of a disc being put together, and fills them from paths
 * of the file system. Folders own their child folders, while the files lie in one flat list sorted
 * by folder key and caption and are tied to a folder by that key alone. AddSourceItem passes a
 * path to AddSourceItemAs, which picks AddFile or AddFolder, and AddFolder comes back to it for
 * the entries inside. Without an observer, rows that would land inside the list wait in pending_,
 * so code that indexes files_ must call MergePending first.
 */
#include "Tunedisk_compilation.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "AppSeams.h"
#include "Lib_global.h"
#include "Stringtable.h"
#include "Tunedisk_shortname.h"

namespace {

// Texts of the running program's catalogue.
std::string MessageText(int id) { return GetMessageText(id); }

// NewCompilation gives this key to the root and counts upwards from it for the folders that
// follow. Key 0 lies below that range and holds the boot files.
constexpr FolderKey kRootKey = 10;

std::string Grouped(uint64_t value) {
    std::string text = std::to_string(value);
    GroupThousands(text);
    return text;
}

// Trailing slashes are dropped first: "/music/live/" gives "live". For "/" the result is empty,
// which callers test before they use it as a name.
std::string LastComponent(const std::string& path) {
    size_t end = path.size();
    while (end > 1 && path[end - 1] == '/') --end;
    size_t slash = path.rfind('/', end - 1);
    return slash == std::string::npos ? path.substr(0, end) : path.substr(slash + 1, end - slash - 1);
}

// "/music/live/" gives "/music", "/music" gives "/", and a bare name gives "." so that the result
// can always be passed to stat or opendir.
std::string ParentFolder(const std::string& path) {
    size_t end = path.size();
    while (end > 1 && path[end - 1] == '/') --end;
    size_t slash = path.rfind('/', end - 1);
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The extension with its dot ("" without one).
std::string ExtensionOf(const std::string& name) {
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

// Only a-z are folded, without regard to the locale; bytes of UTF-8 letters have to match exactly.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto up = [](char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; };
               return up(x) == up(y);
           });
}

// Hidden in the file system: the name begins with ".".
bool IsHiddenName(const std::string& name) { return !name.empty() && name[0] == '.'; }

}  // namespace

namespace {

// The facts of a file from its attributes; false unless it is a regular file.
bool FactsOfStat(const struct stat& st, SourceFacts& facts) {
    if (!S_ISREG(st.st_mode)) return false;
    std::tm local{};
    std::time_t modified = st.st_mtim.tv_sec;
    if (!localtime_r(&modified, &local)) return false;
    char date[48], time[48];
    std::snprintf(date, sizeof date, "%04d/%02d/%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    // File stamps keep seconds in steps of two.
    std::snprintf(time, sizeof time, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec & ~1);
    facts.size = uint64_t(st.st_size);
    facts.date = date;
    facts.time = time;
    return true;
}

}  // namespace

// Regular files only: a pipe or a device would block or never end when recorded.
bool ReadSourceFacts(const std::string& path, SourceFacts& facts) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && FactsOfStat(st, facts);
}

namespace {

// The names of a folder's entries, "." and ".." left out.
bool ListFolder(const std::string& path, std::vector<std::string>& names) {
    // A folder that cannot be opened returns false and leaves names as it was. The entries arrive
    // in the order readdir gives them, so a caller that needs an order has to sort.
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return false;
    while (dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    return true;
}

std::string ProgramTimeName(const char* program, std::time_t now) { return program + std::to_string(long(now)); }

std::string DateTimeName(std::time_t now) {
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d_%02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

// AddFile refuses sizes equal to the limit as well, so the largest accepted files have 2147483647
// and 4294967295 bytes, the highest values of a signed and an unsigned 32-bit field.
constexpr uint64_t k2GiB = uint64_t(1) << 31;
constexpr uint64_t k4GiB = uint64_t(1) << 32;

int CompareChildren(const std::unique_ptr<CompilationFolder>& child, std::string_view name) {
    return CompareNames(child->text, name);
}

// Gives the position of the first child that is not below name. FindFolder relies on this: an
// existing child of that name is exactly at the returned index. The children must therefore stay
// sorted by CompareNames.
size_t ChildInsertIndex(const CompilationFolder* parent, std::string_view name) {
    auto it = std::lower_bound(parent->children.begin(), parent->children.end(), name,
                               [](const std::unique_ptr<CompilationFolder>& child, std::string_view n) {
                                   return CompareChildren(child, n) < 0;
                               });
    return size_t(it - parent->children.begin());
}

}  // namespace

// ---- searches over sorted lists ------------------------------------------------

namespace {

// The searches over any list sorted by (key, name), with its readers inlined.
template <class KeyAt, class NameAt>
int InsertIndexOf(size_t count, FolderKey key, std::string_view name, const KeyAt& keyAt, const NameAt& nameAt) {
    // Signed bounds let hi become -1 for an empty list or a row before the first. Equal rows send
    // the search to the right, so the result lies behind them: names A, B, C in one folder and a
    // new B give 2.
    long lo = 0, hi = long(count) - 1;
    while (hi >= lo) {
        long mid = (lo + hi) / 2;
        FolderKey midKey = keyAt(size_t(mid));
        int c = key < midKey ? -1 : key > midKey ? 1 : CompareNames(name, nameAt(size_t(mid)));
        if (c < 0) hi = mid - 1;
        else lo = mid + 1;
    }
    return int(lo);
}

template <class KeyAt>
int FirstOfFolder(size_t count, FolderKey key, const KeyAt& keyAt) {
    long lo = 0, hi = long(count) - 1;
    bool found = false;
    while (hi >= lo) {
        long mid = (lo + hi) / 2;
        FolderKey midKey = keyAt(size_t(mid));
        // For keys 10, 10, 12, 12, 12 and key 12, row 2 is hit first and becomes hi, row 1 is too
        // low and moves lo to 2, and the next hit has lo == mid and ends the search with 2.
        // Without that break, hi = mid would repeat forever on the same row.
        if (key < midKey) {
            hi = mid - 1;
        } else if (key > midKey) {
            lo = mid + 1;
        } else {
            // A hit: keep narrowing towards the first row of the run.
            found = true;
            if (lo == mid) break;
            hi = mid;
        }
    }
    return found ? int(lo) : -1;
}

}  // namespace

// Same search for callers whose list is not a CompilationFileList; they supply the two readers,
// and their rows must be sorted by key and then by CompareNames.
int FindInsertIndexIn(size_t count, FolderKey key, std::string_view name,
                      const std::function<FolderKey(size_t)>& keyAt,
                      const std::function<std::string_view(size_t)>& nameAt) {
    return InsertIndexOf(count, key, name, keyAt, nameAt);
}

int FindFirstOfFolderIn(size_t count, FolderKey key, const std::function<FolderKey(size_t)>& keyAt) {
    return FirstOfFolder(count, key, keyAt);
}

int FindInsertIndex(const CompilationFileList& list, FolderKey key, std::string_view name) {
    return InsertIndexOf(
        list.size(), key, name, [&](size_t i) { return list[i]->key; },
        [&](size_t i) { return std::string_view(list[i]->caption); });
}

int FindFirstOfFolder(const CompilationFileList& list, FolderKey key) {
    return FirstOfFolder(list.size(), key, [&](size_t i) { return list[i]->key; });
}

// Continues a walk begun with FindFirstOfFolder. It works because the rows of one folder are
// neighbours; -1 marks the end and is also the answer to a negative index.
int NextOfFolder(const CompilationFileList& list, int index, FolderKey key) {
    size_t next = size_t(index) + 1;
    return (index >= 0 && next < list.size() && list[next]->key == key) ? int(next) : -1;
}

// The order of the texts is the column order. The last column serves two kinds of file:
// vcdFileType when it is set (0 or more), otherwise udfFileIcbPos.
std::vector<std::string> AllFileColumnTexts(const CompilationFile& file) {
    return {file.caption,
            file.pathName,
            std::to_string(file.sectors),
            file.iso,
            file.joliet,
            std::to_string(file.size),
            file.date,
            file.time,
            file.type,
            std::to_string(file.discPos),
            std::to_string(file.attribute),
            file.vcdFileType >= 0 ? std::to_string(file.vcdFileType) : file.udfFileIcbPos};
}

// ---- program profiles -----------------------------------------------------------

// The CD builds hold a file's size in a signed 32-bit field; the DVD builds in an
// ISO 9660 extent, whose length field is 32 bits.
const CompilationProfile& TunediskProfile() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid for any compilation made from it. The same holds for the other profiles below.
    static const CompilationProfile profile{[](std::time_t now) { return ProgramTimeName("Tunedisk_", now); },
                                            k2GiB, false, {}, false};
    return profile;
}
const CompilationProfile& TunestackProfile() {
    static const CompilationProfile profile{[](std::time_t now) { return ProgramTimeName("Tunestack_", now); },
                                            k4GiB, false, {}, true};
    return profile;
}
const CompilationProfile& DataforgeProfile() {
    static const CompilationProfile profile{DateTimeName, k2GiB, true, {}, false};
    return profile;
}
const CompilationProfile& DataloomProfile() {
    static const CompilationProfile profile{DateTimeName, k4GiB, true, {}, true};
    return profile;
}
const CompilationProfile& MoviestackProfile() {
    // The root name ignores the time. The two names in the list become fixed folders in
    // NewCompilation, which cannot be renamed, moved or deleted there.
    static const CompilationProfile profile{[](std::time_t) { return std::string("Moviestack_New"); }, k4GiB, false,
                                            {"VIDEO_TS", "AUDIO_TS"}, true};
    return profile;
}

// ---- names --------------------------------------------------------------------

std::string JolietNameOf(std::string_view entryName) {
    // Printable ASCII without a forbidden character, short enough: as it is.
    if (entryName.size() <= 64 && std::all_of(entryName.begin(), entryName.end(), [](char c) {
            // The lower bound of 0x20 also keeps a zero byte away from strchr, which would find it
            // as the end of the forbidden list.
            return c >= 0x20 && c < 0x7F && !std::strchr("\\/:*?\"<>|;", c);
        }))
        return std::string(entryName);
    // Characters as (bytes, UTF-16 units).
    std::vector<std::pair<std::string, int>> chars;
    size_t i = 0;
    while (i < entryName.size()) {
        auto byte = [&](size_t k) { return static_cast<unsigned char>(entryName[i + k]); };
        unsigned char b0 = byte(0);
        size_t len = 0;
        char32_t cp = 0;
        // The lead byte gives the length and its payload bits: C3 A9 starts with cp = 3 and
        // becomes (3 << 6) | 0x29 = 0xE9. Bytes 80-C1 and F5-FF cannot start a character, so len
        // stays 0 and the byte is replaced.
        if (b0 < 0x80) len = 1, cp = b0;
        else if (b0 >= 0xC2 && b0 <= 0xDF) len = 2, cp = b0 & 0x1F;
        else if (b0 >= 0xE0 && b0 <= 0xEF) len = 3, cp = b0 & 0x0F;
        else if (b0 >= 0xF0 && b0 <= 0xF4) len = 4, cp = b0 & 0x07;
        // This length test guards the reads below: a character cut off at the end of the name is
        // invalid and its missing bytes are not touched.
        bool valid = len > 0 && i + len <= entryName.size();
        for (size_t k = 1; valid && k < len; ++k) {
            valid = (byte(k) & 0xC0) == 0x80;
            cp = (cp << 6) | (byte(k) & 0x3F);
        }
        // Refuses code points written with more bytes than they need, values above 0x10FFFF and
        // lone surrogates. Two-byte forms need no test of their own because C0 and C1 were already
        // excluded as lead bytes.
        if (valid && len > 1)
            valid = !((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
                      (cp >= 0xD800 && cp <= 0xDFFF));
        if (!valid) {
            chars.emplace_back("_", 1);  // a byte that is not UTF-8
            // Only one byte is skipped, so a valid character directly behind a broken one is still
            // recognised.
            ++i;
            continue;
        }
        bool forbidden = cp < 0x20 || cp == 0x7F || (cp < 0x80 && std::strchr("\\/:*?\"<>|;", char(cp)));
        // Characters from 0x10000 up take two UTF-16 units. The limit below counts units, and
        // keeping each character whole prevents a cut between the two.
        chars.emplace_back(forbidden ? std::string("_") : std::string(entryName.substr(i, len)),
                           cp >= 0x10000 ? 2 : 1);
        i += len;
    }

    constexpr int kLimit = 64;
    int units = 0;
    for (auto& c : chars) units += c.second;
    size_t keepFrom = chars.size();  // characters from here on are the kept extension
    int extensionUnits = 0;
    if (units > kLimit) {
        // Keep a short extension so that the cut name still plays and opens.
        for (size_t k = chars.size(); k-- > 1;) {
            // The count includes the dot, so an extension is kept up to eight units, such as
            // ".mp3" with four. The loop stops before the first character, so a leading dot does
            // not begin an extension.
            extensionUnits += chars[k].second;
            if (extensionUnits > 8) break;
            if (chars[k].first == ".") {
                keepFrom = k;
                break;
            }
        }
        // No dot was near enough to the end. The units counted so far belong to ordinary text, and
        // leaving them in would shorten the name for nothing.
        if (keepFrom == chars.size()) extensionUnits = 0;
    }
    std::string name;
    int used = 0;
    for (size_t k = 0; k < keepFrom; ++k) {
        // A 70-character name ending in ".mp3" keeps 60 characters here and gets the 4 of the
        // extension afterwards, 64 in all. If one unit is left and the next character needs two,
        // the name ends at 63.
        if (units > kLimit && used + chars[k].second > kLimit - extensionUnits) break;
        name += chars[k].first;
        used += chars[k].second;
    }
    for (size_t k = keepFrom; k < chars.size(); ++k) name += chars[k].first;
    return name;
}

bool IsRecycleFolder(const std::string& path) {
    if (!EqualsIgnoringCase(LastComponent(path), "Recycled")) return false;
    // The folder counts only at the root of its file system: there the parent
    // is a mount point (another device than its own parent, or "/" itself).
    std::string parent = ParentFolder(path);
    struct stat here, above;
    if (::stat(parent.c_str(), &here) != 0 || ::stat((parent + "/..").c_str(), &above) != 0) return false;
    // Different devices mean that parent is a mount point; the same inode means that ".." leads
    // back to itself, as it does at "/".
    return here.st_dev != above.st_dev || here.st_ino == above.st_ino;
}

// ---- the compilation --------------------------------------------------------------

// The 8.3 names of the folder a dropped path lies in, kept while the folder is
// unchanged, so that a drop of many files of one folder lists it once.
struct Compilation::ShortNameCache {
    // folder, device, inode and modified say which state of which folder the lists describe.
    // shortNames runs parallel to names, and indexOf holds positions valid for both.
    std::string folder;
    dev_t device = 0;
    ino_t inode = 0;
    timespec modified{};
    std::vector<std::string> names;
    std::vector<std::string> shortNames;
    std::unordered_map<std::string, size_t> indexOf;  // position of each name in names
};

Compilation::Compilation(const CompilationProfile& profile)
    : profile_(profile), shortNames_(std::make_unique<ShortNameCache>()) {}

Compilation::~Compilation() = default;

void Compilation::SetReplaceDialog(std::function<int(const ReplaceQuestion&)> dialog) {
    replaceDialog_ = std::move(dialog);
}

void Compilation::SetFileTypeText(std::function<std::string(const std::string&, const std::string&)> typeText) {
    typeText_ = std::move(typeText);
}

// The old rows and tree go first and the observer hears of it before the new root is inserted, so
// its notifications describe an empty start. With the default key the root gets 10 and the fixed
// folders 11, 12 and so on.
void Compilation::NewCompilation() {
    nextFolderKey_ = kRootKey;
    pending_.clear();
    files_.clear();
    totalSectors_ = 0;
    root_.reset();
    shortNames_ = std::make_unique<ShortNameCache>();
    if (observer_) observer_->CompilationCleared();
    CompilationFolder* root = AddFolderNode(nullptr, profile_.rootName(std::time(nullptr)));
    for (const std::string& name : profile_.fixedFolders) {
        auto folder = std::make_unique<CompilationFolder>();
        folder->text = name;
        folder->key = nextFolderKey_++;
        folder->fixed = true;
        // Fixed folders are built here rather than by AddFolderNode because the observer sees a
        // folder during InsertFolder, when its fixed mark and state must already be set.
        folder->stateIndex = kFixedFolderState;
        InsertFolder(root, std::move(folder));
    }
    if (observer_) observer_->FolderSelected(*root);
    rebuilt_ = false;
}

// Takes ownership and returns a plain pointer into the tree. That pointer stays valid while
// siblings are inserted or moved, since only the owning pointers shift. A null parent makes the
// folder the root and replaces any earlier one.
CompilationFolder* Compilation::InsertFolder(CompilationFolder* parent, std::unique_ptr<CompilationFolder> folder) {
    CompilationFolder* added = folder.get();
    if (parent) {
        folder->parent = parent;
        // The position is worked out before folder is moved from, because the name is read through
        // it.
        size_t at = ChildInsertIndex(parent, folder->text);
        parent->children.insert(parent->children.begin() + long(at), std::move(folder));
    } else {
        folder->imageIndex = FolderImageDisc;
        folder->selectedIndex = FolderImageDisc;
        root_ = std::move(folder);
    }
    if (observer_) observer_->FolderInserted(*added);
    return added;
}

CompilationFolder* Compilation::AddFolderNode(CompilationFolder* parent, const std::string& name) {
    auto folder = std::make_unique<CompilationFolder>();
    folder->text = name;
    folder->key = nextFolderKey_++;
    return InsertFolder(parent, std::move(folder));
}

CompilationFolder* Compilation::FindFolder(const CompilationFolder* node, std::string_view name) {
    if (!node) return nullptr;
    size_t at = ChildInsertIndex(node, name);
    if (at < node->children.size() && CompareNames(node->children[at]->text, name) == 0)
        return node->children[at].get();
    return nullptr;
}

// Walks the tree with its own stack instead of recursion. Children are pushed in reverse so that
// the first one is visited first. Returns nullptr when no folder has the key, which is also the
// answer for the boot files' key 0.
CompilationFolder* Compilation::FindFolderNode(FolderKey key) const {
    std::vector<CompilationFolder*> stack;
    if (root_) stack.push_back(root_.get());
    while (!stack.empty()) {
        CompilationFolder* node = stack.back();
        stack.pop_back();
        if (node->key == key) return node;
        for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) stack.push_back(it->get());
    }
    return nullptr;
}

// Must order rows just as InsertIndexOf does, key first and then CompareNames, or the merge of
// pending_ into files_ would break the order the searches need.
bool Compilation::PendingLess::operator()(const PendingKey& a, const PendingKey& b) const {
    return a.key != b.key ? a.key < b.key : CompareNames(a.name, b.name) < 0;
}

// Joins the two sorted sequences in one pass, which costs far less than inserting each pending row
// into the middle of the vector. Listed A, C with pending B, C give A, B, C, C with the pending C
// last. Pointers to the files stay valid; indexes taken before the call do not.
void Compilation::MergePending() const {
    if (pending_.empty()) return;
    const PendingLess less;
    CompilationFileList merged;
    merged.reserve(files_.size() + pending_.size());
    auto next = pending_.begin();
    // A pending row goes before the first listed row above it: after its equals,
    // as an insertion at its place would have put it.
    for (auto& row : files_) {
        for (; next != pending_.end() && less(next->first, PendingKey{row->key, row->caption}); ++next)
            merged.push_back(std::move(next->second));
        merged.push_back(std::move(row));
    }
    for (; next != pending_.end(); ++next) merged.push_back(std::move(next->second));
    files_.swap(merged);
    pending_.clear();
}

// Among several equal rows the last one is taken, the same choice FindFile makes in the list.
CompilationFile* Compilation::FindPending(FolderKey key, std::string_view name) const {
    auto [first, last] = pending_.equal_range(PendingKey{key, name});
    return first == last ? nullptr : std::prev(last)->second.get();
}

CompilationFile* Compilation::FindFile(FolderKey key, std::string_view name) const {
    // A pending row comes after its listed equals.
    if (CompilationFile* pending = FindPending(key, name)) return pending;
    int at = FindInsertIndex(files_, key, name);
    // FindInsertIndex passes over an equal row, so a match sits just before.
    if (at > 0 && files_[size_t(at) - 1]->key == key && CompareNames(files_[size_t(at) - 1]->caption, name) == 0)
        return files_[size_t(at) - 1].get();
    return nullptr;
}

bool Compilation::FolderItemExists(const CompilationFolder* node, std::string_view name, CompilationFolder** folder,
                                   CompilationFile** file) const {
    // A folder wins over a file of the same name, so at most one of the two results is set. With a
    // null node both outputs become nullptr and the answer is false.
    CompilationFolder* foundFolder = FindFolder(node, name);
    CompilationFile* foundFile = (foundFolder || !node) ? nullptr : FindFile(node->key, name);
    if (folder) *folder = foundFolder;
    if (file) *file = foundFile;
    return foundFolder || foundFile;
}

FolderFileCount Compilation::CountFolderFiles(FolderKey key) const {
    MergePending();
    FolderFileCount count;
    for (int i = FindFirstOfFolder(files_, key); i >= 0; i = NextOfFolder(files_, i, key)) {
        ++count.files;
        count.bytes += files_[size_t(i)]->size;
    }
    return count;
}

// The node itself is not counted as a folder, only those below it; its own files are counted. A
// root with two empty folders gives folders 2, files 0.
SubtreeCount Compilation::CountSubtree(const CompilationFolder* node) const {
    SubtreeCount count;
    if (!node) return count;
    FolderFileCount own = CountFolderFiles(node->key);
    count.files = own.files;
    count.bytes = own.bytes;
    for (const auto& child : node->children) {
        SubtreeCount below = CountSubtree(child.get());
        count.folders += 1 + below.folders;
        count.files += below.files;
        count.bytes += below.bytes;
    }
    return count;
}

size_t Compilation::IndexOf(const CompilationFile* file) const {
    MergePending();
    // The search lands behind all rows with this key and name, so the walk goes backwards and
    // compares pointers, since equal names may occur more than once.
    int at = FindInsertIndex(files_, file->key, file->caption);
    // The row itself sits just before the insert position of its own (key, name).
    for (long i = long(at) - 1; i >= 0 && files_[size_t(i)]->key == file->key; --i)
        if (files_[size_t(i)].get() == file) return size_t(i);
    // Fallback for a row that does not lie where its key and caption say. A result equal to
    // files_.size() means that the file is not in the list, and callers have to test for it.
    for (size_t i = 0; i < files_.size(); ++i)
        if (files_[i].get() == file) return i;
    return files_.size();
}

void Compilation::RemoveFileAt(size_t index) {
    // The observer is told while the row still exists, so the index can still be read. Only files
    // with discPos 0 are taken off the total, because InsertFile added only those; the min keeps
    // the unsigned total from wrapping below 0.
    if (observer_) observer_->FileRemoving(index);
    const CompilationFile& file = *files_[index];
    if (!closing_ && file.discPos == 0) totalSectors_ -= std::min<uint64_t>(totalSectors_, file.sectors);
    files_.erase(files_.begin() + long(index));
}

// Looks through the waiting rows first, so that deleting a file added a moment ago does not force
// a merge. Names may repeat, hence the comparison by pointer. The file is destroyed, and the
// caller's pointer ends with it.
void Compilation::DeleteFile(CompilationFile* file) {
    auto [first, last] = pending_.equal_range(PendingKey{file->key, file->caption});
    for (auto it = first; it != last; ++it) {
        if (it->second.get() != file) continue;
        if (!closing_ && file->discPos == 0) totalSectors_ -= std::min<uint64_t>(totalSectors_, file->sectors);
        pending_.erase(it);
        return;
    }
    size_t index = IndexOf(file);
    if (index < files_.size()) RemoveFileAt(index);
}

// Handles both places a file can lie in and leaves pending_ unmerged. Waiting rows go without a
// notification, while listed ones pass through RemoveFileAt.
void Compilation::RemoveFolderFiles(FolderKey key) {
    auto [first, last] = pending_.equal_range(key);
    for (auto it = first; it != last; ++it)
        if (it->second->discPos == 0) totalSectors_ -= std::min<uint64_t>(totalSectors_, it->second->sectors);
    pending_.erase(first, last);
    // The index does not advance: after each removal the next row of the folder moves into the
    // same place, until a row with another key or the end is reached.
    for (int i = FindFirstOfFolder(files_, key); i >= 0 && size_t(i) < files_.size() && files_[size_t(i)]->key == key;)
        RemoveFileAt(size_t(i));
}

void Compilation::DeleteFolderNode(CompilationFolder* node) {
    if (!node || node->fixed) return;
    // The tree deletes a subtree node by node; each takes its files with it.
    if (!closing_) {
        // The files are found by folder key, so they have to go while the nodes that hold the keys
        // still exist. Erasing the node further down destroys the whole subtree at once.
        std::vector<const CompilationFolder*> stack{node};
        while (!stack.empty()) {
            const CompilationFolder* n = stack.back();
            stack.pop_back();
            RemoveFolderFiles(n->key);
            for (const auto& child : n->children) stack.push_back(child.get());
        }
    }
    if (observer_) observer_->FolderRemoving(*node);
    if (CompilationFolder* parent = node->parent) {
        auto& siblings = parent->children;
        siblings.erase(std::find_if(siblings.begin(), siblings.end(), [&](auto& c) { return c.get() == node; }));
        return;
    }
    root_.reset();
    // Outside of closing, deleting the root starts a new compilation, so there is a root again
    // when the call returns.
    if (!closing_) NewCompilation();
}

CompilationFile* Compilation::InsertFile(std::unique_ptr<CompilationFile> file) {
    CompilationFile* added = file.get();
    // Counts only files still to be written; discPos other than 0 marks one already on the disc.
    // The removal paths apply the same test, which keeps the total balanced.
    if (file->discPos == 0) totalSectors_ += file->sectors;
    const PendingLess less;
    const bool last = files_.empty() || !less(PendingKey{file->key, file->caption},
                                              PendingKey{files_.back()->key, files_.back()->caption});
    // Appending is the cheap case and needs pending_ to be empty: a new row equal to a waiting one
    // would otherwise be listed before it, although it came later.
    if (pending_.empty() && last) {
        files_.push_back(std::move(file));
        if (observer_) observer_->FileInserted(files_.size() - 1);
        return added;
    }
    // An observer follows every row as it lands.
    if (!observer_) {
        // The map's key is taken from the row's own key and caption, so neither may change while
        // the row waits. SetFileCaption and SetFileKey meet this by merging through IndexOf before
        // they edit.
        pending_.emplace(PendingKey{added->key, added->caption}, std::move(file));
        return added;
    }
    MergePending();
    size_t at = size_t(FindInsertIndex(files_, added->key, added->caption));
    files_.insert(files_.begin() + long(at), std::move(file));
    if (observer_) observer_->FileInserted(at);
    return added;
}

// The row has to leave the list and return at its new place, since changing the caption where it
// lies would break the sort order. The observer sees a removal and an insertion; the file object
// and the sector total stay the same.
void Compilation::SetFileCaption(CompilationFile* file, const std::string& caption) {
    size_t index = IndexOf(file);
    if (index >= files_.size()) return;
    if (observer_) observer_->FileRemoving(index);
    std::unique_ptr<CompilationFile> row = std::move(files_[index]);
    files_.erase(files_.begin() + long(index));
    row->caption = caption;
    size_t at = size_t(FindInsertIndex(files_, row->key, row->caption));
    files_.insert(files_.begin() + long(at), std::move(row));
    if (observer_) observer_->FileInserted(at);
}

// Moves a file to another folder: the key is its only tie to the tree, so the row just changes its
// place in the list.
void Compilation::SetFileKey(CompilationFile* file, FolderKey key) {
    size_t index = IndexOf(file);
    if (index >= files_.size()) return;
    if (observer_) observer_->FileRemoving(index);
    std::unique_ptr<CompilationFile> row = std::move(files_[index]);
    files_.erase(files_.begin() + long(index));
    row->key = key;
    size_t at = size_t(FindInsertIndex(files_, row->key, row->caption));
    files_.insert(files_.begin() + long(at), std::move(row));
    if (observer_) observer_->FileInserted(at);
}

void Compilation::SetFolderText(CompilationFolder* folder, const std::string& text) {
    if (folder->fixed) return;  // VIDEO_TS and AUDIO_TS keep their names
    folder->text = text;
    if (CompilationFolder* parent = folder->parent) {
        auto& siblings = parent->children;
        auto it = std::find_if(siblings.begin(), siblings.end(), [&](auto& c) { return c.get() == folder; });
        std::unique_ptr<CompilationFolder> moved = std::move(*it);
        // The folder is taken out before the new position is searched. Left in, it could stand out
        // of order under its new name and mislead the binary search.
        siblings.erase(it);
        siblings.insert(siblings.begin() + long(ChildInsertIndex(parent, text)), std::move(moved));
    }
    if (observer_) observer_->FolderChanged(*folder);
}

void Compilation::MoveFolderNode(CompilationFolder* folder, CompilationFolder* newParent) {
    // The root has no parent and so cannot move; fixed folders stay where they are, and a move to
    // the present parent does nothing.
    if (!folder->parent || folder->fixed || !newParent || newParent == folder->parent) return;
    for (const CompilationFolder* p = newParent; p; p = p->parent)
        if (p == folder) return;  // never into itself or below itself
    auto& siblings = folder->parent->children;
    auto it = std::find_if(siblings.begin(), siblings.end(), [&](auto& c) { return c.get() == folder; });
    std::unique_ptr<CompilationFolder> moved = std::move(*it);
    siblings.erase(it);
    // The files need no change, as they refer to the folder by its key, which a move keeps.
    // Subfolders travel along inside the node.
    moved->parent = newParent;
    newParent->children.insert(newParent->children.begin() + long(ChildInsertIndex(newParent, folder->text)),
                               std::move(moved));
    if (observer_) observer_->FolderChanged(*folder);
}

// The root's own name is left out: a folder Live inside Music gives "\Music\Live\", and the root
// or a null node gives "\".
std::string Compilation::GetFolderPath(const CompilationFolder* node) {
    std::vector<const CompilationFolder*> chain;
    for (; node && node->parent; node = node->parent) chain.push_back(node);
    std::string path = "\\";
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) path += (*it)->text + "\\";
    return path;
}

std::string Compilation::ShowFolderPath(const CompilationFolder* selected) const {
    return MessageText(242) + ": " + GetFolderPath(selected);
}

StatusBarState Compilation::UpdateStatusBar(bool busy) const {
    StatusBarState state;
    uint32_t folders = root_ ? CountSubtree(root_.get()).folders : 0;
    state.folders = MessageText(5206) + " " + Grouped(folders);
    state.files = MessageText(5205) + " " + Grouped(files_.size() + pending_.size());
    // The files plus the session's overhead: 150 pad, 16 system area, 3
    // descriptors, 20 + 4 for tables and the root, and 4 for each folder.
    uint64_t sectors = totalSectors_ > 0 ? totalSectors_ + 150 + 16 + 3 + 20 + 4 * uint64_t(folders) + 4 : 0;
    char size[64];
    // With 1000 sectors and 2 folders the sum is 1000 + 150 + 16 + 3 + 20 + 8 + 4 = 1201 sectors,
    // shown as 2.35MB. With no sectors to write the overhead is left out too and 0.00MB is shown.
    std::snprintf(size, sizeof size, "%.2fMB", double(sectors) * 2048.0 / 1048576.0);
    state.size = size;
    if (!busy) {
        // The naming mode can change only while nothing has been added; the profile's fixed
        // folders do not count as content. While busy, these fields keep their defaults.
        state.namingRadiosEnabled = folders <= profile_.fixedFolders.size() && files_.empty() && pending_.empty();
        if (profile_.bootableCheckBox) state.bootableEnabled = nameMode_ == NameModeIso9660 && !rebuilt_;
    }
    return state;
}

int Compilation::QueryReplaceItem(const CompilationFile& existing, const std::string& newPath) {
    ReplaceQuestion question;
    // A file already on the disc has no source path to show, so a catalogue text takes its place
    // and the icon path stays empty.
    bool recorded = existing.discPos != 0;
    question.existingText = existing.caption + "\n" + Grouped(existing.size) + " " + MessageText(5007) + "\n" +
                            existing.date + "  " + existing.time + "\n" + MessageText(5008) + " " +
                            (recorded ? MessageText(5308) : existing.pathName);
    question.existingIconPath = recorded ? std::string() : existing.pathName;
    SourceFacts facts;
    ReadSourceFacts(newPath, facts);
    question.newText = existing.caption + "\n" + Grouped(facts.size) + " " + MessageText(5007) + "\n" + facts.date +
                       "  " + facts.time + "\n" + MessageText(5008) + " " + newPath;
    question.newIconPath = newPath;

    int answer;
    if (replaceDialog_) {
        answer = replaceDialog_(question);
    } else {
        answer = MessageBoxToFront(MessageText(5001) + "\n\n" + question.existingText + "\n\n" + MessageText(5002) +
                                       "\n\n" + question.newText,
                                   "Query for replace", MB_YESNO | MB_ICONQUESTION);
    }
    // Lets only the four known answers through. Whatever else a dialog returns, such as the result
    // of closing it, counts as a no and leaves the existing file in place.
    switch (answer) {
    case ReplaceYes:
    case ReplaceNo:
    case ReplaceNoToAll:
    case ReplaceYesToAll: return answer;
    default: return ReplaceNo;
    }
}

// Without a callback the text is built from the extension: "song.mp3" passes "mp3" to
// UpperCaseName and adds message 245. A name without an extension gives just the space and the
// message.
std::string Compilation::TypeTextOf(const std::string& path) const {
    if (typeText_) return typeText_(path, MessageText(245));
    std::string extension = ExtensionOf(LastComponent(path));
    if (!extension.empty()) extension.erase(0, 1);
    return UpperCaseName(extension) + " " + MessageText(245);
}

// An 8.3 name depends on the neighbours of the entry, so the whole source folder is converted
// together. When the folder cannot be read, or the name is not in it, the name is converted alone
// and is then not checked against others.
std::string Compilation::ShortNameOfSource(const std::string& path) {
    std::string folder = ParentFolder(path);
    std::string name = LastComponent(path);
    ShortNameCache& cache = *shortNames_;
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0) return MakeShortNames({name})[0];
    // Folder times are coarse: an entry made within the same tick is not in the
    // list taken before it, so a name the list lacks also takes it again.
    if (cache.folder != folder || cache.device != st.st_dev || cache.inode != st.st_ino ||
        cache.modified.tv_sec != st.st_mtim.tv_sec || cache.modified.tv_nsec != st.st_mtim.tv_nsec ||
        cache.indexOf.find(name) == cache.indexOf.end()) {
        cache = ShortNameCache{};
        if (!ListFolder(folder, cache.names)) return MakeShortNames({name})[0];
        cache.shortNames = MakeShortNames(cache.names);
        cache.indexOf.reserve(cache.names.size());
        for (size_t i = 0; i < cache.names.size(); ++i) cache.indexOf.emplace(cache.names[i], i);
        // The identifying fields are filled only after a successful listing. After a failed one
        // folder stays empty, and since ParentFolder does not return an empty text, the next call
        // lists again.
        cache.folder = folder;
        cache.device = st.st_dev;
        cache.inode = st.st_ino;
        // This is the time read before the listing. A change made during the listing gives the
        // folder a later time, so the next call sees the difference.
        cache.modified = st.st_mtim;
    }
    auto it = cache.indexOf.find(name);
    if (it == cache.indexOf.end()) return MakeShortNames({name})[0];
    return cache.shortNames[it->second];
}

std::string Compilation::DiscNameOf(const std::string& path, const std::string& shortName) const {
    return nameMode_ == NameModeJoliet ? JolietNameOf(LastComponent(path)) : shortName;
}

void Compilation::ShowSourcePath(const std::string& path) {
    if (observer_) observer_->SourcePathShown(path);
    ProcessMessages();
}

// The dropped path gets its 8.3 name from its own folder's listing, while entries further down get
// theirs in AddFolder. Each call starts with no folders being walked.
void Compilation::AddSourceItem(CompilationFolder* node, const std::string& path, bool mp3Only) {
    if (!node) return;
    WalkedFolders walking;
    AddSourceItemAs(node, path, mp3Only, ShortNameOfSource(path), walking);
}

void Compilation::AddDataSourceItem(CompilationFolder* node, const std::string& path, bool bootFlag) {
    if (!node) return;
    if (!bootFlag) {
        // In a data compilation empty folders are content too, so AddFolder must not remove them.
        // The flag holds just for this call and is cleared for the other kinds of source.
        keepEmptyFolders_ = true;
        AddSourceItem(node, path, false);
        keepEmptyFolders_ = false;
        return;
    }
    SourceFacts facts;
    if (!ReadSourceFacts(path, facts)) return;
    // The boot files' names are fixed 8.3 names, kept in both naming modes.
    const std::string name = LastComponent(path);
    if (name.empty()) return;
    constexpr FolderKey kBootFilesKey = 0;
    // A boot file replaces one of the same name without a question. Key 0 places the boot files
    // before those of every folder NewCompilation numbers, and no tree node shows them.
    if (CompilationFile* existing = FindFile(kBootFilesKey, name)) DeleteFile(existing);
    auto file = std::make_unique<CompilationFile>();
    file->caption = name;
    file->key = kBootFilesKey;
    file->pathName = path;
    file->sectors = SectorsOfSize(facts.size);
    file->iso = name;
    file->size = facts.size;
    file->date = facts.date;
    file->time = facts.time;
    file->type = TypeTextOf(path);
    file->attribute = 2;
    if (dvdItems_) file->udfFileIcbPos = "0";
    InsertFile(std::move(file));
}

void Compilation::AddDvdSourceItem(CompilationFolder* node, const std::string& path, bool mp3Only) {
    // The mark stays set through the whole walk below this path, so each file created on the way
    // starts with udfFileIcbPos "0".
    dvdItems_ = true;
    AddSourceItem(node, path, mp3Only);
    dvdItems_ = false;
}

void Compilation::AddDvdDataSourceItem(CompilationFolder* node, const std::string& path, bool bootFlag) {
    dvdItems_ = true;
    AddDataSourceItem(node, path, bootFlag);
    dvdItems_ = false;
}

// One stat result decides the way and also supplies the file facts. stat follows symbolic links,
// so a link to a folder is walked as a folder. Things that are not regular files reach AddFile
// with a null pointer, which makes it add nothing.
void Compilation::AddSourceItemAs(CompilationFolder* node, const std::string& path, bool mp3Only,
                                  const std::string& shortName, WalkedFolders& walking) {
    ProcessMessages();
    struct stat st;
    bool readable = ::stat(path.c_str(), &st) == 0;
    // A symbolic link that leads nowhere is a file that cannot be read.
    struct stat link;
    if (!readable && ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        AddFile(node, path, mp3Only, shortName, nullptr);
        return;
    }
    // A path whose attributes cannot be read goes the folder way and leaves nothing.
    if (!readable || S_ISDIR(st.st_mode)) {
        AddFolder(node, path, mp3Only, shortName, walking);
        return;
    }
    SourceFacts facts;
    bool regular = FactsOfStat(st, facts);
    AddFile(node, path, mp3Only, shortName, regular ? &facts : nullptr);
}

void Compilation::AddFolder(CompilationFolder* node, const std::string& path, bool mp3Only,
                            const std::string& shortName, WalkedFolders& walking) {
    if (IsRecycleFolder(path)) return;
    std::string name = DiscNameOf(path, shortName);
    if (name.empty()) return;
    // A folder that is, or holds, one being added (reached through a symbolic
    // link such as "loop -> ..") would be added inside itself without end.
    std::string resolved;
    if (char* real = ::realpath(path.c_str(), nullptr)) {
        resolved = real;
        std::free(real);
    }
    const bool readable = !resolved.empty();
    if (readable) {
        // The added slash limits the match to whole components: while "/music2" is being walked,
        // "/music" may still be added. While "/music" is being walked, a link to "/" is refused,
        // because "/music" lies inside it.
        const std::string within = resolved == "/" ? resolved : resolved + "/";
        for (const std::string& walked : walking)
            if (walked == resolved || walked.compare(0, within.size(), within) == 0) return;
    }
    if (observer_) observer_->SourcePathShown(path);

    // A folder of that name already in the tree is reused, so adding a source twice merges its
    // contents, and name clashes are settled file by file in AddFile.
    CompilationFolder* folder = FindFolder(node, name);
    if (!folder) {
        // A file of that name holds the place: skipped, as a move would be.
        if (FindFile(node->key, name)) return;
        auto added = std::make_unique<CompilationFolder>();
        added->text = name;
        added->key = nextFolderKey_++;
        added->stateIndex = IsHiddenName(LastComponent(path)) ? 2 : 0;
        folder = InsertFolder(node, std::move(added));
        if (keepEmptyFolders_ && observer_) observer_->FolderMadeVisible(*folder);
    }

    std::vector<std::string> entries;
    if (readable && ListFolder(path, entries)) {
        // 8.3 names are unique among every entry of the source folder, hidden ones too.
        std::vector<std::string> shortNames = MakeShortNames(entries);
        // Entries beginning with a dot are left out of the walk. A hidden item that was itself
        // dropped does get added, with the hidden mark set on it.
        std::vector<size_t> order;
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i][0] != '.') order.push_back(i);
        // The byte comparison settles names that CompareNames holds equal, so the order does not
        // depend on how the file system returned them.
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            int c = CompareNames(entries[a], entries[b]);
            return c != 0 ? c < 0 : entries[a] < entries[b];
        });
        // The list holds just the folders between the dropped path and the present one. Removing
        // the entry after the loop lets the same folder be added again from a sibling branch.
        walking.push_back(resolved);
        std::string prefix = path.back() == '/' ? path : path + "/";
        for (size_t i : order) AddSourceItemAs(folder, prefix + entries[i], mp3Only, shortNames[i], walking);
        walking.pop_back();
    }

    // Folders that end up with nothing are not kept, also when they were there before.
    const auto pendingOfFolder = pending_.find(folder->key);
    // Both stores are asked directly, without a merge, so that adding many folders keeps the rows
    // waiting. DeleteFolderNode leaves a fixed folder alone, so an empty VIDEO_TS would stay.
    if (!keepEmptyFolders_ && folder->children.empty() && FindFirstOfFolder(files_, folder->key) < 0 &&
        pendingOfFolder == pending_.end()) {
        DeleteFolderNode(folder);
    } else if (observer_) {
        observer_->FolderMadeVisible(*folder);
    }
}

// The tests run in this order: name taken by a folder, source unreadable, MP3 filter, size limit,
// and last the question about an existing file. All but the size limit and the question pass
// silently.
void Compilation::AddFile(CompilationFolder* node, const std::string& path, bool mp3Only,
                          const std::string& shortName, const SourceFacts* sourceFacts) {
    std::string name = DiscNameOf(path, shortName);
    FolderKey key = node->key;
    if (name.empty()) return;
    // A folder of that name holds the place: skipped, as a move would be.
    if (FindFolder(node, name)) return;

    // The new file is read and judged before anything already there is replaced,
    // so a file that cannot be taken never costs the one it would replace.
    if (!sourceFacts) return;
    const SourceFacts& facts = *sourceFacts;
    // The filter looks at the source name and not at the disc name, which in ISO 9660 naming is
    // the 8.3 name.
    if (mp3Only && !EqualsIgnoringCase(ExtensionOf(LastComponent(path)), ".MP3")) return;
    if (facts.size >= profile_.fileSizeLimit) {
        MessageBoxToFront(MessageText(30101) + "\n\n" + path, MessageText(1), MB_OK | MB_ICONSTOP);
        return;
    }

    if (CompilationFile* existing = FindFile(key, name)) {
        int answer = replaceAnswer_;
        // A "to all" answer is kept in replaceAnswer_ and settles later clashes without a
        // question; a plain yes or no holds for this file and the next clash asks again.
        if (answer != ReplaceYesToAll && answer != ReplaceNoToAll) {
            answer = QueryReplaceItem(*existing, path);
            replaceAnswer_ = answer;
        }
        if (answer != ReplaceYes && answer != ReplaceYesToAll) return;
        // The old row is deleted only after every test has passed. existing is invalid from here
        // on, and its sectors have left the total before the new ones are added.
        DeleteFile(existing);
    }

    auto file = std::make_unique<CompilationFile>();
    file->caption = name;
    file->key = key;
    file->pathName = path;
    file->sectors = SectorsOfSize(facts.size);
    // The 8.3 name is stored in both naming modes. In Joliet naming the caption holds the long
    // name, and code that needs the ISO 9660 name reads it from here.
    file->iso = shortName;
    file->joliet = "0";
    file->size = facts.size;
    file->date = facts.date;
    file->time = facts.time;
    file->type = TypeTextOf(path);
    file->discPos = 0;
    file->attribute = IsHiddenName(LastComponent(path)) ? 2 : 0;
    if (dvdItems_) file->udfFileIcbPos = "0";
    InsertFile(std::move(file));
}
