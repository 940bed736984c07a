// The engine's binding of the support library: where it is looked for, what a
// missing or incomplete library gives, and the classes and texts of the
// virtual bus's recorders.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "Lib_aspi.h"
#include "Lib_vandrel_dll.h"
#include "Paths.h"
#include "VirtualBus.h"

namespace fs = std::filesystem;

namespace {

const std::string kBuiltLibrary = std::string(VANDREL_BIN_DIR) + "/libVandrelSupp.so";
const std::string kBuiltList = std::string(VANDREL_BIN_DIR) + "/VandrelSupp.json";

// A private folder tree per test: <root>/program/ stands for the executable's
// folder, so <root>/VandrelSupp/ is "../VandrelSupp/" beside it.
class SupportLibraryBinding : public ::testing::Test {
protected:
    // mkdtemp replaces the X's inside the buffer it is given, so root_ is taken from pattern only
    // after the call. The "fixed" folder is not created here; install() makes it when a test wants
    // it.
    void SetUp() override {
        std::string pattern = TempFolder() + "vsupp-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        fs::create_directories(program());
        fs::create_directories(sibling());
        // The first place is a folder and needs its trailing slash; the second is the full path of
        // a library file.
        SetSupportLibraryPlacesForTests(program().string() + "/", (root_ / "fixed" / kSupportLibraryName).string());
    }
    void TearDown() override {
        // The library is released before its files are deleted, and the places are reset so that
        // no later test searches this tree.
        FreeSupportLibrary();
        SetSupportLibraryPlacesForTests("", "");
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    fs::path program() const { return root_ / "program"; }
    fs::path sibling() const { return root_ / "VandrelSupp"; }
    fs::path fixed() const { return root_ / "fixed"; }
    // Copies the library together with the drive list it reads. copy_file throws if the target
    // exists, so a folder can be filled again only after it has been removed.
    static void install(const fs::path& folder, const std::string& library = kBuiltLibrary) {
        fs::create_directories(folder);
        fs::copy_file(library, folder / kSupportLibraryName);
        fs::copy_file(kBuiltList, folder / "VandrelSupp.json");
    }

    fs::path root_;
};

TEST_F(SupportLibraryBinding, LoadsFromEachPlaceInOrderAndKeepsTheLastPathTried) {
    struct Case {
        const char* name;
        bool inProgram, inSibling, inFixed;
        int expected;  // 0 program folder, 1 ../VandrelSupp/, 2 fixed path
    } cases[] = {
        {"program folder first", true, true, true, 0},
        {"then ../VandrelSupp/", false, true, true, 1},
        {"then the fixed path", false, false, true, 2},
    };
    const fs::path places[] = {program(), sibling(), fixed()};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case installed, so that only the places named by this case hold
        // a library.
        for (const fs::path& f : {program(), sibling(), fixed()}) fs::remove_all(f);
        if (c.inProgram) install(program());
        if (c.inSibling) install(sibling());
        if (c.inFixed) install(fixed());
        EXPECT_EQ(LoadSupportLibrary(), 1);
        // The path comes back without "..": for the second case it is <root>/VandrelSupp/ and not
        // <root>/program/../VandrelSupp/.
        EXPECT_EQ(GetSupportLibraryPath(), (places[c.expected] / kSupportLibraryName).string());
        // Class 3 comes from the installed list, which shows that the library was really bound and
        // not just found.
        EXPECT_EQ(CheckCdromList("VANDREL ", "CD-RW VR-CLASS3 ", "1.00"), 3);
        // Released within the loop, so the next case searches the places again instead of using
        // the library already loaded.
        FreeSupportLibrary();
    }
}

TEST_F(SupportLibraryBinding, MissingLibraryGivesZero) {
    EXPECT_EQ(LoadSupportLibrary(), 0);
    // Every place was tried; the kept path is the last one.
    EXPECT_EQ(GetSupportLibraryPath(), (fixed() / kSupportLibraryName).string());
    // The query functions may be called after a failed load; they answer with the unknown class
    // and an empty text.
    EXPECT_EQ(CheckCdromList("VANDREL ", "CD-RW VR-4816   ", "1.00"), VENDOR_TYPE_UNKNOWN);
    EXPECT_EQ(GetVendorTypeString(0), "");
}

TEST_F(SupportLibraryBinding, LibraryWithoutTheDriveListFunctionGivesZero) {
    install(program(), std::string(VANDREL_SUPP_NOLIST_DIR) + "/" + kSupportLibraryName);
    // A good library further on is not tried: the first one that loads decides.
    install(sibling());
    EXPECT_EQ(LoadSupportLibrary(), 0);
    EXPECT_EQ(GetSupportLibraryPath(), (program() / kSupportLibraryName).string());
    EXPECT_EQ(CheckCdromList("VANDREL ", "CD-RW VR-4816   ", "1.00"), VENDOR_TYPE_UNKNOWN);
    // This library does export the text function, which would write "no list". The empty result
    // shows that nothing of an incomplete library stays bound.
    EXPECT_EQ(GetVendorTypeString(0), "");
}

TEST_F(SupportLibraryBinding, NeverLoadsFromTheCurrentFolder) {
    install(root_ / "cwd");
    const fs::path previous = fs::current_path();
    fs::current_path(root_ / "cwd");
    // The result is kept and checked only after the old folder is restored, so the process is not
    // left inside a tree that TearDown deletes.
    int loaded = LoadSupportLibrary();
    fs::current_path(previous);
    EXPECT_EQ(loaded, 0);
}

TEST_F(SupportLibraryBinding, DamagedDriveListLeavesEveryDriveUnknown) {
    install(program());
    // The temporary stream closes at the end of this statement, so the cut-off list is on disk
    // before the library is loaded.
    std::ofstream(program() / "VandrelSupp.json", std::ios::trunc) << "{\"drives\": [ {\"vendor\": ";
    // A broken list does not fail the load. It shows only in the answers: even a drive that the
    // catch-all row would put in class 0 is unknown.
    ASSERT_EQ(LoadSupportLibrary(), 1);
    EXPECT_EQ(CheckCdromList("VANDREL ", "CD-RW VR-4816   ", "1.00"), VENDOR_TYPE_UNKNOWN);
    EXPECT_EQ(CheckCdromList("ACME    ", "ANY WRITER      ", "1.00"), VENDOR_TYPE_UNKNOWN);
    EXPECT_EQ(GetVendorTypeString(0), "");
}

// The virtual bus's recorders, each with its class and display text; the
// texts reach the library as the drive's INQUIRY data gives them (blank-padded
// to 8, 16 and 4 characters).
struct VirtualDrive {
    const char* product;
    int32_t type;
    const char* text;
};

// The position in this table is also the drive's target number on the bus, so the first row
// answers at target 0 and the DVD recorder at target 10.
const VirtualDrive kVirtualDrives[] = {
    {"CD-RW VR-UNKNOWN", -1, "Unsupported drive"},
    {"CD-RW VR-4816", 0, "MMC recorder"},
    {"CD-RW VR-CLASS1", 1, "MMC recorder (SAO, buffer drain)"},
    {"CD-RW VR-CLASS2", 2, "TAO recorder (raw SAO data)"},
    {"CD-RW VR-CLASS3", 3, "MMC recorder (reload after SAO)"},
    {"CD-RW VR-CLASS4", 4, "MMC recorder (reload after SAO, WRITE 12)"},
    {"CD-RW VR-CLASS5", 5, "Raw recorder (P-W subchannel)"},
    {"CD-RW VR-CLASS6", 6, "Raw recorder (continued write)"},
    {"CD-RW VR-CLASS7", 7, "TAO recorder"},
    {"CD-RW VR-CLASS9", 9, "MMC recorder (underrun protection)"},
    // Any other recorder, such as a real drive: the ordinary class.
    {"DVD-RW VD-1640", 0, "MMC recorder"},
};

class VirtualDriveClasses : public ::testing::Test {
protected:
    // Builds one adapter with a device for each table row, then binds the bus as the ASPI
    // provider, and last loads the support library from the build folder, where its list lies
    // beside it.
    void SetUp() override {
        std::string devices;
        for (size_t i = 0; i < std::size(kVirtualDrives); ++i)
            devices += std::string(i ? "," : "") + R"({"target": )" + std::to_string(i) +
                       R"(, "lun": 0, "kind": "cd-recorder", "vendor": "VANDREL", "product": ")" +
                       kVirtualDrives[i].product + R"(", "revision": "1.00", "medium": {"type": "none"}})";
        std::string error;
        bus_ = vbus::Bus::fromJson(R"({"adapters": [{"name": "Classes", "devices": [)" + devices + "]}]}", "/", &error);
        ASSERT_TRUE(bus_) << error;
        const vbus::EntryPoints entry = vbus::bindEntryPoints(*bus_);
        ASSERT_EQ(BindAspiProvider(entry.getSupportInfo, entry.sendCommand), 1);
        SetSupportLibraryPlacesForTests(VANDREL_BIN_DIR "/", "/nonexistent/libVandrelSupp.so");
        ASSERT_EQ(LoadSupportLibrary(), 1);
    }
    void TearDown() override {
        FreeSupportLibrary();
        SetSupportLibraryPlacesForTests("", "");
        // The provider is let go before the entry points are unbound, and the bus is destroyed
        // last because both lead to it.
        FreeAspiLibrary();
        vbus::unbindEntryPoints();
        bus_.reset();
    }
    std::unique_ptr<vbus::Bus> bus_;
};

TEST_F(VirtualDriveClasses, ClassAndDisplayTextOfEachDrive) {
    for (size_t target = 0; target < std::size(kVirtualDrives); ++target) {
        const VirtualDrive& d = kVirtualDrives[target];
        SCOPED_TRACE(d.product);
        // A 6-byte INQUIRY (0x12) that reads 36 bytes. Byte 4 of the command repeats the buffer
        // length, and the two must agree for the whole reply to arrive.
        ScsiCommand inquiry(0, int(target), 0, ASPI_FLAG_DATA_IN, 36, 6);
        inquiry.Cdb()[0] = 0x12;
        inquiry.Cdb()[4] = 36;
        ASSERT_EQ(inquiry.Execute(0), REQUEST_DONE);
        // Built with an explicit length, since the reply has no terminator. In standard INQUIRY
        // data the vendor starts at byte 8, the product at 16 and the revision at 32.
        const std::string reply(reinterpret_cast<const char*>(inquiry.Data()), 36);
        const std::string vendor = reply.substr(8, 8), product = reply.substr(16, 16), revision = reply.substr(32, 4);
        EXPECT_EQ(product.size(), 16u);
        EXPECT_EQ(CheckCdromList(vendor.c_str(), product.c_str(), revision.c_str()), d.type);
        EXPECT_EQ(GetVendorTypeString(d.type), d.text);
    }
}

TEST_F(SupportLibraryBinding, TextOfAClassTheListDoesNotName) {
    install(program());
    ASSERT_EQ(LoadSupportLibrary(), 1);
    // The load succeeded, so the empty text comes from the list having no class 8, not from an
    // absent library.
    EXPECT_EQ(GetVendorTypeString(8), "");
}

}  // namespace
