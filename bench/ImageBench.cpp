// Image benchmark: depth conversion, quantising to 256 colours and resampling of
// a 2000 x 1500 picture by the library, beside ImageMagick doing the same job
// on the same picture. Prints milliseconds and the ratio ImageMagick / ours.
//
// Our figure is the best of several runs of the operation alone. ImageMagick's
// is the best of several whole runs of convert-im6.q16 (one thread), less the
// best run that only reads and writes the picture, so that both sides count
// the operation and not the file exchange.
//
//   pelta_image_bench [--runs N] [--threads N]
#include "BenchCopy.h"
#include "Errors.h"
#include "ImgBasic.h"
#include "PalOpt.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace pelta;

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Best wall time of a command in milliseconds, or -1 when it fails.
double BestRun(const std::vector<std::string>& args, int runs) {
    const double seconds = bench::bestRunSeconds(args, runs);
    return seconds < 0 ? -1 : seconds * 1000;
}

bool ReadPpm(const std::string& file, Qimg& image) {
    std::ifstream in(file, std::ios::binary);
    std::string magic;
    int w = 0, h = 0, maxval = 0;
    if (!(in >> magic >> w >> h >> maxval) || magic != "P6" || maxval != 255) return false;
    in.get();
    std::vector<char> rgb(size_t(w) * size_t(h) * 3);
    if (!in.read(rgb.data(), std::streamsize(rgb.size()))) return false;
    _imgalloc_(image, w, h, 24, __LINE__, "bench.picture");
    uint8_t* p = image.Data();
    for (size_t i = 0; i < rgb.size(); i += 3, p += 3) {
        p[0] = uint8_t(rgb[i + 2]);
        p[1] = uint8_t(rgb[i + 1]);
        p[2] = uint8_t(rgb[i]);
    }
    return true;
}

struct Job {
    const char* name;
    std::function<void(Qimg&)> ours;  // from the picture, into a fresh record
    std::vector<std::string> theirs;  // ImageMagick options; empty: no counterpart
};

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    std::string threads = "1";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--runs")) runs = std::max(1, std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--threads")) threads = argv[i + 1];
    }
    char folder[] = "/tmp/pelta-bench-XXXXXX";
    if (!mkdtemp(folder)) return 1;
    const std::string dir = folder, input = dir + "/picture.ppm", output = dir + "/out.ppm";
    const std::string im = "convert-im6.q16";

    // A natural-looking picture with many colours.
    if (bench::runCommand({im, "-size", "2000x1500", "-seed", "11", "plasma:fractal", "-blur", "0x1.5", "-depth", "8", input}) != 0) {
        std::fprintf(stderr, "%s could not make the test picture\n", im.c_str());
        return 1;
    }
    Qimg picture;
    if (!ReadPpm(input, picture)) return 1;

    const std::vector<Job> jobs = {
        {"depth 24 -> 15", [](Qimg& p) { Qimg o; ImgConvBpp(&p, &o, 15); }, {"-depth", "5"}},
        {"depth 24 -> 16", [](Qimg& p) { Qimg o; ImgConvBpp(&p, &o, 16); }, {}},
        {"depth 24 -> 32", [](Qimg& p) { Qimg o; ImgConvBpp(&p, &o, 32); }, {}},
        {"depth 24 -> 8 grey", [](Qimg& p) { Qimg o; ImgConvBppEx(&p, &o, 8, kTo8Grey); }, {"-colorspace", "Gray"}},
        {"quantise 256 nearest", [](Qimg& p) { Qimg o; ImgConvBppEx(&p, &o, 8, kTo8Nearest); },
         {"+dither", "-colors", "256"}},
        {"quantise 256 ordered", [](Qimg& p) { Qimg o; ImgConvBppEx(&p, &o, 8, kTo8Ordered); }, {}},
        {"quantise 256 diffusion", [](Qimg& p) { Qimg o; ImgConvBppEx(&p, &o, 8, kTo8Diffusion); },
         {"-dither", "FloydSteinberg", "-colors", "256"}},
        {"resample to 1000x750", [](Qimg& p) { Qimg o; ImgResample(&p, &o, 1000, 750); },
         {"-filter", "box", "-resize", "50%"}},
        {"resample to 3000x2250", [](Qimg& p) { Qimg o; ImgResample(&p, &o, 3000, 2250); },
         {"-filter", "triangle", "-resize", "150%"}},
        {"resize to 1000x750", [](Qimg& p) { Qimg o; ImgResize(&p, &o, 1000, 750); },
         {"-filter", "point", "-resize", "50%"}},
    };

    const double baseline = BestRun({im, "-limit", "thread", threads, input, output}, runs);
    std::printf("picture 2000x1500, 24 bits; best of %d runs; ImageMagick with %s thread(s), %.1f ms to read and "
                "write the picture subtracted\n\n",
                runs, threads.c_str(), baseline);
    std::printf("%-24s %10s %12s %8s\n", "operation", "ours ms", "IM ms", "IM/ours");
    for (const Job& job : jobs) {
        double ours = -1;
        for (int i = 0; i < runs; ++i) {
            auto t0 = Clock::now();
            job.ours(picture);
            double ms = Ms(Clock::now() - t0);
            if (ours < 0 || ms < ours) ours = ms;
        }
        if (job.theirs.empty() || baseline < 0) {
            std::printf("%-24s %10.1f %12s %8s\n", job.name, ours, "-", "-");
            continue;
        }
        std::vector<std::string> args = {im, "-limit", "thread", threads, input};
        args.insert(args.end(), job.theirs.begin(), job.theirs.end());
        args.push_back(output);
        double theirs = BestRun(args, runs);
        if (theirs < 0) {
            std::printf("%-24s %10.1f %12s %8s\n", job.name, ours, "failed", "-");
            continue;
        }
        theirs = std::max(0.0, theirs - baseline);
        std::printf("%-24s %10.1f %12.1f %8.2f\n", job.name, ours, theirs, ours > 0 ? theirs / ours : 0.0);
    }
    ImgFree(picture);
    std::remove(input.c_str());
    std::remove(output.c_str());
    rmdir(folder);
    return 0;
}
