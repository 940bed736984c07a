// Unit Preferences: two texts that PrefsPrepare sets; empty at load, released at
// unload.
#pragma once

#include <string>

namespace pelta {

void PrefsPrepare(const std::string& first, const std::string& second);
const std::string& PrefsFirst();
const std::string& PrefsSecond();
// At unload: releases the texts.
void PrefsRelease();

}  // namespace pelta
