// Tunedisk: the MP3 disc program.
#include "Tunedisk_main.h"

int main(int argc, char** argv) { return WinMain(argc, argv); }
