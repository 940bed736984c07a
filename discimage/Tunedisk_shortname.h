// Tunedisk_shortname: the 8.3 names of one folder, made the same way for the
// compilation's ISO field and for the image builder's ISO 9660 tree.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// True when `name` upper-cased is a plain 8.3 name: a base of 1 to 8 and an
// optional extension of 1 to 3 characters from A-Z, 0-9, "_" and "~", one dot
// at most.
bool IsShortName(std::string_view name);

// The 8.3 names of every entry of one folder, files and subfolders together
// (index for index). Names that already are 8.3 names keep their upper-case form
// when no other entry claims it first; every other name becomes its first 6
// characters + "~1", "~2" ... (5 + "~10", 4 + "~100" as the number widens) plus
// up to 3 characters of its extension, with every character outside A-Z, 0-9
// and "_" replaced by "_". Numbers are handed out in name order, so the result
// depends on the set of names only, never on the order they are given in.
std::vector<std::string> MakeShortNames(const std::vector<std::string>& names);
