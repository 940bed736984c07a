// Reelmaster_start: the Start command of the video disc programs and its two
// image forms. Start records the MPEG list as a (Super) Reelbasic, track at
// once, for every copy; Make Image writes every unit of every track into a
// ".vmg" file instead of a recorder; Record From Image records a disc from
// such a file. The job runs on the user-interface thread and reaches the
// windows only through VcdStartView, so a test drives it without a window.
#pragma once

#include <string>

#include "Lib_recordjob.h"
#include "Reelmaster_mpeg.h"
#include "Reelmaster_vcdfiles.h"

// The windows' side of the job: the engine's job view (options, bridge
// selection, wait form, progress window) and what the video programs add.
class VcdStartView : public RecordJobView {
public:
    // ListView_Mpeg's rows, Edit_CDTitle, and the data-track choices of the
    // options form (read after it closed with OK).
    virtual const MpegTrackList& Tracks() const = 0;
    virtual std::string VolumeLabel() const = 0;
    virtual VcdFileSetOptions FileSetOptions() const = 0;
    // The progress window: StatusBar_FileName 0, StatusBar_Track 1,
    // PercentBar_Track with Group_Track's caption.
    virtual void SetTrackFileText(const std::string& text) = 0;
    virtual void SetFinishedText(const std::string& text) = 0;
    virtual void SetTrackProgress(const std::string& caption, int done, int maximum) = 0;
};

// The three commands; each returns 1 when its run succeeded, 0 otherwise.
// BTN_StartClick: records the MPEG list.
int RunVcdStart(VcdStartView& view, VideoDiscProgram program);
// BTN_MakeImageClick after the save dialog: ".vmg" is appended to a chosen
// name with another extension, and a file of that longer name is replaced
// only when the user says so. The image is written under a temporary name in
// the same folder and takes its final name only when complete.
int RunVcdMakeImage(VcdStartView& view, VideoDiscProgram program, const std::string& chosenPath);
// BTN_FromImageClick after the open dialog.
int RunVcdFromImage(VcdStartView& view, VideoDiscProgram program, const std::string& path);

// The name an image is written under: chosen, with ".vmg" appended when its
// extension is not ".vmg" (any case).
std::string VmgFileName(const std::string& chosen);

// Catalogue messages of the job.
constexpr int kMsgNotEmptyDisc = 136;
constexpr int kMsgOverFreeSpace = 244;
constexpr int kMsgImageFailed = 232;
constexpr int kMsgImageDone = 233;
constexpr int kMsgImageCannotWrite = 234;
