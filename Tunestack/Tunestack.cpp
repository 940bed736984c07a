// Tunestack: the MP3 DVD program.
#include "Tunestack_main.h"

int main(int argc, char** argv) { return tunestack::WinMain(argc, argv); }
