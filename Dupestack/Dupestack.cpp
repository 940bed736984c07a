// Dupestack: the DVD copy program.
#include "Dupestack_main.h"

int main(int argc, char** argv) { return WinMain(argc, argv); }
