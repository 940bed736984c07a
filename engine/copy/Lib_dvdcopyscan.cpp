#include "Lib_dvdcopyscan.h"

#include "Lib_aspi_brimlet.h"
#include "Lib_aspi_dvd.h"
#include "Lib_aspi_read.h"

namespace dupestack {

DvdDeviceTableRecord SourceTable;
DvdDeviceTableRecord ObjectTable;
SelectionRecord Selection;

namespace {

SelectionView gQuietView;
SelectionView* gView = &gQuietView;

bool SameAddress(const DvdDeviceEntry& a, const DvdDeviceEntry& b) {
    return a.adapter == b.adapter && a.target == b.target && a.lun == b.lun;
}

void SetSameDrive() {
    SelectionView& v = *gView;
    // Both ends must be chosen drives: an unset end has no address to compare.
    if (Selection.sourceIndex >= 0 && Selection.objectIndex >= 0 && v.IsChecked(Control::Radio_Source_Drive) &&
        v.IsChecked(Control::Radio_Object_Drive) && SameAddress(Selection.source, Selection.object))
        Selection.sameDrive = 1;
}

void EnableAll(std::initializer_list<Control> controls, bool enabled) {
    for (Control c : controls) gView->SetEnabled(c, enabled);
}

}  // namespace

void SetSelectionView(SelectionView* view) { gView = view ? view : &gQuietView; }

int ScanDvdDevices(int adapterCount) {
    SourceTable.count = 0;
    ObjectTable.count = 0;
    ForEachDvdDrive(adapterCount, [&](const DvdDeviceFacts& facts) {
        if (SourceTable.count >= kDvdDeviceTableRoom) return;  // a full table lists no more
        const DeviceFacts& d = facts.device;
        const std::string line = DestinationLine(d);
        DvdDeviceEntry& entry = SourceTable.entries[SourceTable.count++];
        FillDvdDeviceEntry(entry, facts, DvdDeviceDescription(facts));
        gView->AddSource(line);
        if (facts.driveClass != DVD_CLASS_WRITER || ObjectTable.count >= kDvdDeviceTableRoom) return;
        DvdDeviceEntry& writer = ObjectTable.entries[ObjectTable.count++];
        writer = entry;
        writer.bridge =
            InquiryBridgeVpd(d.adapter, d.target, d.lun, nullptr, nullptr, nullptr) == BRIDGE_MULTI_DRIVE ? 1 : 0;
        gView->AddObject(line);
    });
    if (SourceTable.count == 0) return 0;

    int source = 0;
    for (int i = 0; i < SourceTable.count; ++i)
        if (SourceTable.entries[i].driveClass == DVD_CLASS_READER) {
            source = i;
            break;
        }
    SelectSourceDrive(source);
    if (ObjectTable.count > 0) {
        SelectObjectDrive(0);
    } else {
        // Only reading a disc into an image is left.
        gView->Check(Control::Radio_Object_File);
        Selection.objectIsImage = true;
        EnableAll({Control::Radio_Source_File, Control::Radio_Object_Drive}, false);
    }
    return 1;
}

void SelectSourceDrive(int index) {
    Selection.sameDrive = 0;
    const std::initializer_list<Control> controls = {Control::Combo_Source, Control::BTN_Source_DriveInfo,
                                                     Control::BTN_Source_Eject, Control::BTN_Source_Load};
    if (index < 0 || index >= SourceTable.count) {
        EnableAll(controls, false);
        return;
    }
    gView->ShowSource(index);
    Selection.source = SourceTable.entries[index];
    EnableAll(controls, true);
    Selection.sourceIndex = index;
    SetSameDrive();
    PauseResume(Selection.source.adapter, Selection.source.target, Selection.source.lun);
}

void SelectObjectDrive(int index) {
    Selection.sameDrive = 0;
    const std::initializer_list<Control> controls = {Control::Combo_Object, Control::BTN_Object_DriveInfo,
                                                     Control::BTN_Object_Eject, Control::BTN_Object_Load};
    if (index < 0 || index >= ObjectTable.count) {
        EnableAll(controls, false);
        return;
    }
    Selection.object = ObjectTable.entries[index];
    QueueLunList.count.store(0);
    EnableAll(controls, true);
    gView->ShowObject(index);
    Selection.objectIndex = index;
    EnableAll({Control::Radio_Test, Control::Radio_TestRecord}, true);
    if (gView->IsChecked(Control::Radio_Record)) gView->Check(Control::Radio_TestRecord);
    SetSameDrive();
    PauseResume(Selection.object.adapter, Selection.object.target, Selection.object.lun);
}

namespace {

// One end of the copy: its file radio, the other end's drive radio, and its
// controls.
struct EndControls {
    Control fileRadio;
    Control otherDriveRadio;
    Control label, browse;
    Control combo, eject, load, driveInfo, discInfo;
};

// A file end makes the other end a drive (an image is made from a drive and
// copied to a recorder); a drive end selects its entry again.
void ApplyKind(const EndControls& c, bool& isImage, bool& otherIsImage, void (*selectDrive)(int), int index) {
    isImage = gView->IsChecked(c.fileRadio);
    EnableAll({c.label, c.browse}, isImage);
    if (!isImage) {
        selectDrive(index);
        return;
    }
    gView->Check(c.otherDriveRadio);
    otherIsImage = false;
    Selection.sameDrive = 0;
    EnableAll({c.combo, c.eject, c.load, c.driveInfo, c.discInfo}, false);
}

}  // namespace

void ApplySourceKind() {
    const EndControls c{Control::Radio_Source_File, Control::Radio_Object_Drive, Control::Label_Source_File,
                        Control::BTN_Source_Browse,  Control::Combo_Source,       Control::BTN_Source_Eject,
                        Control::BTN_Source_Load,    Control::BTN_Source_DriveInfo, Control::BTN_Source_DiscInfo};
    ApplyKind(c, Selection.sourceIsImage, Selection.objectIsImage, SelectSourceDrive, Selection.sourceIndex);
}

void ApplyObjectKind() {
    const EndControls c{Control::Radio_Object_File, Control::Radio_Source_Drive, Control::Label_Object_File,
                        Control::BTN_Object_Browse,  Control::Combo_Object,       Control::BTN_Object_Eject,
                        Control::BTN_Object_Load,    Control::BTN_Object_DriveInfo, Control::BTN_Object_DiscInfo};
    ApplyKind(c, Selection.objectIsImage, Selection.sourceIsImage, SelectObjectDrive, Selection.objectIndex);
}

}  // namespace dupestack
