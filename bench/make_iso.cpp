// make_iso [--udf] FOLDER OUTPUT.iso: lays out every file of FOLDER as a Joliet
// image file through the make-image command of Tunedisk (without its window)
// and prints the time it took and the rate in MB/s. With --udf the image is the
// ISO 9660 / UDF bridge image of the MP3 DVD program, written through the DVD
// image-file form.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "AppSeams.h"
#include "Lib_global.h"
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
    const bool udf = argc == 4 && std::string(argv[1]) == "--udf";
    if (argc != (udf ? 4 : 3)) {
        std::fprintf(stderr, "usage: make_iso [--udf] FOLDER OUTPUT.iso\n");
        return 2;
    }
    const std::string folder = argv[udf ? 2 : 1];
    const std::string output = WithIsoExtension(argv[udf ? 3 : 2]);
    if (!fs::is_directory(folder)) {
        std::fprintf(stderr, "make_iso: %s is not a folder\n", folder.c_str());
        return 2;
    }
    MarkUiThread();
    InitTunediskMessages();
    RecordingMessageBoxService boxes;
    SetMessageBoxService(&boxes);

    auto start = std::chrono::steady_clock::now();
    Compilation compilation(udf ? TunestackProfile() : TunediskProfile());
    compilation.NewCompilation();
    compilation.SetNameMode(NameModeJoliet);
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
    for (const std::string& name : names)
        compilation.AddSourceItem(compilation.Root(), (fs::path(folder) / name).string(), false);
    double added = SecondsSince(start);

    ProgressDisplay progress;
    ImageBuilder builder(compilation, progress);
    ImageBuildSettings settings;
    settings.tempFolder = TempFolder();
    settings.udf = udf;
    builder.SetSettings(settings);
    BenchWindow window(compilation, output);
    ImageFileWriter writer(compilation, builder, progress, window);
    writer.SetDvdForm(udf);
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
    std::printf("make_iso: %zu files, %.1f MB image in %.3f s (adding %.3f s): %.1f MB/s\n", compilation.Files().size(),
                megabytes, total, added, total > 0 ? megabytes / total : 0.0);
    return 0;
}
