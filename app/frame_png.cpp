#include "app/frame_png.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstring>

namespace tessmar {

namespace {

// libpng reports errors by calling this and then expects a longjmp back to the
// setjmp in writeFramePng; the message is kept for the caller.
struct CPngErrorText {
    char text[256];
};

void onPngError(png_structp png, png_const_charp message) {
    CPngErrorText* err = static_cast<CPngErrorText*>(png_get_error_ptr(png));
    std::snprintf(err->text, sizeof err->text, "%s", message);
    png_longjmp(png, 1);
}

void onPngWarning(png_structp, png_const_charp) {}

// Everything between setjmp and longjmp lives in plain locals of this
// function, with no C++ destructors to skip.
bool writeRows(FILE* file, const CFrameBuffer* frame, CPngErrorText* err, const CPngProgress* progress) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, err, onPngError, onPngWarning);
    if (png == nullptr) {
        std::snprintf(err->text, sizeof err->text, "libpng could not start");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        std::snprintf(err->text, sizeof err->text, "libpng could not start");
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, frame->width, frame->height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const std::size_t stride = static_cast<std::size_t>(frame->width) * 3;
    for (uint32_t y = 0; y < frame->height; ++y) {
        png_write_row(png, frame->pixels + stride * y);
        if (progress != nullptr) progress->rowsWritten(progress->context, y + 1, frame->height);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool writeFramePng(FILE* file, const CFrameBuffer* frame, std::string* error, const CPngProgress* progress) {
    CPngErrorText err = {{0}};
    if (!writeRows(file, frame, &err, progress)) {
        *error = err.text;
        return false;
    }
    // stdio buffers the last rows: a full disk is only seen at the flush.
    if (std::fflush(file) != 0 || std::ferror(file) != 0) {
        *error = std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace tessmar
