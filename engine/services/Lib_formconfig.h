// Lib_formconfig: the main window's placement, kept in the registry under the
// program's own key, HKEY_CURRENT_USER "Software\Tallowin\Vandrel Vurizi\"
// followed by the executable's file name, as five REG_DWORD values (signed):
// "WinLeft", "WinTop", "WinWidth", "WinHeight" (the normal bounds) and
// "WinState" (0 normal, 2 maximized; minimized is stored as 0).
//
// The rules live here without Qt; Lib_formconfig_qt.cpp (engine_ui) adapts a
// QWidget to them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

class QWidget;

struct FormPlacement {
    int32_t left = 0, top = 0, width = 0, height = 0;
    int32_t state = 0;  // 0 normal, 1 minimized, 2 maximized
    bool operator==(const FormPlacement&) const = default;
};

// "Software\Tallowin\Vandrel Vurizi\" + fileName.
std::string FormPlacementKey(const std::string& fileName);

// All five values of the program's key, or nullopt when the key or any value is
// missing (or is not a DWORD).
std::optional<FormPlacement> ReadFormPlacement(const std::string& fileName);
// Writes the five values in one change, creating the key when needed.
void WriteFormPlacement(const std::string& fileName, const FormPlacement& placement);

// Fits stored bounds onto a screen: negative left and top become 0, a width or
// height not smaller than the screen's becomes the screen's, and a window that
// reaches past the right or bottom edge is moved back until it fits. The state
// passes unchanged.
FormPlacement ClampFormPlacement(const FormPlacement& stored, int screenWidth, int screenHeight);
// The same inside an area of the screen whose top left corner is (areaLeft,
// areaTop): the screen less its panels and docks.
FormPlacement ClampFormPlacement(const FormPlacement& stored, int areaLeft, int areaTop, int areaWidth,
                                 int areaHeight);

// What placement needs of a main window.
class PlacementWindow {
public:
    virtual ~PlacementWindow() = default;
    virtual int windowState() const = 0;            // 0 normal, 1 minimized, 2 maximized
    virtual FormPlacement normalBounds() const = 0;  // left, top, width, height when normal
    virtual bool sizeable() const = 0;               // the user can resize the window
    // The area a window may take: the screen less its panels, from (screenLeft, screenTop).
    virtual int screenWidth() const = 0;
    virtual int screenHeight() const = 0;
    virtual int screenLeft() const { return 0; }
    virtual int screenTop() const { return 0; }
    virtual void applyPosition(int left, int top) = 0;
    virtual void applySize(int width, int height) = 0;
    virtual void applyState(int state) = 0;
};

// Restores the stored placement (creation of the main window): the clamped
// position, the size only for a sizeable window, then the stored state. When
// a value is missing (the first start) the window keeps its bounds, moved
// and, when sizeable, shrunk into the screen's area where they reach outside.
void LoadFormPlacement(const std::string& fileName, PlacementWindow& form);
// Stores the normal bounds and the state (close of the main window).
void SaveFormPlacement(const std::string& fileName, PlacementWindow& form);

// The same for a Qt main window (Lib_formconfig_qt.cpp). Qt.
void LoadFormPlacement(const std::string& fileName, QWidget* form);
void SaveFormPlacement(const std::string& fileName, QWidget* form);
// Keeps a shown window inside its screen's available area, its frame
// included: no larger than the area (as far as its minimum size allows) and
// moved in from an edge it runs past. Qt.
void KeepFormOnScreen(QWidget* form);
// A main window without a stored placement is centred in its screen's
// available area, so that the window system does not put it where the splash
// leaves room (a corner). Qt.
void CentreFormUnlessPlaced(QWidget* form);
