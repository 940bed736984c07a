// Wipestack: the DVD eraser.
#include "Wipestack_main.h"

int main(int argc, char** argv) { return wipestack::WinMain(argc, argv); }
