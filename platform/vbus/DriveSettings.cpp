/*
 * Turns the settings of one drive in the bus file into a DriveSettings value. The device kind
 * picks the starting defaults, and the optional keys of the device's JSON object then replace them
 * one at a time. A key that is absent leaves its default alone, while a key with a wrong type or
 * range ends the parse with a message. The result is built in a local copy, so the caller's
 * settings change only when the whole object has been accepted.
 */
#include "DriveSettings.h"

#include <algorithm>

#include "BusKeys.h"

namespace vbus {

namespace {

// Leaves *out alone and succeeds when the key is absent. The cast to T is unchecked, so high must
// fit T: 65534 does for the uint16_t speeds.
template <typename T>
bool readUnsigned(const nlohmann::json& j, const char* key, uint64_t high, T* out, std::string* error) {
    if (!j.contains(key)) return true;
    const nlohmann::json& v = j.at(key);
    // A JSON number above the int64_t range comes out of get as negative, so the test against 0
    // refuses it as well.
    if (!v.is_number_integer() || v.get<int64_t>() < 0 || uint64_t(v.get<int64_t>()) > high) {
        *error = std::string("\"") + key + "\" must be a number from 0 to " + std::to_string(high);
        return false;
    }
    *out = T(v.get<int64_t>());
    return true;
}

using keys::readBool;

}  // namespace

bool DriveSettings::parse(const DeviceConfig& device, DriveSettings* out, std::string* error) {
    DriveSettings s;
    s.writer = device.kind == DeviceKind::CdRecorder || device.kind == DeviceKind::DvdRecorder ||
               device.kind == DeviceKind::Bridge;
    s.dvd = device.kind == DeviceKind::DvdReader || device.kind == DeviceKind::DvdRecorder;
    // Set before the keys are read, so that "maxReadSpeed" in the bus file still wins over this
    // reader default.
    if (!s.writer) s.maxReadSpeed = 8467;
    const nlohmann::json& j = device.extra;
    int32_t overburn = 0;
    // The chain stops at the first bad key, so the message names that one.
    if (!readBool(j, "writesCdRw", &s.writesCdRw, error) || !readBool(j, "testWrite", &s.testWrite, error) ||
        !readUnsigned(j, "bufferKB", 65535, &s.bufferKB, error) || !readBool(j, "pace", &s.pace, error) ||
        !readUnsigned(j, "maxReadSpeed", 65534, &s.maxReadSpeed, error) ||
        !readBool(j, "justLink", &s.justLink, error) || !readUnsigned(j, "overburnBlocks", 90000, &overburn, error) ||
        !readBool(j, "refuseDensity1", &s.refuseDensity1, error) ||
        !readBool(j, "fullTocBcd", &s.fullTocBcd, error) ||
        !readBool(j, "tocFormatInCdb9", &s.tocFormatInCdb9, error) ||
        !readBool(j, "modeSense10ShortHeader", &s.modeSense10ShortHeader, error) ||
        !readBool(j, "cddaCommands", &s.cddaCommands, error) ||
        !readBool(j, "dataInAudioForm", &s.dataInAudioForm, error) ||
        !readUnsigned(j, "blankFullMs", 3600000, &s.blankFullMs, error) ||
        !readUnsigned(j, "blankMinimalMs", 3600000, &s.blankMinimalMs, error) ||
        !readUnsigned(j, "closeSessionMs", 3600000, &s.closeSessionMs, error) ||
        !readUnsigned(j, "closeTrackMs", 3600000, &s.closeTrackMs, error) ||
        !readUnsigned(j, "syncMs", 3600000, &s.syncMs, error))
        return false;
    s.overburnBlocks = overburn;
    // readUnsigned accepts 0 for every key, hence the separate test here.
    if (s.bufferKB == 0) {
        *error = "\"bufferKB\" must not be 0";
        return false;
    }
    if (j.contains("speeds")) {
        const nlohmann::json& list = j.at("speeds");
        if (!list.is_array() || list.empty() || list.size() > 32) {
            *error = "\"speeds\" must be a list of 1 to 32 write speeds in KB/s";
            return false;
        }
        // A given list replaces the default speeds instead of adding to them.
        s.writeSpeeds.clear();
        for (const nlohmann::json& v : list) {
            if (!v.is_number_integer() || v.get<int64_t>() < 1 || v.get<int64_t>() > 65534) {
                *error = "\"speeds\" must be a list of 1 to 32 write speeds in KB/s";
                return false;
            }
            s.writeSpeeds.push_back(uint16_t(v.get<int64_t>()));
        }
        // unique drops only neighbouring duplicates, so the sort has to come first: 2822, 706,
        // 2822 becomes 706, 2822. Users of the list rely on the ascending order.
        std::sort(s.writeSpeeds.begin(), s.writeSpeeds.end());
        s.writeSpeeds.erase(std::unique(s.writeSpeeds.begin(), s.writeSpeeds.end()), s.writeSpeeds.end());
    }
    if (j.contains("bufe")) {
        const std::string v = j.at("bufe").is_string() ? j.at("bufe").get<std::string>() : "";
        if (v == "changeable") s.bufe = Bufe::Changeable;
        else if (v == "changeable-on") s.bufe = Bufe::ChangeableOn;
        else if (v == "on") s.bufe = Bufe::On;
        else if (v == "off") s.bufe = Bufe::Off;
        else {
            *error = "\"bufe\" must be \"changeable\", \"changeable-on\", \"on\" or \"off\"";
            return false;
        }
    }
    if (j.contains("vendorCddaRead")) {
        const std::string v = j.at("vendorCddaRead").is_string() ? j.at("vendorCddaRead").get<std::string>() : "";
        // "none" matches neither opcode and passes the last test, which leaves the default 0.
        if (v == "0xD4") s.vendorCddaRead = 0xD4;
        else if (v == "0xD8") s.vendorCddaRead = 0xD8;
        else if (v != "none") {
            *error = "\"vendorCddaRead\" must be \"0xD4\", \"0xD8\" or \"none\"";
            return false;
        }
    }
    if (j.contains("closeTrack")) {
        const std::string v = j.at("closeTrack").is_string() ? j.at("closeTrack").get<std::string>() : "";
        if (v == "both") s.closeTrack = CloseTrack::Both;
        else if (v == "number") s.closeTrack = CloseTrack::Number;
        else if (v == "ff") s.closeTrack = CloseTrack::Ff;
        else {
            *error = "\"closeTrack\" must be \"both\", \"number\" or \"ff\"";
            return false;
        }
    }
    *out = s;
    return true;
}

}  // namespace vbus
