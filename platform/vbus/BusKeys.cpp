/*
 * Reads typed values out of JSON objects for callers that set their defaults beforehand. Each
 * keyed reader looks its key up, tests the JSON type before converting, so that the library has no
 * reason to throw, and writes the output only after the last check. A value set by the caller
 * therefore survives an error too.
 */
#include "BusKeys.h"

#include <cerrno>
#include <cstdlib>

namespace vbus::keys {

using nlohmann::json;

std::string keyError(const char* key, const std::string& expected) {
    return std::string("\"") + key + "\" must be " + expected;
}

bool readNumber(const json& value, int64_t* out) {
    if (value.is_number_integer()) {
        // Unsigned values above the signed range stay out of every range asked.
        if (value.is_number_unsigned() && value.get<uint64_t>() > uint64_t(INT64_MAX)) return false;
        *out = value.get<int64_t>();
        return true;
    }
    if (value.is_string()) {
        const std::string& s = value.get_ref<const std::string&>();
        // An empty string needs its own test: strtoll would give 0 with end on the terminating
        // zero, and that passes for a number.
        if (s.empty()) return false;
        char* end = nullptr;
        errno = 0;
        // Base 0 follows the prefix: "0x2A" gives 42, "010" gives 8. Trailing text as in "42x"
        // leaves *end nonzero and fails.
        const long long v = std::strtoll(s.c_str(), &end, 0);
        if (errno || *end) return false;
        *out = v;
        return true;
    }
    return false;
}

bool readRanged(const json& object, const char* key, int64_t low, int64_t high, int64_t* out, std::string* error) {
    const auto it = object.find(key);
    if (it == object.end()) return true;
    int64_t v = 0;
    if (!readNumber(*it, &v) || v < low || v > high) {
        *error = keyError(key, "a number from " + std::to_string(low) + " to " + std::to_string(high));
        return false;
    }
    *out = v;
    return true;
}

bool readText(const json& object, const char* key, std::string* out, std::string* error) {
    const auto it = object.find(key);
    if (it == object.end()) return true;
    if (!it->is_string()) {
        *error = keyError(key, "text");
        return false;
    }
    *out = it->get<std::string>();
    return true;
}

bool readBool(const json& object, const char* key, bool* out, std::string* error) {
    const auto it = object.find(key);
    if (it == object.end()) return true;
    if (!it->is_boolean()) {
        *error = keyError(key, "true or false");
        return false;
    }
    *out = it->get<bool>();
    return true;
}

}  // namespace vbus::keys
