// Unit ValueList: a small typed table, rows of up to 16 fields addressed by
// field identifier, for the choice lists of the settings dialog.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pelta {

constexpr int kVListMaxFields = 16;

// Field types; any other value is a plain word.
enum : int32_t {
    kVListInt = 1,
    kVListDouble = 3,
    kVListText = 4,
};

// One cell: an integer, a double, a text or a plain word.
struct VListCell {
    int32_t i = 0;
    double d = 0;
    std::string text;
};

struct VList {
    int32_t fieldIDs[kVListMaxFields] = {};
    int32_t fieldTypes[kVListMaxFields] = {};
    std::vector<std::vector<VListCell>> rows;  // kVListMaxFields cells each
    int32_t fieldCount = 0;
};

void VList_Alloc(std::unique_ptr<VList>& list);
void VList_Free(std::unique_ptr<VList>& list);
// A repeated identifier raises (4, 3); a 17th field is ignored.
void VList_AddField(VList& list, int32_t id, int32_t type);
// Position of the field, K_AUTO when none has the identifier.
int32_t VList_FindFieldByID(const VList& list, int32_t id);
// Appends a row of reset cells (integers and doubles K_AUTO); returns its index.
int32_t VList_Append(VList& list);
int32_t VList_GetCount(const VList& list);
// Access by row and identifier: a missing row or field is "not found" (the
// setters do nothing, the getters give the default); a field of another type
// raises (4, 3).
void VList_SetInt(VList& list, int32_t row, int32_t id, int32_t value);
void VList_SetStr(VList& list, int32_t row, int32_t id, const std::string& text);
int32_t VList_GetInt(const VList& list, int32_t row, int32_t id, int32_t def);
void VList_GetStr(const VList& list, int32_t row, int32_t id, std::string& text, const std::string& def);
// First row whose integer field id holds value, else notFound.
int32_t VList_FindInt(const VList& list, int32_t id, int32_t value, int32_t notFound);
// A list of (text, integer) rows: field 0 text, field 1 integer.
void VList_Prepare2(std::unique_ptr<VList>& list);
void VList_Add2(VList& list, const std::string& text, int32_t value);

}  // namespace pelta
