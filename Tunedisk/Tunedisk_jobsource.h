// Tunedisk_jobsource: what a Tunedisk recording job records. The compilation is
// staged for the disc with the MP3 disc extras in its root; an image file is
// recorded as it is. Both are Qt-free, so a test drives a whole job without a
// window.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Lib_recordjob.h"
#include "Tunedisk_compilation.h"
#include "Tunedisk_extras.h"
#include "Tunedisk_imagebuild.h"

// A source whose write list the image builder keeps.
class BuilderJobSource : public RecordJobSource {
public:
    explicit BuilderJobSource(ImageBuilder& builder) : builder_(builder) {}
    void BuildWriteTable() override;
    int FileCount() const override;

protected:
    ImageBuilder& builder_;
};

// The compilation of the main window, staged at the disc's next writable address
// (the DVD programs' compilation: from address 0, ISO 9660 with the UDF bridge
// when the builder's settings ask for it).
class CompilationJobSource : public BuilderJobSource {
public:
    // editPlaylist: the playlist editor (1 when it closed with OK; the entries
    // come in the compilation's order and leave in the editor's).
    CompilationJobSource(Compilation& compilation, ImageBuilder& builder, std::string tempFolder,
                         std::function<int(std::vector<std::string>&)> editPlaylist);
    // The data-disc programs record the compilation as it is: no playlist
    // step and no MP3 disc extras.
    void SetMp3Extras(bool on) { mp3Extras_ = on; }
    uint8_t Kind() const override;
    bool BeforeOptions() override;
    bool Prepare(int adapter, int target, int lun, bool overburn, int& dataMode, int& imageStart,
                 int& totalSectors) override;
    void Cleanup() override;

private:
    Compilation& compilation_;
    std::string tempFolder_;
    std::function<int(std::vector<std::string>&)> editPlaylist_;
    std::vector<std::string> playlist_;
    Mp3DiscExtras extras_;
    bool mp3Extras_ = true;
};

// An ".iso" image file (2048- or 2352-byte sectors) recorded as it is.
class ImageFileJobSource : public BuilderJobSource {
public:
    ImageFileJobSource(ImageBuilder& builder, std::string path);
    uint8_t Kind() const override;
    bool Prepare(int adapter, int target, int lun, bool overburn, int& dataMode, int& imageStart,
                 int& totalSectors) override;
    void Cleanup() override;

private:
    std::string path_;
};

// Data files of a write list: every entry but the staged headers and the pad
// that follows the data when there are headers.
int WriteListFileCount(size_t entries, int headerCount);
