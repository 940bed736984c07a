// Dataforge: the data CD program.
#include "Dataforge_main.h"

int main(int argc, char** argv) { return dataforge::WinMain(argc, argv); }
