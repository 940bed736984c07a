// Lib_dvdcopyscan: Dupestack's drive scan and drive selection. Every DVD drive
// (reader or writer) enters the source table and Combo_Source; the writers also
// enter the destination table and Combo_Object, with the bridge flag. The
// selection keeps the chosen addresses, the same-drive flag and whether each
// end is a drive or a ".dvm" file. User-interface thread only, between runs.
#pragma once

#include <string>

#include "Lib_dvddevicescan.h"

namespace dupestack {

extern DvdDeviceTableRecord SourceTable;
extern DvdDeviceTableRecord ObjectTable;

struct SelectionRecord {
    int sourceIndex = -1;
    int objectIndex = -1;
    DvdDeviceEntry source;  // address and medium at scan time of the source drive
    DvdDeviceEntry object;  // the same of the destination, with its bridge flag
    bool sourceIsImage = false;
    bool objectIsImage = false;
    int sameDrive = 0;  // both ends drives at one address
    std::string sourceImageName;
    std::string objectImageName;
};
extern SelectionRecord Selection;

enum class Control {
    Combo_Source,
    BTN_Source_DriveInfo,
    BTN_Source_Eject,
    BTN_Source_Load,
    BTN_Source_DiscInfo,
    Label_Source_File,
    BTN_Source_Browse,
    Radio_Source_Drive,
    Radio_Source_File,
    Combo_Object,
    BTN_Object_DriveInfo,
    BTN_Object_Eject,
    BTN_Object_Load,
    BTN_Object_DiscInfo,
    Label_Object_File,
    BTN_Object_Browse,
    Radio_Object_Drive,
    Radio_Object_File,
    Radio_Test,
    Radio_TestRecord,
    Radio_Record,
};

// The window's side. Texts from drives are shown as plain text.
class SelectionView {
public:
    virtual ~SelectionView() = default;
    virtual void AddSource(const std::string& line) { (void)line; }
    virtual void AddObject(const std::string& line) { (void)line; }
    virtual void ShowSource(int index) { (void)index; }
    virtual void ShowObject(int index) { (void)index; }
    virtual void SetEnabled(Control control, bool enabled) { (void)control, (void)enabled; }
    virtual bool IsChecked(Control radio) const { return radio == Control::Radio_Source_Drive || radio == Control::Radio_Object_Drive; }
    // Checks a radio button; the others of its group are unchecked.
    virtual void Check(Control radio) { (void)radio; }
};
// Installs the view (not owned; nullptr: a view that does nothing).
void SetSelectionView(SelectionView* view);

// Fills both tables and lists; selects the first reader (entry 0 without one)
// as source and the first writer as destination, or with no writer forces a
// file destination. 1 when a DVD drive was found, else 0.
int ScanDvdDevices(int adapterCount);
// Make an entry the source or destination; a negative index disables that
// side's drive controls.
void SelectSourceDrive(int index);
void SelectObjectDrive(int index);
// Apply the drive/file radios of each side.
void ApplySourceKind();
void ApplyObjectKind();

}  // namespace dupestack
