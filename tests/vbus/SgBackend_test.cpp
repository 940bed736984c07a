// The real-drive backend can only be checked here as "no devices found": a
// folder without sg nodes, or with files that merely look like them.
#include <gtest/gtest.h>

#include <fstream>

#include "SgBackend.h"
#include "VbusTestUtil.h"

namespace {

TEST(SgBackend, FindsNoAdapterWithoutCdDevices) {
    vbustest::ScratchDir scratch;
    {
        aspi::SgBackend empty;
        empty.scan(scratch.path());
        EXPECT_EQ(empty.adapterCount(), 0);
    }
    // Regular files named like sg nodes are not SCSI generic devices.
    std::ofstream(scratch.file("sg0")) << "not a device";
    std::ofstream(scratch.file("sg12")) << "";
    aspi::SgBackend fakes;
    fakes.scan(scratch.path());
    EXPECT_EQ(fakes.adapterCount(), 0);

    AspiExecRequest r;
    vbustest::fillRequest(r, 0, 0, 0, vbustest::cdbOf({0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(fakes.execute(&r, 0), ASPI_STATUS_BAD_ADAPTER);
    EXPECT_EQ(r.status, ASPI_STATUS_BAD_ADAPTER);
}

TEST(SgBackend, LongOperationsGetLongerTimeouts) {
    EXPECT_GE(aspi::SgBackend::timeoutMsFor(0xA1), 30u * 60 * 1000);  // BLANK
    EXPECT_GE(aspi::SgBackend::timeoutMsFor(0x5B), 30u * 60 * 1000);  // CLOSE TRACK/SESSION
    EXPECT_LT(aspi::SgBackend::timeoutMsFor(0x00), 30u * 60 * 1000);  // TEST UNIT READY
}

}  // namespace
