// Unit FF_TIF: TIFF still pictures (format identifier 10) read, written and
// described through libtiff, and single tags of a file's first directory read
// directly.
#pragma once

#include "ConForm.h"
#include "ImgBasic.h"

#include <cstdint>
#include <string>

typedef struct tiff TIFF;

namespace pelta {

// One open TIFF file; the destructor closes a file still open.
struct TifFile {
    TIFF* handle = nullptr;
    int32_t length = 0;  // height
    int32_t width = 0;
    int64_t scanlineSize = 0;
    uint16_t bitsPerSample = 0;
    uint16_t samplesPerPixel = 0;
    uint16_t compression = 0;
    uint16_t photometric = 0;
    uint16_t planar = 0;
    int32_t supported = 0;  // -1 when the file can be read

    TifFile() = default;
    TifFile(const TifFile&) = delete;
    TifFile& operator=(const TifFile&) = delete;
    ~TifFile();
};

void TIFLoad(const std::string& name, Qimg& image);
void TIFSave(const std::string& name, Qimg& image);
void TIFInfo(const std::string& name, MediaInfo& info);
// The value of a tag of the first directory: the byte count of one value of
// its type (at most size), copied into buffer when one is given; 0 when the
// tag is not there. An entry of tag 34071 ends the search with its count of
// bytes read from its offset. File errors are raised.
int32_t TIFGetTag(const std::string& name, int32_t tag, void* buffer, int32_t size);
// K_AUTO queries; returns the setting.
int32_t TIFSetCompression(int32_t compression);
// Either may be K_AUTO (found in each picture).
void TIFSetGrayRange(int32_t minimum, int32_t maximum);
// The codec name of a compression value, empty for an unknown one.
std::string TIFCompressionName(int32_t compression);

void TIFOpen_(TifFile& file, const std::string& name);
void TIFClose_(TifFile& file);
// 16 when any of the count entries of a component reaches 256, else 8.
int32_t checkpal_(int32_t count, const uint16_t* red, const uint16_t* green, const uint16_t* blue);

}  // namespace pelta
