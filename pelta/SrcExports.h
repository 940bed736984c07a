// Unit SrcExports: the sources a host hands over from its own memory (an image
// handle, raw pixels, raw samples), copied into the library's holders, and the
// copying of host samples into a sound that the sound handles share.
#pragma once

#include "ImgBasic.h"
#include "SndBasic.h"

#include <cstdint>
#include <string>

namespace pelta {

// The image and the sound of the last memory block described; a memory block's
// data points at them. Their blocks are freed when a conversion ends and when
// the library unloads.
extern Qimg gImg;
extern SndRec gSnd;
void SrcHoldersRelease();

// Bytes of frames sample frames of channels x ((bits + 7) div 8) bytes, counted
// in 64 bits; a negative factor or a result no tracked block can hold is
// refused with memory code 5 before anything is allocated.
int64_t HostSampleBytes(int32_t frames, int32_t channels, int32_t bits);
// The sound becomes frames sample frames copied from the host's memory, in the
// PCM format given.
void SndSetFromHost(SndRec& sound, const void* samples, int32_t frames, int32_t rate, int32_t channels,
                    int32_t bits, const std::string& tag);

}  // namespace pelta
