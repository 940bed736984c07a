// Typed reads of the keys of the bus file (and of the medium and device
// objects in it), which people write by hand. A missing key leaves the output
// as it is; a key of the wrong type or out of range is an error that names the
// key and what it must be, never an exception.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace vbus::keys {

// A number written as a JSON integer or as text ("0x2A", "42").
bool readNumber(const nlohmann::json& value, int64_t* out);

bool readRanged(const nlohmann::json& object, const char* key, int64_t low, int64_t high, int64_t* out,
                std::string* error);
bool readText(const nlohmann::json& object, const char* key, std::string* out, std::string* error);
bool readBool(const nlohmann::json& object, const char* key, bool* out, std::string* error);

// The message of a key that is not what it must be: "\"key\" must be <expected>".
std::string keyError(const char* key, const std::string& expected);

}  // namespace vbus::keys
