/*
 * Keeps two texts in one heap record, created by the first set or read; references handed out end
 * with PrefsRelease, after which a new record starts empty.
 */
#include "Preferences.h"

namespace pelta {

namespace {

struct PrefsState {
    std::string first, second;
};

PrefsState* gPrefs = nullptr;  // made on first use, released at unload

PrefsState& P() {
    if (!gPrefs) gPrefs = new PrefsState;
    return *gPrefs;
}

}  // namespace

void PrefsPrepare(const std::string& first, const std::string& second) {
    P().first = first;
    P().second = second;
}

const std::string& PrefsFirst() { return P().first; }
const std::string& PrefsSecond() { return P().second; }

void PrefsRelease() {
    delete gPrefs;
    gPrefs = nullptr;
}

}  // namespace pelta
