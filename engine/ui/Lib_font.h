// Lib_font: the font every window of the suite uses.
#pragma once

#include <string>

// The family name of the desktop's user-interface font, read on the first call
// and kept for the run; every window sets its font family to it when created.
// Empty (and not kept) while no application object exists.
std::string GetUiFontName();
