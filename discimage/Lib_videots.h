// Lib_videots: the DVD-Video file layout of Moviestack's images. The files of
// the fixed VIDEO_TS folder are checked against the DVD-Video names, put into
// the order players expect (per group the ".IFO", the ".VOB" files, the
// ".BUP") and placed at the start of the data area, before every other file,
// in the ISO 9660, Joliet and UDF views alike.
//
// Players find a title by the sectors the IFO files declare, counted from
// VIDEO_TS.IFO: VIDEO_TS.IFO's title table gives each title set's start, and
// each IFO gives its menu VOB, its title VOBs and its ".BUP" within its set.
// A file goes to the sector declared for it; where the declared room is larger
// than the file, zero sectors fill the rest, and a file larger than its
// declared room refuses the layout. An IFO that does not read as one declares
// nothing: its group's files follow one another.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Tunedisk_compilation.h"
#include "Tunedisk_iso9660.h"

inline constexpr const char* kVideoTsFolder = "VIDEO_TS";
inline constexpr const char* kAudioTsFolder = "AUDIO_TS";

// Entries VideoTsFileList can hold; the name rule admits at most 1191 names.
inline constexpr size_t kVideoTsFileListCapacity = 1500;

// Whether `name` (letter case ignored) is a DVD-Video file name: "VIDEO_TS.IFO",
// "VIDEO_TS.VOB", "VIDEO_TS.BUP", VTS_nn_0.IFO, VTS_nn_0.BUP or VTS_nn_m.VOB
// with nn from 01 to 99 and m a digit.
bool IsVideoTsFileName(std::string_view name);

// The files of VIDEO_TS in disc order, their count and the sum of their sectors.
struct VideoTsFileList {
    std::vector<CompilationFile*> files;
    std::vector<std::string> names;  // their ISO 9660 names in upper case
    uint64_t sectors = 0;
};

// Fills `list` from the VIDEO_TS folder: the names tested are the files' ISO
// 9660 names (the caption in ISO 9660 naming, the 8.3 name in Joliet naming).
// false at the first name outside the rule (the list then holds the files
// before it). An empty folder gives an empty list and passes.
bool OrderVideoTsFiles(const Compilation& compilation, const CompilationFolder* videoTs, VideoTsFileList& list,
                       size_t& count, uint64_t& sectors);

// Whether the files of `list` can play: VIDEO_TS holds VIDEO_TS.IFO (an empty
// VIDEO_TS does not: a player finds no disc to play), and every title set with
// files holds its VTS_nn_0.IFO. false with the box text in `message` otherwise.
bool CheckVideoTsPlayable(const VideoTsFileList& list, std::string& message);

// The text of the box that refuses a name: message 253 and the allowed forms.
std::string VideoTsNamesMessage();

// The VIDEO_TS folder of a compilation (the fixed folder under the root), or nullptr.
const CompilationFolder* FindVideoTsFolder(const Compilation& compilation);

// Places the files of `list` from the start of the data area at the sectors
// their IFO files declare: fills `placed` (the VIDEO_TS folder and its files
// with their offsets; sectors is S_v, zero sectors between files included).
// false when a file is larger than the room declared for it; `message` then
// names the file and the IFO that declares its room.
bool PlaceVideoTsFiles(const CompilationFolder* videoTs, const VideoTsFileList& list, LeadingFiles& placed,
                       std::string& message);
