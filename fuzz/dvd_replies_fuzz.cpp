// DVD drive replies the DVD programs read as counts, speeds and offsets, from a
// provider that answers what the input says (ScriptedFuzz.h): the drive class
// and media type, copy protection, capacity and used size, the speed list and
// current speeds, the disc status and profiles; then the texts built from
// them: the options form's speed list, the status panel, the drive
// information text and the disc information tree.
//
// Opcode indexes: 0 GET CONFIGURATION, 1 READ DISC INFORMATION, 2 READ TRACK
// INFORMATION, 3 MODE SENSE(10), 4 READ DVD STRUCTURE, 5 GET PERFORMANCE,
// 6 READ CAPACITY, 7 READ FORMAT CAPACITIES, 8 READ(10), 9 TEST UNIT READY,
// 10 READ BUFFER CAPACITY, 11 SET STREAMING.
#include "Lib_aspi_dvd.h"
#include "Lib_dvdinfo.h"
#include "ScriptedFuzz.h"

namespace {

constexpr uint8_t kOpcodes[] = {0x46, 0x51, 0x52, 0x5A, 0xAD, 0xAC, 0x25, 0x23, 0x28, 0x00, 0x5C, 0xB6};

// A speed list the forms can show: one text per speed, the selection inside.
void CheckList(const WriteSpeedList& list) {
    if (list.texts.size() != list.speeds.size()) __builtin_trap();
    if (list.selected < -1 || list.selected >= int(list.speeds.size())) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    scriptedfuzz::Script(data, size, kOpcodes);
    int driveClass = 0, bufferKb = 0, media = 0, readKbps = 0, writeKbps = 0, count = 0;
    GetDvdDriveClass(0, 1, 0, &driveClass, &bufferKb);
    GetProfileMediaType(0, 1, 0, &media);
    GetDvdMediaType(0, 1, 0, &media);
    uint32_t blocks = 0, used = 0, blockLength = 0;
    MediaTypeFromFormatCapacities(0, 1, 0, &media, &blocks);
    uint8_t protection = 0, region = 0;
    GetDvdCopyright(0, 1, 0, &protection, &region);
    RegionList(region);
    GetDvdCapacity(0, 1, 0);
    GetUsedDvdSize(0, 1, 0, &used, &blockLength);
    for (int m : {DVD_MEDIA_R, DVD_MEDIA_RW, DVD_MEDIA_PLUS_R}) {
        GetDvdSpeed(0, 1, 0, m, &readKbps, &writeKbps);
        DvdSpeedText(readKbps);
        DvdSpeedText(writeKbps);
    }
    int speeds[kMaxDvdWriteSpeeds] = {};
    ListDvdWriteSpeeds(0, 1, 0, speeds, &count);
    if (count < 0 || count > kMaxDvdWriteSpeeds) __builtin_trap();
    for (int i = 0; i < count; ++i) DvdSpeedText(speeds[i]);
    ReadDvdDiscStatus(0, 1, 0);
    GetCurrentProfile(0, 1, 0);
    OfferedFormatBlocks(0, 1, 0, kFormatTypePlusRw);
    HasBufferUnderrunFreeDvd(0, 1, 0);

    for (int mediaCode : {DVD_MEDIA_R, DVD_MEDIA_RW, DVD_MEDIA_PLUS_RW}) {
        WriteSpeedList list;
        FillDvdWriteSpeeds(0, 1, 0, mediaCode, list);
        CheckList(list);
        const DvdDiscState state = ReadDvdDiscState(0, 1, 0, mediaCode);
        CheckList(state.speeds);
        BuildDvdDriveInfoText(0, 1, 0, DVD_CLASS_WRITER, mediaCode, "fuzz");
    }
    const DvdDiscInfo info = BuildDvdDiscInfoTree(0, 1, 0);
    if (info.tree.sessionsRoot >= int(info.tree.roots.size())) __builtin_trap();
    return 0;
}
