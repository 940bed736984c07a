/*
 * Saves a window's bounds and state at close and brings them back at creation, fitted to the
 * screen area then available. Loading reads five registry values as a unit, clamps them and
 * applies position, size and state in that order; if one is unusable, the window's current bounds
 * are fitted instead. Saving takes the normal bounds, so a maximized window still remembers its
 * smaller size.
 */
#include "Lib_formconfig.h"

#include <algorithm>
#include <cstdint>

#include "Registry.h"

namespace {

constexpr const char* kValueNames[] = {"WinLeft", "WinTop", "WinWidth", "WinHeight", "WinState"};

}  // namespace

std::string FormPlacementKey(const std::string& fileName) { return "Software\\Tallowin\\Vandrel Vurizi\\" + fileName; }

std::optional<FormPlacement> ReadFormPlacement(const std::string& fileName) {
    RegistryTree tree = GetRegistry().read();
    const std::string key = FormPlacementKey(fileName);
    int32_t values[5];
    for (int i = 0; i < 5; ++i) {
        auto v = tree.value(RegRoot::CurrentUser, key, kValueNames[i]);
        if (!v || v->type != RegType::Dword) return std::nullopt;
        // The cast restores the sign: a left of -8 is stored as 0xFFFFFFF8 and comes back as -8.
        values[i] = int32_t(v->dword);
    }
    return FormPlacement{values[0], values[1], values[2], values[3], values[4]};
}

void WriteFormPlacement(const std::string& fileName, const FormPlacement& p) {
    const std::string key = FormPlacementKey(fileName);
    const int32_t values[5] = {p.left, p.top, p.width, p.height, p.state};
    // A store that cannot be written leaves the old placement, as a failed
    // registry write would.
    GetRegistry().update([&](RegistryTree& tree) {
        tree.createKey(RegRoot::CurrentUser, key);
        for (int i = 0; i < 5; ++i) tree.setValue(RegRoot::CurrentUser, key, kValueNames[i], RegValue::Dword(uint32_t(values[i])));
        return true;
    });
}

// Size is limited before position, because the edge tests use the limited size. On a screen 1920
// wide, left 1800 with width 400 reaches 2200, so left becomes 1520; a width of 2500 becomes 1920
// and left 0.
FormPlacement ClampFormPlacement(const FormPlacement& stored, int screenWidth, int screenHeight) {
    FormPlacement p = stored;
    if (p.left < 0) p.left = 0;
    if (p.top < 0) p.top = 0;
    if (p.width >= screenWidth) p.width = screenWidth;
    if (p.height >= screenHeight) p.height = screenHeight;
    // 64-bit sums: stored values come from a file and may be anything.
    if (int64_t(p.left) + p.width >= screenWidth) p.left = screenWidth - p.width;
    if (int64_t(p.top) + p.height >= screenHeight) p.top = screenHeight - p.height;
    return p;
}

FormPlacement ClampFormPlacement(const FormPlacement& stored, int areaLeft, int areaTop, int areaWidth,
                                 int areaHeight) {
    FormPlacement p = stored;
    // Works relative to the area's corner and shifts back afterwards. The 64-bit difference is
    // clamped because an extreme stored value would overflow int32_t. For an area at 100 that is
    // 800 wide, left 850 with width 300 becomes 750, is moved to 500 and ends as 600.
    p.left = int32_t(std::clamp<int64_t>(int64_t(p.left) - areaLeft, INT32_MIN, INT32_MAX));
    p.top = int32_t(std::clamp<int64_t>(int64_t(p.top) - areaTop, INT32_MIN, INT32_MAX));
    p = ClampFormPlacement(p, areaWidth, areaHeight);
    p.left += areaLeft;
    p.top += areaTop;
    return p;
}

void LoadFormPlacement(const std::string& fileName, PlacementWindow& form) {
    auto stored = ReadFormPlacement(fileName);
    if (!stored) {
        const FormPlacement now = form.normalBounds();
        FormPlacement fitted = ClampFormPlacement(now, form.screenLeft(), form.screenTop(), form.screenWidth(),
                                                  form.screenHeight());
        // A fixed-size window keeps its own size, though its position was fitted with the limited
        // one.
        if (!form.sizeable()) {
            fitted.width = now.width;
            fitted.height = now.height;
        }
        if (fitted.left != now.left || fitted.top != now.top) form.applyPosition(fitted.left, fitted.top);
        if (fitted.width != now.width || fitted.height != now.height) form.applySize(fitted.width, fitted.height);
        return;
    }
    FormPlacement p =
        ClampFormPlacement(*stored, form.screenLeft(), form.screenTop(), form.screenWidth(), form.screenHeight());
    form.applyPosition(p.left, p.top);
    if (form.sizeable()) form.applySize(p.width, p.height);
    form.applyState(p.state);
}

void SaveFormPlacement(const std::string& fileName, PlacementWindow& form) {
    FormPlacement p = form.normalBounds();
    int state = form.windowState();
    p.state = state == 2 ? 2 : 0;
    WriteFormPlacement(fileName, p);
}
