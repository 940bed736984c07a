// Soundpress: the audio disc maker (WAV, MP3 and Ogg Vorbis files to an audio CD).
#include "Soundpress_main.h"

int main(int argc, char** argv) { return soundpress::WinMain(argc, argv); }
