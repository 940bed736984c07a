// The bridge commands on answers from the input: the bridge's INQUIRY and
// identification page, the slot map of a multi-drive bridge, the per-recorder
// status and the vendor commands sent to every chosen recorder (select, lock,
// load, eject, synchronize, close, the three writes and their judgement). The
// parsers also take the input's bytes directly. Texts stay terminated, slots
// and LUNs in their ranges, and a recorder marked failed is one of the list's.
//
// Input: byte 0 the list of chosen LUNs (bit n: LUN n, in slot n); byte 1 the
// long-write case (bit 0) and the entries already failed; then replies as
// ScriptedFuzz.h reads them. Opcode indexes: 0 INQUIRY, 1 MODE SENSE(6), 2 the
// per-recorder status, 3 select, 4 lock, 5 load and eject, 6 synchronize,
// 7 close, 8-10 the three writes, 11 TEST UNIT READY, 12 READ BUFFER CAPACITY.
#include <cstring>
#include <vector>

#include "Lib_aspi_brimlet.h"
#include "ScriptedFuzz.h"

namespace {

constexpr uint8_t kOpcodes[] = {0x12, 0x1A, 0x38, 0x3A, 0xD4, 0xD3, 0xDD, 0xDE, 0xF0, 0xF1, 0xF2, 0x00, 0x5C};

template <size_t N>
void CheckTerminated(const char (&text)[N]) {
    if (::strnlen(text, N) == N) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // The parsers on the bytes themselves.
    const BridgeInquiryInfo inquiry = ParseBridgeInquiry(data, size);
    CheckTerminated(inquiry.identifier);
    CheckTerminated(inquiry.vendor);
    CheckTerminated(inquiry.product);
    CheckTerminated(inquiry.revision);
    const BridgeVpdInfo vpd = ParseBridgeVpd(data, size);
    CheckTerminated(vpd.identifier);
    for (int lun = 0; lun < 8; ++lun) {
        const int slot = FindQueueLunSlot(data, size, lun);
        if (slot < -1 || slot > 15) __builtin_trap();
    }
    uint8_t luns[kQueueLunMax] = {}, lun[kQueueLunMax] = {}, key[kQueueLunMax] = {}, asc[kQueueLunMax] = {},
            ascq[kQueueLunMax] = {};
    int count = 0;
    for (int n = 0; n < kQueueLunMax; ++n)
        if (data[0] & (1 << n)) luns[count++] = uint8_t(n);
    MatchQueueStatus(data, size, count, luns, lun, key, asc, ascq);

    // The commands, on the scripted answers.
    scriptedfuzz::Script(data + 2, size - 2, kOpcodes);
    ClearQueueLunList();
    for (int i = 0; i < count; ++i) AddQueueLun(luns[i], luns[i]);
    int type = 0, removable = 0, family = 0, doubleFlag = 0, rate = 0;
    char identifier[15] = {}, vendor[9] = {}, product[17] = {}, revision[5] = {};
    InquiryBridge(0, 1, 0, &type, &removable, &family, identifier, vendor, product, revision);
    CheckTerminated(vendor);
    CheckTerminated(product);
    IsBridgeDevice(0, 1, 0);
    InquiryBridgeVpd(0, 1, 0, identifier, &doubleFlag, &rate);
    CheckTerminated(identifier);
    uint8_t page[kBridgePageLength];
    ModeSenseBridgePage(0, 1, 0, page, sizeof page);
    for (int l = 0; l < 8; ++l) {
        const int slot = GetQueueLunSlot(0, 1, l);
        if (slot < -1 || slot > 15) __builtin_trap();
    }
    QueueSelectDrives(0, 1, QueueLunList.slotMask.load());
    ReadQueueStatus(0, 1, lun, key, asc, ascq);
    QueuePreventAllowRemoval(0, 1, 1);
    QueueLoadDisc(0, 1, 1);
    QueueEjectDisc(0, 1, 1);
    QueueSyncCache(0, 1);
    QueueCloseTrack(0, 1, 1, 1, 0);
    QueueCloseSession(0, 1, 1);
    for (int media : {102, 105, 104}) BridgeCloseSession(0, 1, 1, media);
    std::vector<uint8_t> blocks(2048 * 4);
    for (int form = 0; form < 3; ++form) {
        const uint8_t sent = form == 0   ? QueueWriteDisc(0, 1, 2048, 0, 4, blocks.data(), 0)
                             : form == 1 ? QueueWriteDisc12(0, 1, 2048, 0, 4, blocks.data(), 0)
                                         : QueueWriteContinue(0, 1, uint32_t(blocks.size()), blocks.data(), 0);
        if (sent == REQUEST_PENDING) {
            if (form == 0) QueueWriteDisc(0, 1, 2048, 0, 4, blocks.data(), 1);
            else if (form == 1) QueueWriteDisc12(0, 1, 2048, 0, 4, blocks.data(), 1);
            else QueueWriteContinue(0, 1, uint32_t(blocks.size()), blocks.data(), 1);
        }
    }
    AbandonPendingQueueWrites();
    if (QueueFailedMask() >> QueueLunList.count.load()) __builtin_trap();  // only the list's entries fail

    // The judgement from per-recorder sense given directly.
    uint8_t newlyFailed = 0;
    const uint8_t alreadyFailed = uint8_t(data[1] >> 1);
    const uint8_t judged = JudgeQueueWrite(ASPI_STATUS_ERROR, data[1] & 1, count, key, asc, ascq, alreadyFailed,
                                           &newlyFailed);
    if (newlyFailed & ~uint8_t((1u << count) - 1)) __builtin_trap();
    (void)judged;
    ResetQueueBufferWait();
    WaitQueueBuffers(0, 1);
    ClearQueueLunList();
    return 0;
}
