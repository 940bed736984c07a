// Tunedisk_compilation: the disc being composed in an authoring program. A tree
// of folders keyed by FolderKey and one list of every file, sorted by folder key
// and then by name, with the facts the image builder needs. The main window's
// TreeView_Folder and ListView_AllFile mirror it through CompilationObserver.
// Everything runs on the user-interface thread.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using FolderKey = uint32_t;

// 1 ISO 9660 (8.3 names), 2 Joliet (long names).
enum NameMode : int { NameModeIso9660 = 1, NameModeJoliet = 2 };

// Answers of the duplicate-name question (modal results of TForm_QueryReplace).
enum : int { ReplaceNone = 0, ReplaceYes = 6, ReplaceNo = 7, ReplaceNoToAll = 9, ReplaceYesToAll = 10 };

// Images of ImageList_Folder.
enum : int { FolderImageDisc = 0, FolderImageOpen = 1, FolderImageClosed = 2 };

// The state index of a fixed folder (its hidden bit, value 2, clear).
inline constexpr int kFixedFolderState = 48;

struct CompilationFolder {
    std::string text;  // the folder's name on the disc; for the root the volume label
    FolderKey key = 0;
    int imageIndex = FolderImageClosed;
    int selectedIndex = FolderImageOpen;
    int stateIndex = 0;  // hidden attribute: bit value 2 set when hidden
    bool fixed = false;  // a folder the program keeps in every layout (never deleted or moved)
    CompilationFolder* parent = nullptr;
    std::vector<std::unique_ptr<CompilationFolder>> children;  // sorted by CompareNames
};

// One row of ListView_AllFile. Numbers are kept as numbers; AllFileColumnTexts
// gives the row's column texts.
struct CompilationFile {
    std::string caption;   // "<AllFile>ShowName": the name on the disc
    FolderKey key = 0;     // the folder that holds it
    std::string pathName;  // full source path (its bytes as the file system has them)
    uint32_t sectors = 0;  // (size + 2047) >> 11
    std::string iso;       // 8.3 name
    std::string joliet = "0";
    uint64_t size = 0;
    std::string date;  // "YYYY/MM/DD"
    std::string time;  // "hh:mm:ss"
    std::string type;
    uint32_t discPos = 0;  // first sector of a file taken over from an earlier session, else 0
    int attribute = 0;     // hidden bit: 0 or 2
    std::string udfFileIcbPos;
    int vcdFileType = -1;  // the video disc programs' last column (INFO 0 ... TRACKS 9); -1 elsewhere
};

// The columns of ListView_AllFile, in order, and one row's texts (in the
// video disc programs the last column is the VCDFileType).
inline constexpr const char* kAllFileColumns[] = {
    "<AllFile>ShowName", "PathName", "Sectors", "ISO", "Joliet", "Size", "Date", "Time", "Type",
    "DiscPos (Multi-Sessions)", "Attribute", "UDF_FileICBPos"};
std::vector<std::string> AllFileColumnTexts(const CompilationFile& file);

using CompilationFileList = std::vector<std::unique_ptr<CompilationFile>>;

// What the file system tells of a source file: its size and its last-write
// date "YYYY/MM/DD" and time "hh:mm:ss" in local time (seconds rounded down to
// even). false unless `path` is a regular file.
struct SourceFacts {
    uint64_t size = 0;
    std::string date;
    std::string time;
};
bool ReadSourceFacts(const std::string& path, SourceFacts& facts);

// Sectors a file of `size` bytes takes on the disc.
inline uint32_t SectorsOfSize(uint64_t size) { return uint32_t((size + 2047) >> 11); }

// Searches over any list sorted by (key unsigned, CompareNames name); keyAt(i)
// and nameAt(i) read the i-th row. FindInsertIndexIn gives where (key, name)
// belongs; FindFirstOfFolderIn the first row of `key`, or -1.
int FindInsertIndexIn(size_t count, FolderKey key, std::string_view name,
                      const std::function<FolderKey(size_t)>& keyAt,
                      const std::function<std::string_view(size_t)>& nameAt);
int FindFirstOfFolderIn(size_t count, FolderKey key, const std::function<FolderKey(size_t)>& keyAt);

// The same searches over the compilation's file list.
int FindInsertIndex(const CompilationFileList& list, FolderKey key, std::string_view name);
int FindFirstOfFolder(const CompilationFileList& list, FolderKey key);
// index + 1 when that row exists and has `key`, else -1.
int NextOfFolder(const CompilationFileList& list, int index, FolderKey key);

// What differs between the authoring programs that share the model.
struct CompilationProfile {
    std::string (*rootName)(std::time_t now);  // the new root's name (volume label)
    uint64_t fileSizeLimit;                    // files of this many bytes and more are refused
    bool bootableCheckBox;                     // Dataforge, Dataloom: CheckBox_Bootable follows the naming
    std::vector<std::string> fixedFolders;     // Moviestack: VIDEO_TS and AUDIO_TS
    bool dvd;                                  // the DVD builds: items added with AddDvdSourceItem
};
const CompilationProfile& TunediskProfile();
const CompilationProfile& TunestackProfile();
const CompilationProfile& DataforgeProfile();
const CompilationProfile& DataloomProfile();
const CompilationProfile& MoviestackProfile();

// Change notifications for the controls that show the model.
class CompilationObserver {
public:
    virtual ~CompilationObserver() = default;
    // Everything was removed (NewCompilation); the new root follows as FolderInserted.
    virtual void CompilationCleared() {}
    // A folder was inserted; it sits in its parent's children (or is the root).
    virtual void FolderInserted(CompilationFolder& /*folder*/) {}
    // A folder is about to be removed with its subtree (its files are already gone).
    virtual void FolderRemoving(CompilationFolder& /*folder*/) {}
    // A folder's text or parent changed; the children are re-sorted already.
    virtual void FolderChanged(CompilationFolder& /*folder*/) {}
    virtual void FolderMadeVisible(CompilationFolder& /*folder*/) {}
    virtual void FolderSelected(CompilationFolder& /*folder*/) {}
    // A file row was inserted at `index` of Files().
    virtual void FileInserted(size_t /*index*/) {}
    // The file row at `index` is about to be removed.
    virtual void FileRemoving(size_t /*index*/) {}
    // The source path being added (Static_FilePath).
    virtual void SourcePathShown(const std::string& /*path*/) {}
};

// What the duplicate-name question shows: four lines for each side.
struct ReplaceQuestion {
    std::string existingText;
    std::string existingIconPath;  // empty for a file from an earlier session (the disc image)
    std::string newText;
    std::string newIconPath;
};

struct FolderFileCount {
    uint32_t files = 0;
    uint64_t bytes = 0;
};
struct SubtreeCount {
    uint32_t folders = 0;  // below the node
    uint32_t files = 0;    // the node's own included
    uint64_t bytes = 0;
};

// StatusBar_Selected's panels and the controls UpdateStatusBar enables.
struct StatusBarState {
    std::string folders;  // panel 0
    std::string files;    // panel 1
    std::string size;     // panel 2
    std::optional<bool> namingRadiosEnabled;  // unset while busy
    std::optional<bool> bootableEnabled;      // unset while busy or without the check box
};

class Compilation {
public:
    explicit Compilation(const CompilationProfile& profile = TunediskProfile());
    ~Compilation();
    Compilation(const Compilation&) = delete;
    Compilation& operator=(const Compilation&) = delete;

    const CompilationProfile& Profile() const { return profile_; }
    void SetObserver(CompilationObserver* observer) {
        MergePending();
        observer_ = observer;
    }

    // Model state.
    CompilationFolder* Root() const { return root_.get(); }
    // Every file row in order (rows added out of order join here first).
    const CompilationFileList& Files() const {
        MergePending();
        return files_;
    }
    FolderKey NextFolderKey() const { return nextFolderKey_; }
    uint64_t TotalSectors() const { return totalSectors_; }  // files still to be written
    NameMode GetNameMode() const { return nameMode_; }
    void SetNameMode(NameMode mode) { nameMode_ = mode; }
    bool Rebuilt() const { return rebuilt_; }
    void SetRebuilt(bool rebuilt) { rebuilt_ = rebuilt; }
    int ReplaceAnswer() const { return replaceAnswer_; }
    void SetReplaceAnswer(int answer) { replaceAnswer_ = answer; }
    // While closing, deleting folders and files leaves the file list and total alone.
    void SetClosing(bool closing) { closing_ = closing; }

    // Empties the model and makes the root (key 10), selected.
    void NewCompilation();
    // A child of `parent` (images 2/1), or the top-level node (0/0) without one;
    // takes the next folder key. The state index is left to the caller.
    CompilationFolder* AddFolderNode(CompilationFolder* parent, const std::string& name);
    // Adds a file, or a folder with everything below it, under `node`.
    void AddSourceItem(CompilationFolder* node, const std::string& path, bool mp3Only);
    // The data-disc programs' form: every file is added and a folder stays, shown
    // at once, even when it ends up empty. bootFlag adds the file `path` as a
    // boot file instead: hidden, under folder key 0 (listed first in the root).
    void AddDataSourceItem(CompilationFolder* node, const std::string& path, bool bootFlag);
    // The DVD builds' form: each file item carries UDF_FileICBPos "0" (the UDF
    // layout fills it).
    void AddDvdSourceItem(CompilationFolder* node, const std::string& path, bool mp3Only);
    // The data DVD programs' form (Dataloom, and Moviestack's AddVideoSourceItem
    // with bootFlag 0): AddDataSourceItem whose file items carry UDF_FileICBPos "0".
    void AddDvdDataSourceItem(CompilationFolder* node, const std::string& path, bool bootFlag);

    // Searches (names compared with CompareNames).
    CompilationFile* FindFile(FolderKey key, std::string_view name) const;
    CompilationFolder* FindFolderNode(FolderKey key) const;
    static CompilationFolder* FindFolder(const CompilationFolder* node, std::string_view name);
    bool FolderItemExists(const CompilationFolder* node, std::string_view name, CompilationFolder** folder = nullptr,
                          CompilationFile** file = nullptr) const;
    FolderFileCount CountFolderFiles(FolderKey key) const;
    SubtreeCount CountSubtree(const CompilationFolder* node) const;

    // Deletes a folder with its subtree and files (a fixed folder stays); deleting
    // the root starts a new compilation.
    void DeleteFolderNode(CompilationFolder* node);
    // Deletes one file row; a file still to be written leaves the total.
    void DeleteFile(CompilationFile* file);
    // Inserts a prepared row where it belongs (session import); a file still to be
    // written joins the total. The caller has resolved any clash of (key, caption).
    CompilationFile* InsertFile(std::unique_ptr<CompilationFile> file);
    // Renames and moves keep every order; a fixed folder is neither renamed nor moved.
    void SetFileCaption(CompilationFile* file, const std::string& caption);
    void SetFileKey(CompilationFile* file, FolderKey key);
    void SetFolderText(CompilationFolder* folder, const std::string& text);
    void MoveFolderNode(CompilationFolder* folder, CompilationFolder* newParent);

    // Shows a source path being added (Static_FilePath) and lets pending window messages run.
    void ShowSourcePath(const std::string& path);
    // The type text of a source file (message 245 "File" for the word).
    std::string TypeTextOf(const std::string& path) const;

    // "\" and each folder name below the root followed by "\".
    static std::string GetFolderPath(const CompilationFolder* node);
    // Static_FilePath's text for the selected folder: "Path: \A\B\".
    std::string ShowFolderPath(const CompilationFolder* selected) const;
    StatusBarState UpdateStatusBar(bool busy) const;

    // The duplicate-name question; answers 6, 7, 9 or 10 (any other close is 7).
    int QueryReplaceItem(const CompilationFile& existing, const std::string& newPath);
    // TForm_QueryReplace installs itself here; the default asks through a message box.
    void SetReplaceDialog(std::function<int(const ReplaceQuestion&)> dialog);
    // The desktop's file-type text (GetFileTypeText); the default is the extension
    // in upper case, a blank and the word.
    void SetFileTypeText(std::function<std::string(const std::string& path, const std::string& word)> typeText);

private:
    struct ShortNameCache;
    // The resolved path of each folder being added, outermost first.
    using WalkedFolders = std::vector<std::string>;
    void AddSourceItemAs(CompilationFolder* node, const std::string& path, bool mp3Only, const std::string& shortName,
                         WalkedFolders& walking);
    void AddFolder(CompilationFolder* node, const std::string& path, bool mp3Only, const std::string& shortName,
                   WalkedFolders& walking);
    // sourceFacts: the file's facts, or nullptr when it is not a regular file.
    void AddFile(CompilationFolder* node, const std::string& path, bool mp3Only, const std::string& shortName,
                 const SourceFacts* sourceFacts);
    std::string DiscNameOf(const std::string& path, const std::string& shortName) const;
    std::string ShortNameOfSource(const std::string& path);
    CompilationFolder* InsertFolder(CompilationFolder* parent, std::unique_ptr<CompilationFolder> folder);
    void RemoveFolderFiles(FolderKey key);
    void RemoveFileAt(size_t index);
    size_t IndexOf(const CompilationFile* file) const;
    // Rows inserted out of order wait in pending_, in (key, name) order, until the
    // list is read: a run of adds then costs one merge instead of a shift each.
    struct PendingKey {
        FolderKey key;
        std::string_view name;  // the row's caption
    };
    struct PendingLess {
        using is_transparent = void;
        bool operator()(const PendingKey& a, const PendingKey& b) const;
        bool operator()(const PendingKey& a, FolderKey b) const { return a.key < b; }
        bool operator()(FolderKey a, const PendingKey& b) const { return a < b.key; }
    };
    using PendingRows = std::multimap<PendingKey, std::unique_ptr<CompilationFile>, PendingLess>;
    void MergePending() const;
    CompilationFile* FindPending(FolderKey key, std::string_view name) const;

    const CompilationProfile& profile_;
    CompilationObserver* observer_ = nullptr;
    std::unique_ptr<CompilationFolder> root_;
    mutable CompilationFileList files_;
    mutable PendingRows pending_;
    FolderKey nextFolderKey_ = 10;
    uint64_t totalSectors_ = 0;
    NameMode nameMode_ = NameModeJoliet;
    bool rebuilt_ = false;
    int replaceAnswer_ = ReplaceNone;
    bool closing_ = false;
    bool keepEmptyFolders_ = false;  // set while AddDataSourceItem runs
    bool dvdItems_ = false;  // set while AddDvdSourceItem walks
    std::function<int(const ReplaceQuestion&)> replaceDialog_;
    std::function<std::string(const std::string&, const std::string&)> typeText_;
    std::unique_ptr<ShortNameCache> shortNames_;
};

// The name a file-system entry gets on the disc in Joliet naming: bytes that are
// not UTF-8, control characters and \ / : * ? " < > | ; become "_", and the name
// is cut on a character boundary to 64 UTF-16 units, keeping a short extension.
std::string JolietNameOf(std::string_view entryName);
// Whether `path` names the recycle folder at the root of a file system.
bool IsRecycleFolder(const std::string& path);
