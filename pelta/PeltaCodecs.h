// Unit PeltaCodecs: the codec exports of the C interface (declared in
// PeltaMain.h): the codecs each output format offers, the choice of one with
// its quality, rates and key-frame interval on a job's save options, AVI INFO
// tags, the settings the next conversion will use, and a file's format.
#pragma once

#include "FF_AVI.h"
#include "FFSave.h"

#include <cstdint>
#include <vector>

namespace pelta {

struct PeltaRec;

// The AVI compressors that PeltaCodecsInit found usable for the size and depth
// it was asked, in table order.
extern std::vector<AviCodecRec> PeltaAviCodecList;

// The save options of a job that settings for a format go to: the audio save
// options for a sound-only format, else the video save options; they take the
// format first.
FFSaveRec& PeltaSaveOptionsFor(PeltaRec& job, int32_t fileFmtID);

}  // namespace pelta
