// The Windows build of Kicklet that every MP3 disc carries as "Autokick.exe",
// compiled into the program byte for byte.
#pragma once

#include <cstdint>

// The carried executable image and its size in bytes.
const uint8_t* KickletImage();
uint32_t KickletImageSize();
