// Wipebasic_erase: the erase flow of the erasers, Qt-free. The steps Wipebasic
// and Wipestack share (the checks and the confirmation, locking and the status
// text, the progress bar over elapsed time, unlocking, ejecting and the result)
// and Wipebasic's erase of a CD-RW. The window shows what the flow decides
// through EraseView.
#pragma once

#include <cstdint>
#include <string>

// EraseMode: also the BLANK blanking type.
enum EraseMode : int { ERASE_COMPLETE = 0, ERASE_QUICK = 1 };

// Nominal lengths of the CD erase's progress bar, in seconds, and the step by
// which the bar's maximum grows when the erase takes longer.
constexpr int kQuickEraseSeconds = 30;
constexpr int kCompleteEraseSeconds = 300;
constexpr int kProgressGrowthSeconds = 60;

struct EraseDrive {
    int adapter = -1;
    int target = -1;
    int lun = -1;
    bool Valid() const { return adapter >= 0 && target >= 0 && lun >= 0; }
};

// The progress bar and the elapsed-time label.
struct EraseProgress {
    uint64_t startSeconds = 0;  // erase start time
    int maximum = 0;
    int position = 0;
    std::string elapsed;  // Label_Elapse
    // A refresh at `nowSeconds`: the label, the maximum grown by 60 once the
    // elapsed seconds reach it, the position.
    void Tick(uint64_t nowSeconds);
};

// What the flow changes in the window.
class EraseView {
public:
    virtual ~EraseView() = default;
    virtual void SetHourglass(bool on) = 0;
    // Timer_ObjectReady.
    virtual void SetReadyPoll(bool running) = 0;
    // Timer_Erase.
    virtual void SetEraseTimer(bool running) = 0;
    // Progress_Erase and Label_Elapse from the record.
    virtual void ShowProgress(const EraseProgress& progress) = 0;
    virtual void SetStatusText(const std::string& text) = 0;
    virtual void ShowProgressGroup(bool shown) = 0;
    // Group_Object, Group_Option, BTN_About and BTN_Exit; disabling also
    // disables BTN_EraseDisc (the drive-ready poll enables it again).
    virtual void SetControlsEnabled(bool enabled) = 0;
    // The erase-running flag.
    virtual void SetEraseRunning(bool running) = 0;
    // The progress record the flow and the refresh share.
    virtual EraseProgress& Progress() = 0;
};

// Seconds of the erase clock (the time seam's monotonic clock).
uint64_t EraseClockSeconds();

// The checks before an erase: TEST UNIT READY (its box), the erasable disc
// (message 1015), the question 1013 (Yes to go on) and TEST UNIT READY again.
bool ConfirmErase(const EraseDrive& drive);
// The drive held for the erase from here to EndErase (the record jobs' claim,
// ClaimRecorderList): false after the box that names the device and the reason
// why the system will not let it go; nothing is sent to the drive then.
bool ClaimEraseDrive(const EraseDrive& drive);
// The erase-running flag, the controls disabled, the start marker and the tray
// locked, the status text 1017, the progress group shown.
void BeginErase(const EraseDrive& drive, EraseView& view);
// The bar's maximum, the start time, Timer_Erase on.
void StartEraseProgress(EraseView& view, int maximum);
// Timer_Erase off, the bar full, the status text gone, the tray unlocked and the
// disc ejected, the drive let go, message 1014 when `erased`, the controls back
// and the flag cleared.
void EndErase(const EraseDrive& drive, EraseView& view, bool erased);
// An erase step that failed without a box of its own: its message (caption
// message 1, stop icon).
void ShowEraseFailure(int messageId);

// Wipebasic's erase of the CD-RW in `drive` (EraseRewritableCd) with the
// hourglass and the drive-ready poll around it: the drive claimed, BLANK of the
// mode's type, "Blank Disc completely !" only when BLANK was accepted and the
// recorder became ready again in time (else kMsgEraseNotFinished). Returns true
// when the disc was erased.
bool EraseRewritableCd(const EraseDrive& drive, EraseMode mode, EraseView& view);

// The frame every erase flow runs in: hourglass, drive-ready poll off, the
// label emptied and the bar at 0; afterwards the poll on and the normal cursor.
class EraseFrame {
public:
    explicit EraseFrame(EraseView& view);
    ~EraseFrame();
    EraseFrame(const EraseFrame&) = delete;
    EraseFrame& operator=(const EraseFrame&) = delete;

private:
    EraseView& view_;
};
