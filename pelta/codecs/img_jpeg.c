/* JPEG files through libjpeg-turbo. libjpeg reports a fatal error by calling
 * error_exit, which must not return: ours jumps back to the setjmp of the
 * routine that started the work. Every frame between them is C (this file and
 * libjpeg), so nothing is left half unwound, and the routine then releases
 * libjpeg's state and the file itself. */
#include "img.h"

#include <setjmp.h>
#include <stdio.h>
#include <string.h>

#include <jpeglib.h>
#include <jerror.h>

struct ImgJpegError {
    struct jpeg_error_mgr pub;
    jmp_buf jump;
};

static void ErrorExit(j_common_ptr info) {
    struct ImgJpegError* e = (struct ImgJpegError*)info->err;
    char text[JMSG_LENGTH_MAX];
    info->err->format_message(info, text);
    ExternError(text);
    longjmp(e->jump, 1);
}

static void OutputMessage(j_common_ptr info) {
    char text[JMSG_LENGTH_MAX];
    info->err->format_message(info, text);
    ExternWarning(text);
}

/* Data that end early are an error, not the grey picture libjpeg makes of them
 * with a warning. */
static void EmitMessage(j_common_ptr info, int level) {
    if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) info->err->error_exit(info);
    if (level < 0) {
        if (info->err->num_warnings == 0) info->err->output_message(info);
        info->err->num_warnings++;
    } else if (info->err->trace_level >= level) {
        info->err->output_message(info);
    }
}

static void SetErrors(struct ImgJpegError* e) {
    jpeg_std_error(&e->pub);
    e->pub.error_exit = ErrorExit;
    e->pub.output_message = OutputMessage;
    e->pub.emit_message = EmitMessage;
}

/* Most pixels one byte of a sequential Huffman-coded file can give: every
 * block of a scan takes one bit at the least, and a block covers at most
 * 32 x 32 pixels (8 x 8 samples at a quarter of the largest sampling). */
#define JPEG_MOST_PIXELS_PER_BYTE (8 * 32 * 32)

/* Header only (read = 0) or the whole picture into pixels. */
static int ReadJpeg(const char* name, int read, uint8_t* pixels, int64_t capacity, int* width, int* height,
                    int* components) {
    struct jpeg_decompress_struct info;
    struct ImgJpegError error;
    FILE* volatile file = fopen(name, "rb");
    long fileBytes = 0;
    if (!file) return 1;
    memset(&info, 0, sizeof info);
    info.err = NULL;
    SetErrors(&error);
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        fclose(file);
        return 2;
    }
    info.err = &error.pub;
    if (fseek(file, 0, SEEK_END) != 0 || (fileBytes = ftell(file)) < 0 || fseek(file, 0, SEEK_SET) != 0) {
        ExternError("JPEG file cannot be read");
        longjmp(error.jump, 1);
    }
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file);
    jpeg_read_header(&info, TRUE);
    /* Grey stays one byte; every colour file is delivered blue-green-red. */
    if (info.num_components == 1) {
        info.out_color_space = JCS_GRAYSCALE;
    } else if (info.jpeg_color_space == JCS_YCbCr || info.jpeg_color_space == JCS_RGB) {
        info.out_color_space = JCS_EXT_BGR;
    } else {
        ExternError("JPEG colour space not supported");
        longjmp(error.jump, 1);
    }
    jpeg_calc_output_dimensions(&info);
    *width = (int)info.output_width;
    *height = (int)info.output_height;
    *components = info.output_components;
    /* A picture its data cannot fill is refused before anything is allocated
     * for it. Progressive and arithmetic-coded data can code empty blocks in
     * far less than a bit, so they give no such bound. */
    if (!info.progressive_mode && !info.arith_code &&
        (int64_t)info.image_width * info.image_height > (int64_t)fileBytes * JPEG_MOST_PIXELS_PER_BYTE) {
        ExternError("JPEG picture larger than its data can hold");
        longjmp(error.jump, 1);
    }
    if (read) {
        const int64_t row = (int64_t)info.output_width * info.output_components;
        if (row * (int64_t)info.output_height > capacity) {
            ExternError("JPEG picture larger than its buffer");
            longjmp(error.jump, 1);
        }
        jpeg_start_decompress(&info);
        while (info.output_scanline < info.output_height) {
            JSAMPROW line = pixels + row * info.output_scanline;
            jpeg_read_scanlines(&info, &line, 1);
        }
        jpeg_finish_decompress(&info);
    }
    jpeg_destroy_decompress(&info);
    fclose(file);
    return 0;
}

int info_JPEG_file(const char* name, int* width, int* height, int* bytesPerPixel) {
    return ReadJpeg(name, 0, NULL, 0, width, height, bytesPerPixel);
}

int read_JPEG_file(const char* name, uint8_t* pixels, int64_t capacity, int* width, int* height, int* components) {
    return ReadJpeg(name, 1, pixels, capacity, width, height, components);
}

int write_JPEG_file(const char* name, const uint8_t* pixels, int width, int height, int quality) {
    struct jpeg_compress_struct info;
    struct ImgJpegError error;
    FILE* volatile file = fopen(name, "wb");
    if (!file) return 1;
    memset(&info, 0, sizeof info);
    SetErrors(&error);
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&info);
        fclose(file);
        remove(name);
        return 2;
    }
    info.err = &error.pub;
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = (JDIMENSION)width;
    info.image_height = (JDIMENSION)height;
    info.input_components = 3;
    info.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW line = (JSAMPROW)(pixels + (int64_t)width * 3 * info.next_scanline);
        jpeg_write_scanlines(&info, &line, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    if (fclose(file) != 0) {
        remove(name);
        return 3;
    }
    return 0;
}
