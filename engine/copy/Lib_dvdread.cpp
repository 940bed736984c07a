#include "Lib_dvdread.h"

#include <algorithm>
#include <cstring>

#include "AppSeams.h"
#include "Lib_aspi.h"
#include "Lib_cpmimage.h"
#include "Lib_dvdwrite.h"
#include "Lib_global.h"
#include "Lib_recstate.h"
#include "Lib_writetable.h"
#include "Stringtable.h"
#include "TimeSeam.h"

namespace {

constexpr int kMsgError = 1;

void ShowError(int id) { MessageBoxToFront(GetMessageText(id), GetMessageText(kMsgError), MB_OK | MB_ICONSTOP); }

}  // namespace

bool ReadDvdRun(const DvdAddress& source, int lba, int n, uint8_t* buffer, bool errorSkip,
                std::atomic<int>* replaced) {
    return ReadRunSkippingErrors(
        lba, n, kDvdSectorBytes, buffer, errorSkip,
        [&source](int at, int count, uint8_t* to) {
            return ReadDvdSectors(source.adapter, source.target, source.lun, at, count, to, 1) == REQUEST_DONE;
        },
        replaced);
}

int ReadDvdToImage(const std::string& imageName, const DvmHeader& header, int& extraParts, const DvdAddress& source,
                   bool errorSkip, bool temporary, DvdImageReadView* view, std::atomic<int>* replaced) {
    DvdImageReadView quiet;
    DvdImageReadView& v = view ? *view : quiet;
    bool ok = true;
    extraParts = 0;
    // Nothing read is no copy.
    if (!DvdSectorCountValid(header.SectorCount())) return 0;
    const int64_t last = int64_t(header.SectorCount()) - 1;
    int64_t position = 0;

    DvmWriter writer;
    switch (writer.Create(imageName, header, temporary)) {
    case DvmWriter::Status::Ok: break;
    case DvmWriter::Status::CannotCreate:
        ShowError(kMsgOpenTempFileError);
        return 0;
    case DvmWriter::Status::ShortWrite:
        writer.Discard();
        return 0;
    }

    v.Started(std::to_string(last + 1) + GetMessageText(kMsgBlocks), GetMessageText(kMsgCopyDiscToFile), int(last),
              int64_t(nowMs()));
    uint8_t* buffer = CacheRing.stagingBuffer;
    while (position <= last && ok) {
        if (JobRunFlag.load() != 1) ok = false;
        if (ok) {
            const int n = int(std::min<int64_t>(kDvmRunSectors, last - position + 1));
            if (!ReadDvdRun(source, int(position), n, buffer, errorSkip, replaced)) {
                ShowError(kMsgReadSourceError);
                ok = false;
            } else if (const auto status = writer.WriteRun(buffer, n); status != DvmWriter::Status::Ok) {
                // A part that cannot be created ends the run like a short write.
                ShowError(kMsgWriteImageError);
                ok = false;
            } else {
                position += n;
                v.Progress(GetMessageText(kMsgWrPosition) + std::to_string(position) + "]", int(position));
                RecordingState.writeCounter.store(int(position), std::memory_order_relaxed);
            }
        }
        ProcessMessages();
    }
    v.Finished();
    ProcessMessages();

    if (!ok) {
        writer.Discard();
        return 0;
    }
    writer.Close();
    extraParts = writer.ExtraParts();
    return 1;
}

void DvdDriveRingSource::KeepAlive(int lba) {
    ReadDvdSectors(source_.adapter, source_.target, source_.lun, lba, 1, CacheRing.stagingBuffer, 1);
}

void PublishDvdReadRange(int firstLba, int lastLba) {
    CopyRingState.nextLba.store(firstLba);
    CopyRingState.lastLba.store(lastLba);
    CopyRingState.allRead.store(0);
    RecordingState.readerGate.store(1);
    RecordingState.idleReadSao.store(0);
}

void FillDvdReadRing() { FillSaoReadRing(); }
