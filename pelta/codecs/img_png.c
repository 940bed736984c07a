/* PNG files through libpng 1.6. libpng reports a fatal error by calling the
 * error procedure and then jumping to the setjmp of its structure: every
 * routine here sets that jump first, so the jump ends in this file's C frame.
 * The caller's data procedure returns a status instead of raising; a failure
 * becomes png_error here, in C. */
#include "img.h"

#include <png.h>
#include <stdlib.h>
#include <string.h>

/* Decodes and encodes PNG pictures whose bytes pass through a caller's procedure, with colour
   pixels blue first and palettes red first. Reading is a sequence on one reader: create it, read
   the info, set the transforms, read the image, free it. The header filled in after the transforms
   gives the row size that the caller's row buffers need. A step that returns 1 leaves the reader
   allocated, so it still has to be freed. Writing is a single call that keeps its state on its own
   stack. */
struct ImgPngReader {
    png_structp png;
    png_infop info;
    ImgPngIo io;
    void* user;
};

static void PngError(png_structp png, png_const_charp message) {
    /* The report has to come first, since the jump never returns here; libpng does not allow an
       error procedure to return. */
    ExternError(message);
    png_longjmp(png, 1);
}

static void PngWarning(png_structp png, png_const_charp message) {
    (void)png;
    ExternWarning(message);
}

static void ReadData(png_structp png, png_bytep data, size_t count) {
    struct ImgPngReader* r = (struct ImgPngReader*)png_get_io_ptr(png);
    if (r->io(r->user, data, count) != 0) png_error(png, "Read Error");
}

ImgPngReader* img_png_reader_new(ImgPngIo read, void* user) {
    /* Zeroed memory lets img_png_reader_free take a half-built reader: png and info are NULL until
       they are created. */
    struct ImgPngReader* r = (struct ImgPngReader*)calloc(1, sizeof *r);
    if (!r) return NULL;
    r->io = read;
    r->user = user;
    r->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, NULL, PngError, PngWarning);
    if (r->png) r->info = png_create_info_struct(r->png);
    if (!r->png || !r->info) {
        img_png_reader_free(r);
        return NULL;
    }
    /* The reader itself is the io pointer, which is how ReadData finds the caller's procedure and
       user value. */
    png_set_read_fn(r->png, r, ReadData);
    return r;
}

void img_png_reader_free(ImgPngReader* r) {
    if (!r) return;
    if (r->png) png_destroy_read_struct(&r->png, r->info ? &r->info : NULL, NULL);
    free(r);
}

/* Reports whatever the info structure holds at the moment: the file's own format after
   png_read_info, the delivered format after png_read_update_info. A 16-bit RGB row of 10 pixels is
   60 bytes at first and 30 later. */
static void Header(struct ImgPngReader* r, ImgPngHeader* h) {
    png_uint_32 w = 0, hh = 0;
    png_get_IHDR(r->png, r->info, &w, &hh, &h->bitDepth, &h->colourType, &h->interlace, &h->compression, &h->filter);
    h->width = w;
    h->height = hh;
    h->channels = png_get_channels(r->png, r->info);
    h->rowBytes = png_get_rowbytes(r->png, r->info);
}

int img_png_read_info(ImgPngReader* r, ImgPngHeader* h) {
    if (setjmp(png_jmpbuf(r->png))) return 1;
    png_read_info(r->png, r->info);
    Header(r, h);
    return 0;
}

int img_png_read_transforms(ImgPngReader* r, ImgPngHeader* h) {
    if (setjmp(png_jmpbuf(r->png))) return 1;
    png_set_strip_16(r->png);
    /* Samples of 1, 2 or 4 bits get a byte each but are not scaled: 1-bit grey arrives as 0 and 1. */
    png_set_packing(r->png);
    png_set_bgr(r->png);
    /* Grey with alpha becomes four channels, so alpha comes only with colour pixels. */
    if (png_get_color_type(r->png, r->info) == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(r->png);
    png_set_interlace_handling(r->png);
    /* Applies the requests above to the info structure, so it must follow them and precede Header. */
    png_read_update_info(r->png, r->info);
    Header(r, h);
    return 0;
}

int img_png_read_image(ImgPngReader* r, uint8_t** rows, uint8_t* palette, int* paletteEntries) {
    if (setjmp(png_jmpbuf(r->png))) return 1;
    /* Needs one pointer for each row, each to at least the rowBytes reported after the transforms. */
    png_read_image(r->png, rows);
    *paletteEntries = 0;
    png_colorp entries = NULL;
    int count = 0;
    if (palette && png_get_PLTE(r->png, r->info, &entries, &count) != 0) {
        if (count > 256) count = 256;
        for (int i = 0; i < count; ++i) {
            palette[3 * i] = entries[i].red;
            palette[3 * i + 1] = entries[i].green;
            palette[3 * i + 2] = entries[i].blue;
        }
        *paletteEntries = count;
    }
    png_read_end(r->png, NULL);
    return 0;
}

struct ImgPngWriter {
    ImgPngIo io;
    void* user;
};

static void WriteData(png_structp png, png_bytep data, size_t count) {
    struct ImgPngWriter* w = (struct ImgPngWriter*)png_get_io_ptr(png);
    if (w->io(w->user, data, count) != 0) png_error(png, "Write Error");
}

/* Passing NULL instead would select libpng's own flush, which treats the io pointer as a FILE. */
static void FlushData(png_structp png) { (void)png; }

/* Returns 0 when written, 1 when libpng's structures cannot be created and 2 after an error during
   writing. Samples are 8 bits; a palette picture needs all 256 entries, 768 bytes. */
int img_png_write(ImgPngIo write, void* user, int level, uint32_t width, uint32_t height, int colourType,
                  const uint8_t* palette, uint8_t** rows) {
    struct ImgPngWriter writer = {write, user};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, NULL, PngError, PngWarning);
    if (!png) return 1;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, NULL);
        return 1;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return 2;
    }
    png_set_compression_level(png, level);
    png_set_write_fn(png, &writer, WriteData, FlushData);
    png_set_IHDR(png, info, width, height, 8, colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_color entries[256];
    if (colourType == PNG_COLOR_TYPE_PALETTE) {
        for (int i = 0; i < 256; ++i) {
            entries[i].red = palette[3 * i];
            entries[i].green = palette[3 * i + 1];
            entries[i].blue = palette[3 * i + 2];
        }
        png_set_PLTE(png, info, entries, 256);
    }
    png_write_info(png, info);
    /* Affects the rows only; the palette was already handed over red first. */
    png_set_bgr(png);
    png_write_image(png, rows);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return 0;
}
