// Wipebasic: the CD-RW eraser.
#include "Wipebasic_main.h"

int main(int argc, char** argv) { return wipebasic::WinMain(argc, argv); }
