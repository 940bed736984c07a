#include "Lib_autorun.h"

#include <optional>

#include "Lib_getwnver.h"
#include "Registry.h"

const char* const kAudioCdShellKey = "AudioCD\\Shell";
const char* const kAutoRunPolicyKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer";
const char* const kAutoRunPolicyValue = "NoDriveTypeAutoRun";

namespace {

// A setting this run changed, with the value found before the change. User-
// interface thread only.
struct Saved {
    RegRoot root;
    const char* key;
    const char* name;
    std::optional<RegValue> original;  // set while the run's value is in place
};

Saved gAudioCd{RegRoot::ClassesRoot, kAudioCdShellKey, "", std::nullopt};
Saved gPolicy{RegRoot::CurrentUser, kAutoRunPolicyKey, kAutoRunPolicyValue, std::nullopt};

std::function<void()> gBroadcast;  // user-interface thread only

void broadcast() {
    if (gBroadcast) gBroadcast();
}

// Replaces an existing value with replacement (computed from the value found;
// nullopt leaves it alone) and remembers what was there. Returns true if it wrote.
bool replaceExisting(Saved& saved, const std::function<std::optional<RegValue>(const RegValue&)>& replacement) {
    std::optional<RegValue> before;
    bool stored = GetRegistry().update([&](RegistryTree& tree) {
        before.reset();
        auto found = tree.value(saved.root, saved.key, saved.name);
        if (!found) return false;
        auto next = replacement(*found);
        if (!next || *next == *found) return false;
        tree.setValue(saved.root, saved.key, saved.name, *next);
        before = found;
        return true;
    });
    if (!stored || !before) return false;
    // A second switch-off keeps the value found by the first.
    if (!saved.original) saved.original = before;
    return true;
}

// Puts the remembered value back while its key still exists. Returns true if it wrote.
bool putBack(Saved& saved) {
    if (!saved.original) return false;
    bool wrote = false;
    bool stored = GetRegistry().update([&](RegistryTree& tree) {
        if (!tree.keyExists(saved.root, saved.key)) return false;
        auto current = tree.value(saved.root, saved.key, saved.name);
        if (current && *current == *saved.original) return false;
        tree.setValue(saved.root, saved.key, saved.name, *saved.original);
        return wrote = true;
    });
    if (stored) saved.original.reset();
    return wrote && stored;
}

bool disablePolicy() {
    int family = GetWindowsFamily();
    if (family == 1) return false;  // Win32s has no such policy
    // 0xB5 is the default 0x95 plus the CD-ROM drive bit 0x20.
    RegValue off = family == 2 ? RegValue::Dword(0xB5) : RegValue::Binary({0xB5, 0x00, 0x00, 0x00});
    return replaceExisting(gPolicy, [&](const RegValue& found) -> std::optional<RegValue> {
        // Only a value that fits the 4-byte read buffer counts as present.
        if (found.byteSize() > 4) return std::nullopt;
        return off;
    });
}

}  // namespace

void SetSettingChangeBroadcast(std::function<void()> broadcast) { gBroadcast = std::move(broadcast); }

void DisableAutoRunPolicy() {
    if (disablePolicy()) broadcast();
}

void RestoreAutoRunPolicy() {
    if (putBack(gPolicy)) broadcast();
}

void DisableCdAutorun() {
    bool changed = replaceExisting(gAudioCd, [](const RegValue&) { return RegValue::String(""); });
    changed = disablePolicy() || changed;
    if (changed) broadcast();
}

void RestoreCdAutorun() {
    bool changed = putBack(gAudioCd);
    changed = putBack(gPolicy) || changed;
    if (changed) broadcast();
}
