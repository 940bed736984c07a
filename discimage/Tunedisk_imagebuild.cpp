/*
 * Turns the compilation into staged header files and an ordered write list for the recorder. The
 * three build calls share BuildHeaders, which sizes everything, computes the layout, then fills
 * descriptors, path tables, directories and optional UDF data; during the directory walk new files
 * join the list and small ones are copied into one pack file. BuildWriteTable then publishes the
 * list and the pack handle in globals. CleanupImageHeaders deletes the staged files and closes the
 * pack, so it must wait until the table has been used. A failed build returns 0 and leaves its
 * cause in error_.
 */
#include "Tunedisk_imagebuild.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "AppSeams.h"
#include "Lib_eltorito.h"
#include "Lib_global.h"
#include "Lib_udf.h"
#include "Lib_videots.h"
#include "Lib_writetable.h"
#include "Paths.h"
#include "Stringtable.h"
#include "Tunedisk_shortname.h"

namespace {

constexpr FolderKey kBootFilesKey = 0;
constexpr size_t kSystemAreaBytes = 16 * kIsoSectorSize;
constexpr size_t kPackFlushBytes = 1 << 20;

// Every flag value but 1 counts as an abort, so work also stops when the flag was never set to 1.
bool Aborted() { return JobRunFlag.load(std::memory_order_acquire) != 1; }

uint64_t SectorsOfBytes(uint64_t bytes) { return (bytes + kIsoSectorSize - 1) / kIsoSectorSize; }

// Closes the handles a build opened when it leaves, on every path.
struct Handles {
    // Addresses rather than values, because the guard is set up while the handles are still -1 and
    // must see what is opened later.
    std::vector<int*> open;
    ~Handles() {
        for (int* h : open)
            if (*h >= 0) {
                ::close(*h);
                *h = -1;
            }
    }
};

void ShowReadFileError() { MessageBoxToFront(GetMessageText(195), GetMessageText(1), MB_OK | MB_ICONSTOP); }

}  // namespace

// ---- file helpers -----------------------------------------------------------------

int OpenSourceFile(const std::string& path) {
    // O_NONBLOCK keeps the open from hanging on a named pipe without a writer, and O_NOCTTY keeps
    // a terminal from becoming the controlling one. The type is then checked on the open handle,
    // so the check concerns the very file that will be read.
    int handle = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (handle < 0) return -1;
    struct stat st;
    if (::fstat(handle, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(handle);
        return -1;
    }
    // O_NONBLOCK stays set: it changes nothing for a regular file and saves two
    // calls for each of many small files.
    if (handle == 0) {
        // Callers take 0 for "no handle".
        int moved = ::fcntl(handle, F_DUPFD_CLOEXEC, 3);
        ::close(handle);
        // A failed duplication gives -1, the same answer as a failed open, so callers need one
        // test only.
        handle = moved;
    }
    return handle;
}

// ---- progress display ---------------------------------------------------------

void ProgressDisplay::SetStatusText(ProgressStatusBar bar, int panel, const std::string& text) {
    int b = int(bar);
    if (b >= 0 && b < kBars && panel >= 0 && panel < kPanels) texts_[b][panel] = text;
}

const std::string& ProgressDisplay::StatusText(ProgressStatusBar bar, int panel) const {
    // A static string lets an out-of-range request return a reference that stays valid.
    static const std::string none;
    int b = int(bar);
    return (b >= 0 && b < kBars && panel >= 0 && panel < kPanels) ? texts_[b][panel] : none;
}

void ProgressDisplay::SetGaugeRange(int64_t minimum, int64_t maximum) {
    gaugeMinimum_ = minimum;
    gaugeMaximum_ = maximum;
}

// ---- layout -----------------------------------------------------------------------

namespace {

// nd descriptor sectors, then the path tables, directories, UDF sectors and
// files; the pad by the CD rule (dvd false) or the DVD rule.
bool ComputeLayout(uint32_t start, bool joliet, bool dvd, uint64_t nd, TreeSizes pathTableBytes,
                   TreeSizes directorySectors, uint64_t udfSectors, uint64_t fileSectors, ImageLayout& layout) {
    // Cleared first, so a refused layout leaves zeros instead of figures from an earlier build.
    layout = ImageLayout{};
    uint64_t p = SectorsOfBytes(pathTableBytes.iso);
    uint64_t j = joliet ? SectorsOfBytes(pathTableBytes.joliet) : 0;
    uint64_t di = directorySectors.iso;
    uint64_t dj = joliet ? directorySectors.joliet : 0;
    // The 16 sectors are the system area. Each path table counts twice, once for its L form and
    // once for its M form.
    uint64_t total = 16 + nd + 2 * p + 2 * j + di + dj + udfSectors + fileSectors;
    // Either rule brings the session to at least 300 sectors and gives at least one pad sector,
    // which the closing UDF anchor needs. CD: a total of 120 gets 180, and 150 or more gets 150.
    // DVD: a total of 200 gets 100, 298 gets 2, and 299 or more gets 1.
    uint64_t pad = dvd ? (total >= 299 ? 1 : 300 - total) : (total >= 150 ? 150 : 300 - total);
    // Checked in 64 bits before anything is narrowed. Each part is no larger than the total, so
    // the casts below lose nothing once this test has passed.
    if (uint64_t(start) + total + pad > UINT32_MAX) return false;
    layout.start = start;
    layout.descriptorSectors = uint32_t(nd);
    layout.pathTableSectors = uint32_t(p);
    layout.jolietPathSectors = uint32_t(j);
    layout.isoDirSectors = uint32_t(di);
    layout.jolietDirSectors = uint32_t(dj);
    layout.udfSectors = uint32_t(udfSectors);
    layout.fileSectors = uint32_t(fileSectors);
    layout.total = uint32_t(total);
    layout.pad = uint32_t(pad);
    return true;
}

// A volume recognition descriptor: type 0, the identifier, version 1.
void PutRecognitionDescriptor(uint8_t* sector, const char* identifier) {
    sector[0] = 0;
    std::memcpy(sector + 1, identifier, 5);
    sector[6] = 1;
}

}  // namespace

bool ComputeImageLayout(uint32_t start, bool joliet, TreeSizes pathTableBytes, TreeSizes directorySectors,
                        uint64_t fileSectors, ImageLayout& layout, bool bootRecord) {
    // Two descriptors are the primary one and the terminator; the third sector is for a Joliet
    // descriptor or a boot record, which BuildHeaders never asks for together.
    return ComputeLayout(start, joliet, false, joliet || bootRecord ? 3 : 2, pathTableBytes, directorySectors, 0,
                         fileSectors, layout);
}

bool ComputeDvdImageLayout(uint32_t start, bool joliet, bool udf, TreeSizes pathTableBytes,
                           TreeSizes directorySectors, uint64_t udfSectors, uint64_t fileSectors,
                           ImageLayout& layout, bool bootRecord) {
    // The count starts behind the 16 system area sectors, hence the subtraction. With UDF the area
    // has a fixed size whatever the naming, and it also holds the descriptor sequences and the
    // first anchor.
    uint64_t nd = udf ? kUdfVolumeHeaderSectors - 16 : (joliet || bootRecord ? 3 : 2);
    return ComputeLayout(start, joliet, true, nd, pathTableBytes, directorySectors, udf ? udfSectors : 0,
                         fileSectors, layout);
}

// ---- the builder --------------------------------------------------------------------

ImageBuilder::ImageBuilder(Compilation& compilation, ProgressDisplay& progress)
    : compilation_(compilation), progress_(progress) {}

ImageBuilder::~ImageBuilder() { CleanupImageHeaders(); }

int ImageBuilder::Fail(ImageBuildError error) {
    // The first cause is kept, so a general error reported by a caller does not hide a more exact
    // one set deeper down. The result is 0 so that callers can return it directly.
    if (error_ == ImageBuildError::None) error_ = error;
    return 0;
}

void ImageBuilder::Step(uint64_t bytes) {
    gaugeBytes_ += bytes;
    progress_.SetGaugePosition(int64_t(gaugeBytes_));
}

bool ImageBuilder::CreateStaged(const char* suffix, int& handle, std::string& path) {
    path = staging_ + "/" + suffix;
    // Never over an existing file or through a link; the folder is ours alone.
    handle = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (handle < 0) return false;
    // Recorded only once the file has been created here, so cleanup never unlinks a file that made
    // the exclusive open fail.
    stagedPaths_.push_back(path);
    return true;
}

// Walks the tree with an explicit stack, storing 8.3 names in the file rows and those of folders
// in shortFolderNames_, which IsoVolume receives later. The root keeps its full text because it is
// the volume label. False means the job was aborted; without a root there is nothing to name and
// the result is true.
bool ImageBuilder::BuildShortNames() {
    shortFolderNames_.clear();
    CompilationFolder* root = compilation_.Root();
    if (!root) return true;
    shortFolderNames_[root->key] = root->text;
    const CompilationFileList& files = compilation_.Files();
    int64_t step = 0;
    std::vector<const CompilationFolder*> stack{root};
    while (!stack.empty()) {
        const CompilationFolder* folder = stack.back();
        stack.pop_back();
        // Files and subfolders of one folder get their 8.3 names together, so
        // that none of them clashes with another.
        std::vector<CompilationFile*> folderFiles;
        auto collect = [&](FolderKey key) {
            for (int i = FindFirstOfFolder(files, key); i >= 0; i = NextOfFolder(files, i, key))
                folderFiles.push_back(files[size_t(i)].get());
        };
        // Boot files sit under key 0, which has no folder node, but they are listed in the root.
        // They are therefore named together with the root's own entries, or two entries of the
        // root directory could end up with the same 8.3 name.
        if (!folder->parent) collect(kBootFilesKey);
        collect(folder->key);
        std::vector<std::string> names;
        for (const CompilationFile* file : folderFiles) names.push_back(file->caption);
        for (const auto& child : folder->children) names.push_back(child->text);
        // The result runs parallel to the input, files first and then subfolders. With 3 files,
        // the second subfolder (c = 1) finds its name at index 4.
        std::vector<std::string> shortNames = MakeShortNames(names);
        for (size_t i = 0; i < folderFiles.size(); ++i) {
            folderFiles[i]->iso = shortNames[i];
            progress_.SetGaugePosition(++step);
        }
        for (size_t c = 0; c < folder->children.size(); ++c)
            shortFolderNames_[folder->children[c]->key] = shortNames[folderFiles.size() + c];
        // Pushed in reverse so that the first child is popped next: children A, B, C go on as C,
        // B, A, and A's whole subtree is done before B. The countdown form also copes with an
        // unsigned index and no children.
        for (size_t c = folder->children.size(); c-- > 0;) stack.push_back(folder->children[c].get());
        // Messages run once per folder, so a handler that changes the run flag is noticed by the
        // check right after it.
        ProcessMessages();
        if (Aborted()) return false;
    }
    return true;
}

bool ImageBuilder::FlushPack() {
    if (packBuffer_.empty()) return true;
    bool ok = WriteFull(packHandle_, packBuffer_.data(), packBuffer_.size());
    // Emptied even when the write failed; the callers give up the build then, so the lost bytes
    // are not missed.
    packBuffer_.clear();
    return ok;
}

// WriteDirectories calls this for each new file, and the order of the calls becomes the order of
// the write list. A file above the limit is only listed by its source path and not opened here; a
// file within it is copied into the pack now.
bool ImageBuilder::AddNewFile(const CompilationFile& file) {
    WriteListEntry entry;
    entry.pathName = file.pathName;
    entry.size = file.size;
    entry.position = writeList_.size();
    // A pack entry's byte count travels in 16 bits (WriteTableEntry::packedBytes).
    if (file.size <= std::min<uint64_t>(packLimit_, UINT16_MAX)) {
        // Exactly the bytes recorded when the file was added: a file that has
        // become shorter would shift every later file of the pack.
        // Read straight onto the end of the pack.
        const size_t packed = packBuffer_.size();
        // The spare byte keeps data() a real pointer even when both the pack buffer and the file
        // are empty. The resize after the read drops it again, along with whatever was not read.
        packBuffer_.resize(packed + size_t(file.size) + 1);
        int handle = OpenSourceFile(file.pathName);
        // The test for more than 0 relies on OpenSourceFile never handing out handle 0.
        int64_t got = handle > 0 ? ReadFull(handle, packBuffer_.data() + packed, size_t(file.size)) : -1;
        if (handle > 0) ::close(handle);
        packBuffer_.resize(packed + size_t(std::max<int64_t>(got, 0)));
        // An empty file must still open, since a failed open gives -1 and not 0. A file that has
        // grown passes, with just its recorded number of bytes taken.
        if (got != int64_t(file.size)) {
            ShowReadFileError();
            error_ = ImageBuildError::ReadFile;
            return false;
        }
        entry.use2KTemp = 1;
        // packSize_ counts all bytes packed so far, including those already flushed, so it gives
        // the place in the pack file, while packBuffer_ holds only the unwritten tail. Files of
        // 500 and 700 bytes get offsets 0 and 500 and leave packSize_ at 1200; nothing is aligned
        // to sectors.
        entry.offset = packSize_;
        entry.length = file.size;
        packSize_ += file.size;
        if (packBuffer_.size() >= kPackFlushBytes && !FlushPack()) {
            error_ = ImageBuildError::Staging;
            return false;
        }
    }
    writeList_.push_back(std::move(entry));
    return true;
}

int ImageBuilder::BuildImageHeaders(uint32_t startSector) { return BuildHeaders(startSector, false, false); }

int ImageBuilder::BuildDvdImageHeaders(uint32_t startAddress) {
    return BuildHeaders(startAddress, true, settings_.dvdVideo);
}

int ImageBuilder::BuildVideoImageHeaders(uint32_t startAddress) { return BuildHeaders(startAddress, true, true); }

bool ImageBuilder::PlaceVideoTs() {
    const CompilationFolder* videoTs = FindVideoTsFolder(compilation_);
    VideoTsFileList list;
    size_t count = 0;
    uint64_t sectors = 0;
    std::string message;
    // Each step needs the one before it: the files are first put in order, then checked as a set,
    // and only then given sectors in leading_. The first step that fails decides both the error
    // and the message.
    if (!OrderVideoTsFiles(compilation_, videoTs, list, count, sectors)) {
        message = VideoTsNamesMessage();
        error_ = ImageBuildError::VideoTsName;
    } else if (!CheckVideoTsPlayable(list, message)) {
        error_ = ImageBuildError::VideoTsIncomplete;
    } else if (!PlaceVideoTsFiles(videoTs, list, leading_, message)) {
        error_ = ImageBuildError::VideoTsRoom;
    } else {
        return true;
    }
    MessageBoxToFront(message, GetMessageText(1), MB_OK | MB_ICONSTOP);
    // Clearing the flag makes the rest of the job see an abort. The real cause is already in
    // error_, which is why BuildHeaders returns 0 here without calling Fail.
    JobRunFlag.store(0, std::memory_order_release);
    return false;
}

// The VIDEO_TS files right after the header entries, never packed; zero pad
// files fill the sectors between them that their IFO files leave free.
bool ImageBuilder::AddLeadingFiles(const std::string& stem) {
    // The first free sector behind the files placed so far, counted from the start of the leading
    // area. A file of 5000 bytes at offset 0 takes 3 sectors and moves it to 3; if the next offset
    // is 10, a pad of 7 sectors or 14336 bytes goes between them.
    uint64_t cursor = 0;
    size_t pads = 0;
    auto pad = [&](uint64_t until) {
        if (until <= cursor) return true;
        int handle = -1;
        std::string path;
        const std::string name = stem + "_vts_pad" + std::to_string(pads++) + ".$Header$";
        const uint64_t bytes = (until - cursor) * kIsoSectorSize;
        // Extending an empty file with ftruncate gives zeros without writing them. The handle can
        // be closed at once because the write list refers to the pad by its path.
        bool made = CreateStaged(name.c_str(), handle, path) && ::ftruncate(handle, off_t(bytes)) == 0;
        if (handle >= 0) ::close(handle);
        if (!made) return false;
        WriteListEntry entry;
        entry.pathName = path;
        entry.size = bytes;
        entry.position = writeList_.size();
        writeList_.push_back(std::move(entry));
        return true;
    };
    for (size_t i = 0; i < leading_.files.size(); ++i) {
        const CompilationFile& file = *leading_.files[i];
        if (!pad(leading_.offsets[i])) return false;
        WriteListEntry entry;
        entry.pathName = file.pathName;
        entry.size = file.size;
        entry.position = writeList_.size();
        writeList_.push_back(std::move(entry));
        cursor = leading_.offsets[i] + SectorsOfSize(file.size);
    }
    // A last pad fills the area to its planned end, because the sectors of the files that follow
    // are counted from there.
    return pad(leading_.sectors);
}

int ImageBuilder::BuildHeaders(uint32_t startSector, bool dvd, bool video) {
    // Leftovers of an earlier build go first, so one builder can be used repeatedly. After a
    // failed build the staged files stay until this call, an explicit cleanup or the destructor.
    if (!staging_.empty() || !writeList_.empty() || packHandle_ >= 0) CleanupImageHeaders();
    error_ = ImageBuildError::None;
    headerCount_ = 0;
    layout_ = ImageLayout{};
    udfLayout_ = UdfBridgeLayout{};
    leading_ = LeadingFiles{};
    packLimit_ = dvd ? kDvdSmallFilesPackLimit : settings_.smallFileLimit;
    // A DVD-Video image is always a bridge image.
    const bool udf = dvd && (settings_.udf || video);
    gaugeBytes_ = 0;
    packSize_ = 0;
    packBuffer_.clear();
    const bool joliet = compilation_.GetNameMode() == NameModeJoliet;

    // The gauge gets its colour and maximum back however the build ends.
    struct GaugeRestore {
        ProgressDisplay& p;
        uint32_t color;
        int64_t minimum, maximum;
        ~GaugeRestore() {
            p.SetGaugeVisible(false);
            p.SetGaugeColor(color);
            p.SetGaugeRange(minimum, maximum);
        }
    } restore{progress_, progress_.GaugeColor(), progress_.GaugeMinimum(), progress_.GaugeMaximum()};

    // Joliet images need a second set of names for the ISO 9660 tree. In plain ISO naming that
    // pass is skipped and IsoVolume receives an empty map.
    if (joliet) {
        progress_.SetGaugeColor(kGaugeYellow);
        progress_.SetGaugePosition(0);
        // At least 1, so that an empty compilation does not give the gauge an empty range.
        progress_.SetGaugeRange(0, std::max<int64_t>(1, int64_t(compilation_.Files().size())));
        progress_.SetGaugeVisible(true);
        if (!BuildShortNames()) return Fail(ImageBuildError::Aborted);
    } else {
        shortFolderNames_.clear();
    }
    progress_.SetGaugeColor(kGaugeBlue);
    progress_.SetGaugePosition(0);
    progress_.SetGaugeRange(0, 100);
    // Taken once, so that the root records, descriptors and directory records of one image agree
    // on the time.
    time_ = GetRecordingTime();

    // The run's private staging folder.
    std::string base = settings_.tempFolder.empty() ? TempFolder() : settings_.tempFolder;
    if (base.back() != '/') base += '/';
    std::string pattern = base + "Tunedisk-image-XXXXXX";
    if (!::mkdtemp(pattern.data())) return Fail(ImageBuildError::Staging);
    staging_ = pattern;
    // The names need not be unique beyond this run, since the folder made by mkdtemp is new.
    const std::string stem = std::to_string(long(std::time(nullptr)));

    int vol = -1, l = -1, m = -1, dir = -1, pause = -1, lSvd = -1, mSvd = -1, dirSvd = -1, udfSet = -1, udfEntry = -1;
    // Declared after the variables it points to, so it is destroyed before them and can still read
    // them on every return below. packHandle_ is left out because the pack must stay open for the
    // recorder.
    Handles handles{{&vol, &l, &m, &dir, &pause, &lSvd, &mSvd, &dirSvd, &udfSet, &udfEntry}};
    std::string volPath, lPath, mPath, dirPath, pausePath, lSvdPath, mSvdPath, dirSvdPath, udfSetPath, udfEntryPath;
    // The chain stops at the first file that cannot be created. Those made before it are already
    // in stagedPaths_ and go with the next cleanup.
    bool created = CreateStaged((stem + kHeaderVol).c_str(), vol, volPath) &&
                   CreateStaged((stem + kHeaderL).c_str(), l, lPath) &&
                   CreateStaged((stem + kHeaderM).c_str(), m, mPath) &&
                   CreateStaged((stem + kHeaderDir).c_str(), dir, dirPath) &&
                   CreateStaged((stem + kHeaderPause).c_str(), pause, pausePath) &&
                   CreateStaged((stem + kHeaderSFiles).c_str(), packHandle_, packPath_);
    if (created && joliet)
        created = CreateStaged((stem + kHeaderLSvd).c_str(), lSvd, lSvdPath) &&
                  CreateStaged((stem + kHeaderMSvd).c_str(), mSvd, mSvdPath) &&
                  CreateStaged((stem + kHeaderDirSvd).c_str(), dirSvd, dirSvdPath);
    if (created && udf)
        created = CreateStaged((stem + kHeaderUdfFileSet).c_str(), udfSet, udfSetPath) &&
                  CreateStaged((stem + kHeaderUdfFileEntry).c_str(), udfEntry, udfEntryPath);
    if (!created) return Fail(ImageBuildError::Staging);
    // Four are the volume area, the L and M tables and the ISO directories; Joliet adds three and
    // UDF two, so the highest count is 9. It must match the headers list built below. The pad and
    // the pack are not counted.
    headerCount_ = (joliet ? 7 : 4) + (udf ? 2 : 0);

    // The header entries head the write list; their bytes are written last.
    std::vector<uint8_t> volume, lTable, mTable, lSvdTable, mSvdTable, isoDirs, jolietDirs;
    // A header without content is written in place (the UDF files).
    struct Header {
        std::string path;
        int handle;
        const std::vector<uint8_t>* content;
    };
    writeList_.reserve(compilation_.Files().size() + 16);
    // This order becomes the order of the write list and so of the sectors on the disc. It has to
    // agree with the places the layout assigns, or the descriptors would point at the wrong
    // tables.
    std::vector<Header> headers{{volPath, vol, &volume}, {lPath, l, &lTable}, {mPath, m, &mTable}};
    if (joliet) headers.insert(headers.end(), {{lSvdPath, lSvd, &lSvdTable}, {mSvdPath, mSvd, &mSvdTable}});
    headers.push_back({dirPath, dir, &isoDirs});
    if (joliet) headers.push_back({dirSvdPath, dirSvd, &jolietDirs});
    if (udf) headers.insert(headers.end(), {{udfSetPath, udfSet, nullptr}, {udfEntryPath, udfEntry, nullptr}});
    for (const Header& header : headers) {
        WriteListEntry entry;
        entry.pathName = header.path;
        // The sizes stay 0 for now and are filled in by index once the contents are known, so
        // nothing may be inserted before these entries.
        entry.position = writeList_.size();
        writeList_.push_back(std::move(entry));
    }

    // Sizes first, then every place, then the bytes.
    if (Aborted()) return Fail(ImageBuildError::Aborted);
    // Done before the volume is prepared, because the volume and the UDF bridge both take the
    // places of the VIDEO_TS files from leading_.
    if (video && !PlaceVideoTs()) return 0;
    volume_ = std::make_unique<IsoVolume>(compilation_, joliet, shortFolderNames_);
    if (video) volume_->SetLeadingFiles(&leading_);
    switch (volume_->Prepare()) {
    case IsoBuildError::None: break;
    case IsoBuildError::Aborted: return Fail(ImageBuildError::Aborted);
    case IsoBuildError::BadRecord: return Fail(ImageBuildError::BadRecord);
    case IsoBuildError::TooManyFolders: return Fail(ImageBuildError::TooManyFolders);
    case IsoBuildError::FileTooLarge: return Fail(ImageBuildError::FileTooLarge);
    case IsoBuildError::SessionTooLarge: return Fail(ImageBuildError::SessionTooLarge);
    }
    TreeSizes pathBytes = volume_->SizePathTables();
    TreeSizes dirSectors = volume_->SizeDirectories(compilation_.Root(), true);
    uint64_t fileSectors = volume_->SizeFiles();
    UdfBridge bridge(compilation_, volume_->Sequence());
    if (video) bridge.SetLeadingFiles(&leading_);
    if (udf) {
        // An image of its own holds only new files; the UDF data follows theirs.
        for (const auto& file : compilation_.Files())
            if (file->discPos != 0) return Fail(ImageBuildError::BadRecord);
        // Counting comes before the layout because the UDF sectors lie between the directories and
        // the files and so shift every file.
        if (!bridge.CountUdfTree(udfLayout_)) return Fail(ImageBuildError::SessionTooLarge);
    }
    // The data discs' boot record stands where a Joliet descriptor would.
    const bool bootRecord = !joliet && BootableFlag == 1;
    bool laidOut = dvd ? ComputeDvdImageLayout(startSector, joliet, udf, pathBytes, dirSectors,
                                               uint64_t(udfLayout_.entrySectors) + udfLayout_.identifierSectors,
                                               fileSectors, layout_, bootRecord)
                       : ComputeImageLayout(startSector, joliet, pathBytes, dirSectors, fileSectors, layout_,
                                            bootRecord);
    if (!laidOut) return Fail(ImageBuildError::SessionTooLarge);
    if (udf) {
        // The two layouts depend on each other: the UDF sector counts went into the image layout,
        // and only now can the partition start and image size be passed back.
        udfLayout_.partitionStart = layout_.UdfPartitionStart();
        udfLayout_.imageSectors = layout_.SessionSize();
    }
    if (Aborted()) return Fail(ImageBuildError::Aborted);

    // The pad.
    {
        // Written as zeros in full now; for a UDF image the closing anchor later overwrites the
        // start of its last sector. A pad of 150 sectors is 307200 bytes.
        std::vector<uint8_t> zeros(size_t(layout_.pad) * kIsoSectorSize, 0);
        if (!WriteFull(pause, zeros.data(), zeros.size())) return Fail(ImageBuildError::Staging);
    }

    // The gauge covers the headers and the pad, not the file contents, which are written by the
    // recorder.
    uint64_t gaugeMaximum = uint64_t(layout_.SessionSize() - layout_.fileSectors) * kIsoSectorSize;
    progress_.SetGaugePosition(0);
    progress_.SetGaugeRange(0, int64_t(gaugeMaximum));
    // Starts behind the system area and descriptors, which are quick to fill: with three
    // descriptors that is 19 sectors or 38912 bytes.
    gaugeBytes_ = kSystemAreaBytes + uint64_t(layout_.descriptorSectors) * kIsoSectorSize;
    progress_.SetGaugePosition(int64_t(gaugeBytes_));

    // System area and volume descriptors.
    volume.assign(kSystemAreaBytes + size_t(layout_.descriptorSectors) * kIsoSectorSize, 0);
    {
        // The flag false asks for the root directory alone, whose length goes into the root
        // record. The earlier call with true gave the sum over the whole tree for the layout.
        TreeSizes rootSectors = volume_->SizeDirectories(compilation_.Root(), false);
        uint8_t isoRoot[kRootRecordSize], jolietRoot[kRootRecordSize];
        BuildRootRecord(isoRoot, layout_.FirstIsoDir(), uint32_t(rootSectors.iso * kIsoSectorSize), time_);
        VolumeFields fields{compilation_.Root() ? compilation_.Root()->text : std::string(),
                            layout_.SessionSize(),
                            layout_.LPathTable(),
                            uint32_t(pathBytes.iso),
                            isoRoot,
                            time_,
                            settings_.applicationId};
        uint8_t* descriptor = volume.data() + kSystemAreaBytes;
        BuildPrimaryDescriptor(descriptor, fields);
        descriptor += kVolumeDescriptorSize;
        if (joliet) {
            BuildRootRecord(jolietRoot, layout_.FirstJolietDir(), uint32_t(rootSectors.joliet * kIsoSectorSize),
                            time_);
            // Label, session size, time and application text stay as they are for the Joliet
            // descriptor; just the path table, its size and the root record are exchanged.
            fields.lPathTable = layout_.JolietLPathTable();
            fields.pathTableSize = uint32_t(pathBytes.joliet);
            fields.rootRecord = jolietRoot;
            BuildJolietDescriptor(descriptor, fields);
            descriptor += kVolumeDescriptorSize;
        } else if (bootRecord) {
            // The catalog must be the first file (folder key 0) to lie at F; it
            // is patched before the pack copies it while the directories are written.
            const CompilationFileList& files = compilation_.Files();
            // Rows under key 0 are sorted by name, so the catalog is first only when its name
            // sorts before those of the other boot files; otherwise the build stops.
            const int first = FindFirstOfFolder(files, kBootFilesKey);
            if (first < 0 || files[size_t(first)]->pathName != BootCatalogPath ||
                !BuildBootRecord(descriptor, layout_.FirstFile()))
                return Fail(ImageBuildError::BootCatalog);
            descriptor += kVolumeDescriptorSize;
        }
        // Ends the ISO descriptors. With Joliet the primary lies in sector 16, the Joliet one in
        // 17 and this one in 18, so the three recognition descriptors of a UDF image follow in 19
        // to 21.
        BuildTerminator(descriptor);
        if (udf) {
            const char* const recognition[] = {"BEA01", "NSR02", "TEA01"};
            for (const char* identifier : recognition) {
                descriptor += kVolumeDescriptorSize;
                PutRecognitionDescriptor(descriptor, identifier);
            }
        }
    }

    // The UDF volume structure: both descriptor sequences, the integrity
    // sequence and the first anchor, one build time for all of them.
    const std::time_t udfTime = ImageBuildTimeSeconds();
    const std::string label = compilation_.Root() ? compilation_.Root()->text : std::string();
    if (udf) {
        const uint32_t s = layout_.start;
        const uint32_t partitionLength = udfLayout_.PartitionLength();
        // Takes a sector relative to the image, while the builders also get the absolute one with
        // the start added, since an image need not begin at sector 0. For a start of 1000, sector
        // 5 lies at byte 10240 of the buffer and is passed as 1005.
        auto at = [&](uint32_t sector) { return volume.data() + size_t(sector) * kIsoSectorSize; };
        // The reserve sequence repeats the main one with the same six descriptors; just the sector
        // each one records for itself differs.
        for (uint32_t sequence : {kUdfMainSequence, kUdfReserveSequence}) {
            BuildUdfPvd(at(sequence), s + sequence, label, std::to_string(long(udfTime)), udfTime);
            BuildUdfIuvd(at(sequence + 1), s + sequence + 1, label);
            BuildUdfPartition(at(sequence + 2), s + sequence + 2, udfLayout_.partitionStart, partitionLength);
            BuildUdfLvd(at(sequence + 3), s + sequence + 3, label);
            BuildUdfUsd(at(sequence + 4), s + sequence + 4);
            BuildUdfTerminator(at(sequence + 5), s + sequence + 5);
        }
        BuildUdfLvid(at(kUdfIntegritySequence), s + kUdfIntegritySequence, udfTime, partitionLength,
                     udfLayout_.folders, udfLayout_.files);
        BuildUdfTerminator(at(kUdfIntegritySequence + 1), s + kUdfIntegritySequence + 1);
        BuildUdfAnchor(at(kUdfFirstAnchor), s + kUdfFirstAnchor, s + kUdfMainSequence, s + kUdfReserveSequence);
    }

    // Path tables and directories; every new file joins the write list, small
    // ones the pack.
    volume_->SetRecordingTime(time_);
    // The directory walk numbers directories and files upward from these sectors, so they must be
    // set after the layout and before anything is written.
    volume_->SetCounters(layout_.FirstIsoDir(), layout_.FirstJolietDir(), layout_.FirstFile());
    volume_->SetProgress([this](uint64_t bytes) { Step(bytes); });
    volume_->WritePathTables(lTable, mTable, lSvdTable, mSvdTable);
    // Has to come before WriteDirectories: its entries must follow the headers directly, and the
    // walk appends all other new files behind them.
    if (video && !AddLeadingFiles(stem)) return Fail(ImageBuildError::Staging);
    // Doubled for the L and M forms. One sector each for the ISO and Joliet tables makes 8192
    // bytes.
    Step(2 * (uint64_t(layout_.pathTableSectors) + layout_.jolietPathSectors) * kIsoSectorSize);
    bool written = volume_->WriteDirectories(isoDirs, jolietDirs, [this](const CompilationFile& file, uint32_t) {
        return AddNewFile(file);
    });
    if (!written) {
        // AddNewFile has already stored the cause when reading a source file or flushing the pack
        // failed. Otherwise the walk itself stopped, through an abort or another failure.
        if (error_ != ImageBuildError::None) return 0;
        return Fail(Aborted() ? ImageBuildError::Aborted : ImageBuildError::Staging);
    }
    // Writes the tail that never reached the flush threshold; without it the last small files
    // would be missing from the pack.
    if (!FlushPack()) return Fail(ImageBuildError::Staging);

    if (udf) {
        const uint64_t setBytes = uint64_t(udfLayout_.entrySectors) * kIsoSectorSize;
        const uint64_t entryBytes = uint64_t(udfLayout_.identifierSectors) * kIsoSectorSize;
        // Both files get their full length first, so any sector the bridge does not write reads as
        // zeros and the sizes match the layout.
        if (::ftruncate(udfSet, off_t(setBytes)) != 0 || ::ftruncate(udfEntry, off_t(entryBytes)) != 0)
            return Fail(ImageBuildError::Staging);
        if (!bridge.WriteUdfFileSetAndEntries(udfSet, udfEntry, label, udfTime, udfLayout_))
            return Fail(Aborted() ? ImageBuildError::Aborted : ImageBuildError::Staging);
        // The UDF files were added last to the headers, and the write list starts with the same
        // entries in the same order. With Joliet there are 9 headers, so these are entries 7 and
        // 8.
        writeList_[headers.size() - 2].size = setBytes;
        writeList_[headers.size() - 1].size = entryBytes;
        // The closing anchor in the image's last sector, the pad's last.
        uint8_t anchor[kUdfDescriptorBytes];
        // The anchor records its absolute sector, but it is written at an offset within the pad
        // file. With a DVD pad of one sector that offset is 0.
        BuildUdfAnchor(anchor, layout_.start + layout_.SessionSize() - 1, layout_.start + kUdfMainSequence,
                       layout_.start + kUdfReserveSequence);
        if (!WriteFullAt(pause, anchor, sizeof anchor, uint64_t(layout_.pad - 1) * kIsoSectorSize))
            return Fail(ImageBuildError::Staging);
    }

    // The staged header files.
    for (size_t i = 0; i < headers.size(); ++i) {
        // The UDF files are skipped here because they have their contents and sizes already.
        if (!headers[i].content) continue;
        if (!WriteFull(headers[i].handle, headers[i].content->data(), headers[i].content->size()))
            return Fail(ImageBuildError::Staging);
        writeList_[i].size = headers[i].content->size();
    }
    // Moves the gauge to its end whatever the single steps added up to.
    progress_.SetGaugePosition(int64_t(gaugeMaximum));

    // Every staged file but the pack is closed (by `handles`); the pad ends the list.
    WriteListEntry padEntry;
    padEntry.pathName = pausePath;
    padEntry.size = uint64_t(layout_.pad) * kIsoSectorSize;
    padEntry.position = writeList_.size();
    writeList_.push_back(std::move(padEntry));
    shortFolderNames_.clear();
    if (Aborted()) return Fail(ImageBuildError::Aborted);
    return 1;
}

void ImageBuilder::BuildWriteTable() {
    WriteTable.clear();
    WriteTable.reserve(writeList_.size());
    // Pack entries keep the order in which AddNewFile wrote them. No pack offset is copied into
    // the table, just the byte count, so this order must not be changed.
    for (const WriteListEntry& entry : writeList_) {
        WriteTableEntry row;
        row.path = entry.pathName;
        row.packFlag = uint16_t(entry.use2KTemp);
        // A pack entry holds at most one cache slot, so its count fits 16 bits.
        row.packedBytes = entry.use2KTemp ? uint16_t(entry.length) : 0;
        row.expectedSize = entry.size;
        WriteTable.push_back(std::move(row));
    }
    WriteTableHeaderCount = headerCount_;
    // The global shares the handle without taking it over; this builder still closes it in
    // CleanupImageHeaders.
    PackFileHandle = packHandle_;
}

void ImageBuilder::UseImageFile(const std::string& path, uint64_t size) {
    // Clears the list and any staged files first, so the finished image becomes the single entry
    // and is written without headers or a pack.
    CleanupImageHeaders();
    headerCount_ = 0;
    error_ = ImageBuildError::None;
    layout_ = ImageLayout{};
    WriteListEntry entry;
    entry.pathName = path;
    entry.size = size;
    writeList_.push_back(std::move(entry));
}

void ImageBuilder::CleanupImageHeaders() {
    if (packHandle_ >= 0) {
        ::close(packHandle_);
        // Cleared only while it still names this builder's pack, so a handle published since by
        // another builder is left alone.
        if (PackFileHandle == packHandle_) PackFileHandle = -1;
        packHandle_ = -1;
        ResetPackReader();
    }
    // Only what this build created goes; source files and an image file being
    // recorded are never deleted.
    for (const std::string& path : stagedPaths_) ::unlink(path.c_str());
    stagedPaths_.clear();
    // Comes after the unlinks because rmdir removes only an empty folder. The error and layout are
    // not reset here, so they can still be read after a cleanup.
    if (!staging_.empty()) ::rmdir(staging_.c_str());
    staging_.clear();
    packPath_.clear();
    packBuffer_.clear();
    packSize_ = 0;
    volume_.reset();
    writeList_.clear();
    shortFolderNames_.clear();
}

int CheckDiscCapacity(uint64_t sessionSize, uint64_t freeBlocks, bool overburnChecked) {
    // An exact fit is accepted: 1000 sectors pass with 1000 free blocks, while 1001 pass only with
    // the overburn choice, which accepts a session of any size.
    if (sessionSize <= freeBlocks || overburnChecked) return 1;
    MessageBoxToFront(GetMessageText(244), GetMessageText(1), MB_OK | MB_ICONSTOP);
    return 0;
}
