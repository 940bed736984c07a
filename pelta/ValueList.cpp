// Unit ValueList.
#include "ValueList.h"

#include "Basic.h"
#include "Errors.h"

namespace pelta {

namespace {

// Integer and double cells start at the automatic marker, so an unset number differs from a stored
// 0; a text cell keeps its default.
VListCell ResetCell(int32_t type) {
    VListCell c;
    if (type == kVListInt) c.i = K_AUTO;
    if (type == kVListDouble) c.d = K_AUTO_FLOAT;
    return c;
}

// The cell of (row, id) checked against the type wanted; nullptr when not found.
template <class List>
auto* CellOf(List& list, int32_t row, int32_t id, int32_t type) {
    // Deduced from the list, so a const list gives a pointer to const and getters and setters can
    // share this lookup.
    decltype(&list.rows[0][0]) cell = nullptr;
    const int32_t pos = VList_FindFieldByID(list, id);
    // A missing field or row gives nullptr, which the setters ignore and the getters turn into
    // their default; only a field of another type is reported as an error.
    if (pos < 0 || row < 0 || row >= int32_t(list.rows.size())) return cell;
    if (list.fieldTypes[pos] != type) MonFail(kMonGroupGeneral, kGenInvalidType, __LINE__);
    return &list.rows[size_t(row)][size_t(pos)];
}

}  // namespace

void VList_Alloc(std::unique_ptr<VList>& list) { list = std::make_unique<VList>(); }

void VList_Free(std::unique_ptr<VList>& list) { list.reset(); }

void VList_AddField(VList& list, int32_t id, int32_t type) {
    MonProc("ValueList.VList_AddField", [&] {
        if (VList_FindFieldByID(list, id) >= 0) MonFail(kMonGroupGeneral, kGenInvalidType, __LINE__);
        // A full list drops the field without an error, and later lookups of its id find nothing.
        if (list.fieldCount >= kVListMaxFields) return;
        const int32_t pos = list.fieldCount++;
        list.fieldIDs[pos] = id;
        list.fieldTypes[pos] = type;
        // Existing rows already have a cell at this position, so the new column only needs its
        // start value.
        for (auto& row : list.rows) row[size_t(pos)] = ResetCell(type);
    });
}

int32_t VList_FindFieldByID(const VList& list, int32_t id) {
    for (int32_t i = 0; i < list.fieldCount; ++i)
        if (list.fieldIDs[i] == id) return i;
    return K_AUTO;
}

int32_t VList_Append(VList& list) {
    // Rows are full width whatever fieldCount is, so VList_AddField never resizes them.
    std::vector<VListCell> row(kVListMaxFields);
    for (int32_t i = 0; i < kVListMaxFields; ++i) row[size_t(i)] = ResetCell(list.fieldTypes[i]);
    list.rows.push_back(std::move(row));
    return int32_t(list.rows.size()) - 1;
}

int32_t VList_GetCount(const VList& list) { return int32_t(list.rows.size()); }

void VList_SetInt(VList& list, int32_t row, int32_t id, int32_t value) {
    MonProc("ValueList.VList_SetInt", [&] {
        if (auto* c = CellOf(list, row, id, kVListInt)) c->i = value;
    });
}

void VList_SetStr(VList& list, int32_t row, int32_t id, const std::string& text) {
    MonProc("ValueList.VList_SetStr", [&] {
        if (auto* c = CellOf(list, row, id, kVListText)) c->text = text;
    });
}

int32_t VList_GetInt(const VList& list, int32_t row, int32_t id, int32_t def) {
    int32_t result = def;
    MonProc("ValueList.VList_GetInt", [&] {
        // A cell that exists but was never set gives K_AUTO, not def.
        if (auto* c = CellOf(list, row, id, kVListInt)) result = c->i;
    });
    return result;
}

void VList_GetStr(const VList& list, int32_t row, int32_t id, std::string& text, const std::string& def) {
    MonProc("ValueList.VList_GetStr", [&] {
        auto* c = CellOf(list, row, id, kVListText);
        text = c ? c->text : def;
    });
}

int32_t VList_FindInt(const VList& list, int32_t id, int32_t value, int32_t notFound) {
    const int32_t pos = VList_FindFieldByID(list, id);
    // Checked once because the loop reads i directly. Unlike in CellOf, a field of another type
    // counts as not found.
    if (pos < 0 || list.fieldTypes[pos] != kVListInt) return notFound;
    for (size_t r = 0; r < list.rows.size(); ++r)
        if (list.rows[r][size_t(pos)].i == value) return int32_t(r);
    return notFound;
}

void VList_Prepare2(std::unique_ptr<VList>& list) {
    // A list already held is destroyed first. VList_Add2 relies on the ids 0 for text and 1 for
    // the integer.
    VList_Alloc(list);
    VList_AddField(*list, 0, kVListText);
    VList_AddField(*list, 1, kVListInt);
}

void VList_Add2(VList& list, const std::string& text, int32_t value) {
    // The row is appended even when fields 0 and 1 are absent; the setters then change nothing.
    const int32_t row = VList_Append(list);
    VList_SetStr(list, row, 0, text);
    VList_SetInt(list, row, 1, value);
}

}  // namespace pelta
