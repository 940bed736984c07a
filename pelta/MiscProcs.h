// Unit MiscProcs: path and text helpers, rounding and fitting arithmetic, the
// time text of the interface and pixel-run fills.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pelta {

// SecToStr flags.
enum : int {
    kSecHours = 1,      // always write the hours
    kSecMinutes = 2,    // always write the minutes
    kSecSeconds = 4,    // always write the seconds
    kSecMillis = 8,     // always write the milliseconds
    kSecNoMillis = 16,  // never write the milliseconds
};

// Appends "/" unless the path is empty or already ends with one.
std::string AddBS(const std::string& path);
// Folder of the running program, with a trailing "/".
std::string GetAppDir();
// Date from "yyyy-mm-dd" (characters 1-4, 6-7 and 9-10); the default when a part
// is not a number or the date does not exist.
double AnsiStrToDate(std::string_view text, double defaultDate);
// Searches marker from the 1-based position; on success position is its start.
// An empty marker is never found.
bool FindNextMarker(std::string_view text, std::string_view marker, int& position);
// block = the text from the 1-based position up to the next separator (or the
// end); position moves behind the separator (or to length + 1). True when the
// position moved.
bool GetNextBlock(std::string_view text, std::string_view separator, std::string& block, int& position);
std::string IfStr(bool flag, const std::string& a, const std::string& b);
int32_t IfInt(bool flag, int32_t a, int32_t b);
// Time text such as 01:02:05.500; see the source for the flags.
std::string SecToStr(int flags, double seconds);

// Cuts value to the given number of decimals (0..10), without rounding.
double RoundEx(int decimals, double value);
int32_t WrapAround(int32_t value, int32_t min, int32_t max);
// The multiple of step nearest to value, at least step.
int32_t DivNearest(int32_t value, int32_t step);
double DivNearestF(double value, double step);
// Fits a width x height picture into a box; see the source.
void CalcBoxResize(int32_t width, int32_t height, int32_t boxWidth, int32_t boxHeight, bool force, int32_t& left,
                   int32_t& top, int32_t& newWidth, int32_t& newHeight);

// Pixel runs. A colour is red + green x 256 + blue x 65536; 24-bit pixels are
// stored blue, green, red.
void FillColor16(void* destination, int64_t count, uint16_t value);
void FillColor24(void* destination, int64_t count, uint32_t colour);
void FillColor32(void* destination, int64_t count, uint32_t value);
// Fills count pixels from pixel first of a raster of pixelCount pixels at
// bitsPerPixel (8, 15, 16, 24 or 32); the run is cut at the raster's end.
void FillColor(void* pixels, int64_t pixelCount, int bitsPerPixel, int64_t first, int64_t count, uint32_t colour);
// Exchanges the lowest and the third byte.
uint32_t SwapRB(uint32_t colour);

}  // namespace pelta
