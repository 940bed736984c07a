// Moviestack: the DVD-Video program.
#include "Moviestack_main.h"

int main(int argc, char** argv) { return moviestack::WinMain(argc, argv); }
