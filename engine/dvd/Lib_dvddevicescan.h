// Lib_dvddevicescan: the DVD programs' bus scan and table of DVD writers. The
// scan walks every LUN of every target of every adapter, describes each DVD
// drive it finds, keeps the writers in DvdDeviceTable and the destination list,
// and makes the first the current drive. The support library is not asked.
// Tunestack_main, Dataloom and Moviestack name these; the implementation is
// shared. The windows are reached through the DeviceScanView of Lib_devicescan.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "Lib_devicescan.h"

// One DVD writer found by the scan.
struct DvdDeviceEntry {
    int32_t adapter = 0;
    int32_t target = 0;
    int32_t lun = 0;
    int32_t driveClass = 0;  // DvdDriveClass: always 102 in the table
    // DvdMediaType of the first DVD-recordable profile the drive lists (what
    // it can write, not the medium in it).
    int32_t mediaCode = 0;
    char vendor[11] = {};
    char product[19] = {};
    char revision[7] = {};
    int32_t interfaceClass = INTERFACE_ATAPI;
    uint8_t bridge = 0;  // 1: a multi-drive bridge target
    std::string description;
};

// Room of the table; further writers enter neither it nor the destination list.
constexpr int kDvdDeviceTableRoom = 20;
// Filled once by ScanDvdDevices on the user-interface thread; never changed after.
struct DvdDeviceTableRecord {
    DvdDeviceEntry entries[kDvdDeviceTableRoom];
    int count = 0;
};
extern DvdDeviceTableRecord DvdDeviceTable;

// The current DVD writer, set only by SelectDvdWriter (user-interface thread,
// between runs); read by the recording engine, also on its threads.
struct CurrentDvdWriterRecord {
    std::atomic<int> index{-1};
    std::atomic<int> adapter{-1};
    std::atomic<int> target{-1};
    std::atomic<int> lun{-1};
    std::atomic<int> mediaCode{-1};
    std::atomic<uint8_t> bridge{0};
};
extern CurrentDvdWriterRecord CurrentDvdWriter;

// What the scan learnt of one DVD drive, for its description.
struct DvdDeviceFacts {
    DeviceFacts device;  // address, adapter name, texts, peripheral type, interface class
    int driveClass = -1;
    int mediaCode = 100;
    int bufferSizeKb = 0;
};
// The description text; for a writer (class 102) it asks the drive about
// buffer-underrun protection and, without it, JustLink.
std::string DvdDeviceDescription(const DvdDeviceFacts& facts);

// Walks every LUN of every target of adapters 0 .. adapterCount - 1 (a LUN
// that does not answer ends its target) and calls `found` for every DVD reader
// and writer, with its class, buffer size and current profile's medium.
// denied, when given, gets a line "\n[a,t,l]  <adapter name>" for every device
// the system refuses to open.
void ForEachDvdDrive(int adapterCount, const std::function<void(const DvdDeviceFacts&)>& found,
                     std::string* denied = nullptr);
// An entry from the facts (bridge flag 0).
void FillDvdDeviceEntry(DvdDeviceEntry& entry, const DvdDeviceFacts& facts, std::string description);

// Scans adapters 0 .. adapterCount - 1, fills DvdDeviceTable and Combo_Object
// and selects entry 0; with no writer hides Group_Object, BTN_Start and
// BTN_FromISO. DVD readers are described but not kept. Returns 1.
int ScanDvdDevices(int adapterCount);

// Makes entry `index` the current drive (no active bridge LUNs); a negative
// index, or one outside the table, disables the drive's controls.
void SelectDvdWriter(int index);
