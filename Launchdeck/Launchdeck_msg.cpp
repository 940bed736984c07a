/*
 * Holds the launcher's captions and error texts by id and installs them as the program's
 * catalogue.
 */
#include "Launchdeck_msg.h"

namespace {

// A program's captionId picks its row, 14 giving "Soundpress". LaunchProgram replaces the %s in
// 102 with the file name.
MessageRow rows[] = {
    {1, "Error"},
    {11, "Vazovipress"},
    {12, "Sectorclone"},
    {13, "Trackclone"},
    {14, "Soundpress"},
    {15, "Dataforge"},
    {16, "Exit"},
    {17, "About"},
    {18, "Hide"},
    {19, "Tunedisk"},
    {20, "Reelbasic"},
    {21, "Dupestack"},
    {22, "Dataloom"},
    {23, "Tunestack"},
    {24, "Moviestack"},
    {27, "Tools"},
    {28, "Wipebasic"},
    {29, "Wipestack"},
    {30, "Trackshrink"},
    {31, "Reelmaster"},
    {101, "The operating system is out of memory or resources."},
    {102, "The specified file ('%s') can't be executed."},
    {-1, "?????"},
};

}  // namespace

MessageCatalogue LaunchdeckMessageCatalogue(rows);

void InitLaunchdeckMessages() { InitMessageCatalogue(LaunchdeckMessageCatalogue); }
