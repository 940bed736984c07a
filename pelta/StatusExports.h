// Unit StatusExports: the exports around a conversion: elapsed and remaining
// time, job status, the time text, TIFF and raw-camera file services, value
// conversions (FOURCC, colour, pixel order), the trace log and the translation
// table.
#pragma once

#include <string>

namespace pelta {

// Hours, minutes and seconds of a non-negative duration, each at least two
// digits, joined by ":" (negative or undefined durations count as 0).
std::string PeltaTimeText(double seconds);
// Where PeltaLogStart writes a trace of the given name: a name with a folder as
// given; a bare name in the host program's folder when that is writable, else
// in the user's state folder.
std::string PeltaLogFilePath(const std::string& name, const std::string& appDir);

}  // namespace pelta
