/*
 * Holds the program's own texts as a table of numbered rows and hands it to the shared catalogue
 * code, through which the windows look texts up by number.
 */
#include "Soundpress_msg.h"

namespace {

// Ids ascend strictly.
MessageRow gRows[] = {
    {1, "Error"},
    {4, "Question"},
    {192, "Tracks"},
    {193, "Length"},
    {194, "Audio File (*.wav;*.mp3;*.ogg)|*.wav;*.mp3;*.ogg"},
    {195, "Read Wav file error !"},
    {196, "\n\nInvalid WAV file or can't convert to CD quality!"},
    {198, "Sorry !!\nThe maximum track number is 99.\nNo more track can be added !\nYou must delete some tracks before adding new tracks."},
    {432, "Track"},
    {433, "Length (M:S:F)"},
    {434, "File Path"},
    {437, "Sample Rate"},
    {438, "Bits Per Sample"},
    {439, "Channels"},
    {440, "Mono"},
    {441, "Stereo"},
    {2003, "Preparing data. Please wait ....."},
    {4141, "Title"},
    {4142, "Artist"},
    {4143, "Album"},
    {4144, "Year"},
    {4145, "Comment"},
    {-1, "?????"},
};

}  // namespace

// Refers to the rows above; a new row must keep the ascending order and stay before the -1 row.
MessageCatalogue SoundpressMessageCatalogue(gRows);

void InitSoundpressMessages() { InitMessageCatalogue(SoundpressMessageCatalogue); }
