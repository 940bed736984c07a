// Tunedisk_extras: the three files every MP3 disc carries in its root folder:
// the playlist "playmp3.m3u", the autorun file "autorun.inf" and the autorun
// helper "Autokick.exe" (the carried Kicklet build).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "Tunedisk_compilation.h"

inline constexpr const char* kPlaylistFileName = "playmp3.m3u";
inline constexpr const char* kAutorunFileName = "autorun.inf";
inline constexpr const char* kAutokickFileName = "Autokick.exe";

// The playlist entries of a compilation in the playlist editor's first order:
// each folder in depth-first order of the tree (the root first), and in it each
// file in list order, as the folder's disc path and the file's name ("\x.mp3",
// "\A\B\y.mp3").
std::vector<std::string> PlaylistEntries(const Compilation& compilation);

// The writers create the file (never over an existing file or through a
// symbolic link), write it whole and give 1; on any failure they leave no file
// behind and give 0.
// "playmp3.m3u": one "%s\r\n" line per entry, in the given order.
int WritePlaylistFile(const std::string& path, const std::vector<std::string>& entries);
// "autorun.inf": "[AutoRun]\r\nICON=Autokick.exe\r\nOPEN=Autokick.exe playmp3.m3u\r\n".
int WriteAutorunFile(const std::string& path);
// "Autokick.exe": the carried Kicklet image, byte for byte.
int WriteAutokickFile(const std::string& path);

// The extras of one recording run or image file: Add stages the three files in
// a private folder of the run and adds them to the compilation's root; Remove
// (also run by the destructor) takes them out of the compilation and deletes the
// files and the folder, whatever became of the job.
class Mp3DiscExtras {
public:
    explicit Mp3DiscExtras(Compilation& compilation) : compilation_(compilation) {}
    ~Mp3DiscExtras() { Remove(); }
    Mp3DiscExtras(const Mp3DiscExtras&) = delete;
    Mp3DiscExtras& operator=(const Mp3DiscExtras&) = delete;

    // Makes the staging folder under tempFolder (mkdtemp), writes the playlist,
    // the autorun file and Autokick there and adds each one written to the
    // root. A file whose writer failed is not on the disc; the job goes on.
    // false only when no staging folder could be made.
    bool Add(const std::string& tempFolder, const std::vector<std::string>& playlist);
    void Remove();

    const std::string& StagingFolder() const { return staging_; }

private:
    Compilation& compilation_;
    std::string staging_;
    std::vector<std::pair<std::string, std::string>> added_;  // (name, staged path) of each item added
    std::vector<std::string> written_;                        // staged files to delete
};
