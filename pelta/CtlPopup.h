// Unit CtlPopup: a pop-up menu of presets. The item list is one text holding
// each item as its caption, "|", its number + 100, "|"; a caption "-" is a
// separator.
#pragma once

#include <cstdint>
#include <string>

namespace pelta {

void PopupAddItem(std::string& list, const std::string& caption, int32_t number);
// Shows the menu at (x, y) (a negative coordinate: at the mouse) and returns
// the chosen item's number, or K_AUTO when the menu was dismissed or empty.
int32_t PopupDisplay(int32_t x, int32_t y, const std::string& list);

}  // namespace pelta
