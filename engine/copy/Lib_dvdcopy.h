// Lib_dvdcopy: Dupestack's copy of a DVD. WriteDvd records one pass of the
// data area from LBA 0 onto the destination recorder, or onto every chosen
// LUN of a multi-drive bridge, fed from the DVD read ring (a DVD drive or a
// ".dvm" image); the disc is prepared, closed and judged by the DVD recording
// pass (RecordDvdSession), so a DVD-R or DVD-RW ends complete. RunDvdCopyJob
// is the job of "Start !": the source disc checked (empty, copy-protected),
// the destination made ready, the disc read into an image first when asked
// (always for an image destination), the copies with their test and record
// passes and disc changes, the end that always runs, and the report.
//
// Everything runs on the user-interface thread; the program has allocated the
// ring with kDvdCacheSlotBytes. The window is reached through DvdCopyRunView,
// the pass's texts and gauges through the RecordPassView.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "Lib_copyring.h"
#include "Lib_dvddevicescan.h"
#include "Lib_dvdread.h"
#include "Lib_dvmimage.h"
#include "Lib_recordjob.h"

constexpr int kMsgDvdSourceEmpty = 133;       // "Source disc is empty.\n\nPlease check it !"
constexpr int kMsgDvdCopyProtected = 254;     // "The DVD source is under CSS/CPPM protected !"
// A used size that no DVD has (DvdSectorCountValid), read from the source
// drive or from an image's header.
constexpr int kMsgDvdSizeInvalid = 30173;
constexpr int kMsgDvdReplacedSectors = 30172; // "Unreadable sectors replaced with zeros: %d" (kMsgReplacedSectors)

// One pass (testFlag 1: a test write) of RecordingState.totalSectors sectors
// from `source` to WriterTarget, or to every LUN of QueueLunList behind a
// bridge. Behind a bridge every recorder must hold the same kind of DVD: one
// session close serves them all; recorders holding different media refuse the
// pass with message 2204 before anything is sent. The outcome is JobRunFlag.
void WriteDvd(uint8_t testFlag, RingSource& source);

// The bridge recorders of the destination entry's adapter and target (every
// entry of `table` with the bridge flag there), chosen in the selection form;
// fills QueueLunList. 1 when the job may go on.
int SelectDvdCopyBridgeWriters(RecordJobView& view, const DvdDeviceTableRecord& table, int index);

// The pass plan of the Option page.
enum : int { DVD_PLAN_TEST = 0, DVD_PLAN_TEST_RECORD = 1, DVD_PLAN_RECORD = 2 };

// What the window chose, read when Start is pressed.
struct DvdCopyJob {
    bool sourceImage = false;       // Radio_Source_File
    std::string sourceImagePath;    // Label_Source_File
    DvmHeader sourceHeader;         // read by the wizard from the source image
    DvdAddress source;              // the source drive
    bool destinationImage = false;  // Radio_Object_File
    std::string destinationImagePath;
    DvdDeviceEntry destination;     // the destination recorder, with its bridge flag
    bool sameDrive = false;
    bool copyToDiskFirst = false;   // CheckBox_TempFile, shown and checked
    std::string tempFolder;         // Label_TempFile, with its trailing "/"
    int copies = 1;                 // Edit_Copies when enabled
    int passPlan = DVD_PLAN_TEST_RECORD;
    bool errorSkip = false;         // CheckBox_ErrorSkip
};

class DvdCopyRunView : public DvdImageReadView {
public:
    virtual void SetStartEnabled(bool enabled) = 0;
    virtual void SetHourglass(bool on) = 0;
    // TForm_Wait with a text (shown when it is not yet), and closing it.
    virtual void ShowWaitText(const std::string& text) = 0;
    virtual void CloseWait() = 0;
    // The bridge's recorders chosen (SelectDvdCopyBridgeWriters); 1 goes on.
    virtual int SelectBridge() = 0;
    // The selection form as the job's report.
    virtual void ShowBridgeReport(bool success) = 0;
    // The busy flag and the controls of a running job.
    virtual void SetJobRunning(bool running) = 0;
    virtual void SetCopiesGauge(int done, int copies, bool visible) = 0;
    virtual void SetStatusPanel(int panel, const std::string& text) = 0;
    // After the job: back on the "Select Drive" page.
    virtual void JobEnded() = 0;
};

// What the last job did, for the report and for tests.
struct DvdCopyRunRecord {
    // Sectors error skipping replaced by zeros (reads into the image and from
    // the source drive during the passes).
    std::atomic<int> replacedSectors{0};
    // WriteDvd calls of the job.
    std::atomic<int> passes{0};
    // The temporary image of the job ("" when none was made).
    std::string temporaryImage;
};
extern DvdCopyRunRecord DvdCopyRun;

// The temporary image's name: the folder, the time in seconds, ".dvm".
std::string DvdTemporaryImageName(const std::string& folder, uint64_t seconds);

// Runs the job; 1 when it succeeded (message 169), 0 otherwise.
int RunDvdCopyJob(DvdCopyRunView& view, const DvdCopyJob& job);
