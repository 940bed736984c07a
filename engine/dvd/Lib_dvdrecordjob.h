// Lib_dvdrecordjob: the recording job of the DVD programs as the user starts it
// with Start (or Record From Image): the options, the recorder, the tray and the
// disc, the staging of the image from address 0 and its check against the
// disc's capacity, and the copies, each in a test pass, a record pass or a test
// pass followed by a record pass (RecordDvdSession), with the question for the
// next empty disc. The windows and the source are those of Lib_recordjob.
//
// Everything runs on the user-interface thread. The current DVD writer
// (Lib_dvddevicescan) records; the program has allocated the ring with
// kDvdCacheSlotBytes.
#pragma once

#include "Lib_recordjob.h"

// "The total space you need is over the disc free space !"
constexpr int kMsgOverDiscSpace = 244;

// BTN_StartClick of the DVD programs: the whole job. On a multi-drive bridge
// the recorders are chosen first (SelectDvdBridgeWriters) and every copy needs
// discs of one capacity in all of them (else message 2204 ends the job).
void RunDvdRecordJob(RecordJobView& view, RecordJobSource& source);

// The bridge recorders of the current DVD writer's adapter and target, chosen
// in the selection form; fills QueueLunList and selects the drives. 1 when the
// job may go on.
int SelectDvdBridgeWriters(RecordJobView& view);
