/*
 * Reads PNG files into RGB pixels of an exact expected size, and encodes palette pictures as PNG,
 * both through libpng and in memory. A PngSession carries the bytes and the error text between
 * libpng's callbacks and this code. libpng reports errors by a long jump, so the calls that may
 * jump sit in decodeWithLibpng and encodeWithLibpng, which return false. Their callers own the C++
 * objects, destroy the libpng structs and only then throw.
 */
#include "tools/vexo_tool/png_file.hpp"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <span>
#include <fstream>
#include <string>

#include "tools/vexo_tool/output_file.hpp"
#include "tools/vexo_tool/tool_error.hpp"

namespace vexo {
namespace {

static_assert(sizeof(Rgb) == 3, "decoded rows are read straight into Rgb pixels");

constexpr int kSignatureBytes = 8;
constexpr int kRgbChannels = 3;
constexpr int kIndexBitDepth = 8;
// Far above any picture of a portrait; keeps a stray huge file out of memory.
constexpr std::uintmax_t kLargestPngFile = 64u << 20;

// Where libpng's callbacks read from and leave their message.
struct PngSession {
    // A view, not a copy: the bytes must outlive the session. Reading uses this and readAt,
    // writing uses output.
    std::span<const std::uint8_t> input;
    std::size_t readAt = 0;
    std::vector<std::uint8_t>* output = nullptr;
    std::string error;
};

PngSession& sessionOf(png_structp png) { return *static_cast<PngSession*>(png_get_error_ptr(png)); }

// libpng requires that an error handler does not return. The message is copied first, because the
// jump abandons the frames it may live in.
void onError(png_structp png, png_const_charp message) {
    sessionOf(png).error = message;
    png_longjmp(png, 1);
}

// Given so that libpng does not print its warnings to standard error, which it does without a
// handler.
void onWarning(png_structp, png_const_charp) {}

void readInput(png_structp png, png_bytep out, png_size_t count) {
    PngSession& session = *static_cast<PngSession*>(png_get_io_ptr(png));
    // readAt never exceeds the size, so the subtraction cannot wrap, whereas readAt + count might.
    // png_error does not return, so the copy below runs only with enough bytes.
    if (session.input.size() - session.readAt < count) png_error(png, "the file ends early (truncated)");
    std::memcpy(out, session.input.data() + session.readAt, count);
    session.readAt += count;
}

void writeOutput(png_structp png, png_bytep data, png_size_t count) {
    PngSession& session = *static_cast<PngSession*>(png_get_io_ptr(png));
    session.output->insert(session.output->end(), data, data + count);
}

// Memory needs no flushing, but without a function here libpng would use its default, which treats
// the session pointer as a stdio file.
void flushOutput(png_structp) {}

// Everything a decode allocates lives in here, outside the frame that
// setjmp guards, so a jump out of libpng skips no destructor.
struct DecodeTarget {
    RgbImage image;
    // Pointers into image.pixels, so the pixels must not be resized once these are filled.
    std::vector<png_bytep> rows;
};

// Brings every PNG colour type to three 8-bit channels. Transparency is dropped, not blended with
// a background.
void requestEightBitRgb(png_structp png, png_infop info) {
    const int colourType = png_get_color_type(png, info);
    if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA) {
        // Also scales the values: a 1-bit grey of 1 becomes 255.
        png_set_expand_gray_1_2_4_to_8(png);
        png_set_gray_to_rgb(png);
    }
    // Palette expansion also turns transparency into an alpha channel.
    if ((colourType & PNG_COLOR_MASK_ALPHA) || png_get_valid(png, info, PNG_INFO_tRNS)) png_set_strip_alpha(png);
    // Scales 16-bit samples to 8 bits instead of just cutting off the low byte.
    png_set_scale_16(png);
    // Must be set before the update below, so that png_read_image runs every pass of an interlaced
    // picture.
    png_set_interlace_handling(png);
    // Comes last: it applies the requests above to info, and the row size the caller checks next
    // depends on that.
    png_read_update_info(png, info);
}

// Returns false on a libpng error (message in the session). Stops after the
// header when the size is not `expected`.
bool decodeWithLibpng(png_structp png, png_infop info, PictureSize expected, DecodeTarget& target) {
    // A libpng error after this point returns here a second time with a nonzero value.
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_info(png, info);
    target.image.size = {static_cast<int>(png_get_image_width(png, info)),
                         static_cast<int>(png_get_image_height(png, info))};
    // Returns true without any pixels; decodePng compares the sizes again and reports the
    // mismatch. Leaving before the resize means a header with huge dimensions allocates nothing.
    if (target.image.size != expected) return true;
    requestEightBitRgb(png, info);
    // libpng writes rows straight into the Rgb pixels. At width 10 a row must be 30 bytes; a
    // fourth channel would make it 40 and run past the row.
    if (png_get_rowbytes(png, info) != static_cast<std::size_t>(expected.width) * kRgbChannels) {
        png_error(png, "unexpected sample layout");
    }
    target.image.pixels.resize(static_cast<std::size_t>(expected.width) * expected.height);
    for (int y = 0; y < expected.height; ++y) {
        target.rows.push_back(reinterpret_cast<png_bytep>(&target.image.pixels[static_cast<std::size_t>(y) * expected.width]));
    }
    png_read_image(png, target.rows.data());
    // Reads the chunks after the pixels too, so a file cut off behind its image data is still an
    // error.
    png_read_end(png, nullptr);
    return true;
}

// The palette and row vectors come from the caller, so a jump out of libpng skips no destructor
// here.
bool encodeWithLibpng(png_structp png, png_infop info, const IndexedImage& image, std::vector<png_color>& palette,
                      std::vector<png_bytep>& rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.size.width), static_cast<png_uint_32>(image.size.height),
                 kIndexBitDepth, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    // Row filters seldom help palette pictures and cost time.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    return true;
}

std::string describeSize(PictureSize size) {
    return std::to_string(size.width) + " x " + std::to_string(size.height);
}

std::vector<std::uint8_t> readWholeFile(const std::filesystem::path& file) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) {
        throw ToolError(file, std::filesystem::exists(file, error) ? "not a regular file" : "File not found");
    }
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    if (error) throw ToolError(file, "cannot be read (" + error.message() + ")");
    // Checked before the buffer is allocated.
    if (size > kLargestPngFile) throw ToolError(file, "too large for a portrait picture");
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    std::ifstream in(file, std::ios::binary);
    // Also fails when the file has become shorter since its size was taken, because a short read
    // sets the stream's fail state.
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
        throw ToolError(file, "cannot be read");
    }
    return bytes;
}

RgbImage decodePng(std::span<const std::uint8_t> bytes, const std::filesystem::path& file, PictureSize expected) {
    // The length is tested first, since png_sig_cmp would otherwise read past the end of a shorter
    // input.
    if (bytes.size() < kSignatureBytes || png_sig_cmp(bytes.data(), 0, kSignatureBytes) != 0) {
        throw ToolError(file, "not a PNG file");
    }
    PngSession session;
    session.input = bytes;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &session, onError, onWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // A null info covers both failures, as it is also null when png could not be created; the
    // destroy call accepts either case.
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        throw ToolError(file, "out of memory");
    }
    png_set_read_fn(png, &session, readInput);
    DecodeTarget target;
    const bool decoded = decodeWithLibpng(png, info, expected, target);
    // Runs before both throws below, so neither path leaks the libpng structs.
    png_destroy_read_struct(&png, &info, nullptr);
    if (!decoded) throw ToolError(file, "unreadable PNG: " + session.error);
    if (target.image.size != expected) {
        throw ToolError(file, "the picture is " + describeSize(target.image.size) + " pixels, not " +
                                  describeSize(expected));
    }
    return std::move(target.image);
}

}  // namespace

RgbImage readPng(const std::filesystem::path& file, PictureSize expected) {
    return decodePng(readWholeFile(file), file, expected);
}

std::vector<std::uint8_t> encodeIndexedPng(const IndexedImage& image) {
    std::vector<std::uint8_t> bytes;
    PngSession session;
    session.output = &bytes;
    std::vector<png_color> palette;
    for (const Rgb& colour : image.palette) palette.push_back({colour.red, colour.green, colour.blue});
    std::vector<png_bytep> rows;
    for (int y = 0; y < image.size.height; ++y) {
        // libpng's row type is not const, but writing only reads the rows.
        rows.push_back(const_cast<png_bytep>(&image.indices[static_cast<std::size_t>(y) * image.size.width]));
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &session, onError, onWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (info) png_set_write_fn(png, &session, writeOutput, flushOutput);
    // encodeWithLibpng is skipped when a struct could not be created; the destroy call still runs,
    // and the exception then carries no libpng message.
    const bool encoded = info && encodeWithLibpng(png, info, image, palette, rows);
    png_destroy_write_struct(&png, &info);
    if (!encoded) throw std::runtime_error("PNG encoding failed: " + session.error);
    return bytes;
}

void writeIndexedPng(const std::filesystem::path& file, const IndexedImage& image) {
    writeOutputFile(file, encodeIndexedPng(image));
}

}  // namespace vexo
