/*
 * Turns the "defects" object of a medium into lists of block ranges and answers, for one address,
 * whether it is unreadable, how slow it is and which sense it gives. Parsing is strict: an unknown
 * key or a value of the wrong shape stops it with a message, to which parse adds where the object
 * sits. The lookups share one linear search over the ranges in the order they were listed, and
 * they change nothing.
 */
#include "MediaDefects.h"

#include <cstdio>

namespace vbus {

namespace {

using nlohmann::json;

// The limits are the addresses that a CD's minute:second:frame form can express: 00:00:00 is -150
// and 99:59:74 is (99 * 60 + 59) * 75 + 74 - 150 = 449849. A number written with a fraction, such
// as 1000.0, is refused.
bool readLba(const json& j, int32_t* out) {
    if (!j.is_number_integer()) return false;
    const int64_t v = j.get<int64_t>();
    if (v < -150 || v > 449849) return false;
    *out = int32_t(v);
    return true;
}

// A block address or a [first, last] pair.
bool readRange(const json& j, MediaDefects::Range* out) {
    // A pair must run upwards: [2000, 2009] covers ten blocks, [5, 5] one, and [9, 5] is refused.
    if (j.is_array()) {
        return j.size() == 2 && readLba(j[0], &out->first) && readLba(j[1], &out->last) && out->first <= out->last;
    }
    if (!readLba(j, &out->first)) return false;
    out->last = out->first;
    return true;
}

bool readSense(const json& j, Sense* out) {
    if (!j.is_string()) return false;
    unsigned k = 0, a = 0, q = 0;
    char tail = 0;
    // The trailing %c catches anything after the third number: "3/11/05" converts three fields and
    // gives 3, 0x11, 0x05, while "3/11/05x" converts four and is refused.
    if (std::sscanf(j.get<std::string>().c_str(), "%x/%x/%x%c", &k, &a, &q, &tail) != 3) return false;
    if (k > 15 || a > 255 || q > 255) return false;
    *out = Sense{uint8_t(k), uint8_t(a), uint8_t(q)};
    return true;
}

// The first range listed that holds the address wins, both ends included; hit is left alone when
// none does.
bool within(const std::vector<MediaDefects::Range>& ranges, int32_t lba, const MediaDefects::Range** hit) {
    for (const auto& r : ranges)
        if (lba >= r.first && lba <= r.last) {
            *hit = &r;
            return true;
        }
    return false;
}

// Starts from an empty set, so a medium without the key has no defects. After a failure, out may
// still hold the entries read before the bad one.
bool parseDefects(const json& medium, MediaDefects* out, std::string* error) {
    *out = MediaDefects{};
    if (!medium.is_object() || !medium.contains("defects")) return true;
    const json& d = medium.at("defects");
    if (!d.is_object()) {
        *error = "must be an object";
        return false;
    }
    for (const auto& [key, value] : d.items()) {
        if (key == "unreadable") {
            if (!value.is_array()) {
                *error = "\"unreadable\" must be a list of block addresses and [first, last] ranges";
                return false;
            }
            for (const json& item : value) {
                MediaDefects::Range r;
                if (!readRange(item, &r)) {
                    *error = "\"unreadable\" must be a list of block addresses and [first, last] ranges";
                    return false;
                }
                out->unreadable.push_back(r);
            }
        } else if (key == "slow") {
            const char* shape = "\"slow\" must be a list of {\"lba\": address or [first, last], \"ms\": 1 to 60000}";
            if (!value.is_array()) {
                *error = shape;
                return false;
            }
            for (const json& item : value) {
                MediaDefects::Range r;
                // The order of the tests matters: the keys are known to exist before at() is
                // called, and ms is known to be an integer before get() reads it.
                if (!item.is_object() || !item.contains("lba") || !item.contains("ms") || !readRange(item.at("lba"), &r) ||
                    !item.at("ms").is_number_integer() || item.at("ms").get<int64_t>() < 1 ||
                    item.at("ms").get<int64_t>() > 60000) {
                    *error = shape;
                    return false;
                }
                r.ms = uint32_t(item.at("ms").get<int64_t>());
                out->slow.push_back(r);
            }
        } else if (key == "sense") {
            Sense s;
            if (!readSense(value, &s)) {
                *error = "\"sense\" of \"defects\" must be \"K/AA/QQ\" in hexadecimal";
                return false;
            }
            out->sense = s;
        } else if (key == "neverReady") {
            if (!value.is_boolean()) {
                *error = "\"neverReady\" must be true or false";
                return false;
            }
            out->neverReady = value.get<bool>();
        } else {
            *error = "unknown key \"" + key + "\"";
            return false;
        }
    }
    return true;
}

}  // namespace

bool MediaDefects::parse(const json& medium, MediaDefects* out, std::string* error) {
    if (parseDefects(medium, out, error)) return true;
    *error = "the medium's \"defects\": " + *error;
    return false;
}

bool MediaDefects::isUnreadable(int32_t lba) const {
    const Range* hit = nullptr;
    return within(unreadable, lba, &hit);
}

// Overlapping slow ranges don't add up: with [500, 599] at 250 ms listed before [550, 560] at 900
// ms, block 555 costs 250.
uint32_t MediaDefects::slowMs(int32_t lba) const {
    const Range* hit = nullptr;
    return within(slow, lba, &hit) ? hit->ms : 0;
}

Sense MediaDefects::unreadableSense(bool layeredCorrection) const {
    if (sense) return *sense;
    return layeredCorrection ? sense::kLecUncorrectable : sense::kCircUnrecovered;
}

}  // namespace vbus
