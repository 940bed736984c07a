// Tunestack_main: Tunestack's main window, Tunedisk's window built with the DVD
// engine: the DVD writers of the DVD scan as destinations, the DVD
// disc-presence poll, Start and Record From ISO Image through the DVD recording
// job, CheckBox_UDF for the UDF bridge, Tunestack's options and disc
// information forms. No data-mode panel, vendor switch or session import.
//
// Dataloom and Moviestack are builds of this window: they derive from it
// through the protected constructor with their MainWindowBuild (profile,
// title, MP3 disc or not: the playlist, player and root extras follow it) and
// override the handlers that differ.
#pragma once

#include <memory>

#include "Tunedisk_main.h"

class QLabel;

namespace tunestack {

class TForm_Option;
class TForm_DiscInfo;

// "Tallowin - Vandrel Vurizi (+DVD) - Tunestack".
extern const char* const kTunestackTitle;

// The program entry: system facts, the application and its seams, the windows,
// the message loop.
int WinMain(int argc, char** argv);

class TForm_Main : public ::TForm_Main {
    Q_OBJECT
public:
    explicit TForm_Main(QWidget* parent = nullptr);
    ~TForm_Main() override;

    // In the destination group, where Tunedisk shows its CD.
    QLabel* Image_DVD = nullptr;

    // The builder's UDF bridge follows the box.
    void CheckBox_UDFClick();
    void Timer_ObjectReadyTimer() override;
    void Image_ObjectMouseDown(Qt::MouseButton, Qt::KeyboardModifiers) override {}

    TForm_Option& Option() const;
    TForm_DiscInfo& DiscInfo() const;
    using ::TForm_Main::Builder;

protected:
    // A build of this window; the options and disc information forms are
    // Tunestack's unless the build names its own.
    TForm_Main(const MainWindowBuild& build, QWidget* parent);

    int AllocateJobCache() override;
    int ScanWriters() override;
    void RunRecording(RecordJobSource& source) override;
    void BTN_Object_EjectClick() override;
    void BTN_Object_LoadClick() override;
    void BTN_Object_DriveInfoClick() override;
    void BTN_Object_DiscInfoClick() override;
    void Combo_ObjectChange(int index) override;

private:
    class Presence;
    std::unique_ptr<Presence> presence_;
};

}  // namespace tunestack
