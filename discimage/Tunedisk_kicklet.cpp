#include "Tunedisk_kicklet.h"

namespace {
// Autokick_exe.inc is made by the build from the cross-compiled Kicklet.
constexpr uint8_t kKickletImage[] = {
#include "Autokick_exe.inc"
};
}  // namespace

const uint8_t* KickletImage() { return kKickletImage; }

uint32_t KickletImageSize() { return sizeof kKickletImage; }
