/*
 * Turns a JSON drive list into a table that maps a drive's vendor, product and revision to a type
 * number, and a type number to its text. Loading reads a bounded amount of the file and hands it
 * to the parser, which checks sizes, then classes, then drives, and gives up at the first error,
 * so a caller gets a complete table or none. Lookups scan the rows in file order, which makes that
 * order part of the data's meaning.
 */
#include "DriveTable.h"

#include <fnmatch.h>

#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

#include <nlohmann/json.hpp>

namespace vsupp {

namespace {

using nlohmann::json;

// Returns false so that a checking function can report and leave in one statement; error may be
// null when the caller wants no reason.
bool fail(std::string* error, const std::string& message) {
    if (error) *error = message;
    return false;
}

// *out is written only on success; index serves only to name the row in the message.
bool readPattern(const json& row, const char* key, size_t index, std::string* out, std::string* error) {
    auto it = row.find(key);
    if (it == row.end() || !it->is_string())
        return fail(error, "drive " + std::to_string(index) + ": \"" + key + "\" must be a text");
    const auto& text = it->get_ref<const std::string&>();
    if (text.empty() || text.size() > kMaxPattern)
        return fail(error, "drive " + std::to_string(index) + ": \"" + key + "\" must hold 1 to " +
                               std::to_string(kMaxPattern) + " characters");
    *out = text;
    return true;
}

bool readType(const json& row, const std::string& where, int32_t* out, std::string* error) {
    auto it = row.find("type");
    // A number written with a fraction, such as 3.0, is refused, as is a number in quotes.
    if (it == row.end() || !it->is_number_integer())
        return fail(error, where + ": \"type\" must be a whole number");
    // Read as 64 bits so that the range test sees the real number: 3000000000 is refused here
    // instead of turning negative in an int32_t.
    auto value = it->get<int64_t>();
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
        return fail(error, where + ": \"type\" is out of range");
    *out = int32_t(value);
    return true;
}

}  // namespace

std::optional<DriveTable> DriveTable::parse(std::string_view text, std::string* error) {
    if (text.size() > kMaxTableFile) {
        fail(error, "the drive list is larger than " + std::to_string(kMaxTableFile) + " bytes");
        return std::nullopt;
    }
    // The false turns exceptions off; bad syntax then yields a discarded value, which the next
    // test catches.
    json root = json::parse(text.begin(), text.end(), nullptr, false, /*ignore_comments=*/true);
    if (root.is_discarded() || !root.is_object()) {
        fail(error, "the drive list is not a JSON object");
        return std::nullopt;
    }
    auto drives = root.find("drives");
    auto classes = root.find("classes");
    if (drives == root.end() || !drives->is_array() || classes == root.end() || !classes->is_array()) {
        fail(error, "the drive list needs the arrays \"drives\" and \"classes\"");
        return std::nullopt;
    }
    // Both counts are checked before any row is read, which also bounds the linear scans of the
    // lookups.
    if (drives->size() > kMaxRows || classes->size() > kMaxRows) {
        fail(error, "the drive list has more than " + std::to_string(kMaxRows) + " rows");
        return std::nullopt;
    }

    DriveTable table;
    for (size_t i = 0; i < classes->size(); ++i) {
        const json& row = (*classes)[i];
        const std::string where = "class " + std::to_string(i);
        DriveClass c;
        if (!row.is_object() || !readType(row, where, &c.type, error)) {
            // readType has already left its own message, so only the row that is not an object
            // needs one here.
            if (!row.is_object()) fail(error, where + " is not an object");
            return std::nullopt;
        }
        auto textIt = row.find("text");
        if (textIt == row.end() || !textIt->is_string() || textIt->get_ref<const std::string&>().size() > kMaxClassText) {
            fail(error, where + ": \"text\" must be a text of at most " + std::to_string(kMaxClassText) + " bytes");
            return std::nullopt;
        }
        c.text = textIt->get<std::string>();
        // Looks in the table built so far, so the second of two classes with the same type is
        // refused. An earlier class with an empty text is found too, since the test is on the
        // pointer.
        if (table.textOf(c.type)) {
            fail(error, where + ": type " + std::to_string(c.type) + " is named twice");
            return std::nullopt;
        }
        table.classes_.push_back(std::move(c));
    }
    // A drive's type is not compared with the classes, so a row may carry a type for which textOf
    // returns nullptr.
    for (size_t i = 0; i < drives->size(); ++i) {
        const json& row = (*drives)[i];
        if (!row.is_object()) {
            fail(error, "drive " + std::to_string(i) + " is not an object");
            return std::nullopt;
        }
        DriveRow r;
        // The chain stops at the first bad field, so the message names that one.
        if (!readPattern(row, "vendor", i, &r.vendor, error) || !readPattern(row, "product", i, &r.product, error) ||
            !readPattern(row, "revision", i, &r.revision, error) ||
            !readType(row, "drive " + std::to_string(i), &r.type, error))
            return std::nullopt;
        table.rows_.push_back(std::move(r));
    }
    return table;
}

std::optional<DriveTable> DriveTable::load(const std::string& path, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        fail(error, "cannot open " + path);
        return std::nullopt;
    }
    std::string text;
    // One byte more than the limit, so that a file that is too large reaches parse with a size it
    // refuses, instead of being cut to the limit and parsed.
    text.resize(kMaxTableFile + 1);
    in.read(text.data(), std::streamsize(text.size()));
    text.resize(size_t(in.gcount()));
    // A file shorter than the buffer sets the end and fail bits, which is the normal case; only
    // the bad bit means a read error.
    if (in.bad()) {
        fail(error, "cannot read " + path);
        return std::nullopt;
    }
    // parse reports into a local string so that the path can be put in front, even when error is
    // null.
    std::string why;
    auto table = parse(text, &why);
    if (!table) fail(error, path + ": " + why);
    return table;
}

int32_t DriveTable::classOf(std::string_view vendor, std::string_view product, std::string_view revision) const {
    // fnmatch needs terminated strings, which a string_view does not promise.
    const std::string v(vendor), p(product), r(revision);
    // The first row whose three patterns all match wins, so a specific row must stand before a
    // general one: a row of three "*" hides everything after it. Without FNM_PATHNAME a "*" also
    // matches "/", so "CD*" fits "cd-r/rw".
    for (const DriveRow& row : rows_) {
        if (::fnmatch(row.vendor.c_str(), v.c_str(), FNM_CASEFOLD) == 0 &&
            ::fnmatch(row.product.c_str(), p.c_str(), FNM_CASEFOLD) == 0 &&
            ::fnmatch(row.revision.c_str(), r.c_str(), FNM_CASEFOLD) == 0)
            return row.type;
    }
    return -1;
}

// The pointer leads into the table and must not be used after the table is gone.
const std::string* DriveTable::textOf(int32_t type) const {
    for (const DriveClass& c : classes_)
        if (c.type == type) return &c.text;
    return nullptr;
}

std::string TrimInquiryText(const char* text, size_t maxLength) {
    if (!text) return {};
    // strnlen stops at maxLength, so a fixed-width field without a terminator is not read past its
    // end.
    std::string s(text, ::strnlen(text, maxLength));
    const char* blanks = " \t";
    size_t first = s.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    size_t last = s.find_last_not_of(blanks);
    // For " AB C  " first is 1 and last is 4, which gives "AB C"; blanks inside the text stay.
    return s.substr(first, last - first + 1);
}

}  // namespace vsupp
