// The asynchronous drive operations against a provider that holds requests:
// a request the engine gives up on (the DVD read's 60-second bound, a
// writer's pending bound) is reported to the provider as abandoned, keeps
// the status it timed out with, and is never sent again; every send goes out
// in a request block of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "Lib_aspi.h"
#include "Lib_aspi_read.h"
#include "Lib_aspi_write.h"
#include "Lib_dvdwrite.h"
#include "TimeSeam.h"

namespace {

// What the provider saw, and whether it answers reads at once (filling them
// with the LBA's low byte) or holds every request pending.
std::vector<AspiExecRequest*> gSent;
std::vector<void*> gAbandoned;
bool gAnswer = false;

void Publish(uint8_t* status, uint8_t value) {
    std::atomic_ref<uint8_t>(*status).store(value, std::memory_order_release);
}

uint32_t SupportInfo() { return (uint32_t(ASPI_STATUS_DONE) << 8) | 1; }

uint32_t Send(void* request) {
    auto* bytes = static_cast<uint8_t*>(request);
    if (bytes[0] == ASPI_CMD_ABORT) {
        auto* abort = static_cast<AspiAbortRequest*>(request);
        gAbandoned.push_back(abort->request);
        auto* given = static_cast<AspiExecRequest*>(abort->request);
        Publish(&given->status, ASPI_STATUS_ABORTED);
        Publish(&abort->status, ASPI_STATUS_DONE);
        return ASPI_STATUS_DONE;
    }
    auto* r = static_cast<AspiExecRequest*>(request);
    gSent.push_back(r);
    if (!gAnswer) {
        Publish(&r->status, ASPI_STATUS_PENDING);
        return ASPI_STATUS_PENDING;
    }
    if (r->flags == ASPI_FLAG_DATA_IN) std::memset(r->data, r->cdb[5], r->dataLength);
    Publish(&r->status, ASPI_STATUS_DONE);
    return ASPI_STATUS_DONE;
}

class AsyncRequests : public ::testing::Test {
protected:
    void SetUp() override {
        useVirtualTime();
        gSent.clear();
        gAbandoned.clear();
        gAnswer = false;
        ASSERT_EQ(BindAspiProvider(SupportInfo, Send), 1);
    }
    void TearDown() override {
        FreeAspiLibrary();
        useRealTime();
    }
};

TEST_F(AsyncRequests, ADvdReadGivenUpIsAbandonedAndNeverSentAgain) {
    std::vector<uint8_t> first(2048, 0xEE);
    EXPECT_EQ(ReadDvdSectors(0, 1, 0, 5, 1, first.data(), 1), REQUEST_TIMED_OUT);
    ASSERT_EQ(gSent.size(), 1u);
    AspiExecRequest* const givenUp = gSent[0];
    EXPECT_EQ(gAbandoned, std::vector<void*>{givenUp});
    EXPECT_EQ(GetRequestStatus(*givenUp), REQUEST_TIMED_OUT);

    gAnswer = true;
    std::vector<uint8_t> second(2048, 0);
    EXPECT_EQ(ReadDvdSectors(0, 1, 0, 6, 1, second.data(), 1), REQUEST_DONE);
    ASSERT_EQ(gSent.size(), 2u);
    EXPECT_NE(gSent[1], givenUp) << "the next read goes out in a block of its own";
    EXPECT_EQ(second[0], 6);
    EXPECT_EQ(first[0], 0xEE);
    EXPECT_EQ(GetRequestStatus(*givenUp), REQUEST_TIMED_OUT) << "the given-up read is not reported done";
}

TEST_F(AsyncRequests, PendingWritesGivenUpAreAbandonedAndEachSendHasItsOwnBlock) {
    std::vector<uint8_t> data(2048 * 2, 0x11);
    EXPECT_EQ(WriteDisc(0, 1, 0, 2048, 0, 2, data.data(), 0, 1), REQUEST_PENDING);
    ASSERT_EQ(gSent.size(), 1u);
    AbandonPendingWrites();
    EXPECT_EQ(gAbandoned, std::vector<void*>{gSent[0]});
    EXPECT_EQ(GetRequestStatus(*gSent[0]), REQUEST_TIMED_OUT);

    gAnswer = true;
    EXPECT_EQ(WriteDisc(0, 1, 0, 2048, 0, 2, data.data(), 0, 1), REQUEST_DONE);
    ASSERT_EQ(gSent.size(), 2u);
    EXPECT_NE(gSent[1], gSent[0]);
    // A write judged done is not abandoned afterwards.
    AbandonPendingWrites();
    EXPECT_EQ(gAbandoned.size(), 1u);
}

}  // namespace
