// Unit ListExports: the file list of the C interface. A host collects files by
// name and pattern, filtered by what they hold, and reads back the names and
// the totals it needs to set up a conversion.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pelta {

// The record behind mList. The totals only grow.
struct FileList {
    std::vector<std::string> names;  // full paths, in the order they were added
    int32_t frames = 0;              // frames of the accepted files with pictures
    int32_t resX = 1, resY = 1;      // the largest picture (by width x height)
    int32_t bpp = 8;                 // deepest colour depth, within 8..24
    double fps = 0.0;                // fastest frame rate; 30.0 after the first add
    int32_t samples = 0;             // sample frames of the accepted files with sound
    int32_t audFreq = 8000;          // within 8000..44100
    int32_t audChan = 1;             // within 1..2
    int32_t audBits = 8;             // within 8..16
};

// The list's frame rate (not exported; the quick conversion reads it).
double PeltaListGetFrameRate(FileList* mList);

}  // namespace pelta
