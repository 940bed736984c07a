// Unit FileExports: the file handle of the C interface, a reader opened through
// the universal reader or an output whose writer is made by its first write.
#pragma once

#include "FFSave.h"
#include "ImgBasic.h"
#include "MMSystem.h"
#include "UniIO.h"

#include <cstdint>
#include <string>

namespace pelta {

// The record behind mFile.
struct UniFile {
    int32_t open = 0;  // 0: created, not written yet; -1: a reader, or a writer after its first write
    std::string name;  // created files
    UniStream uni;
    Qimg frameImg;  // the frame last read, kept between calls
    // Created files: what the first write hands the writer.
    int32_t videoFmtID = 0;  // the format's identifier when it holds pictures
    FFSaveRec videoSave;
    int32_t resX = 0, resY = 0, bpp = 0;
    double fps = 0;
    int32_t audioFmtID = 0;  // the format's identifier when it holds sound
    FFSaveRec audioSave;
    WaveFormat waveFormat;  // the format sounds are converted to before writing
};

// Before every write: the first makes the parameters legal for the format and
// creates the writer.
void _PeltaFileCheckCreate(UniFile* file);

}  // namespace pelta
