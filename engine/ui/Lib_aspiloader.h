// Lib_aspiloader: how a program's start-up loads the ASPI layer. The programs
// call the loader; the whole-program tests set it (the bus's adapter count)
// through their window's SetAspiLoader.
#pragma once

#include <functional>

// The loader the start-up calls: LoadAspiLibrary unless one was set. Its result
// is LoadAspiLibrary's (the host adapters, or below 1 when there are none).
std::function<int()>& ProgramAspiLoader();

// Sets the loader; an empty one brings LoadAspiLibrary back.
void SetProgramAspiLoader(std::function<int()> loader);
