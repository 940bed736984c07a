// The DVD image: ISO 9660 / Joliet bridged with UDF 1.02, written through the
// DVD form of the image-file writer and read back by 7-Zip (strict on tags and
// CRCs), udfinfo, isoinfo, xorriso and our own structural walk.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "AppSeams.h"
#include "IsoCheckSupport.h"
#include "Lib_global.h"
#include "Lib_udf.h"
#include "Lib_writetable.h"
#include "TunediskTestSupport.h"
#include "Tunedisk_imagefile.h"
#include "Tunedisk_udfbridge.h"
#include "UdfCheckSupport.h"

namespace fs = std::filesystem;
using namespace isocheck;

namespace {

// Stands in for the window that ImageFileWriter needs, so that an image can be written without a
// dialog. The staging folder comes from the settings in UseUdf.
class NoWindow : public MakeImageWindow {
public:
    int EditPlaylist(std::vector<std::string>&) override { return 1; }
    std::string RunSaveDialog(const std::string&, const std::string&) override { return ""; }
    bool Mode1Checked() const override { return false; }  // the DVD form never asks
    std::string TempFolderText() const override { return ""; }
};

// The path of a file or folder as UDF names it: the captions from the root.
std::string UdfPathOf(const CompilationFolder* folder) {
    std::string path;
    // The walk stops at the folder without a parent, so the root's caption, which is the volume
    // label, stays out of the path. For "C" in "A" this gives "/A/C", for the root an empty path.
    for (; folder && folder->parent; folder = folder->parent) path = "/" + folder->text + path;
    return path;
}
std::string UdfPathOf(const Compilation& c, const CompilationFile& file) {
    // A key of 0 means the file lies in the root, which is taken directly and not looked up.
    const CompilationFolder* folder = file.key == 0 ? c.Root() : c.FindFolderNode(file.key);
    return UdfPathOf(folder) + "/" + file.caption;
}

// isoinfo -l: the extent of every file by its ISO path.
std::map<std::string, uint32_t> IsoExtents(const std::string& image) {
    CommandResult l = isocheck::Run("isoinfo -l -i " + Quote(image));
    EXPECT_EQ(l.status, 0) << l.output;
    std::map<std::string, uint32_t> extents;
    // Directories are left out, so the size of the map can be compared with the number of files in
    // the compilation.
    for (const IsoinfoEntry& entry : ParseIsoinfoListing(l.output))
        if (!entry.directory) extents[entry.path] = entry.extent;
    return extents;
}

// udfinfo's key=value lines and its sector map lines.
struct UdfInfo {
    int status = -1;
    std::map<std::string, std::string> values;
    std::vector<std::string> map;
    std::string output;
};
UdfInfo RunUdfinfo(const std::string& image) {
    UdfInfo info;
    CommandResult r = isocheck::Run("udfinfo " + Quote(image));
    info.status = r.status;
    info.output = r.output;
    std::istringstream lines(r.output);
    std::string line;
    while (std::getline(lines, line)) {
        // The sector map lines are tested first because they contain = too; otherwise each would
        // overwrite the one before it under the key "start".
        if (line.rfind("start=", 0) == 0) info.map.push_back(line);
        else if (size_t eq = line.find('='); eq != std::string::npos)
            info.values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return info;
}

// Every regular file below root with its path relative to it.
std::map<std::string, std::string> TreeFiles(const fs::path& root) {
    std::map<std::string, std::string> files;
    // The keys get a leading slash so that they match the paths from UdfPathOf and from the
    // expectation. Folders without files leave no trace in the map.
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) files["/" + fs::relative(entry.path(), root).string()] = ReadBytes(entry.path());
    return files;
}

// Every test has its own scratch folder, compilation, builder and writer. A test fills c_, picks
// the file systems with UseUdf and then either writes a whole image through WriteImage or builds
// only the staged headers with builder_.
class UdfBridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        UseTunediskMessages();
        MarkUiThread();
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/udfbridge-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        fs::create_directories(dir_ / "temp");
        c_.NewCompilation();
        writer_.SetDvdForm(true);
    }
    void TearDown() override {
        // The pump and JobRunFlag are shared by the whole program. A test that ends early could
        // leave the flag at 0 or a pump that refers to its dead local variables, and the next test
        // would inherit both.
        SetMessagePump(nullptr);
        JobRunFlag = 1;
        MakeRemovable(dir_);
        fs::remove_all(dir_);
    }
    void UseUdf(bool udf) {
        ImageBuildSettings settings;
        settings.tempFolder = (dir_ / "temp").string() + "/";
        settings.udf = udf;
        builder_.SetSettings(settings);
    }
    // Writes the DVD image file; its bytes.
    std::string WriteImage(const fs::path& image) {
        // O_TRUNC matters when a test writes to the same path twice: no bytes of the earlier image
        // may survive behind the new ones.
        int handle = ::open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_GT(handle, 0);
        writer_.WriteImageFile(handle, SectorForm2352);  // the DVD form writes 2048-byte sectors whatever it is given
        ::close(handle);
        // A good run leaves the flag at 1, shows no message and has removed its staged headers.
        // Message boxes recorded earlier in a test would fail here, so they have to be cleared
        // first.
        EXPECT_EQ(JobRunFlag, 1);
        EXPECT_TRUE(boxes_->shown().empty());
        EXPECT_TRUE(fs::is_empty(dir_ / "temp")) << "staging left behind";
        return ReadBytes(image);
    }
    // Compares what udfinfo reports with what our own walk found, so an error has to be in both
    // readers to pass. An ASSERT here leaves only this helper, not the calling test.
    void CheckUdfinfo(const std::string& image, const udfcheck::Report& r, bool joliet) {
        UdfInfo info = RunUdfinfo(image);
        ASSERT_EQ(info.status, 0) << info.output;
        EXPECT_EQ(info.values["udfrev"], "1.02") << info.output;
        EXPECT_EQ(info.values["integrity"], "closed") << info.output;
        EXPECT_EQ(info.values["label"], c_.Root()->text) << info.output;
        EXPECT_EQ(info.values["numfiles"], std::to_string(r.files)) << info.output;
        EXPECT_EQ(info.values["numdirs"], std::to_string(r.folders)) << info.output;
        // With n sectors and the partition at u, the partition ends just before the closing
        // anchor. For n = 300 and u = 263 it has 300 - 263 - 1 = 36 blocks, sectors 263 to 298,
        // and the anchor is at 299. The sequence at 16 is one block longer with Joliet, for the
        // extra descriptor.
        const uint32_t n = r.sectors, u = r.partitionStart;
        const std::vector<std::string> map{
            "start=16, blocks=" + std::string(joliet ? "6" : "5") + ", type=VRS",
            "start=32, blocks=16, type=MVDS",
            "start=48, blocks=16, type=RVDS",
            "start=64, blocks=1, type=LVID",
            "start=256, blocks=1, type=ANCHOR",
            "start=" + std::to_string(u) + ", blocks=" + std::to_string(n - u - 1) + ", type=PSPACE",
            "start=" + std::to_string(n - 1) + ", blocks=1, type=ANCHOR",
        };
        // The gaps that udfinfo lists as USPACE are dropped; only the placed structures are
        // compared, and in order.
        std::vector<std::string> found;
        for (const std::string& line : info.map)
            if (line.find("type=USPACE") == std::string::npos) found.push_back(line);
        EXPECT_EQ(found, map) << info.output;
    }

    fs::path dir_;
    Compilation c_{TunestackProfile()};
    ProgressDisplay progress_;
    ImageBuilder builder_{c_, progress_};
    NoWindow window_;
    ImageFileWriter writer_{c_, builder_, progress_, window_};
    ScopedMessageBoxRecorder boxes_;
};

TEST_F(UdfBridgeTest, BridgeImagesReadByIndependentTools) {
    struct Case {
        NameMode mode;
        bool udf;
    };
    // All four pairs of name mode and UDF run through the same ISO checks. The images without UDF
    // leave the loop early, after showing that no UDF volume is found in them.
    for (Case k : {Case{NameModeJoliet, true}, Case{NameModeIso9660, true}, Case{NameModeJoliet, false},
                   Case{NameModeIso9660, false}}) {
        const bool joliet = k.mode == NameModeJoliet;
        SCOPED_TRACE(std::string(joliet ? "Joliet" : "ISO 9660") + (k.udf ? " + UDF" : ""));
        // The rounds share one fixture, so sources and compilation are reset; otherwise the files
        // of the last round would be added again.
        fs::remove_all(dir_ / "src");
        c_.NewCompilation();
        c_.SetNameMode(k.mode);
        UseUdf(k.udf);
        AddFixture(c_, dir_ / "src", true);
        // One DVD cache slot is packed, a byte more is read from its own file.
        WriteFixtureFile(dir_ / "src" / "slot.bin", 63488, 101);
        // 63488 bytes are exactly 31 sectors and 63489 need a 32nd, so the pair tests the packing
        // limit and the rounding to sectors together.
        WriteFixtureFile(dir_ / "src" / "slot_over.bin", 63489, 102);
        WriteFixtureFile(dir_ / "src" / "large.bin", 700001, 103);
        for (const char* name : {"slot.bin", "slot_over.bin", "large.bin"})
            c_.AddSourceItem(c_.Root(), (dir_ / "src" / name).string(), false);

        const fs::path image = dir_ / (std::string("image") + (joliet ? "J" : "I") + (k.udf ? "U" : "") + ".iso");
        const std::string bytes = WriteImage(image);
        const uint32_t n = builder_.SessionSize();
        ASSERT_EQ(bytes.size(), uint64_t(n) * 2048);
        // The EXPECT checks in WriteImage do not stop the test. Returning here keeps the external
        // tools from piling further errors on an image already known to be bad.
        if (HasFailure()) return;

        // The ISO side, whatever UDF adds.
        Expectation e = ExpectationOf(c_, FolderIsoNames(c_, builder_), n);
        // The first checks read only the ISO side and are the same for all four images, which
        // shows that adding UDF does not disturb it.
        CheckIsoinfoDescriptors(image.string(), e);
        CheckIsoinfoListing(image.string(), e, false);
        CheckPycdlib(image.string(), e);
        CheckXorrisoExtraction(image.string(), e, dir_ / "xorriso");
        std::map<std::string, uint32_t> extents = IsoExtents(image.string());
        ASSERT_EQ(extents.size(), c_.Files().size());
        // The DVD pad: one sector after the last file (the image is over 300 sectors).
        uint64_t end = 0;
        // The files need not lie on the disc in list order, so the highest end is searched. Sizes
        // round up to whole sectors: 63489 + 2047 is 65536, which gives 32.
        for (size_t i = 0; i < e.files.size(); ++i)
            end = std::max<uint64_t>(end, extents[e.files[i].isoPath] + (e.files[i].size + 2047) / 2048);
        EXPECT_EQ(end + 1, n);
        // The path tables follow the volume header: 257 sectors with UDF, else the ISO descriptors.
        const uint8_t* pvd = reinterpret_cast<const uint8_t*>(bytes.data()) + 16 * 2048;
        // Byte 140 of the primary descriptor is the sector of the little-endian path table. With
        // UDF it follows the anchor at 256; without it, it follows the descriptors, which fill
        // sectors 16 to 18 with Joliet and 16 to 17 without.
        EXPECT_EQ(udfcheck::Le32(pvd + 140), k.udf ? 257u : (joliet ? 19u : 18u));

        // 7-Zip reads the ISO tree.
        fs::path isoOut = dir_ / "7z-iso";
        // The type is forced because a bridge image can be opened as either file system, and this
        // step must test the ISO one.
        CommandResult x = isocheck::Run("7zz x -y -tiso -o" + Quote(isoOut.string()) + " " + Quote(image.string()));
        ASSERT_EQ(x.status, 0) << x.output;
        std::map<std::string, std::string> isoTree = TreeFiles(isoOut);
        EXPECT_EQ(isoTree.size(), c_.Files().size()) << x.output;
        for (const ExpectedFile& f : e.files) {
            // ISO names end in a version such as ";1", which 7-Zip leaves off, so the last two
            // characters are cut before the lookup.
            std::string path = joliet ? f.jolietPath : f.isoPath.substr(0, f.isoPath.size() - 2);
            auto it = isoTree.find(path);
            if (it == isoTree.end()) {
                ADD_FAILURE() << path << " not extracted by 7-Zip\n" << x.output;
                continue;
            }
            // Comparing inside EXPECT_TRUE keeps a mismatch from printing the whole contents of
            // both files.
            EXPECT_TRUE(it->second == ReadBytes(f.source)) << path;
        }
        // The next round extracts to the same folder, and files left there would count as
        // extracted.
        fs::remove_all(isoOut);

        if (!k.udf) {
            // The identifier of a recognition descriptor starts at byte 1 of its sector, after the
            // type byte.
            for (uint32_t s = 16; s < 40; ++s)
                EXPECT_NE(bytes.compare(size_t(s) * 2048 + 1, 5, "BEA01"), 0) << "recognition sequence without UDF";
            CommandResult t = isocheck::Run("7zz t -tudf " + Quote(image.string()));
            EXPECT_NE(t.status, 0) << "no UDF volume, 7-Zip must not find one\n" << t.output;
            continue;
        }

        // Our walk of the UDF structures.
        udfcheck::Walker walker(bytes, joliet);
        udfcheck::Report r = walker.Walk();
        // A fatal failure inside the walker returns only from the walker, so the test has to ask
        // for it before it relies on the report.
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(r.label, c_.Root()->text);
        EXPECT_EQ(r.files, c_.Files().size());
        EXPECT_EQ(r.partitionStart, builder_.Layout().UdfPartitionStart());
        // e.files and c_.Files() are in the same order, so one index serves both.
        for (size_t i = 0; i < c_.Files().size(); ++i) {
            const CompilationFile& file = *c_.Files()[i];
            const std::string path = UdfPathOf(c_, file);
            const udfcheck::Node* node = r.Find(path);
            if (!node) {
                ADD_FAILURE() << path << " not in the UDF tree";
                continue;
            }
            EXPECT_FALSE(node->directory) << path;
            EXPECT_EQ(node->size, file.size) << path;
            EXPECT_EQ(node->hidden, (file.attribute & 2) != 0) << path;
            // udfFileIcbPos holds the block number as text, counted from the start of the
            // partition.
            EXPECT_EQ(std::to_string(node->entryBlock), file.udfFileIcbPos) << path << ": UDF_FileICBPos";
            // Both file systems must point at the same data. The ISO extent counts from the start
            // of the image and the UDF block from the partition, so the partition start is added.
            EXPECT_EQ(extents[e.files[i].isoPath], r.partitionStart + node->firstBlock) << path << ": ISO extent";
            EXPECT_TRUE(udfcheck::FileBytes(bytes, r, *node) == ReadBytes(file.pathName)) << path;
        }
        // Every folder, hidden ones marked so.
        size_t hiddenFolders = 0;
        // The stack visits the root and every folder below it; the order does not matter because
        // each is looked up by its path.
        std::vector<const CompilationFolder*> stack{c_.Root()};
        while (!stack.empty()) {
            const CompilationFolder* folder = stack.back();
            stack.pop_back();
            for (const auto& child : folder->children) stack.push_back(child.get());
            const udfcheck::Node* node = r.Find(UdfPathOf(folder));
            if (!node) {
                ADD_FAILURE() << UdfPathOf(folder) << " not in the UDF tree";
                continue;
            }
            EXPECT_TRUE(node->directory);
            EXPECT_EQ(node->hidden, (folder->stateIndex & 2) != 0) << UdfPathOf(folder);
            hiddenFolders += node->hidden;
        }
        // The fixed counts guard the comparison above, which would also hold if the hidden mark
        // were missing in the compilation and in the image alike.
        EXPECT_EQ(hiddenFolders, 1u);
        EXPECT_EQ(r.folders, 6u);

        // 7-Zip (strict on tags and CRCs) tests and extracts the UDF tree.
        CommandResult t = isocheck::Run("7zz t -tudf " + Quote(image.string()));
        EXPECT_EQ(t.status, 0) << t.output;
        fs::path udfOut = dir_ / "7z-udf";
        // The UDF tree is extracted with the type forced again and compared with the sources,
        // independently of our own walker.
        x = isocheck::Run("7zz x -y -tudf -o" + Quote(udfOut.string()) + " " + Quote(image.string()));
        ASSERT_EQ(x.status, 0) << x.output;
        std::map<std::string, std::string> udfTree = TreeFiles(udfOut);
        EXPECT_EQ(udfTree.size(), c_.Files().size()) << x.output;
        for (const auto& file : c_.Files()) {
            auto it = udfTree.find(UdfPathOf(c_, *file));
            if (it == udfTree.end()) {
                ADD_FAILURE() << UdfPathOf(c_, *file) << " not extracted by 7-Zip\n" << x.output;
                continue;
            }
            EXPECT_TRUE(it->second == ReadBytes(file->pathName)) << it->first;
        }
        fs::remove_all(udfOut);
        CheckUdfinfo(image.string(), r, joliet);
    }
}

// The DVD form's kernel copy and its read-and-write copy give one image.
TEST_F(UdfBridgeTest, KernelCopyAndReadWriteCopyGiveTheSameBridgeImage) {
    // One build time for both images.
    struct PinnedClock {
        // The build time goes into the volume structures, so two builds at different seconds would
        // differ without any fault in the copying. The destructor passes 0 even when an ASSERT
        // leaves the test early.
        PinnedClock() { SetRecordingClockForTests(1767225600); }
        ~PinnedClock() { SetRecordingClockForTests(0); }
    } pinned;
    UseUdf(true);
    // The sizes cover a file just over the packing limit, a large one that does not end on a
    // sector boundary and a single byte that is padded to a whole sector.
    WriteFixtureFile(dir_ / "src" / "slot_over.bin", 63489, 1);
    WriteFixtureFile(dir_ / "src" / "odd.bin", 700001, 2);
    WriteFixtureFile(dir_ / "src" / "one.bin", 1, 3);
    for (const char* name : {"slot_over.bin", "odd.bin", "one.bin"})
        c_.AddSourceItem(c_.Root(), (dir_ / "src" / name).string(), false);
    writer_.SetKernelCopy(true);
    const std::string inKernel = WriteImage(dir_ / "kernel.iso");
    // The two smaller files hold 63490 bytes together, so they cannot bring the count past 700000
    // without odd.bin.
    EXPECT_GT(writer_.KernelCopiedBytes(), 700000u) << "the kernel copy was not taken";
    writer_.SetKernelCopy(false);
    const std::string readWrite = WriteImage(dir_ / "readwrite.iso");
    // The count belongs to the last image written: the first run left it above 700000, and this
    // one must bring it back to 0.
    EXPECT_EQ(writer_.KernelCopiedBytes(), 0u);
    ASSERT_EQ(inKernel.size(), uint64_t(builder_.SessionSize()) * 2048);
    EXPECT_TRUE(inKernel == readWrite) << "the two copies differ";
}

// The smallest image shows every fixed position. With Joliet, four path tables and two root
// directories take sectors 257 to 262 and the partition starts at 263; without it, three sectors
// put the start at 260.
TEST_F(UdfBridgeTest, RootOnlyImageIsThreeHundredSectors) {
    for (NameMode mode : {NameModeJoliet, NameModeIso9660}) {
        const bool joliet = mode == NameModeJoliet;
        SCOPED_TRACE(joliet ? "Joliet" : "ISO 9660");
        c_.NewCompilation();
        c_.SetNameMode(mode);
        // A label beyond ASCII takes the 16-bit form.
        if (joliet) c_.SetFolderText(c_.Root(), "Gr\xC3\xBC\xC3\x9F" "e \xCE\xA9");
        UseUdf(true);
        const fs::path image = dir_ / "root.iso";
        const std::string bytes = WriteImage(image);
        ASSERT_EQ(bytes.size(), 300u * 2048) << "padded to 300 sectors, the second anchor at 299";
        udfcheck::Walker walker(bytes, joliet);
        udfcheck::Report r = walker.Walk();
        ASSERT_FALSE(HasFatalFailure());
        // Path tables from 257; U after the directories: L, M, [Joliet L, M], ISO and [Joliet] root.
        EXPECT_EQ(r.partitionStart, joliet ? 263u : 260u);
        EXPECT_EQ(r.label, c_.Root()->text);
        // Counted from the partition start, these are blocks 0, 1 and 2. The root's File Entry is
        // therefore block 2 and its identifier stream block 3.
        EXPECT_EQ(r.entrySectors, 3u) << "File Set, Terminating, root File Entry";
        EXPECT_EQ(r.identifierSectors, 1u);
        ASSERT_EQ(r.nodes.size(), 1u);
        // A File Identifier Descriptor without a name has 38 bytes and is padded to a multiple of
        // four, which gives 40.
        EXPECT_EQ(r.nodes[0].size, 40u) << "the parent entry alone";
        EXPECT_EQ(r.nodes[0].entryBlock, 2u);
        // Byte 24 of the identifier holds the block number of the File Entry it points to.
        const uint8_t* fid = walker.Block(3);
        EXPECT_EQ(udfcheck::Le32(fid + 24), 2u) << "the root's parent is the root";
        CommandResult t = isocheck::Run("7zz t -tudf " + Quote(image.string()));
        EXPECT_EQ(t.status, 0) << t.output;
        CheckUdfinfo(image.string(), r, joliet);
    }
}

TEST_F(UdfBridgeTest, FolderEntriesInPreOrderAndWriteList) {
    // Two sibling folders A and B, A holding C: entries root 2, A 3, C 4, B 5.
    fs::path src = dir_ / "src";
    isocheck::WriteFixtureFile(src / "r.bin", 63488, 1);
    isocheck::WriteFixtureFile(src / "s.bin", 63489, 2);
    CompilationFolder* a = c_.AddFolderNode(c_.Root(), "A");
    CompilationFolder* b = c_.AddFolderNode(c_.Root(), "B");
    // C is added after B on purpose: the folders were created as A, B, C, but the pre-order walk
    // gives A, C, B, so the two orders can be told apart.
    CompilationFolder* cc = c_.AddFolderNode(a, "C");
    c_.AddSourceItem(cc, (src / "r.bin").string(), false);
    c_.AddSourceItem(b, (src / "s.bin").string(), false);
    for (bool joliet : {false, true})
        for (bool udf : {false, true}) {
            SCOPED_TRACE(std::string(joliet ? "Joliet" : "ISO 9660") + (udf ? " + UDF" : ""));
            c_.SetNameMode(joliet ? NameModeJoliet : NameModeIso9660);
            UseUdf(udf);
            JobRunFlag = 1;
            ASSERT_EQ(builder_.BuildDvdImageHeaders(0), 1);
            std::vector<std::string> suffixes;
            for (const WriteListEntry& entry : builder_.WriteList()) {
                std::string name = fs::path(entry.pathName).filename().string();
                // Staged header names are compared from their first underscore, which leaves out
                // the part before it. The data files have no underscore and keep their full name.
                size_t underscore = name.find('_');
                suffixes.push_back(underscore == std::string::npos ? name : name.substr(underscore));
            }
            std::vector<std::string> expected{"_vol.$Header$", "_l.$Header$", "_m.$Header$"};
            if (joliet) expected.insert(expected.end(), {"_l_svd.$Header$", "_m_svd.$Header$"});
            expected.push_back("_dir.$Header$");
            if (joliet) expected.push_back("_dir_svd.$Header$");
            if (udf) expected.insert(expected.end(), {"_udf_file_set.$Header$", "_udf_file_entry.$Header$"});
            expected.insert(expected.end(), {"s.bin", "r.bin", "_pause.$Header$"});
            EXPECT_EQ(suffixes, expected);
            // The closing _pause entry is in the write list but is not counted as a header. This
            // makes HeaderCount the index of the first data file, as the checks below use it.
            EXPECT_EQ(builder_.HeaderCount(), (joliet ? 7 : 4) + (udf ? 2 : 0));
            const auto& list = builder_.WriteList();
            const size_t h = size_t(builder_.HeaderCount());
            EXPECT_EQ(list[h].use2KTemp, 0) << "63489 bytes are read from their own file";
            EXPECT_EQ(list[h + 1].use2KTemp, 1) << "63488 bytes are packed";
            // With UDF the volume header covers sectors 0 to 256. Without it, it has the 16
            // leading sectors and three or two descriptors.
            EXPECT_EQ(list[0].size, (udf ? 257u : 16u + (joliet ? 3u : 2u)) * 2048);
            if (udf) {
                const UdfBridgeLayout& u = builder_.UdfLayout();
                EXPECT_EQ(u.folders, 4u);
                EXPECT_EQ(u.files, 2u);
                // Eight sectors are the File Set, the Terminating Descriptor, four folder entries
                // and two file entries. The four identifier sectors are one stream for each
                // folder.
                EXPECT_EQ(u.entrySectors, 8u);
                EXPECT_EQ(u.identifierSectors, 4u);
                // The file named _udf_file_set holds all eight of these sectors, the File Entries
                // included. The one named _udf_file_entry, read further down, holds the folders'
                // identifier streams.
                std::string set = ReadBytes(list[h - 2].pathName);
                ASSERT_EQ(set.size(), 8u * 2048);
                const uint8_t* p = reinterpret_cast<const uint8_t*>(set.data());
                // Streams root, A, C, B from E; the File Entry blocks in pre-order.
                const std::pair<uint32_t, uint32_t> folders[] = {{2, 8}, {3, 9}, {4, 10}, {5, 11}};
                for (auto [block, stream] : folders) {
                    // Byte 27 of a File Entry is its file type, where 4 means a directory. Byte
                    // 312 is the position in its first allocation descriptor, here the block of
                    // the folder's stream.
                    EXPECT_EQ(p[block * 2048 + 27], 4) << block;
                    EXPECT_EQ(udfcheck::Le32(p + block * 2048 + 312), stream) << block;
                }
                // s.bin (in B, earlier in the folder sequence than C) comes first.
                const CompilationFile* s = c_.FindFile(b->key, "s.bin");
                const CompilationFile* r = c_.FindFile(cc->key, "r.bin");
                // File entries follow those of all the folders, so the first file gets block 6.
                EXPECT_EQ(s->udfFileIcbPos, "6");
                EXPECT_EQ(r->udfFileIcbPos, "7");
                EXPECT_EQ(udfcheck::Le32(p + 6 * 2048 + 312), 12u);
                // Data starts at block 12, after eight entry and four stream blocks. The 63489
                // bytes of s.bin fill 32 sectors, so r.bin starts at 12 + 32 = 44.
                EXPECT_EQ(udfcheck::Le32(p + 7 * 2048 + 312), 12u + 32u);
                // The root's stream names B's File Entry block 5.
                std::string streams = ReadBytes(list[h - 1].pathName);
                ASSERT_EQ(streams.size(), 4u * 2048);
                const uint8_t* root = reinterpret_cast<const uint8_t*>(streams.data());
                // An entry with a one-letter name has 38 + 2 = 40 bytes. The parent entry comes
                // first, so A is at byte 40 and B at byte 80.
                EXPECT_EQ(udfcheck::Le32(root + 40 + 24), 3u) << "A";
                EXPECT_EQ(udfcheck::Le32(root + 80 + 24), 5u) << "B";
            }
            // The staged files of this round are removed before the next one builds its own.
            builder_.CleanupImageHeaders();
        }
}

TEST_F(UdfBridgeTest, FilesOfAGigabyteAndMoreGetSeveralExtents) {
    fs::path src = dir_ / "src";
    fs::create_directories(src);
    // Five bytes over 3 GiB force a last extent that is short and does not end on a sector
    // boundary.
    const uint64_t huge = (uint64_t(3) << 30) + 5;
    { std::ofstream(src / "huge.bin"); }
    // Resizing an empty file sets its length without writing the data. Only headers are built in
    // this test, so the gigabytes are not copied into an image either.
    fs::resize_file(src / "huge.bin", huge);
    isocheck::WriteFixtureFile(src / "z_after.bin", 100000, 3);
    { std::ofstream(src / "four.bin"); }
    fs::resize_file(src / "four.bin", uint64_t(4) << 30);
    c_.AddSourceItem(c_.Root(), (src / "huge.bin").string(), false);
    c_.AddSourceItem(c_.Root(), (src / "z_after.bin").string(), false);
    // 4 GiB does not fit an ISO 9660 extent: refused with a message.
    c_.AddSourceItem(c_.Root(), (src / "four.bin").string(), false);
    // The refused file must not stay in the compilation; the two accepted ones remain.
    ASSERT_EQ(c_.Files().size(), 2u);
    ASSERT_EQ(boxes_->shown().size(), 1u);
    EXPECT_NE(boxes_->shown()[0].text.find("too large"), std::string::npos);
    boxes_->clear();

    UseUdf(true);
    JobRunFlag = 1;
    ASSERT_EQ(builder_.BuildDvdImageHeaders(0), 1);
    const size_t h = size_t(builder_.HeaderCount());
    std::string set = ReadBytes(builder_.WriteList()[h - 2].pathName);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(set.data());
    const CompilationFile* big = c_.FindFile(c_.Root()->key, "huge.bin");
    const CompilationFile* after = c_.FindFile(c_.Root()->key, "z_after.bin");
    const uint32_t bigBlock = uint32_t(std::stoul(big->udfFileIcbPos));
    const uint8_t* fe = p + size_t(bigBlock) * 2048;
    // 261 is the tag identifier of a File Entry, and the tag must also carry the block where it
    // lies.
    udfcheck::CheckTag(fe, 261, bigBlock, 2048, "File Entry");
    EXPECT_EQ(udfcheck::Le64(fe + 56), huge);
    // A short allocation descriptor has 8 bytes and keeps its length in 30 bits, so one cannot
    // describe a whole gigabyte. Three full extents and a rest make four, 32 bytes in all.
    ASSERT_EQ(udfcheck::Le32(fe + 172), 32u) << "four short allocation descriptors";
    const uint32_t first = udfcheck::Le32(fe + 312);
    EXPECT_EQ(first, builder_.UdfLayout().FirstDataBlock());
    // The descriptors start at byte 308, each with a length and then a position. The fourth is
    // therefore at 332 and 336: it holds what three full extents leave over and starts right
    // behind them.
    EXPECT_EQ(udfcheck::Le32(fe + 332), (huge - 3 * kUdfMaxExtentBytes));
    EXPECT_EQ(udfcheck::Le32(fe + 336), first + 3 * uint32_t(kUdfMaxExtentBytes / 2048));
    const uint8_t* next = p + std::stoul(after->udfFileIcbPos) * 2048;
    // The size rounds up: 3 GiB are 1572864 sectors and the 5 bytes take one more, so the next
    // file starts 1572865 blocks after this one.
    EXPECT_EQ(udfcheck::Le32(next + 312), first + uint32_t((huge + 2047) / 2048)) << "the next file's data";
    builder_.CleanupImageHeaders();
}

// A first build counts how often the message pump runs. The build is then repeated once for each
// of those calls, with the abort at exactly that call, so every point where the user could stop it
// is covered.
TEST_F(UdfBridgeTest, AbortAtAnyStepLeavesNothingStaged) {
    fs::path src = dir_ / "src";
    isocheck::WriteFixtureFile(src / "A" / "C" / "r.bin", 100, 1);
    isocheck::WriteFixtureFile(src / "B" / "s.bin", 70000, 2);
    c_.AddSourceItem(c_.Root(), (src / "A").string(), false);
    c_.AddSourceItem(c_.Root(), (src / "B").string(), false);
    UseUdf(true);
    // How often a whole build lets the window run.
    int calls = 0;
    SetMessagePump([&] { ++calls; });
    JobRunFlag = 1;
    ASSERT_EQ(builder_.BuildDvdImageHeaders(0), 1);
    builder_.CleanupImageHeaders();
    const int total = calls;
    // Without this check a build that never ran the pump would skip the loop and pass without
    // testing an abort.
    ASSERT_GT(total, 4);
    // Abort pressed at each of those moments in turn.
    for (int stop = 1; stop <= total; ++stop) {
        SCOPED_TRACE(stop);
        calls = 0;
        // The new pump clears the flag once, at call number stop, as the abort button would do in
        // the middle of a build.
        SetMessagePump([&] {
            if (++calls == stop) JobRunFlag = 0;
        });
        // The previous round left the flag at 0, which would end this build before its chosen
        // call.
        JobRunFlag = 1;
        EXPECT_EQ(builder_.BuildDvdImageHeaders(0), 0);
        EXPECT_EQ(builder_.LastError(), ImageBuildError::Aborted);
        // The cleanup also has to work on a half-finished build, whichever headers had been staged
        // by then.
        builder_.CleanupImageHeaders();
        EXPECT_TRUE(fs::is_empty(dir_ / "temp"));
    }
    // The pump refers to the local variable calls, so it is removed before that goes out of scope.
    SetMessagePump(nullptr);
    JobRunFlag = 1;
}

}  // namespace
