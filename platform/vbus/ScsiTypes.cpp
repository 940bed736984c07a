#include "ScsiTypes.h"

#include <cstring>

#include "Bytes.h"

namespace vbus {

void buildFixedSense(const ScsiResult& r, uint8_t out[18]) {
    std::memset(out, 0, 18);
    out[0] = 0x70;
    out[2] = r.sense.key & 0x0F;
    out[7] = 10;
    out[12] = r.sense.asc;
    out[13] = r.sense.ascq;
    if (r.informationValid) {
        out[0] |= 0x80;
        bytes::putBe32(out + 3, r.information);
    }
    if (r.progressValid) {
        out[15] = 0x80;
        bytes::putBe16(out + 16, r.progress);
    }
}

}  // namespace vbus
