/*
 * Feeds a recording job from a compilation or an image file, both through an ImageBuilder held by
 * reference. Prepare stages or opens the data and reports its start and sector count; the write
 * table and file count then come from the builder, and Cleanup releases what was staged. For a
 * compilation with extras, BeforeOptions must come before Prepare, since it collects the playlist
 * that Prepare adds.
 */
#include "Tunedisk_jobsource.h"

#include "Lib_aspi_read.h"
#include "Lib_record.h"
#include "Lib_recstate.h"
#include "Lib_writetable.h"
#include "Tunedisk_imagefile.h"

namespace {
constexpr int kInvisibleTrack = 0xFF;
}

int WriteListFileCount(size_t entries, int headerCount) {
    // With 10 entries and 3 headers, 4 are staged (the headers and one pad), leaving 6 files. The
    // comparison below gives 0 when entries do not exceed that number, where an unsigned
    // subtraction could wrap.
    const size_t staged = headerCount > 0 ? size_t(headerCount) + 1 : 0;
    return entries > staged ? int(entries - staged) : 0;
}

CompilationJobSource::CompilationJobSource(Compilation& compilation, ImageBuilder& builder, std::string tempFolder,
                                           std::function<int(std::vector<std::string>&)> editPlaylist)
    : BuilderJobSource(builder),
      compilation_(compilation),
      tempFolder_(std::move(tempFolder)),
      editPlaylist_(std::move(editPlaylist)),
      extras_(compilation) {}

uint8_t CompilationJobSource::Kind() const { return SOURCE_COMPILATION; }

bool CompilationJobSource::BeforeOptions() {
    if (!mp3Extras_) return true;
    playlist_ = PlaylistEntries(compilation_);
    // Without an editor the compilation's own order is accepted; with one, a result other than 1
    // returns false.
    return !editPlaylist_ || editPlaylist_(playlist_) == 1;
}

bool CompilationJobSource::Prepare(int adapter, int target, int lun, bool overburn, int& /*dataMode*/,
                                   int& imageStart, int& totalSectors) {
    // The extras go in before the build so that they are part of what is staged.
    if (mp3Extras_) extras_.Add(tempFolder_, playlist_);
    ImageBuildSettings settings = builder_.Settings();
    settings.tempFolder = tempFolder_;
    builder_.SetSettings(settings);
    if (compilation_.Profile().dvd) {
        // From address 0; the job checks the size against the disc.
        if (builder_.BuildDvdImageHeaders(0) != 1) return false;
        imageStart = 0;
        totalSectors = int(builder_.SessionSize());
        return true;
    }
    int start = 0, freeBlocks = 0;
    // The start read here is the address the headers are built for, and the free blocks feed the
    // capacity check, which has to wait until the build has settled the session size.
    ReadTrackInfoRetry(adapter, target, lun, kInvisibleTrack, &start, nullptr, &freeBlocks, nullptr);
    if (builder_.BuildImageHeaders(uint32_t(start)) != 1) return false;
    if (CheckDiscCapacity(builder_.SessionSize(), uint64_t(freeBlocks), overburn) != 1) return false;
    imageStart = start;
    totalSectors = int(builder_.SessionSize());
    return true;
}

void BuilderJobSource::BuildWriteTable() { builder_.BuildWriteTable(); }

int BuilderJobSource::FileCount() const {
    return WriteListFileCount(builder_.WriteList().size(), builder_.HeaderCount());
}

void CompilationJobSource::Cleanup() {
    // Drops the staged headers first, then takes the extras out of the compilation again.
    builder_.CleanupImageHeaders();
    extras_.Remove();
}

ImageFileJobSource::ImageFileJobSource(ImageBuilder& builder, std::string path)
    : BuilderJobSource(builder), path_(std::move(path)) {}

uint8_t ImageFileJobSource::Kind() const { return SOURCE_IMAGE_FILE; }

bool ImageFileJobSource::Prepare(int, int, int, bool, int& dataMode, int& imageStart, int& totalSectors) {
    ImageFileInfo info;
    if (OpenImageFile(builder_, path_, &info) != 1) return false;
    // Set only once the image has opened, and cleared again in Cleanup.
    ImageFilePath = path_;
    dataMode = info.form == SectorForm2352 ? 2 : 1;
    imageStart = kAnyImageStart;
    totalSectors = int(info.totalSectors);
    return true;
}

void ImageFileJobSource::Cleanup() {
    builder_.CleanupImageHeaders();
    ImageFilePath.clear();
}
