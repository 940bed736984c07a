// Vazovipress: the CD copy program.
#include "Vazovipress_main.h"

int main(int argc, char** argv) { return WinMain(argc, argv); }
