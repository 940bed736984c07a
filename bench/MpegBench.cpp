// MPEG benchmark: 300 frames of 352 x 288 encoded as MPEG-1 (codec 0, 1700
// kbit/s) by the library's writer, beside the ffmpeg command doing the same
// encode of the same frames (mpeg1video, same rate, group and B pictures) from
// a raw file. Prints frames per second of each and the ratio ours / ffmpeg,
// once for the whole ffmpeg run and once less the best run of ffmpeg that
// only starts and reads the frames (to a null output), and the stream sizes.
//
//   pelta_mpeg_bench [--runs N] [--folder DIR]
#include "BenchCopy.h"
#include "Errors.h"
#include "FFBasic.h"
#include "FF_MPG.h"
#include "ImgBasic.h"

#include <unistd.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

using namespace pelta;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWidth = 352, kHeight = 288, kFrames = 300;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A moving pattern with some detail, so that motion search has work to do.
void Frame(std::vector<uint8_t>& pixels, int n) {
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            uint8_t* p = &pixels[size_t(y * kWidth + x) * 3];
            const int u = x + 2 * n, v = y + n;
            p[0] = uint8_t((u * 3) ^ (v * 5));
            p[1] = uint8_t(((u / 8 + v / 8) & 1) ? 200 : 40);
            p[2] = uint8_t(u + v * 2 + (x * y) / 64);
        }
}

// One encode by the library; seconds, or -1 on failure.
double Ours(const std::vector<std::vector<uint8_t>>& frames, const std::string& out) {
    MpgFile file;
    Qimg picture;
    _imgalloc_(picture, kWidth, kHeight, 24, __LINE__, "MpegBench.picture");
    bool ok = true;
    const auto t0 = Clock::now();
    MonProc("MpegBench.Encode", [&] {
        double fps = 25;
        MpgCreate(file, out, fps, kFrames);
        for (const std::vector<uint8_t>& f : frames) {
            std::memcpy(picture.Data(), f.data(), f.size());
            MpgImgSave(file, picture);
        }
        MpgClose(file);
    });
    const double seconds = Seconds(Clock::now() - t0);
    ok = MonNoError();
    MonClearError();
    ImgFree(picture);
    return ok ? seconds : -1;
}

long long FileSize(const std::string& name) {
    struct stat st {};
    return ::stat(name.c_str(), &st) == 0 ? (long long)st.st_size : -1;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 3;
    std::string folder = "/tmp";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--folder") == 0) folder = argv[i + 1];
    }
    FmtSettingsInit();
    FmtSettings.mpegCodec = 0;
    std::vector<std::vector<uint8_t>> frames(kFrames, std::vector<uint8_t>(size_t(kWidth) * kHeight * 3));
    for (int n = 0; n < kFrames; ++n) Frame(frames[size_t(n)], n);
    const std::string raw = folder + "/mpeg_bench_" + std::to_string(getpid()) + ".bgr";
    const std::string ours = folder + "/mpeg_bench_" + std::to_string(getpid()) + "_ours.m1v";
    const std::string theirs = folder + "/mpeg_bench_" + std::to_string(getpid()) + "_ffmpeg.m1v";
    {
        std::ofstream out(raw, std::ios::binary);
        for (const std::vector<uint8_t>& f : frames) out.write(reinterpret_cast<const char*>(f.data()), f.size());
    }
    const std::vector<std::string> ffmpeg = {
        "ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "bgr24", "-s", "352x288", "-r", "25",
        "-i", raw, "-c:v", "mpeg1video", "-b:v", "1700k", "-g", "15", "-bf", "2", "-f", "mpeg1video", theirs};
    const std::vector<std::string> ffmpegRead = {"ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt",
                                                 "bgr24", "-s", "352x288", "-r", "25", "-i", raw, "-f", "null", "-"};
    double bestOurs = -1;
    for (int i = 0; i < runs; ++i) {
        const double s = Ours(frames, ours);
        if (s > 0 && (bestOurs < 0 || s < bestOurs)) bestOurs = s;
    }
    const double bestTheirs = bench::bestRunSeconds(ffmpeg, runs);
    const double readOnly = bench::bestRunSeconds(ffmpegRead, runs);
    const long long oursSize = FileSize(ours), theirsSize = FileSize(theirs);
    std::remove(raw.c_str());
    std::remove(ours.c_str());
    std::remove(theirs.c_str());
    const auto fps = [](double seconds) { return seconds > 0 ? kFrames / seconds : 0.0; };
    std::printf("%d frames of %dx%d as MPEG-1 at 1700 kbit/s; best of %d runs\n", kFrames, kWidth, kHeight, runs);
    std::printf("%-32s %10s %12s\n", "encoder", "fps", "bytes");
    std::printf("%-32s %10.1f %12lld\n", "ours", fps(bestOurs), oursSize);
    std::printf("%-32s %10.1f %12lld\n", "ffmpeg (whole run)", fps(bestTheirs), theirsSize);
    const double encodeOnly = bestTheirs > 0 && readOnly > 0 && bestTheirs > readOnly ? bestTheirs - readOnly : -1;
    std::printf("%-32s %10.1f\n", "ffmpeg (less start and read)", fps(encodeOnly));
    if (bestOurs > 0 && bestTheirs > 0)
        std::printf("ours / ffmpeg: %.2f whole run, %.2f less start and read (target 0.80)\n", bestTheirs / bestOurs,
                    encodeOnly > 0 ? encodeOnly / bestOurs : 0.0);
    return bestOurs > 0 && bestTheirs > 0 ? 0 : 1;
}
