// Unit DialogExports.
#include "DialogExports.h"

#include "Common.h"
#include "FF_AVI.h"
#include "FFSave.h"
#include "ListExports.h"
#include "PeltaCodecs.h"
#include "wsettings.h"

#include <string>
#include <vector>

using namespace pelta;

namespace {

std::string ResultBool(int32_t value) { return LogBool(value); }

}  // namespace

extern "C" {

// The result is -1 when FFSaveDlg reports true and 0 otherwise.
int32_t PeltaCodecDlg(PeltaJob* mData, int32_t fileFmtID, int32_t resX, int32_t resY, int32_t bpp) {
    return PeltaExport<int32_t>(
        "PeltaMain.PeltaCodecDlg", 0,
        {{"mData", LogFunc(mData)},
         {"fileFmtID", LogInt(fileFmtID)},
         {"resX", LogInt(resX)},
         {"resY", LogInt(resY)},
         {"bpp", LogInt(bpp)}},
        [&] {
            PeltaRec& job = HandleOf(mData, "mData");
            FFSaveRec& rec = PeltaSaveOptionsFor(job, fileFmtID);
            // Whether sound options are being edited is told by address: PeltaSaveOptionsFor has
            // to return the job's own audioSave for this to hold, not a copy. Frame size and depth
            // mean nothing for sound, so the dialog then gets zeros.
            const bool sound = &rec == &job.audioSave;
            return FFSaveDlg(rec, sound ? 0 : resX, sound ? 0 : resY, sound ? 0 : bpp) ? int32_t(-1) : int32_t(0);
        },
        ResultBool);
}

int32_t PeltaAviCodecConfigureDlg(PeltaJob* mData) {
    return PeltaExport<int32_t>(
        "PeltaMain.PeltaAviCodecConfigureDlg", 0, {{"mData", LogFunc(mData)}},
        [&] {
            PeltaRec& job = HandleOf(mData, "mData");
            AviCodecRec codec;
            // The description is built in a local record from the job's fourcc, and this function
            // writes nothing back to the job.
            AviCodecDescribe(codec, job.videoSave.aviCodec.fourcc);
            return AviCodecConfigure(codec) ? int32_t(-1) : int32_t(0);
        },
        ResultBool);
}

int32_t PeltaOutputDlg(PeltaJob* mData, PeltaList* mList, const char* caption, int32_t enableChanges) {
    return PeltaExport<int32_t>(
        "PeltaMain.PeltaOutputDlg", 0,
        {{"mData", LogFunc(mData)},
         {"mList", LogFunc(mList)},
         {"caption", LogName(caption)},
         {"enableChanges", LogBool(enableChanges)}},
        [&] {
            PeltaRec& job = HandleOf(mData, "mData");
            static const std::vector<std::string> kNoFiles;
            // Both branches are lvalues of the same type, so the reference binds without copying
            // the list. The static empty vector stands in for a null mList.
            const std::vector<std::string>& names = mList ? mList->names : kNoFiles;
            // Any nonzero enableChanges counts as true, so a host may pass 1 or -1.
            return DlgSettings(job, names, ShortName(caption), enableChanges != 0) ? int32_t(-1) : int32_t(0);
        },
        ResultBool);
}

}  // extern "C"
