// Helpers of the audio copy tests: the catalogue texts the copy units show,
// ".cpm" headers built field by field, and whole files.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DiscLayoutSupport.h"
#include "Lib_disclayout.h"
#include "Stringtable.h"

namespace copytest {

// Installs a fresh catalogue with the copy texts as the running one.
inline void UseCopyCatalogue() {
    layouttest::UseRows({
        {1, "Error"},
        {111, "(Audio)"},
        {112, "(Data)"},
        {113, "(CDXA)"},
        {119, " Blocks"},
        {151, "Rd:["},
        {156, "Copy disc to file ..."},
        {158, "Write image file error !"},
        {163, "Track:"},
        {172, "Read source disc data error !"},
        {184, "This file can not be used !\n\nPlease re-select file !"},
        {192, "Tracks"},
        {193, "Length"},
    });
}

struct TrackSpec {
    int mode;
    int start;
    int last;
};

// A header of one session per entry of `sessions` (its track count), tracks
// numbered on; the disc's lead-out one sector after the last track.
inline DiscLayoutRecord Header(const std::vector<int>& sessions, const std::vector<TrackSpec>& tracks) {
    DiscLayoutRecord r;
    InitLayoutRecord(r, kCpmImageName);
    r.sessionCount = int(sessions.size());
    r.trackCount = int(tracks.size());
    int track = 1;
    for (size_t s = 0; s < sessions.size(); ++s) {
        r.sessionFirstTrack[s] = track;
        track += sessions[s];
        r.sessionLastTrack[s] = track - 1;
        const TrackSpec& last = tracks[size_t(track - 2)];
        r.sessionLeadOut[s] = last.last + 1;
    }
    for (size_t t = 0; t < tracks.size(); ++t) {
        r.trackMode[t] = tracks[t].mode;
        r.trackStart[t] = tracks[t].start;
        r.trackLastReadable[t] = tracks[t].last;
    }
    r.trackStart[tracks.size()] = tracks.back().last + 1;
    return r;
}

inline std::vector<uint8_t> ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace copytest
