// The pack walker on arbitrary bytes: the first two bytes give the walk's
// length, the rest is the buffer, which ends exactly where the input ends so
// that any read past it is caught. The result must describe a place inside
// the walk.
#include "Reelmaster_mpeg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t length = size_t(data[0] << 8 | data[1]);
    const std::span<const uint8_t> buffer(data + 2, size - 2);
    size_t offset = 0, packLength = 0;
    int audio = -1;
    MpegPackWalk(buffer, length, &offset, &packLength, &audio);
    if (audio != 0 && audio != 1) __builtin_trap();
    if (offset > 0) {
        // A pack found behind zeros: its start code is in the buffer.
        if (offset >= buffer.size() || offset >= length || buffer[offset + 3] != 0xBA) __builtin_trap();
        if (packLength == 0) __builtin_trap();
    } else if (packLength > length && !(buffer.size() > 3 && buffer[3] == 0xBA)) {
        __builtin_trap();  // past the length only from a pack at 0
    }
    MpegPackWalk(buffer, length, nullptr, nullptr, nullptr);
    return 0;
}
