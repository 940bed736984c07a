// make_iso [--udf] [--data] [--boot FLOPPY_IMAGE] [--dvd-video] [--no-kernel-copy] FOLDER OUTPUT.iso: lays out
// every file of FOLDER as an image file through the make-image command of
// Tunedisk (without its window) and prints the time it took and the rate in
// MB/s. The image is a Joliet image of the MP3 disc program; with --udf the
// ISO 9660 / UDF bridge image of the MP3 DVD program, written through the DVD
// image-file form. With --data it is the data disc programs' compilation
// instead (every file and folder, no MP3 disc extras); --boot makes it a
// bootable ISO 9660 image in El Torito floppy emulation from FLOPPY_IMAGE.
// With --dvd-video FOLDER holds a VIDEO_TS folder (and perhaps AUDIO_TS and
// other files): the image is Moviestack's DVD-Video bridge image, the VIDEO_TS
// files checked, ordered and placed where their IFO files declare.
// --no-kernel-copy sends every byte of file data through the read-and-write copy.
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "AppSeams.h"
#include "Dataforge_msg.h"
#include "Lib_eltorito.h"
#include "Lib_global.h"
#include "Lib_videots.h"
#include "Moviestack_msg.h"
#include "Paths.h"
#include "Tunedisk_compilation.h"
#include "Tunedisk_extras.h"
#include "Tunedisk_imagebuild.h"
#include "Tunedisk_imagefile.h"
#include "Tunedisk_msg.h"

namespace fs = std::filesystem;

namespace {

// The main window's part of the command: the playlist accepted as it is, the
// output name as chosen, 2048-byte sectors, the system's temporary folder.
class BenchWindow : public MakeImageWindow {
public:
    BenchWindow(const Compilation& compilation, std::string output)
        : compilation_(compilation), output_(std::move(output)) {}
    int EditPlaylist(std::vector<std::string>& entries) override {
        entries = PlaylistEntries(compilation_);
        return 1;
    }
    std::string RunSaveDialog(const std::string&, const std::string&) override { return output_; }
    bool Mode1Checked() const override { return true; }
    std::string TempFolderText() const override { return TempFolder(); }

private:
    const Compilation& compilation_;
    std::string output_;
};

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    bool udf = false, data = false, video = false, kernelCopy = true;
    std::string floppy;
    std::vector<std::string> operands;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--udf") udf = true;
        else if (arg == "--data") data = true;
        else if (arg == "--dvd-video") video = true;
        else if (arg == "--no-kernel-copy") kernelCopy = false;
        else if (arg == "--boot" && i + 1 < argc) floppy = argv[++i];
        else operands.push_back(arg);
    }
    const bool boot = !floppy.empty();
    data = data || boot || video;
    udf = udf || video;
    if (operands.size() != 2 || (video && boot)) {
        std::fprintf(stderr,
                     "usage: make_iso [--udf] [--data] [--boot FLOPPY_IMAGE] [--dvd-video] [--no-kernel-copy] FOLDER OUTPUT.iso\n");
        return 2;
    }
    const std::string folder = operands[0];
    const std::string output = WithIsoExtension(operands[1]);
    if (!fs::is_directory(folder)) {
        std::fprintf(stderr, "make_iso: %s is not a folder\n", folder.c_str());
        return 2;
    }
    if (boot && !fs::is_regular_file(floppy)) {
        std::fprintf(stderr, "make_iso: %s is not a floppy image file\n", floppy.c_str());
        return 2;
    }
    MarkUiThread();
    if (video) InitMoviestackMessages();
    else if (data) InitDataforgeMessages();
    else InitTunediskMessages();
    RecordingMessageBoxService boxes;
    SetMessageBoxService(&boxes);

    auto start = std::chrono::steady_clock::now();
    Compilation compilation(video  ? MoviestackProfile()
                            : data ? (udf ? DataloomProfile() : DataforgeProfile())
                                   : (udf ? TunestackProfile() : TunediskProfile()));
    compilation.NewCompilation();
    // A boot record stands only in an ISO 9660 image.
    compilation.SetNameMode(boot ? NameModeIso9660 : NameModeJoliet);
    // Added in name order, as the compilation adds a folder's entries: each row
    // then lands after the rows already there.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        if (!name.empty() && name[0] != '.') names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        int c = CompareNames(a, b);
        return c != 0 ? c < 0 : a < b;
    });
    for (const std::string& name : names) {
        const std::string path = (fs::path(folder) / name).string();
        // The fixed folders take the contents of their namesakes.
        CompilationFolder* fixed = video && fs::is_directory(path) ? Compilation::FindFolder(compilation.Root(), name)
                                                                   : nullptr;
        if (fixed && fixed->fixed) {
            std::vector<std::string> inner;
            for (const auto& entry : fs::directory_iterator(path)) inner.push_back(entry.path().string());
            std::sort(inner.begin(), inner.end());
            for (const std::string& item : inner) compilation.AddDvdDataSourceItem(fixed, item, false);
        } else if (video) compilation.AddDvdDataSourceItem(compilation.Root(), path, false);
        else if (data) compilation.AddDataSourceItem(compilation.Root(), path, false);
        else compilation.AddSourceItem(compilation.Root(), path, false);
    }
    // The floppy image stands in the floppy drive; the box asking for it is answered OK.
    BootFiles bootFiles;
    if (boot) {
        ::setenv("VANDREL_FLOPPY", fs::absolute(floppy).c_str(), 1);
        if (!bootFiles.CreateBootFiles(compilation, TempFolder(), {})) {
            for (const MessageBoxRequest& box : boxes.shown()) std::fprintf(stderr, "make_iso: %s\n", box.text.c_str());
            return 1;
        }
        BootableFlag = 1;
    }
    double added = SecondsSince(start);

    ProgressDisplay progress;
    ImageBuilder builder(compilation, progress);
    ImageBuildSettings settings;
    settings.tempFolder = TempFolder();
    settings.udf = udf;
    settings.dvdVideo = video;
    builder.SetSettings(settings);
    BenchWindow window(compilation, output);
    ImageFileWriter writer(compilation, builder, progress, window);
    writer.SetDvdForm(udf);
    writer.SetMp3Extras(!data);
    writer.SetKernelCopy(kernelCopy);
    writer.BTN_MakeISOClick();
    double total = SecondsSince(start);
    SetMessageBoxService(nullptr);

    std::vector<MessageBoxRequest> shown = boxes.shown();
    bool ok = !shown.empty() && shown.back().text == GetMessageText(233);
    for (const MessageBoxRequest& box : shown) std::fprintf(stderr, "make_iso: %s\n", box.text.c_str());
    if (!ok) return 1;

    struct stat st {};
    ::stat(output.c_str(), &st);
    double megabytes = double(st.st_size) / 1e6;
    std::printf("make_iso: %zu files, %.1f MB image in %.3f s (adding %.3f s): %.1f MB/s, %.1f MB copied in the kernel\n",
                compilation.Files().size(), megabytes, total, added, total > 0 ? megabytes / total : 0.0,
                double(writer.KernelCopiedBytes()) / 1e6);
    return 0;
}
