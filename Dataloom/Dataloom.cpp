// Dataloom: the data DVD program.
#include "Dataloom_main.h"

int main(int argc, char** argv) { return dataloom::WinMain(argc, argv); }
