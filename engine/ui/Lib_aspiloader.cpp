/*
 * Holds one replaceable loader in a function-local static, so it is ready whenever it is first
 * called.
 */
#include "Lib_aspiloader.h"

#include "Lib_aspi.h"

std::function<int()>& ProgramAspiLoader() {
    static std::function<int()> loader = [] { return LoadAspiLibrary(); };
    return loader;
}

void SetProgramAspiLoader(std::function<int()> loader) {
    ProgramAspiLoader() = loader ? std::move(loader) : [] { return LoadAspiLibrary(); };
}
