// Tunedisk_discops: the disc operations of the disc information form, Qt-free:
// closing the open session (the disc stays appendable) or the disc (final), and
// the minimal blank of a CD-RW. The form shows their progress and disables its
// controls through DiscOpsView.
#pragma once

#include <string>

#include "Lib_discerase.h"
#include "Lib_disclayout.h"

// A write-parameters or close command the recorder refused.
constexpr int kMsgCloseCommandFailed = 30107;

// The form's side: its status bar, BTN_CloseSession, BTN_CloseDisc, BTN_Erase,
// CheckBox_Overburn and BTN_Close (the erase buttons are BTN_Erase and
// CheckBox_Overburn).
using DiscOpsView = DiscEraseView;

// Close Session (flag 1) or Close Disc (flag 0) after asking: 1 when done (the
// disc is ejected), 0 when not ready, not confirmed, or a command failed or the
// recorder did not answer again in time (each shown in a box).
int CloseSessionOrDisc(const DiscRecorder& recorder, int closeSessionFlag, DiscOpsView& view);
// Erase Disc after asking (EraseDiscAsked with the minimal blank): 1 when the
// disc was blanked (the form closes), 0 when nothing was done or the blank was
// refused or did not end in time (the failure line shown, the form stays open).
int EraseDisc(const DiscRecorder& recorder, DiscOpsView& view);
// Checking the overburn box asks messages 2102 and 2103: true to keep it checked.
bool ConfirmOverburn();
