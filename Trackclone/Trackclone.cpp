// Trackclone: the audio CD copy program.
#include "Trackclone_main.h"

int main(int argc, char** argv) { return WinMain(argc, argv); }
