#include "pictures/png_file.hpp"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <optional>
#include <span>
#include <string>

#include "archive_access/output_file.hpp"
#include "archive_access/tool_error.hpp"
#include "pictures/picture_input.hpp"
#include "shell/files/sys_calls.hpp"

namespace vexo {
namespace {

static_assert(sizeof(Rgb) == 3, "decoded rows are read straight into Rgb pixels");

constexpr int kSignatureBytes = 8;
constexpr int kRgbChannels = 3;
constexpr int kIndexBitDepth = 8;
// Far above any picture of a portrait (a few KiB); keeps a stray huge file out of memory.
constexpr std::uintmax_t kLargestPngFile = 16u << 20;
// Limits for libpng: a portrait needs an IHDR, perhaps a PLTE and tRNS, and
// IDAT data of under 42 KB even at 16 bits a sample with alpha; a picture to
// be converted may be larger, within kLargestPictureSide and kMostPicturePixels.
constexpr png_uint_32 kLargestSide = kLargestPictureSide;
// libpng refuses any chunk but IDAT longer than its allocation limit, even
// one it skips unread (every ancillary chunk but tRNS is skipped, and the
// colour chunks are read by our own code), so the limit is the file's: a
// large iCCP or metadata chunk must not make the picture unreadable.
constexpr png_alloc_size_t kLargestChunkAllocation = kLargestPngFile;
constexpr png_uint_32 kMostStoredChunks = 16;
// Compressed image data of all IDAT chunks together: 1 MiB, or for a larger
// picture what it holds at 16 bits a sample with alpha.
constexpr std::size_t kLeastImageDataLimit = 1u << 20;
constexpr std::size_t kLargestPixelBytes = 8;
std::size_t mostImageData(PictureSize expected) {
    const std::size_t raw = static_cast<std::size_t>(expected.width) * expected.height * kLargestPixelBytes;
    return std::max(kLeastImageDataLimit, raw + expected.height);
}

constexpr std::size_t kChunkLengthBytes = 4, kChunkTypeBytes = 4, kChunkCrcBytes = 4;
constexpr std::uint32_t kLongestChunk = 0x7FFFFFFFu;
constexpr std::size_t kHeaderDataBytes = 13;

// Where libpng's callbacks read from and leave their message.
struct PngSession {
    std::span<const std::uint8_t> input;
    std::size_t readAt = 0;
    std::vector<std::uint8_t>* output = nullptr;
    std::string error;
};

PngSession& sessionOf(png_structp png) { return *static_cast<PngSession*>(png_get_error_ptr(png)); }

void onError(png_structp png, png_const_charp message) {
    sessionOf(png).error = message;
    png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

void readInput(png_structp png, png_bytep out, png_size_t count) {
    PngSession& session = *static_cast<PngSession*>(png_get_io_ptr(png));
    if (session.input.size() - session.readAt < count) png_error(png, "the file ends early (truncated)");
    std::memcpy(out, session.input.data() + session.readAt, count);
    session.readAt += count;
}

void writeOutput(png_structp png, png_bytep data, png_size_t count) {
    PngSession& session = *static_cast<PngSession*>(png_get_io_ptr(png));
    session.output->insert(session.output->end(), data, data + count);
}

void flushOutput(png_structp) {}

// Everything a decode allocates lives in here, outside the frame that
// setjmp guards, so a jump out of libpng skips no destructor.
struct DecodeTarget {
    RgbImage image;
    std::vector<png_bytep> rows;
};

void requestEightBitRgb(png_structp png, png_infop info) {
    const int colourType = png_get_color_type(png, info);
    if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA) {
        png_set_expand_gray_1_2_4_to_8(png);
        png_set_gray_to_rgb(png);
    }
    // Palette expansion also turns transparency into an alpha channel.
    if ((colourType & PNG_COLOR_MASK_ALPHA) || png_get_valid(png, info, PNG_INFO_tRNS)) png_set_strip_alpha(png);
    png_set_scale_16(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
}

// Returns false on a libpng error (message in the session). Stops after the
// header when the size is not `expected`.
bool decodeWithLibpng(png_structp png, png_infop info, std::optional<PictureSize> expected, DecodeTarget& target) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_info(png, info);
    const PictureSize size{static_cast<int>(png_get_image_width(png, info)),
                           static_cast<int>(png_get_image_height(png, info))};
    target.image.size = size;
    if (expected && size != *expected) return true;
    if (!withinPictureLimits(size)) png_error(png, "the picture has too many pixels");
    requestEightBitRgb(png, info);
    if (png_get_rowbytes(png, info) != static_cast<std::size_t>(size.width) * kRgbChannels) {
        png_error(png, "unexpected sample layout");
    }
    target.image.pixels.resize(static_cast<std::size_t>(size.width) * size.height);
    for (int y = 0; y < size.height; ++y) {
        target.rows.push_back(
            reinterpret_cast<png_bytep>(&target.image.pixels[static_cast<std::size_t>(y) * size.width]));
    }
    png_read_image(png, target.rows.data());
    png_read_end(png, nullptr);
    return true;
}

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

std::string describeSize(PictureSize size) { return std::to_string(size.width) + " x " + std::to_string(size.height); }

std::uint32_t bigEndian32(const std::uint8_t* at) {
    return static_cast<std::uint32_t>(at[0]) << 24 | static_cast<std::uint32_t>(at[1]) << 16 |
           static_cast<std::uint32_t>(at[2]) << 8 | static_cast<std::uint32_t>(at[3]);
}

// One chunk of the file: its type, its data, and where the next one starts.
struct Chunk {
    std::string type;
    std::span<const std::uint8_t> data;
    std::size_t next = 0;
};

// The chunk at `at`, checked to lie inside the file with a sound CRC; on
// failure the cause of the refusal is returned and `chunk` is not to be used.
std::string readChunk(std::span<const std::uint8_t> bytes, std::size_t at, Chunk& chunk) {
    if (bytes.size() - at < kChunkLengthBytes + kChunkTypeBytes) return "the file ends early (truncated)";
    const std::uint32_t length = bigEndian32(bytes.data() + at);
    const std::uint8_t* typeAt = bytes.data() + at + kChunkLengthBytes;
    chunk.type.assign(reinterpret_cast<const char*>(typeAt), kChunkTypeBytes);
    const auto isLetter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (!std::all_of(chunk.type.begin(), chunk.type.end(), isLetter)) return "a chunk type is not four letters";
    if (length > kLongestChunk) return "chunk " + chunk.type + " declares an impossible length";
    const std::size_t dataAt = at + kChunkLengthBytes + kChunkTypeBytes;
    if (bytes.size() - dataAt < std::size_t{length} + kChunkCrcBytes) {
        return "chunk " + chunk.type + " runs past the end of the file (truncated)";
    }
    chunk.data = bytes.subspan(dataAt, length);
    chunk.next = dataAt + length + kChunkCrcBytes;
    const uLong crc = crc32(crc32(0, typeAt, kChunkTypeBytes), chunk.data.data(), length);
    if (crc != bigEndian32(bytes.data() + dataAt + length)) return "chunk " + chunk.type + " is damaged (CRC)";
    return {};
}

// The IHDR fields that fix how many bytes the image data inflates to.
struct ImageHeader {
    PictureSize size;
    int bitDepth = 0;
    int colourType = 0;
    bool interlaced = false;
};

ImageHeader headerOf(std::span<const std::uint8_t> ihdr) {
    const std::uint8_t* at = ihdr.data();
    const auto side = [](std::uint32_t value) { return value > kLargestSide ? -1 : static_cast<int>(value); };
    return {{side(bigEndian32(at)), side(bigEndian32(at + 4))}, at[8], at[9], at[12] != 0};
}

// Bytes of filtered scanlines the picture inflates to, filter bytes included;
// nullopt for a colour type and bit depth that libpng refuses anyway.
std::optional<std::size_t> inflatedImageBytes(const ImageHeader& header) {
    int channels = 0;
    switch (header.colourType) {
        case PNG_COLOR_TYPE_GRAY:
        case PNG_COLOR_TYPE_PALETTE:
            channels = 1;
            break;
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            channels = 2;
            break;
        case PNG_COLOR_TYPE_RGB:
            channels = 3;
            break;
        case PNG_COLOR_TYPE_RGB_ALPHA:
            channels = 4;
            break;
        default:
            return std::nullopt;
    }
    if (header.bitDepth < 1 || header.bitDepth > 16 || header.size.width < 1 || header.size.height < 1) {
        return std::nullopt;
    }
    const std::size_t bitsPerPixel = static_cast<std::size_t>(channels) * header.bitDepth;
    const auto scanlines = [bitsPerPixel](std::size_t width, std::size_t height) {
        return width == 0 || height == 0 ? 0 : height * (1 + (width * bitsPerPixel + 7) / 8);
    };
    const std::size_t width = header.size.width, height = header.size.height;
    if (!header.interlaced) return scanlines(width, height);
    // The seven passes: first column, first row, column step, row step.
    constexpr std::array<std::array<std::size_t, 4>, 7> kPasses{
        {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}};
    std::size_t total = 0;
    for (const auto& [column, row, columnStep, rowStep] : kPasses) {
        const std::size_t passWidth = width > column ? (width - column + columnStep - 1) / columnStep : 0;
        const std::size_t passHeight = height > row ? (height - row + rowStep - 1) / rowStep : 0;
        total += scanlines(passWidth, passHeight);
    }
    return total;
}

// Inflates the IDAT data of an already checked chunk list through a small
// scratch buffer, counting the bytes: more than the picture needs means the
// data goes on past the picture. Returns false then. A stream that is damaged
// or too short is left for libpng to report.
bool imageDataFits(std::span<const std::uint8_t> bytes, std::size_t needed) {
    std::vector<std::uint8_t> scratch(64u << 10);
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return true;
    std::size_t inflated = 0;
    int status = Z_OK;
    Chunk chunk;
    for (std::size_t at = kSignatureBytes;
         chunk.type != "IEND" && inflated <= needed && readChunk(bytes, at, chunk).empty(); at = chunk.next) {
        if (chunk.type != "IDAT") continue;
        stream.next_in = const_cast<Bytef*>(chunk.data.data());
        stream.avail_in = static_cast<uInt>(chunk.data.size());
        // A full scratch buffer may leave output pending, so go on until it is not.
        while (status == Z_OK && inflated <= needed && (stream.avail_in > 0 || stream.avail_out == 0)) {
            stream.next_out = scratch.data();
            stream.avail_out = static_cast<uInt>(scratch.size());
            status = inflate(&stream, Z_NO_FLUSH);
            inflated += scratch.size() - stream.avail_out;
        }
        if (status != Z_OK) break;
    }
    inflateEnd(&stream);
    return inflated <= needed;
}

// The chunk list over the bytes in memory, checked before libpng sees any of
// it: every chunk lies inside the file with a sound CRC, IHDR comes first,
// IEND is there, and the image data stays within what the picture needs.
// Returns the cause of a refusal, or an empty text.
std::string hostileStructure(std::span<const std::uint8_t> bytes, std::optional<PictureSize> expected,
                             bool inflateFirst = true) {
    const std::string picture = expected ? "the " + describeSize(*expected) + " picture" : "the picture";
    Chunk chunk;
    std::span<const std::uint8_t> ihdr;
    std::size_t imageData = 0;
    for (std::size_t at = kSignatureBytes; chunk.type != "IEND"; at = chunk.next) {
        if (std::string cause = readChunk(bytes, at, chunk); !cause.empty()) return cause;
        if (at == kSignatureBytes) {
            if (chunk.type != "IHDR" || chunk.data.size() != kHeaderDataBytes) return "no IHDR chunk first";
            ihdr = chunk.data;
        }
        if (expected && chunk.type == "IDAT" && (imageData += chunk.data.size()) > mostImageData(*expected)) {
            return "far more image data than a " + describeSize(*expected) + " picture needs";
        }
    }
    const ImageHeader header = headerOf(ihdr);
    // Refused after the header, nothing inflated.
    if (expected ? header.size != *expected : !withinPictureLimits(header.size)) return {};
    const std::optional<std::size_t> needed = inflatedImageBytes(header);
    if (inflateFirst && needed && !imageDataFits(bytes, *needed)) return "the image data goes on past " + picture;
    return {};
}

// libpng's own limits, strict for a picture of a few KiB, and no ancillary
// chunk but tRNS processed at all.
void limitLibpng(png_structp png) {
    png_set_user_limits(png, kLargestSide, kLargestSide);
    png_set_chunk_malloc_max(png, kLargestChunkAllocation);
    png_set_chunk_cache_max(png, kMostStoredChunks);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_set_benign_errors(png, 0);
}

}  // namespace

std::vector<std::uint8_t> readPictureFile(const std::filesystem::path& file) {
    return readInputFile(file, kLargestPngFile, "too large for a portrait picture");
}

std::string pictureLimitsProblem(PictureSize size) {
    const std::string shown = std::to_string(size.width) + " x " + std::to_string(size.height);
    if (size.width < 1 || size.height < 1) return "the picture's size (" + shown + ") is not a size";
    if (size.width > kLargestPictureSide || size.height > kLargestPictureSide) {
        return "the picture is " + shown + " pixels, more than " + std::to_string(kLargestPictureSide) + " a side";
    }
    if (std::int64_t{size.width} * size.height > kMostPicturePixels) {
        return "the picture is " + shown + " pixels, more than " + std::to_string(kMostPicturePixels >> 20) + " Mpixel";
    }
    return {};
}

bool withinPictureLimits(PictureSize size) {
    return size.width >= 1 && size.height >= 1 && size.width <= kLargestPictureSide &&
           size.height <= kLargestPictureSide &&
           static_cast<std::int64_t>(size.width) * size.height <= kMostPicturePixels;
}

RgbImage decodePng(std::span<const std::uint8_t> bytes, const std::filesystem::path& file,
                   std::optional<PictureSize> expected) {
    if (bytes.size() < kSignatureBytes || png_sig_cmp(bytes.data(), 0, kSignatureBytes) != 0) {
        throw ToolError(file, "not a PNG file");
    }
    if (const std::string cause = hostileStructure(bytes, expected); !cause.empty()) {
        throw ToolError(file, "unreadable PNG: " + cause);
    }
    PngSession session;
    session.input = bytes;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &session, onError, onWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        throw ToolError(file, "out of memory");
    }
    png_set_read_fn(png, &session, readInput);
    limitLibpng(png);
    DecodeTarget target;
    const bool decoded = decodeWithLibpng(png, info, expected, target);
    png_destroy_read_struct(&png, &info, nullptr);
    if (!decoded) throw ToolError(file, "unreadable PNG: " + session.error);
    if (expected && target.image.size != *expected) {
        throw ToolError(
            file, "the picture is " + describeSize(target.image.size) + " pixels, not " + describeSize(*expected));
    }
    return std::move(target.image);
}

namespace {

// The colour chunks, read from the checked chunk list: libpng is told to skip
// them, so that a damaged one is dropped with a warning instead of failing
// the file. The first of each counts.
PictureColour colourChunksOf(std::span<const std::uint8_t> bytes, std::vector<std::string>& warnings) {
    PictureColour colour;
    bool profileSeen = false;
    Chunk chunk;
    for (std::size_t at = kSignatureBytes; chunk.type != "IEND" && chunk.type != "IDAT"; at = chunk.next) {
        if (!readChunk(bytes, at, chunk).empty()) break;
        const std::span<const std::uint8_t> data = chunk.data;
        if (chunk.type == "gAMA" && !colour.gamma) {
            if (data.size() == 4) {
                colour.gamma = bigEndian32(data.data());
            } else {
                warnings.push_back("its gAMA chunk is damaged and not used");
            }
        } else if (chunk.type == "cHRM" && !colour.chromaticities) {
            if (data.size() == 32) {
                std::array<std::uint32_t, 8> values{};
                for (std::size_t i = 0; i < values.size(); ++i) values[i] = bigEndian32(data.data() + 4 * i);
                colour.chromaticities = values;
            } else {
                warnings.push_back("its cHRM chunk is damaged and not used");
            }
        } else if (chunk.type == "sRGB") {
            colour.srgb = true;
        } else if (chunk.type == "iCCP" && !profileSeen) {
            profileSeen = true;
            // A name of 1 to 79 bytes, a zero, compression method 0, then zlib data.
            const auto end = std::find(data.begin(), data.begin() + std::min<std::size_t>(data.size(), 80), 0);
            const std::size_t nameLength = static_cast<std::size_t>(end - data.begin());
            if (nameLength == 0 || nameLength >= 80 || data.size() < nameLength + 2 || data[nameLength + 1] != 0) {
                warnings.push_back("its iCCP chunk is damaged; its colour profile is not used");
                continue;
            }
            std::vector<std::uint8_t> profile;
            std::vector<std::uint8_t> scratch(64u << 10);
            z_stream stream{};
            bool sound = inflateInit(&stream) == Z_OK;
            stream.next_in = const_cast<Bytef*>(data.data() + nameLength + 2);
            stream.avail_in = static_cast<uInt>(data.size() - nameLength - 2);
            int status = Z_OK;
            while (sound && status == Z_OK) {
                stream.next_out = scratch.data();
                stream.avail_out = static_cast<uInt>(scratch.size());
                status = inflate(&stream, Z_NO_FLUSH);
                profile.insert(profile.end(), scratch.data(), scratch.data() + (scratch.size() - stream.avail_out));
                if (profile.size() > kLargestProfile) status = Z_MEM_ERROR;
                if (status == Z_OK && stream.avail_in == 0 && stream.avail_out != 0) status = Z_DATA_ERROR;
            }
            inflateEnd(&stream);
            if (!sound || status != Z_STREAM_END) {
                warnings.push_back(profile.size() > kLargestProfile
                                       ? "its colour profile is larger than 4 MiB and not used"
                                       : "its iCCP chunk is damaged; its colour profile is not used");
                continue;
            }
            colour.profile = std::move(profile);
        }
    }
    return colour;
}

struct RowTarget {
    std::vector<std::uint16_t> row;
};

// Returns false on a libpng error (message in the session).
bool decodeRowsWithLibpng(png_structp png, png_infop info, PictureSink& sink, const PictureColour& colour,
                          RowTarget& target) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_info(png, info);
    const PictureSize size{static_cast<int>(png_get_image_width(png, info)),
                           static_cast<int>(png_get_image_height(png, info))};
    if (const std::string cause = pictureLimitsProblem(size); !cause.empty()) png_error(png, cause.c_str());
    sink.shown(size);
    const int colourType = png_get_color_type(png, info);
    const bool grey = colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA;
    if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (grey) {
        png_set_expand_gray_1_2_4_to_8(png);
        png_set_gray_to_rgb(png);
    }
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    png_set_expand_16(png);
    if (!(colourType & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS)) {
        png_set_add_alpha(png, 0xFFFF, PNG_FILLER_AFTER);
    }
    // libpng gives 16-bit samples most significant byte first.
    if constexpr (std::endian::native == std::endian::little) png_set_swap(png);
    const int passes = png_get_interlace_type(png, info) == PNG_INTERLACE_NONE ? 1 : PNG_INTERLACE_ADAM7_PASSES;
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != static_cast<std::size_t>(size.width) * 8) {
        png_error(png, "unexpected sample layout");
    }
    sink.start(size, colour, grey ? SampleLayout::GreyRgba : SampleLayout::Rgba);
    target.row.resize(static_cast<std::size_t>(size.width) * 4);
    auto* row = reinterpret_cast<png_bytep>(target.row.data());
    const auto width = static_cast<png_uint_32>(size.width), height = static_cast<png_uint_32>(size.height);
    for (int pass = 0; pass < passes; ++pass) {
        const png_uint_32 columns = passes == 1 ? width : PNG_PASS_COLS(width, pass);
        const png_uint_32 rows = passes == 1 ? height : PNG_PASS_ROWS(height, pass);
        if (columns == 0 || rows == 0) continue;
        const int firstY = passes == 1 ? 0 : PNG_PASS_START_ROW(pass);
        const int stepY = passes == 1 ? 1 : 1 << PNG_PASS_ROW_SHIFT(pass);
        const int firstX = passes == 1 ? 0 : PNG_PASS_START_COL(pass);
        const int stepX = passes == 1 ? 1 : 1 << PNG_PASS_COL_SHIFT(pass);
        for (png_uint_32 i = 0; i < rows; ++i) {
            png_read_row(png, row, nullptr);
            sink.pixels(firstY + static_cast<int>(i) * stepY, firstX, stepX,
                        std::span<const std::uint16_t>(target.row.data(), std::size_t{columns} * 4));
        }
    }
    png_read_end(png, nullptr);
    return true;
}

}  // namespace

void decodePngPicture(std::span<const std::uint8_t> bytes, const std::filesystem::path& file, PictureSink& sink,
                      std::vector<std::string>& warnings) {
    if (bytes.size() < kSignatureBytes || png_sig_cmp(bytes.data(), 0, kSignatureBytes) != 0) {
        throw ToolError(file, "not a PNG file");
    }
    // Not inflated first: read row by row, libpng itself stops at image data
    // that goes on past the picture ("Too much image data").
    if (const std::string cause = hostileStructure(bytes, std::nullopt, false); !cause.empty()) {
        throw ToolError(file, "unreadable PNG: " + cause);
    }
    const PictureColour colour = colourChunksOf(bytes, warnings);
    PngSession session;
    session.input = bytes;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &session, onError, onWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    struct Destroy {
        png_structp& png;
        png_infop& info;
        ~Destroy() { png_destroy_read_struct(&png, &info, nullptr); }
    } destroy{png, info};
    if (!info) throw ToolError(file, "out of memory");
    png_set_read_fn(png, &session, readInput);
    limitLibpng(png);
    static const png_byte kColourChunks[] = "gAMA\0cHRM\0sRGB\0iCCP";
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kColourChunks, 4);
#ifdef PNG_IGNORE_ADLER32
    // Every chunk's CRC is checked already; the zlib checksum over the
    // inflated data would only cost time.
    png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
#endif
    RowTarget target;
    if (!decodeRowsWithLibpng(png, info, sink, colour, target))
        throw ToolError(file, "unreadable PNG: " + session.error);
}

std::vector<std::uint8_t> readPngStream(std::istream& in, const std::filesystem::path& name) {
    std::vector<std::uint8_t> bytes;
    char buffer[1 << 16];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        bytes.insert(bytes.end(), buffer, buffer + in.gcount());
        if (bytes.size() > kLargestPngFile) throw ToolError(name, "too large for a portrait picture");
    }
    if (in.bad()) throw ToolError(name, "cannot be read");
    return bytes;
}

RgbImage readPng(const std::filesystem::path& file, PictureSize expected) {
    return decodePng(readPictureFile(file), file, expected);
}

std::vector<std::uint8_t> encodeIndexedPng(const IndexedImage& image) {
    std::vector<std::uint8_t> bytes;
    PngSession session;
    session.output = &bytes;
    std::vector<png_color> palette;
    for (const Rgb& colour : image.palette) palette.push_back({colour.red, colour.green, colour.blue});
    std::vector<png_bytep> rows;
    for (int y = 0; y < image.size.height; ++y) {
        rows.push_back(const_cast<png_bytep>(&image.indices[static_cast<std::size_t>(y) * image.size.width]));
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &session, onError, onWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (info) png_set_write_fn(png, &session, writeOutput, flushOutput);
    const bool encoded = info && encodeWithLibpng(png, info, image, palette, rows);
    png_destroy_write_struct(&png, &info);
    if (!encoded) throw std::runtime_error("PNG encoding failed: " + session.error);
    return bytes;
}

void writeIndexedPng(const std::filesystem::path& file, const IndexedImage& image) {
    writeOutputFile(file, encodeIndexedPng(image));
}

}  // namespace vexo
