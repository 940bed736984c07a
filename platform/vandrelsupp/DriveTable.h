// The support library's drive list: rows of vendor / product / revision
// patterns that give a drive class, and the display text of each class. The
// list is data (VandrelSupp.json beside the library); the first matching row
// wins, so special drives come before the general rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vsupp {

// Longest display text, without its terminating zero.
constexpr size_t kMaxClassText = 63;
// Limits on what is accepted from the list file.
constexpr size_t kMaxTableFile = 1u << 20;
constexpr size_t kMaxRows = 10000;
constexpr size_t kMaxPattern = 64;

// Patterns are shell wildcards ("*", "?", "[...]") matched without regard to case
// against the INQUIRY texts with their padding removed.
struct DriveRow {
    std::string vendor;
    std::string product;
    std::string revision;
    int32_t type = -1;
};

struct DriveClass {
    int32_t type = -1;
    std::string text;
};

class DriveTable {
public:
    // A table from the list's JSON text; nullopt with a message when the text is
    // not a valid list (a list that is only partly valid is refused as a whole:
    // a skipped row would silently give its drives another class).
    static std::optional<DriveTable> parse(std::string_view json, std::string* error);
    static std::optional<DriveTable> load(const std::string& path, std::string* error);

    // The class of the first row matching the three texts; -1 when none does.
    int32_t classOf(std::string_view vendor, std::string_view product, std::string_view revision) const;
    // The display text of a class; nullptr for a class the list does not name.
    const std::string* textOf(int32_t type) const;

    const std::vector<DriveRow>& rows() const { return rows_; }
    const std::vector<DriveClass>& classes() const { return classes_; }

private:
    std::vector<DriveRow> rows_;
    std::vector<DriveClass> classes_;
};

// An INQUIRY text as the drive gave it (at most maxLength bytes, or up to its
// zero), without leading and trailing blanks.
std::string TrimInquiryText(const char* text, size_t maxLength);

}  // namespace vsupp
