// Sectorclone: the raw CD copy program.
#include "Sectorclone_main.h"

int main(int argc, char** argv) { return WinMain(argc, argv); }
