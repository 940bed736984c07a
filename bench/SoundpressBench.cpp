// Prepares MP3 files into CD-format WAV files as a Soundpress run does
// (PrepareAllTracks: the media library's conversion to 44100 Hz, 2 channels,
// 16 bits into temporary files) and the same files with ffmpeg, one thread
// each. Prints seconds of each, the speed as a multiple of real time, and the
// ratio (target: at most 1.0).
//
//   soundpress_bench [minutes=60] [files=6]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "AppSeams.h"
#include "BenchCopy.h"
#include "Lib_writetable.h"
#include "Soundpress_msg.h"
#include "Soundpress_prepare.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    const int minutes = argc > 1 ? std::atoi(argv[1]) : 60;
    const int files = argc > 2 ? std::max(1, std::atoi(argv[2])) : 6;
    const fs::path dir = fs::temp_directory_path() / ("vandrel-soundpress-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir / "ours");
    fs::create_directories(dir / "ffmpeg");
    InitSoundpressMessages();

    // The MP3 files: music-like noise, 192 kbit/s constant bit rate.
    std::vector<std::string> mp3;
    const int seconds = minutes * 60 / files;
    for (int i = 0; i < files; ++i) {
        const std::string wav = (dir / ("source" + std::to_string(i) + ".wav")).string();
        const std::string out = (dir / ("track" + std::to_string(i) + ".mp3")).string();
        if (bench::runCommand({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth",
                               std::to_string(seconds), "pinknoise", "tremolo", "3", "60", "gain", "-12"}) != 0 ||
            bench::runCommand({"lame", "--quiet", "-b", "192", wav, out}) != 0) {
            std::fprintf(stderr, "sox or lame could not make the files\n");
            return 1;
        }
        fs::remove(wav);
        mp3.push_back(out);
    }

    struct NoView : PrepareView {} view;
    JobRunFlag.store(1);
    auto start = std::chrono::steady_clock::now();
    PrepareAllTracks(view, mp3, (dir / "ours").string() + "/");
    const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const bool ok = JobRunFlag.load() == 1 && TrackFiles.count == files;
    DeleteTemporaryFiles();

    start = std::chrono::steady_clock::now();
    for (int i = 0; i < files; ++i) {
        const std::string out = (dir / "ffmpeg" / ("track" + std::to_string(i) + ".wav")).string();
        if (bench::runCommand({"ffmpeg", "-nostdin", "-loglevel", "error", "-threads", "1", "-y", "-i", mp3[size_t(i)],
                               "-ar", "44100", "-ac", "2", out}) != 0) {
            std::fprintf(stderr, "ffmpeg failed\n");
            return 1;
        }
    }
    const double peer = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    fs::remove_all(dir);
    if (!ok) {
        std::fprintf(stderr, "the preparation failed\n");
        return 1;
    }
    const double audio = minutes * 60.0;
    std::printf("%d minutes of MP3 in %d files to CD WAV\n", minutes, files);
    std::printf("  Soundpress preparation: %.2f s (%.1fx real time)\n", ours, audio / ours);
    std::printf("  ffmpeg -threads 1:      %.2f s (%.1fx real time)\n", peer, audio / peer);
    std::printf("  ratio ours / ffmpeg:    %.2f (target: at most 1.0)\n", ours / peer);
    return 0;
}
