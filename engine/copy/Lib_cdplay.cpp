/*
 * Sends the SCSI commands that make a drive play audio by itself and asks it for the current
 * position. Callers give LBAs, which are sent as minutes, seconds and frames; only the position
 * request reports a failure.
 */
#include "Lib_cdplay.h"

#include "Lib_aspi.h"

PlayTargetRecord PlayTarget;

namespace {

constexpr uint8_t kPlayAudioMsf = 0x47;
constexpr uint8_t kPauseResume = 0x4B;
constexpr uint8_t kReadSubChannel = 0x42;
constexpr uint32_t kSubChannelBytes = 248;

void PutMsf(uint8_t* at, int lba) {
    int m = 0, s = 0, f = 0;
    LbaToMsf(lba, m, s, f);
    at[0] = uint8_t(m);
    at[1] = uint8_t(s);
    at[2] = uint8_t(f);
}

}  // namespace

void PlayAudioMsf(int adapter, int target, int lun, int lba, int count) {
    ScsiCommand command(adapter, target, lun, 0, 0, 10);
    uint8_t* cdb = command.Cdb();
    cdb[0] = kPlayAudioMsf;
    cdb[1] = uint8_t(lun << 5);
    PutMsf(cdb + 3, lba + 150);
    // The end address is that of the last sector, with the 150 frames added: 75 sectors from LBA 0
    // play from frame 150 to frame 224.
    PutMsf(cdb + 6, lba + count + 149);
    command.Execute(0);
}

void ResumeAudioPlay(int adapter, int target, int lun) {
    ScsiCommand command(adapter, target, lun, 0, 0, 10);
    uint8_t* cdb = command.Cdb();
    cdb[0] = kPauseResume;
    cdb[1] = uint8_t(lun << 5);
    cdb[8] = 1;
    command.Execute(0);
}

int ReadSubChannelPosition(int adapter, int target, int lun, PlayPosition& position) {
    position = PlayPosition{};
    ScsiCommand command(adapter, target, lun, ASPI_FLAG_DATA_IN, kSubChannelBytes, 10);
    uint8_t* cdb = command.Cdb();
    cdb[0] = kReadSubChannel;
    cdb[1] = uint8_t(lun << 5 | 0x02);
    cdb[2] = 0x40;
    cdb[3] = 0x01;
    cdb[7] = 0x00;
    cdb[8] = uint8_t(kSubChannelBytes);
    if (command.Execute(0) != REQUEST_DONE) return -1;
    const auto* reply = reinterpret_cast<const int8_t*>(command.Data());
    position.audioStatus = reply[1];
    position.track = reply[6];
    // Bytes 13 to 15 are the position within the track; the absolute position comes before it, in
    // bytes 9 to 11.
    position.minutes = reply[13];
    position.seconds = reply[14];
    position.frames = reply[15];
    return 0;
}
