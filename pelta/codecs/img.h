/* libimg-2.2.9: the picture codecs of libpelta. JPEG files through libjpeg-turbo,
 * PNG through libpng 1.6, TIFF through libtiff, and XPM files, with one pair of
 * message hooks for all of them.
 *
 * Every routine returns 0 for success. No routine lets a longjmp or an
 * exception out: libjpeg and libpng errors end inside this layer's own C
 * frames, and their messages reach the hooks. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Receives one zero-terminated message; must return (neither throw nor jump). */
typedef void (*ExternMsgProc)(const char* message);
void ExternErrorSet(ExternMsgProc proc);
void ExternWarningSet(ExternMsgProc proc);
/* Passes a message to the hooks (used by the layer's own units). */
void ExternError(const char* message);
void ExternWarning(const char* message);

/* ---- JPEG: pixels are top-down packed rows, blue-green-red or grey. */
int info_JPEG_file(const char* name, int* width, int* height, int* bytesPerPixel);
/* capacity: bytes the pixel buffer holds; a picture that does not fit fails. */
int read_JPEG_file(const char* name, uint8_t* pixels, int64_t capacity, int* width, int* height, int* components);
int write_JPEG_file(const char* name, const uint8_t* pixels, int width, int height, int quality);

/* ---- PNG. Data pass through the caller's procedure (0: all count bytes moved). */
typedef int (*ImgPngIo)(void* user, uint8_t* data, size_t count);

typedef struct ImgPngHeader {
    uint32_t width;
    uint32_t height;
    int bitDepth;
    int colourType;
    int interlace;
    int compression;
    int filter;
    int channels;     /* png_get_channels */
    size_t rowBytes;  /* png_get_rowbytes */
} ImgPngHeader;

typedef struct ImgPngReader ImgPngReader;
/* NULL when libpng's structures cannot be made. */
ImgPngReader* img_png_reader_new(ImgPngIo read, void* user);
void img_png_reader_free(ImgPngReader* reader);
/* png_read_info and the header. */
int img_png_read_info(ImgPngReader* reader, ImgPngHeader* header);
/* Sets the transforms of a load (8-bit samples, one byte per pixel below 8
 * bits, blue-green-red order, grey with alpha widened to four channels) and
 * gives the header as they change it. */
int img_png_read_transforms(ImgPngReader* reader, ImgPngHeader* header);
/* png_read_image into the rows, then png_read_end. The palette (3 x 256
 * bytes, red-green-blue) and its entry count are filled for palette files. */
int img_png_read_image(ImgPngReader* reader, uint8_t** rows, uint8_t* palette, int* paletteEntries);

/* Writes a whole picture: colour type 3 (1 byte per pixel, palette of 256
 * red-green-blue entries), 2 (3 bytes) or 6 (4 bytes); rows blue-green-red. */
int img_png_write(ImgPngIo write, void* user, int level, uint32_t width, uint32_t height, int colourType,
                  const uint8_t* palette, uint8_t** rows);

/* ---- TIFF: libtiff is called as it publishes itself; this installs the hooks
 * as libtiff's error and warning handlers. */
void img_tiff_hooks(void);

#ifdef __cplusplus
}

#include <string>

/* ---- XPM (C++ callers only). The descriptor: width, height, a word kept 0 and
 * 24-bit pixels (top-down rows, blue-green-red) or nullptr. ReadXpm with
 * nullptr pixels fills the size only; with pixels it fills them, which must
 * hold width x height x 3 bytes of the size the descriptor gives (a file of
 * another size fails). */
struct XpmDescriptor {
    int32_t width;
    int32_t height;
    int32_t reserved;
    uint8_t* pixels;
};
int ReadXpm(const std::string& name, XpmDescriptor& descriptor);
int WriteXpm(const std::string& name, const XpmDescriptor& descriptor);
#endif
