/*
 * Hands EraseDiscAsked the blanking step it is to run, and puts the overburn question to the user.
 */
#include "Tunedisk_discops.h"

#include "AppSeams.h"
#include "Lib_global.h"
#include "Lib_aspi_mode.h"
#include "Lib_aspi_read.h"
#include "Lib_aspi_write.h"
#include "Lib_discpresence.h"
#include "Lib_recordjob.h"
#include "Stringtable.h"

namespace {

constexpr int kBlankMinimal = 1;

}  // namespace

int EraseDisc(const DiscRecorder& recorder, DiscOpsView& view) {
    // BlankCDRW answers 0 on success, which the step turns into true.
    return EraseDiscAsked(recorder.adapter, recorder.target, recorder.lun, view,
                          [&] { return BlankCDRW(recorder.adapter, recorder.target, recorder.lun, kBlankMinimal) == 0; });
}

bool ConfirmOverburn() {
    // MB_DEFBUTTON2 preselects No, so a stray Enter does not allow overburning.
    return MessageBoxToFront(GetMessageText(2102) + GetMessageText(2103), GetMessageText(2101),
                             MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) == IDYES;
}
