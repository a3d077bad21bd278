// The QR image of a key URI: libqrencode for the symbol, libpng for the 8-bit grayscale image.
#include <csetjmp>
#include <memory>
#include <png.h>
#include <qrencode.h>
#include <vector>

#include "services/iam/mfa/mfa.hpp"

namespace quoravin::services::iam::mfa {

namespace {

constexpr int module_pixels = 8;
constexpr int border_pixels = 32;

AwsError qr_failed() { return AwsError("InternalFailure", "Cannot generate MFA QR image", 500); }

struct QrFree {
    void operator()(QRcode* code) const { QRcode_free(code); }
};
using Symbol = std::unique_ptr<QRcode, QrFree>;

Symbol encode(const std::string& text, int version, QRecLevel level) {
    return Symbol(QRcode_encodeString(text.c_str(), version, level, QR_MODE_8, 1));
}

// Level M in the smallest version that holds the text, then H or Q when either still fits in
// that version.
Symbol strongest_symbol(const std::string& text) {
    auto symbol = encode(text, 0, QR_ECLEVEL_M);
    if (!symbol) throw qr_failed();
    for (const auto level : {QR_ECLEVEL_H, QR_ECLEVEL_Q}) {
        auto stronger = encode(text, symbol->version, level);
        if (stronger && stronger->version == symbol->version) return stronger;
    }
    return symbol;
}

void append_bytes(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::string*>(png_get_io_ptr(png));
    out->append(reinterpret_cast<const char*>(data), length);
}

void flush_nothing(png_structp) {}

// The image rows as libpng writes them; false when libpng fails. Keeps no object with a
// destructor between setjmp and the write, so a longjmp skips nothing.
bool write_png(std::string* out, const std::vector<png_bytep>* rows, png_uint_32 side) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, append_bytes, flush_nothing);
    png_set_IHDR(png, info, side, side, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, const_cast<png_bytepp>(rows->data()));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

std::string qr_png(std::string_view text) {
    const auto symbol = strongest_symbol(std::string(text));
    const int width = symbol->width;
    const int side = width * module_pixels + 2 * border_pixels;
    std::vector<unsigned char> pixels(static_cast<std::size_t>(side) * side, 0xFF);
    for (int y = 0; y < width; ++y) {
        for (int x = 0; x < width; ++x) {
            if ((symbol->data[y * width + x] & 1) == 0) continue;
            for (int dy = 0; dy < module_pixels; ++dy) {
                auto* row = &pixels[static_cast<std::size_t>(border_pixels + y * module_pixels + dy) *
                                    side];
                std::fill_n(row + border_pixels + x * module_pixels, module_pixels, 0);
            }
        }
    }
    std::vector<png_bytep> rows(static_cast<std::size_t>(side));
    for (int y = 0; y < side; ++y) rows[y] = &pixels[static_cast<std::size_t>(y) * side];
    std::string out;
    if (!write_png(&out, &rows, static_cast<png_uint_32>(side))) throw qr_failed();
    return out;
}

}  // namespace quoravin::services::iam::mfa
