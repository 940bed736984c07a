// Dupestack's drive scan over emulated DVD readers, writers and a bridge: the
// source list holds every DVD drive, the destination list the writers with the
// bridge flag; the preselected source and destination, the same-drive flag,
// the file-only case, full tables; and the radio rules of the selection.
#include "Lib_dvdcopyscan.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "BusTestSupport.h"
#include "Lib_aspi_brimlet.h"
#include "Lib_aspi_dvd.h"
#include "Stringtable.h"

namespace {

using namespace dupestack;

// The description test looks for these texts exactly, line breaks included: rows 138, 139 and 149
// give its "Type", "Support Mode" and "Buffer" labels and row 30017 the type "CD-ROM". A changed
// row needs the same change there.
MessageRow gRows[] = {
    {103, "Yes"},
    {104, "No"},
    {138, "\n\nType : "},
    {139, "\n\nSupport Mode : "},
    {149, "\nBuffer : "},
    {150, "[UnKnown]"},
    {30017, "CD-ROM"},
    {30022, "Unknown"},
    {-1, "?????"},
};
// Lives at namespace scope because it stays the running catalogue after the fixture that installed
// it is gone.
MessageCatalogue gCatalogue(gRows);

// The window: lists, enabled controls and radio groups.
class FakeView : public SelectionView {
public:
    void AddSource(const std::string& line) override { sources.push_back(line); }
    void AddObject(const std::string& line) override { objects.push_back(line); }
    void ShowSource(int index) override { shownSource = index; }
    void ShowObject(int index) override { shownObject = index; }
    void SetEnabled(Control control, bool on) override { enabled[control] = on; }
    bool IsChecked(Control radio) const override { return checked.count(radio) != 0; }
    // Clears the whole group of the radio before setting it, so one radio per group stays checked:
    // checking Radio_Record drops Radio_TestRecord and leaves the source and object groups alone.
    void Check(Control radio) override {
        for (const auto& group : kGroups)
            if (group.count(radio))
                for (Control c : group) checked.erase(c);
        checked.insert(radio);
    }
    // A control that nobody has set counts as enabled, so EXPECT_FALSE on it proves an explicit
    // SetEnabled(false), while EXPECT_TRUE also holds when no call was made.
    bool Enabled(Control c) const { return enabled.count(c) ? enabled.at(c) : true; }

    std::vector<std::string> sources, objects;
    // Stays -1 until a Show call arrives, which is also the value the case without DVD drives
    // expects.
    int shownSource = -1, shownObject = -1;
    std::map<Control, bool> enabled;
    // The starting state is a drive at both ends with test and record, so a checked file radio
    // after a scan was set by the code under test.
    std::set<Control> checked{Control::Radio_Source_Drive, Control::Radio_Object_Drive, Control::Radio_TestRecord};
    inline static const std::set<Control> kGroups[] = {
        {Control::Radio_Source_Drive, Control::Radio_Source_File},
        {Control::Radio_Object_Drive, Control::Radio_Object_File},
        {Control::Radio_Test, Control::Radio_TestRecord, Control::Radio_Record},
    };
};

// The vendor begins with a blank, which must be gone in the description text. The target number
// ends the product name, so each drive on an adapter can be told apart in the lists.
std::string Device(int target, const std::string& kind) {
    return R"({"target": )" + std::to_string(target) + R"(, "kind": ")" + kind +
           R"(", "vendor": " VANDREL", "product": "DVD VD-)" + std::to_string(target) +
           R"(", "revision": "1.00", "spinUpMs": 0, "medium": {"type": "none"}})";
}
// One target with two recorder LUNs: it adds two entries to the source list and two to the
// destination list.
std::string Bridge(int target) {
    return R"({"target": )" + std::to_string(target) + R"(, "kind": "bridge", "luns": [
        {"lun": 0, "kind": "dvd-recorder", "spinUpMs": 0, "medium": {"type": "none"}},
        {"lun": 1, "kind": "dvd-recorder", "spinUpMs": 0, "medium": {"type": "none"}}]})";
}

class DupestackScan : public ::testing::Test {
protected:
    void Bind(const std::string& devices, const std::string& second = "") {
        bus_ = std::make_unique<bustest::BoundBus>(
            R"({"adapters": [{"name": "Dupe", "devices": [)" + devices + "]}" +
            (second.empty() ? "" : R"(, {"name": "Two", "devices": [)" + second + "]}") + "]}");
        // The catalogue is installed once per process, by the first Bind; later calls find it
        // running and skip this. It comes after the bus is made because the language file search
        // uses the bus folder, and the recorder catches message boxes raised meanwhile.
        if (RunningMessageCatalogue() != &gCatalogue) {
            ScopedMessageBoxRecorder boxes;
            InitMessageCatalogue(gCatalogue);
            LanguageFileSearch search;
            search.workingFolder = bus_->folder();
            PrepareMessageCatalogue(gCatalogue, search);
        }
        SetSelectionView(&view_);
    }
    void TearDown() override {
        // The view is a member of this fixture, so the global pointer to it is dropped before the
        // fixture is destroyed. The selection is global too and would otherwise carry over into
        // the next test.
        SetSelectionView(nullptr);
        Selection = {};
        bus_.reset();
    }
    std::unique_ptr<bustest::BoundBus> bus_;
    FakeView view_;
};

struct ScanCase {
    const char* name;
    std::string devices, second;
    int result;
    size_t sources, objects;
    int source, object;  // selected entries (-1 none)
    int sameDrive;
    std::vector<int> bridges;  // bridge flag of each destination entry
    bool fileOnly;
};

TEST_F(DupestackScan, ListsEveryDvdDriveAsSourceAndTheWritersAsDestinations) {
    // Sixteen readers on the first adapter and six drives on the second make 22, but the source
    // table is expected to stop at 20. The only recorder is the last drive, beyond that limit, so
    // the destination list stays empty and only the file is left.
    std::string many;
    for (int t = 0; t < 16; ++t) many += std::string(t ? "," : "") + Device(t, "dvd-reader");
    std::string more;
    for (int t = 0; t < 6; ++t) more += std::string(t ? "," : "") + Device(t, t == 5 ? "dvd-recorder" : "dvd-reader");
    // With a reader and a writer present, the reader is preselected as source whatever the order:
    // with the writer at entry 0, source 1 is expected. A lone writer has to serve both ends,
    // which gives sameDrive 1.
    const ScanCase cases[] = {
        {"reader and writer", Device(0, "dvd-reader") + "," + Device(1, "dvd-recorder"), "", 1, 2, 1, 0, 0, 0, {0}, false},
        {"writer before reader", Device(0, "dvd-recorder") + "," + Device(2, "dvd-reader"), "", 1, 2, 1, 1, 0, 0, {0}, false},
        {"writer only", Device(3, "dvd-recorder"), "", 1, 1, 1, 0, 0, 1, {0}, false},
        {"readers only", Device(0, "dvd-reader") + "," + Device(1, "dvd-reader"), "", 1, 2, 0, 0, -1, 0, {}, true},
        {"bridge", Device(0, "dvd-reader") + "," + Bridge(4) + "," + Device(5, "dvd-recorder"), "", 1, 4, 3, 0, 0, 0, {1, 1, 0}, false},
        {"CD drives only", Device(0, "cd-reader") + "," + Device(1, "cd-recorder"), "", 0, 0, 0, -1, -1, 0, {}, false},
        {"full source table", many, more, 1, 20, 0, 0, -1, 0, {}, true},
    };
    for (const ScanCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh view for each case, as the lists only grow and would still hold the lines of the
        // case before.
        view_ = FakeView{};
        Selection = {};
        Bind(c.devices, c.second);
        EXPECT_EQ(dupestack::ScanDvdDevices(c.second.empty() ? 1 : 2), c.result);
        EXPECT_EQ(view_.sources.size(), c.sources);
        EXPECT_EQ(view_.objects.size(), c.objects);
        // List lines and table entries must match in number, because a list index is used to pick
        // the table entry.
        EXPECT_EQ(SourceTable.count, int(c.sources));
        EXPECT_EQ(ObjectTable.count, int(c.objects));
        EXPECT_EQ(view_.shownSource, c.source);
        EXPECT_EQ(view_.shownObject, c.object);
        EXPECT_EQ(Selection.sameDrive, c.sameDrive);
        for (size_t i = 0; i < c.bridges.size(); ++i) {
            EXPECT_EQ(ObjectTable.entries[i].bridge, c.bridges[i]) << i;
            EXPECT_EQ(ObjectTable.entries[i].driveClass, DVD_CLASS_WRITER);
        }
        EXPECT_EQ(view_.IsChecked(Control::Radio_Object_File), c.fileOnly);
        EXPECT_EQ(Selection.objectIsImage, c.fileOnly);
        // Without a writer the image file is the only destination, so a file as source and a drive
        // as destination must both be greyed out.
        if (c.fileOnly && c.result == 1) {
            EXPECT_FALSE(view_.Enabled(Control::Radio_Source_File));
            EXPECT_FALSE(view_.Enabled(Control::Radio_Object_Drive));
        }
        // Released before the next Bind, which builds its new bus before the assignment would
        // destroy the old one; two would then be bound at once.
        bus_.reset();
    }
}

TEST_F(DupestackScan, ListTextsAndDescriptions) {
    Bind(Device(0, "dvd-reader") + "," + Device(1, "dvd-recorder"));
    ASSERT_EQ(dupestack::ScanDvdDevices(1), 1);
    EXPECT_EQ(view_.sources, (std::vector<std::string>{"[0,0,0]  VANDREL  DVD VD-0  Rev:1.00",
                                                      "[0,1,0]  VANDREL  DVD VD-1  Rev:1.00"}));
    EXPECT_EQ(view_.objects, (std::vector<std::string>{"[0,1,0]  VANDREL  DVD VD-1  Rev:1.00"}));
    const std::string& reader = SourceTable.entries[0].description;
    // The search starts at the closing bracket, so the text before it is left unchecked.
    EXPECT_NE(reader.find(")   ID : 0   Lun : 0\n\nVANDREL DVD VD-0   Rev 1.00\n\nType : CD-ROM\n\nSupport Mode : "),
              std::string::npos)
        << reader;
    EXPECT_EQ(reader.find("JustLink"), std::string::npos) << reader;
    EXPECT_NE(reader.find("\nBuffer : "), std::string::npos) << reader;
    const std::string& writer = ObjectTable.entries[0].description;
    // The writer is source entry 1 and destination entry 0, and both tables must describe it
    // alike.
    EXPECT_EQ(writer, SourceTable.entries[1].description);
    EXPECT_NE(writer.find("\nBurn-Proof/Safe-Burn/Seamless-Link : "), std::string::npos) << writer;
    EXPECT_NE(writer.find("\nJustLink : "), std::string::npos) << writer;
}

TEST_F(DupestackScan, SelectionRules) {
    // Source entries are 0 the reader, 1 the writer, 2 and 3 the bridge LUNs. Destination entries
    // are 0 the writer, 1 and 2 the bridge LUNs, so the same drive has different indexes on the
    // two sides.
    Bind(Device(0, "dvd-reader") + "," + Device(1, "dvd-recorder") + "," + Bridge(2));
    ASSERT_EQ(dupestack::ScanDvdDevices(1), 1);
    // The writer as source too: the same drive at both ends.
    SelectSourceDrive(1);
    EXPECT_EQ(Selection.sameDrive, 1);
    // A destination drive brings back "Test first and then record" and clears the bridge LUNs.
    view_.Check(Control::Radio_Record);
    // A non-zero count, so that the reset by SelectObjectDrive can be seen.
    QueueLunList.count.store(2);
    SelectObjectDrive(1);
    EXPECT_EQ(Selection.sameDrive, 0);
    EXPECT_EQ(Selection.object.bridge, 1);
    EXPECT_EQ(QueueLunList.count.load(), 0);
    EXPECT_TRUE(view_.IsChecked(Control::Radio_TestRecord));
    SelectObjectDrive(0);
    EXPECT_EQ(Selection.sameDrive, 1);
    // An image source: always to a recorder, the source drive's controls off.
    view_.Check(Control::Radio_Source_File);
    // Both ends are set to a file, a pair the rules do not allow; the side applied last wins and
    // the other goes back to a drive.
    view_.Check(Control::Radio_Object_File);
    ApplySourceKind();
    EXPECT_TRUE(Selection.sourceIsImage);
    EXPECT_TRUE(view_.IsChecked(Control::Radio_Object_Drive));
    // The writer is still the entry picked at both ends, but an image source uses no drive, so the
    // flag must drop.
    EXPECT_EQ(Selection.sameDrive, 0);
    EXPECT_FALSE(view_.Enabled(Control::Combo_Source));
    EXPECT_TRUE(view_.Enabled(Control::BTN_Source_Browse));
    // An image destination: always from a drive.
    view_.Check(Control::Radio_Object_File);
    ApplyObjectKind();
    EXPECT_TRUE(Selection.objectIsImage);
    EXPECT_TRUE(view_.IsChecked(Control::Radio_Source_Drive));
    EXPECT_FALSE(view_.Enabled(Control::Combo_Object));
    // Back to drives at both ends: the same drive again.
    ApplySourceKind();
    view_.Check(Control::Radio_Object_Drive);
    ApplyObjectKind();
    EXPECT_FALSE(Selection.sourceIsImage);
    EXPECT_FALSE(Selection.objectIsImage);
    // No drive was picked again since SelectObjectDrive(0), so the flag returns only if both picks
    // outlast the change to images.
    EXPECT_EQ(Selection.sameDrive, 1);
    // A negative index disables a side's drive controls.
    SelectSourceDrive(-1);
    EXPECT_FALSE(view_.Enabled(Control::BTN_Source_Eject));
}

}  // namespace
