#include "MiscProcs.h"

#include "Basic.h"
#include "Errors.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace pelta {

namespace {

// The number in text[from, from + length), or -1 when a character is not a digit
// or the text is too short.
int DigitsAt(std::string_view text, size_t from, size_t length) {
    if (text.size() < from + length) return -1;
    int value = 0;
    for (size_t i = from; i < from + length; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

}  // namespace

std::string AddBS(const std::string& path) {
    if (path.empty() || path.back() == '/') return path;
    return path + '/';
}

std::string GetAppDir() {
    char buffer[4096];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    std::string path(buffer, size_t(n));
    return path.substr(0, path.find_last_of('/') + 1);
}

double AnsiStrToDate(std::string_view text, double defaultDate) {
    int year = DigitsAt(text, 0, 4), month = DigitsAt(text, 5, 2), day = DigitsAt(text, 8, 2);
    double date;
    if (year < 0 || month < 0 || day < 0 || !TryEncodeDate(year, month, day, date)) return defaultDate;
    return date;
}

bool FindNextMarker(std::string_view text, std::string_view marker, int& position) {
    if (marker.empty() || position < 1) return false;
    size_t at = text.find(marker, size_t(position - 1));
    if (at == std::string_view::npos) return false;
    position = int(at) + 1;
    return true;
}

bool GetNextBlock(std::string_view text, std::string_view separator, std::string& block, int& position) {
    int start = position < 1 ? 1 : position;
    if (size_t(start) > text.size()) {
        block.clear();
        return false;
    }
    size_t at = separator.empty() ? std::string_view::npos : text.find(separator, size_t(start - 1));
    if (at == std::string_view::npos) {
        block = std::string(text.substr(size_t(start - 1)));
        position = int(text.size()) + 1;
    } else {
        block = std::string(text.substr(size_t(start - 1), at - size_t(start - 1)));
        position = int(at + separator.size()) + 1;
    }
    return true;
}

std::string IfStr(bool flag, const std::string& a, const std::string& b) { return flag ? a : b; }

int32_t IfInt(bool flag, int32_t a, int32_t b) { return flag ? a : b; }

// Hours are written when there are any or flag 1 asks for them, and then the
// minutes and seconds follow; minutes when there are any or flag 2 (then the
// seconds follow); seconds when there are any or flag 4; milliseconds when there
// are any or flag 8, unless flag 16.
std::string SecToStr(int flags, double seconds) {
    int64_t h = int64_t(std::trunc(seconds / 3600));
    int64_t m = int64_t(std::trunc((seconds - 3600.0 * double(h)) / 60));
    double rest = seconds - 3600.0 * double(h) - 60.0 * double(m);
    int64_t s = int64_t(std::trunc(rest));
    int64_t ms = int64_t(std::trunc((rest - std::trunc(rest)) * 1000));
    std::string text;
    if (h >= 1 || (flags & kSecHours)) {
        flags |= kSecMinutes | kSecSeconds;
        text = IntToStrEx(uint32_t(h), 202);
    }
    if (m > 0 || (flags & kSecMinutes)) {
        if (!text.empty()) text += ':';
        text += IntToStrEx(uint32_t(m), 202);
        flags |= kSecSeconds;
    }
    if (s > 0 || (flags & kSecSeconds)) {
        if (!text.empty()) text += ':';
        text += IntToStrEx(uint32_t(s), 202);
    }
    if ((ms > 0 || (flags & kSecMillis)) && !(flags & kSecNoMillis)) {
        if (text.empty()) text.push_back('0');
        text += '.' + IntToStrEx(uint32_t(ms), 203);
    }
    return text;
}

// A product that lies within rounding noise of a whole number counts as that
// number, so that 0.29 cut to two decimals stays 0.29 although 0.29 x 100 is
// 28.999999999999996 in binary.
double RoundEx(int decimals, double value) {
    int d = ClampInt(decimals, 0, 10);
    double scale = std::pow(10.0, d);
    double x = value * scale;
    double whole = std::round(x);
    double cut = std::fabs(x - whole) <= 1e-9 * std::fmax(1.0, std::fabs(x)) ? whole : std::trunc(x);
    return cut / scale;
}

int32_t WrapAround(int32_t value, int32_t min, int32_t max) {
    if (value < min) return max;
    if (value > max) return min;
    return value;
}

// A step of 0 has no multiples: the value is returned as it is.
int32_t DivNearest(int32_t value, int32_t step) {
    if (step == 0) return value;
    int64_t v = (int64_t(value) + step / 2) / step * step;
    if (v < step) v = step;
    // Near the ends of the range the nearest multiple may not fit: take the next
    // one inwards.
    int64_t stride = step < 0 ? -int64_t(step) : int64_t(step);
    while (v > INT32_MAX) v -= stride;
    while (v < INT32_MIN) v += stride;
    return int32_t(v);
}

double DivNearestF(double value, double step) {
    if (step == 0) return value;
    double v = std::trunc((value + step / 2) / step) * step;
    return v < step ? step : v;
}

// Without force, a picture that fits is centred at its own size. Otherwise it
// is scaled to the box keeping its aspect and centred. A non-positive ratio (a
// zero or negative size) gives margins 0 and the box's size; the error is
// recorded in a quiet frame of its own, so that the caller's frame does not fail.
void CalcBoxResize(int32_t width, int32_t height, int32_t boxWidth, int32_t boxHeight, bool force, int32_t& left,
                   int32_t& top, int32_t& newWidth, int32_t& newHeight) {
    newWidth = width;
    newHeight = height;
    if (!force && width <= boxWidth && height <= boxHeight) {
        left = (boxWidth - width) / 2;
        top = (boxHeight - height) / 2;
        return;
    }
    bool ok = false;
    MonProcQuiet("MiscProcs.CalcBoxResize", [&] {
        double fx = width > 0 ? double(boxWidth) / width : 0;
        double fy = height > 0 ? double(boxHeight) / height : 0;
        if (!(fx > 0) || !(fy > 0)) {
            MonError(kMonGroupGeneral, kGenOutOfRange, __LINE__);
            return;
        }
        if (fx >= fy) {
            newHeight = boxHeight;
            newWidth = int32_t(std::trunc(fy * width));
        } else {
            newWidth = boxWidth;
            newHeight = int32_t(std::trunc(fx * height));
        }
        if (newWidth < 1) newWidth = 1;
        if (newHeight < 1) newHeight = 1;
        left = std::abs(boxWidth - newWidth) / 2;
        top = std::abs(boxHeight - newHeight) / 2;
        ok = true;
    });
    if (!ok) {
        left = top = 0;
        newWidth = boxWidth;
        newHeight = boxHeight;
    }
}

void FillColor16(void* destination, int64_t count, uint16_t value) {
    auto* p = static_cast<uint8_t*>(destination);
    for (int64_t i = 0; i < count; ++i) {
        p[2 * i] = uint8_t(value);
        p[2 * i + 1] = uint8_t(value >> 8);
    }
}

void FillColor24(void* destination, int64_t count, uint32_t colour) {
    auto* p = static_cast<uint8_t*>(destination);
    for (int64_t i = 0; i < count; ++i) {
        p[3 * i] = uint8_t(colour >> 16);     // blue
        p[3 * i + 1] = uint8_t(colour >> 8);  // green
        p[3 * i + 2] = uint8_t(colour);       // red
    }
}

void FillColor32(void* destination, int64_t count, uint32_t value) {
    auto* p = static_cast<uint8_t*>(destination);
    for (int64_t i = 0; i < count; ++i) {
        p[4 * i] = uint8_t(value);
        p[4 * i + 1] = uint8_t(value >> 8);
        p[4 * i + 2] = uint8_t(value >> 16);
        p[4 * i + 3] = uint8_t(value >> 24);
    }
}

void FillColor(void* pixels, int64_t pixelCount, int bitsPerPixel, int64_t first, int64_t count, uint32_t colour) {
    if (!pixels || first < 0 || first >= pixelCount || count <= 0) return;
    if (count > pixelCount - first) count = pixelCount - first;
    auto* p = static_cast<uint8_t*>(pixels);
    switch (bitsPerPixel) {
    case 8: std::memset(p + first, int(colour & 0xFF), size_t(count)); break;
    case 15:
    case 16: FillColor16(p + 2 * first, count, uint16_t(colour)); break;
    case 24: FillColor24(p + 3 * first, count, colour); break;
    case 32: FillColor32(p + 4 * first, count, colour); break;
    default: break;
    }
}

uint32_t SwapRB(uint32_t colour) {
    return (colour & 0xFF00FF00u) | (colour & 0xFFu) << 16 | (colour >> 16 & 0xFFu);
}

}  // namespace pelta
