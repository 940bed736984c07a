// Trackshrink: the batch CD ripper.
#include "Trackshrink_main.h"

int main(int argc, char** argv) { return trackshrink::WinMain(argc, argv); }
