// Launchdeck: the suite's launcher; starts every program of the suite from one
// window or its tray menu.
#include "Launchdeck_main.h"

int main(int argc, char** argv) { return launchdeck::WinMain(argc, argv); }
