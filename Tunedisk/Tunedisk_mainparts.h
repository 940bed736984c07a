// Tunedisk_mainparts: what the suite's main windows (Tunedisk's TForm_Main and
// the programs built on it, Reelmaster's) share: the destination group
// (Group_Object with the drive list, Eject, Load, Drive Info and Disc Info) and
// its side of the device scan and disc-presence views, and the steps that open
// and close the window's session with the system.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>

#include "Lib_devicescan.h"
#include "Lib_discpresence.h"

class DiscStateView;
class RecordPassView;
class WriterProgressView;
class QCloseEvent;
class QComboBox;
class QGroupBox;
class QLabel;
class QObject;
class QPushButton;
class QWidget;

class MainWindowDestination : public DeviceScanView, public DiscPresenceView {
public:
    // Group_Object.
    QGroupBox* Group_Object = nullptr;
    QComboBox* Combo_Object = nullptr;
    QPushButton* BTN_Object_Eject = nullptr;
    QPushButton* BTN_Object_Load = nullptr;
    QPushButton* BTN_Object_DriveInfo = nullptr;
    QPushButton* BTN_Object_DiscInfo = nullptr;
    QLabel* Label_VendorType = nullptr;

    // DeviceScanView.
    void AddDestination(const std::string& line) override;
    void SelectDestination(int index) override;
    void SetVendorTypeText(const std::string& text) override;
    // DiscPresenceView.
    std::string DestinationText(int index) const override;

    // The window's close query (whether it may close) and its closing step.
    virtual bool FormCloseQuery() = 0;
    virtual void FormClose() = 0;

protected:
    // A close of the window: once allowed, the closing step runs once and the
    // other windows given hide with it; later closes pass.
    void CloseWindow(QCloseEvent* event, std::initializer_list<QWidget*> others);
    // The handlers of the group's buttons and of a drive chosen in Combo_Object.
    struct DestinationHandlers {
        std::function<void()> eject, load, driveInfo, discInfo;
        std::function<void(int)> change;
    };
    // Builds Group_Object in `parent`; returns the drive picture left of the list.
    QLabel* BuildDestinationGroup(QWidget* parent);
    void ConnectDestinationGroup(QObject* context, DestinationHandlers handlers);
    // The group's caption and button texts from the catalogue.
    void SetDestinationTexts();
    // The group's control behind a scan control; nullptr for the others.
    QWidget* DestinationControlOf(ScanControl control) const;
    // Makes this window the engine's device-scan, disc-presence and disc-state
    // view, with the recording displays, the write-speed filler and the sink of
    // failed queue marks; RemoveEngineViews undoes it.
    void InstallEngineViews(DiscStateView* state, WriterProgressView* writer, RecordPassView* pass,
                            std::function<void()> fillWriteSpeeds, std::function<void(int)> queueMarkFailed);
    void RemoveEngineViews();
    // The visible start-up under the wait cursor (hourglass): the cache
    // (allocateCache, 0 when allocated; else a message and the window closes),
    // the ASPI layer (loadAspi, above 0 when loaded) and the support library,
    // cacheReady, the device scan (scan, 1 when it ran) and started. The splash
    // closes; a start-up that did not complete is reported and closes the window.
    struct StartupSteps {
        std::function<void(bool)> hourglass;
        std::function<int()> allocateCache, loadAspi;
        std::function<void()> cacheReady;
        std::function<int()> scan;
        std::function<void()> started;
    };
    void RunStartup(QWidget* form, QWidget* logo, const StartupSteps& steps);

private:
    bool closed_ = false;
};

// The close query of a window titled `title`: refused with a message while busy.
bool CloseAllowed(bool busy, const std::string& title);
// The wait cursor over the application (on), or the cursor before it (off).
void SetWaitCursor(bool on);
// The creation step's start: the stored placement, the open-ahead ring, the
// autorun switch, the interface font.
void OpenMainWindowSession(QWidget* form);
// The closing step's end: the ASPI layer, the support library and the cache are
// freed, the placement is stored after a complete start-up, autorun is restored.
void CloseMainWindowSession(QWidget* form, bool startupComplete);
