// make_vcd [--svcd] OUTPUT.vmg MPEG...: the MPEG files as a Reelbasic 2.0 (or,
// with --svcd, a Super Reelbasic) ".vmg" image file through the Make Image
// command of the video disc programs (without their windows), and the time it
// took with the rate in MB/s. The test tool vcd_units_to_bin --vmg turns the
// image into a .bin/.cue for vcd-info and other readers.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "AppSeams.h"
#include "Lib_recstate.h"
#include "Lib_writetable.h"
#include "Paths.h"
#include "Reelmaster_msg.h"
#include "Reelmaster_start.h"

namespace {

// The windows' side: every answer the Make Image command needs is given.
class BenchView : public VcdStartView {
public:
    // The program chosen here decides just two answers below: the volume label and whether the
    // MPEG-2 folder option is set.
    explicit BenchView(VideoDiscProgram program) : program_(program) {}
    void SetStartEnabled(bool) override {}
    void SetPollTimer(bool) override {}
    void SetHourglass(bool) override {}
    void SetAcceptDrops(bool) override {}
    bool Mode1Checked() const override { return false; }
    bool OverburnChecked() const override { return false; }
    // Returning true without touching the choices accepts the options as they came in, as pressing
    // OK at once would.
    bool ShowOptions(OptionChoices&) override { return true; }
    void ShowWaitText(const std::string&) override {}
    void CloseWait() override {}
    void SetBridgeRows(const std::vector<SelectDeviceRow>&) override {}
    bool ShowBridgeSelection() override { return false; }
    std::vector<SelectDeviceRow> BridgeRows() const override { return {}; }
    void DeleteUncheckedBridgeRows() override {}
    void SetBridgeRowResult(int, const std::string&) override {}
    void ShowBridgeReport() override {}
    void SetAbortEnabled(bool) override {}
    void SetPhaseMessage(int) override {}
    void SetFileNameText(const std::string&) override {}
    void SetFirstTrackText(const std::string&) override {}
    void SetCopies(const std::string&, int, int) override {}
    void SetCopiesVisible(bool) override {}
    void ShowProgress() override {}
    void CloseProgress() override {}
    // Hands out a reference to the public member that main fills through AddMpegTrack, so the
    // tracks must be in place before RunVcdMakeImage runs and the view must outlive that call.
    const MpegTrackList& Tracks() const override { return tracks; }
    std::string VolumeLabel() const override { return program_ == VideoDiscProgram::Reelmaster ? "NewSVCD" : "NewVCD"; }
    VcdFileSetOptions FileSetOptions() const override {
        VcdFileSetOptions options;
        options.tempLocation = TempFolder();
        options.mpeg2Folder = program_ == VideoDiscProgram::Reelmaster;  // the options form's default
        return options;
    }
    void SetTrackFileText(const std::string&) override {}
    void SetFinishedText(const std::string&) override {}
    void SetTrackProgress(const std::string&, int, int) override {}

    MpegTrackList tracks;

private:
    VideoDiscProgram program_;
};

}  // namespace

int main(int argc, char** argv) {
    // The option counts only as the first argument. The output name then stands at index 2 instead
    // of 1, and the MPEG files follow it: "make_vcd --svcd out.vmg a.mpg" has argc 4 and first 2,
    // which just meets the minimum of first + 2.
    const bool svcd = argc >= 2 && std::string(argv[1]) == "--svcd";
    const int first = svcd ? 2 : 1;
    if (argc < first + 2) {
        std::fprintf(stderr, "usage: make_vcd [--svcd] OUTPUT.vmg MPEG...\n");
        return 2;
    }
    const VideoDiscProgram program = svcd ? VideoDiscProgram::Reelmaster : VideoDiscProgram::Reelbasic;
    MarkUiThread();
    InitReelmasterMessages();
    RecordingMessageBoxService boxes;
    SetMessageBoxService(&boxes);
    if (AllocateCache(kFixedCacheSlots) != 0) {
        std::fprintf(stderr, "make_vcd: no memory for the cache\n");
        return 1;
    }

    // The clock starts before the import, so the printed rate covers reading in the tracks as well
    // as writing the image.
    const auto start = std::chrono::steady_clock::now();
    BenchView view(program);
    MpegImportMonitor monitor;
    // One refused file ends the run before an image is begun, so a result is not measured on fewer
    // tracks than were asked for.
    for (int i = first + 1; i < argc; ++i) {
        if (!AddMpegTrack(program, view.tracks, argv[i], monitor)) {
            std::fprintf(stderr, "make_vcd: %s is not an MPEG file the disc can hold\n", argv[i]);
            return 1;
        }
    }
    const int made = RunVcdMakeImage(view, program, argv[first]);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The service is taken back while the local object still exists; its recorded boxes stay
    // readable for the loop below.
    SetMessageBoxService(nullptr);
    FreeCache();
    for (const MessageBoxRequest& box : boxes.shown()) std::fprintf(stderr, "make_vcd: %s\n", box.text.c_str());
    // Only 1 means that the image was made. The test comes after the recorded messages are
    // printed, so the reason for a failure still reaches the user.
    if (made != 1) return 1;

    // Zeroed first, so that a failing stat reports 0.0 MB instead of stray memory.
    struct stat st {};
    ::stat(VmgFileName(argv[first]).c_str(), &st);
    // Decimal megabytes: 650,000,000 bytes print as 650.0.
    const double megabytes = double(st.st_size) / 1e6;
    std::printf("make_vcd: %zu tracks, %.1f MB image in %.3f s: %.1f MB/s\n", view.tracks.rows.size(), megabytes,
                seconds, seconds > 0 ? megabytes / seconds : 0.0);
    return 0;
}
