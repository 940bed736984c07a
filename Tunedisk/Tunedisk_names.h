// Tunedisk_names: the rules for names the user gives folders, files and the
// volume label in the compilation editor. Names are UTF-8 and are checked
// character by character: Joliet lengths count UTF-16 units, ISO 9660 lengths
// count bytes of the upper-cased name. Pure functions; the window shows the
// message a refusal returns.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Tunedisk_compilation.h"

// True when no character of `name` is rejected in `mode`. Characters beyond
// ASCII pass; a byte that is not part of a UTF-8 character is rejected.
bool CheckNameCharacters(std::string_view name, NameMode mode);

// Whether `name` is acceptable as a folder or file name. In ISO 9660 mode the
// name is replaced by its upper-cased form. A refused non-empty name gives the
// text of the box that explains the rule in `message`; an empty one is refused
// silently (`message` empty).
bool ValidateItemName(std::string& name, NameMode mode, std::string& message);

// An edited text without leading and trailing blanks and control characters.
std::string TrimEditedName(std::string_view text);

// The root's new text: at most 16 UTF-16 units in Joliet mode, upper-cased and
// at most 32 bytes in ISO 9660 mode, cut on a character boundary.
std::string VolumeLabelOf(std::string_view text, NameMode mode);

// UTF-16 units of a UTF-8 text (a byte that is not UTF-8 counts one).
size_t Utf16Units(std::string_view text);

// Whether any of `others` equals `name` by CompareNames.
bool NameClashes(const std::vector<std::string>& others, std::string_view name);
