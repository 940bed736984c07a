/*
 * Prepares one recorder for a session-at-once run by describing the coming session to it.
 * SendCueSheetAndParameters finds the next track number and writable address, builds the
 * four-entry sheet, sets the write parameters, sends the sheet and waits until the drive is ready.
 * It returns nothing: a failure shows only as a cleared JobRunFlag. The start address of an
 * accepted sheet is kept per recorder until TakeCueSheetAddress collects it.
 */
#include "Lib_cuesheet.h"

#include <algorithm>
#include <cstring>

#include "AppSeams.h"
#include "Lib_aspi.h"
#include "Lib_aspi_mode.h"
#include "Lib_aspi_read.h"
#include "Lib_aspi_write.h"
#include "Lib_disclayout.h"
#include "Lib_global.h"
#include "Lib_record.h"
#include "Lib_recstate.h"
#include "Lib_vandrel_dll.h"
#include "Lib_writemachine.h"
#include "Lib_writetable.h"
#include "Stringtable.h"
#include "TimeSeam.h"

namespace {

uint8_t gCueBuffer[kCueBufferBytes];

// The next writable address of the cue sheet each recorder took last (user-
// interface thread only).
struct SentCueSheet {
    // The address is kNoCueSheet once it has been taken, or while a new sheet for this recorder is
    // still on its way.
    int adapter, target, lun, address;
};
constexpr int kSentCueSheets = 8;
SentCueSheet gSent[kSentCueSheets];
int gSentCount = 0;

SentCueSheet* FindSent(int adapter, int target, int lun) {
    for (int i = 0; i < gSentCount; ++i)
        if (gSent[i].adapter == adapter && gSent[i].target == target && gSent[i].lun == lun) return &gSent[i];
    return nullptr;
}

void RememberSent(int adapter, int target, int lun, int address) {
    SentCueSheet* sent = FindSent(adapter, target, lun);
    if (!sent) {
        // The oldest record gives way when every one is taken.
        if (gSentCount == kSentCueSheets) {
            // Records 1 to 7 move down to 0 to 6 and the last place becomes free. A pointer from
            // an earlier FindSent then names another recorder, so none may be kept across this
            // call.
            std::move(gSent + 1, gSent + kSentCueSheets, gSent);
            --gSentCount;
        }
        sent = &gSent[gSentCount++];
    }
    *sent = {adapter, target, lun, address};
}

constexpr uint8_t kCtlAdrData = 0x41;  // data track, Q sub-channel mode 1
constexpr uint8_t kLeadOutTrack = 0xAA;
constexpr int kPauseLength = 150;
constexpr int kTocReads = 5;
constexpr int kMsgCueSheetError = 1;

CueSheetEntry Entry(uint8_t track, uint8_t index, uint8_t form, int lba) {
    int m = 0, s = 0, f = 0;
    LbaToMsf(lba, m, s, f);
    return CueSheetEntry{kCtlAdrData, track, index, form, 0, uint8_t(m), uint8_t(s), uint8_t(f)};
}

}  // namespace

// The caller provides room for four entries. With nextWritable 1000 the pregap starts at 1000 and
// the data at 1000 + kPregapSectors. The lead-out lies kRunOutSectors beyond the image's end, so
// the sheet announces more sectors than the image itself holds.
void BuildCueSheet(int nextWritable, int trackNumber, int totalSectors, int dataMode, CueSheetEntry* out) {
    const bool mode2 = dataMode == 2;
    const uint8_t leadInForm = mode2 ? 0x24 : 0x14;
    const uint8_t dataForm = mode2 ? 0x20 : 0x10;
    const int n = nextWritable;
    out[0] = Entry(0, 0, leadInForm, 0);
    out[1] = Entry(uint8_t(trackNumber), 0, dataForm, n);
    out[2] = Entry(uint8_t(trackNumber), 1, dataForm, n + kPregapSectors);
    out[3] = Entry(kLeadOutTrack, 1, leadInForm, n + kPregapSectors + totalSectors + kRunOutSectors);
}

int DestinationTrackCount(int adapter, int target, int lun) {
    DiscRecorder recorder;
    recorder.adapter = adapter;
    recorder.target = target;
    recorder.lun = lun;
    recorder.readMethod = WriterTarget.interfaceClass.load();
    DiscLayoutRecord record;
    // The reads' results are not judged; the count comes from what the record holds after the last
    // of them.
    for (int i = 0; i < kTocReads; ++i) ReadTocRecord(recorder, record);
    return LayoutTrackCount(record);
}

bool WaitReadyAfterCueSheet(int adapter, int target, int lun) {
    const uint64_t since = nowMs();
    while (TestUnitReady(adapter, target, lun, 0) != 1) {
        ProcessMessages();
        if (JobRunFlag.load() != 1) return false;
        // Past the limit one last try decides, made with a different final argument from the
        // polling ones. An abort is noticed earlier, since messages are processed on each turn.
        if (nowMs() - since > kCueSheetReadyLimitMs) {
            if (TestUnitReady(adapter, target, lun, 1) == 1) return true;
            return false;
        }
        sleepMs(1);
    }
    return true;
}

const uint8_t* CueBuffer() { return gCueBuffer; }

int TakeCueSheetAddress(int adapter, int target, int lun) {
    SentCueSheet* sent = FindSent(adapter, target, lun);
    if (!sent) return kNoCueSheet;
    const int address = sent->address;
    // An address can be taken once; a second call gets kNoCueSheet until another sheet is
    // accepted.
    sent->address = kNoCueSheet;
    return address;
}

void SendCueSheetAndParameters(int adapter, int target, int lun, uint8_t testFlag, uint8_t multiSession) {
    RecordingStateRecord& rs = RecordingState;
    const int vendorType = WriterTarget.vendorType.load();
    rs.vendorWriteArmed.store(0);
    rs.driveFreeBytes.store(0);
    // The old address is dropped before anything can fail, so an early return never leaves one
    // from a previous pass to be taken.
    if (SentCueSheet* sent = FindSent(adapter, target, lun)) sent->address = kNoCueSheet;
    // The block type (and with it the session format) follows the job's data
    // mode, never what an earlier run left behind.
    int blockType = rs.dataBlockType.load();
    GetDataBlockType(rs.dataMode.load(), &blockType);
    rs.dataBlockType.store(blockType);
    if (IsRawSessionClass(vendorType)) {
        // Raw 2368-byte blocks with their sub-channel are not what the cache
        // holds: the session would be written misaligned.
        ShowRawSessionRefused();
        JobRunFlag.store(0);
        return;
    }

    WaitDestinationReady(adapter, target, lun);
    WaitDestinationReady(adapter, target, lun);
    if (JobRunFlag.load() != 1) return;

    // On a disc with two tracks the new one becomes number 3.
    const int trackNumber = DestinationTrackCount(adapter, target, lun) + 1;
    int start = 0;
    if (ReadTrackInfoRetry(adapter, target, lun, 0xFF, &start, nullptr, nullptr, nullptr) != 0) {
        // A cue sheet placed at a guessed address would describe another disc.
        JobRunFlag.store(0);
        MessageBoxToFront(GetMessageText(kMsgStartUnreadable), GetMessageText(kMsgCueSheetError), MB_OK | MB_ICONSTOP);
        return;
    }

    std::memset(gCueBuffer, 0, sizeof gCueBuffer);
    CueSheetEntry entries[kCueSheetEntries];
    BuildCueSheet(start, trackNumber, rs.totalSectors.load(), rs.dataMode.load(), entries);
    std::memcpy(gCueBuffer, entries, sizeof entries);

    const int writeType = rs.writeType.load();
    const uint8_t bufe = rs.underrunProtection.load();
    int result;
    if (vendorType == VENDOR_TYPE_RAW96)
        result = SetWriteParamsRaw96(adapter, target, lun, writeType, testFlag, blockType, multiSession, bufe,
                                     kPauseLength);
    else
        result = SetWriteParams(adapter, target, lun, writeType, testFlag, blockType, multiSession, bufe, kPauseLength);
    // Refused parameters end the job before the sheet is sent.
    if (result != 0) {
        JobRunFlag.store(0);
        return;
    }

    // The wait runs only for a sheet the recorder has accepted; a refusal ends the job at once.
    if (SendCueSheet(adapter, target, lun, gCueBuffer, kCueSheetBytes) != 0 ||
        !WaitReadyAfterCueSheet(adapter, target, lun)) {
        JobRunFlag.store(0);
        return;
    }
    // Stored only now that the drive took the sheet and is ready. It is the address of the pregap
    // entry, not of the first data sector.
    RememberSent(adapter, target, lun, start);

    if (JobRunFlag.load() != 1) return;
    // This type gets its parameters a second time, after the sheet, with the write type fixed to
    // WRITE_TYPE_SAO whatever the job's own type is.
    if (vendorType == VENDOR_TYPE_SAO_REWRITE) {
        if (SetWriteParams(adapter, target, lun, WRITE_TYPE_SAO, testFlag, blockType, multiSession, bufe,
                           kPauseLength) != 0)
            JobRunFlag.store(0);
    } else if (vendorType == VENDOR_TYPE_RAW96) {
        // Armed as the last step, so each earlier failure leaves the flag at the 0 stored on
        // entry.
        rs.vendorWriteArmed.store(1);
    }
}
