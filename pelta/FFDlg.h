// Unit FFDlg: the options dialog of each output format. Each routine fills the
// parameters of a generic dialog from the save options, runs it and, on OK,
// writes the result back; it returns true on OK.
#pragma once

#include "FFSave.h"

#include <cstdint>

namespace pelta {

bool FFDlgTGA(FFSaveRec& rec);
bool FFDlgTIF(FFSaveRec& rec);
bool FFDlgSGI(FFSaveRec& rec);
bool FFDlgRAS(FFSaveRec& rec);
bool FFDlgPNM(FFSaveRec& rec);
bool FFDlgJPG(FFSaveRec& rec);
bool FFDlgPNG(FFSaveRec& rec);
bool FFDlgOGG(FFSaveRec& rec, int32_t lowest, int32_t highest);
bool FFDlgHAV(FFSaveRec& rec);
bool FFDlgMPG(FFSaveRec& rec);
bool FFDlgMPA(FFSaveRec& rec, int32_t lowest, int32_t highest);
// The AVI codec dialog with the INFO tags as author texts; on OK the chosen
// codec with its settings.
bool FFDlgAVI(FFSaveRec& rec, int32_t resX, int32_t resY, int32_t bpp);

// The dialog of the save options' format (FFSaveDlg's window half).
bool FFSaveDlgShow(FFSaveRec& rec, int32_t resX, int32_t resY, int32_t bpp);
// Makes FFSaveDlg show the dialogs (done when the library is loaded).
void FFDlgInstall();

}  // namespace pelta
