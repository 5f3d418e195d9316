// The cost of converting a picture: CPU time and peak memory of one
// `vexo-tool import ARCHIVE 1 FILE --fit --dither fs --preview OUT.png`
// process (getrusage of the child), for the largest picture of each format
// that is accepted and for the hostile small files that once cost the most.
//
// picture_bench [VEXO-TOOL] [--fit FIT]: another binary (an older build) may be
// named, to compare, and another fit (face: the face searched for too); the
// files are generated into a temporary folder first.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <zlib.h>

#include <cstdio>  // before jpeglib.h, which uses FILE

#include <jpeglib.h>
#include <webp/encode.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "portrait/records/portrait_record.hpp"
#include "tests/support/archive_fixture.hpp"
#include "tests/support/temp_folder.hpp"
#include "tests/support/tool_fixture.hpp"

// Builds PNG, JPEG, GIF, BMP and WebP files, has a converter process import them one by one, and
// prints what that process cost in CPU time and peak memory. main first spawns its own binary with
// --make; that second process runs the `make` functions of the cases and writes the results into a
// temporary folder. The parent then walks the same list, where convert spawns the tool on one
// file, waits for it and returns an Outcome for one line of the table. The two share only the
// folder and the file names, so the making must finish first.
extern char** environ;

namespace {

using Bytes = std::string;

void putBig(Bytes& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
}
// Lowest byte first, as GIF and BMP want, and only the lowest `bytes` of them: 8192 in two bytes
// becomes 00 20. Higher bytes are dropped silently, so the value must fit.
void putLittle(Bytes& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

// The length counts the data alone while the CRC covers type and data, which is why those two are
// joined first. Exactly four characters of `type` are read.
void pngChunk(Bytes& png, const char* type, const Bytes& data) {
    putBig(png, static_cast<std::uint32_t>(data.size()));
    const Bytes body = std::string(type, 4) + data;
    png += body;
    putBig(png, static_cast<std::uint32_t>(
                    crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// An RGB PNG whose rows come from `row`, deflated as they are made.
Bytes png(int width, int height, bool interlaced, std::uint32_t gamma,
          const std::function<void(int y, std::vector<std::uint8_t>& rgb)>& row) {
    Bytes out = "\x89PNG\r\n\x1a\n";
    Bytes header;
    putBig(header, static_cast<std::uint32_t>(width));
    putBig(header, static_cast<std::uint32_t>(height));
    header += std::string{8, 2, 0, 0, static_cast<char>(interlaced ? 1 : 0)};
    pngChunk(out, "IHDR", header);
    if (gamma != 0) {
        Bytes data;
        putBig(data, gamma);
        pngChunk(out, "gAMA", data);
    }
    z_stream stream{};
    deflateInit(&stream, 9);
    Bytes compressed;
    std::vector<std::uint8_t> scratch(1 << 16);
    // A full output buffer may mean that deflate has more to give, so the loop runs until some
    // room is left. By then the input is taken in whole, and the caller may reuse its buffer for
    // the next row.
    const auto feed = [&](const std::uint8_t* data, std::size_t size, int flush) {
        stream.next_in = const_cast<Bytef*>(data);
        stream.avail_in = static_cast<uInt>(size);
        do {
            stream.next_out = scratch.data();
            stream.avail_out = static_cast<uInt>(scratch.size());
            deflate(&stream, flush);
            compressed.append(reinterpret_cast<const char*>(scratch.data()), scratch.size() - stream.avail_out);
        } while (stream.avail_out == 0);
    };
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * 3), line;
    // Makes the whole row y, then keeps pixels firstX, firstX + step and so on behind a filter
    // byte of 0 (no filter). One row is held at a time, so the raw picture is never in memory as a
    // whole.
    const auto scanline = [&](int y, int firstX, int step) {
        row(y, rgb);
        line.assign(1, 0);
        for (int x = firstX; x < width; x += step) line.insert(line.end(), &rgb[3 * x], &rgb[3 * x] + 3);
        feed(line.data(), line.size(), Z_NO_FLUSH);
    };
    if (!interlaced) {
        for (int y = 0; y < height; ++y) scanline(y, 0, 1);
    } else {
        // The Adam7 passes as first x, first y, x step, y step: the second takes pixels 4, 12, 20
        // of rows 0, 8, 16 and so on. Later passes ask for the same row again, so `row` must
        // depend on y alone; a height of 16384 means 30720 calls.
        constexpr int kPasses[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                       {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
        for (const auto& pass : kPasses) {
            for (int y = pass[1]; y < height; y += pass[3]) scanline(y, pass[0], pass[2]);
        }
    }
    // deflate still holds data back; Z_FINISH drives it out and adds the closing checksum, without
    // which the stream would be cut short.
    feed(nullptr, 0, Z_FINISH);
    deflateEnd(&stream);
    pngChunk(out, "IDAT", compressed);
    pngChunk(out, "IEND", "");
    return out;
}

// A smooth picture for PNG: rows alike for 64 rows at a time, so that deflate
// keeps the largest picture within the 16 MiB a file may have.
void smoothRow(int y, std::vector<std::uint8_t>& rgb) {
    const std::size_t width = rgb.size() / 3;
    for (std::size_t x = 0; x < width; ++x) {
        rgb[3 * x] = static_cast<std::uint8_t>(x * 255 / width);
        rgb[3 * x + 1] = static_cast<std::uint8_t>((y / 64) * 64 * 255 / 16384);
        rgb[3 * x + 2] = static_cast<std::uint8_t>(((x / 64 + static_cast<std::size_t>(y) / 64) % 2) * 120 + 60);
    }
}

// A photo-like gradient with some detail, so that no decoder has it easy.
void photoRow(int y, std::vector<std::uint8_t>& rgb) {
    const std::size_t width = rgb.size() / 3;
    for (std::size_t x = 0; x < width; ++x) {
        // The exclusive or with y gives a fine pattern of 0 to 6 that changes from row to row.
        // Near the right edge the sum may pass 255 and wraps: 254 + 6 becomes 4.
        rgb[3 * x] = static_cast<std::uint8_t>((x * 255 / width + (x ^ static_cast<std::size_t>(y)) % 7) & 0xFF);
        rgb[3 * x + 1] =
            static_cast<std::uint8_t>(y * 255 / 8192 + ((x / 64 + static_cast<std::size_t>(y) / 64) % 2) * 40);
        rgb[3 * x + 2] = static_cast<std::uint8_t>(128 + (x % 32 < 16 ? 20 : -20));
    }
}

// Feeds libjpeg one row at a time. `noise` overwrites the photo row with pseudo-random samples,
// which compress badly and so leave the decoder more data to work through; `progressive` sends the
// picture in several scans.
Bytes jpeg(int width, int height, int quality, bool progressive = false, bool noise = false) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long length = 0;
    jpeg_mem_dest(&cinfo, &buffer, &length);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // The defaults depend on in_color_space, so that is set before, while quality and the scan
    // script alter what the defaults filled in and come after. For RGB input the defaults pick
    // YCbCr with colour at half size both ways (4:2:0).
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    if (progressive) jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * 3);
    std::uint32_t state = 99;
    for (int y = 0; y < height; ++y) {
        photoRow(y, rgb);
        if (noise) {
            for (std::uint8_t& sample : rgb) {
                state = state * 1664525u + 1013904223u;
                sample = static_cast<std::uint8_t>(state >> 24);
            }
        }
        JSAMPROW rows[] = {rgb.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    // buffer and length are final only after this call. The buffer comes from malloc and belongs
    // to the caller, so destroying cinfo leaves it alive and it is freed by hand after the copy.
    jpeg_finish_compress(&cinfo);
    Bytes bytes(reinterpret_cast<const char*>(buffer), length);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return bytes;
}

// A JPEG of headers only: the frame (SOF0 or SOF2) and then `scans` scan
// headers with no data at all, as the hostile files of this kind are made.
Bytes jpegOfEmptyScans(int width, int height, bool progressive, bool rgbIds, int scans, bool dcScans) {
    Bytes out = "\xFF\xD8";
    // The length field counts its own two bytes but not the marker: the 65-byte quantisation table
    // goes out with length 67.
    const auto segment = [&out](std::uint8_t marker, const Bytes& body) {
        out.push_back('\xFF');
        out.push_back(static_cast<char>(marker));
        out.push_back(static_cast<char>((body.size() + 2) >> 8));
        out.push_back(static_cast<char>(body.size() + 2));
        out += body;
    };
    // One quantisation table of ones.
    segment(0xDB, std::string(1, '\0') + std::string(64, '\1'));
    Bytes frame{8,
                static_cast<char>(height >> 8),
                static_cast<char>(height),
                static_cast<char>(width >> 8),
                static_cast<char>(width),
                3};
    // Id, 1x1 sampling, quantisation table 0. With no JFIF or Adobe marker libjpeg goes by the
    // ids: 'R', 'G', 'B' mean plain RGB, while 1, 2, 3 mean YCbCr.
    for (int c = 0; c < 3; ++c) frame += std::string{static_cast<char>(rgbIds ? "RGB"[c] : c + 1), 0x11, 0};
    segment(progressive ? 0xC2 : 0xC0, frame);
    // DC and AC tables 0 of one code each.
    Bytes dht{0x00, 1};
    // Together with the 1 before it this makes the sixteen counts of codes per length: one code of
    // one bit, whose symbol 0 follows. The 0x10 further down opens AC table 0.
    dht += std::string(15, 0);
    dht.push_back(0);
    dht += Bytes{0x10, 1};
    dht += std::string(15, 0);
    dht.push_back(0);
    segment(0xC4, dht);
    for (int s = 0; s < scans; ++s) {
        // A baseline scan covers coefficients 0 to 63 of the three components. A progressive file
        // may not mix DC and AC in a scan, so its first scan sends the DC of the three components
        // alone.
        if (!progressive || s == 0) {
            Bytes sos{3};
            for (int c = 0; c < 3; ++c) sos += std::string{static_cast<char>(rgbIds ? "RGB"[c] : c + 1), 0};
            sos += Bytes{0, static_cast<char>(progressive ? 0 : 63), 0};
            segment(0xDA, sos);
        } else {
            // An AC scan may hold one component only, so they take turns: s = 1, 2, 3 gives 1, 2,
            // 0. Such a scan takes 10 bytes, so 10,000 come to about 100 KB for a picture declared
            // at full size.
            const int component = s % 3;
            segment(0xDA, Bytes{1, static_cast<char>(rgbIds ? "RGB"[component] : component + 1), 0,
                                static_cast<char>(dcScans ? 0 : 1), static_cast<char>(dcScans ? 0 : 63), 0});
        }
    }
    out += "\xFF\xD9";
    return out;
}

// GIF LZW of a run of indices (a real encoder: a dictionary of strings).
Bytes gifOf(int screenWidth, int screenHeight, int width, int height, const std::function<std::uint8_t(int, int)>& at) {
    Bytes out = "GIF89a";
    putLittle(out, static_cast<std::uint32_t>(screenWidth), 2);
    putLittle(out, static_cast<std::uint32_t>(screenHeight), 2);
    out += std::string{static_cast<char>(0xF7), 0, 0};  // a global table of 256 colours
    for (int i = 0; i < 256; ++i)
        out += std::string{static_cast<char>(i), static_cast<char>(255 - i), static_cast<char>(i / 2)};
    out += ",";
    putLittle(out, 0, 4);
    putLittle(out, static_cast<std::uint32_t>(width), 2);
    putLittle(out, static_cast<std::uint32_t>(height), 2);
    // No local table and no interlacing, then an LZW code size of 8: codes 0 to 255 are the
    // indices, 256 clears the table, 257 ends the data, and new strings start at 258.
    out += std::string{0, 8};
    Bytes data;
    std::uint32_t bits = 0;
    int count = 0;
    // Packs codes from the lowest bit up. At most 7 bits stay behind between calls, so with a
    // 12-bit code `bits` holds no more than 19.
    const auto emit = [&](int code, int size) {
        bits |= static_cast<std::uint32_t>(code) << count;
        count += size;
        while (count >= 8) {
            data.push_back(static_cast<char>(bits & 0xFF));
            bits >>= 8;
            count -= 8;
        }
    };
    // table[p][i] is the code of string p followed by index i, or -1 if there is none. A string's
    // code is also its row number, so table.size() is the next free code; it must be read before
    // the new row is added.
    std::vector<std::array<int, 256>> table;
    const auto reset = [&table] {
        table.assign(258, {});
        for (auto& entry : table) entry.fill(-1);
    };
    reset();
    int size = 9, prefix = -1;
    emit(256, size);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::uint8_t index = at(x, y);
            if (prefix < 0) {
                prefix = index;
                continue;
            }
            const int next = table[static_cast<std::size_t>(prefix)][index];
            if (next >= 0) {
                prefix = next;
                continue;
            }
            emit(prefix, size);
            if (table.size() < 4096) {
                table[static_cast<std::size_t>(prefix)][index] = static_cast<int>(table.size());
                table.emplace_back().fill(-1);
                // The decoder learns each string one code later than the encoder, so the width
                // grows one entry late: at 513 rows, not 512, codes go from 9 to 10 bits.
                if (table.size() > (1u << size) && size < 12) ++size;
            } else {
                // Codes have at most 12 bits, so a table of 4096 is full. The clear code still
                // goes out at the old width, and then both sides start over with 9 bits.
                emit(256, size);
                reset();
                size = 9;
            }
            prefix = index;
        }
    }
    if (prefix >= 0) emit(prefix, size);
    emit(257, size);
    if (count > 0) data.push_back(static_cast<char>(bits & 0xFF));
    // GIF data comes in blocks of at most 255 bytes, each behind its length: 600 bytes become 255,
    // 255 and 90. The zero byte after the loop ends them.
    for (std::size_t at = 0; at < data.size(); at += 255) {
        const std::size_t length = std::min<std::size_t>(255, data.size() - at);
        out.push_back(static_cast<char>(length));
        out += data.substr(at, length);
    }
    out += std::string{0, ';'};
    return out;
}

Bytes bmpOf(int width, int height, int bits, const std::function<std::uint8_t(int, int)>& index) {
    const std::uint32_t rowBytes = (static_cast<std::uint32_t>(width) * bits + 31) / 32 * 4;
    const std::uint32_t palette = 4u << bits;
    Bytes out = "BM";
    putLittle(out, 54 + palette + rowBytes * static_cast<std::uint32_t>(height), 4);
    putLittle(out, 0, 4);
    putLittle(out, 54 + palette, 4);
    putLittle(out, 40, 4);
    putLittle(out, static_cast<std::uint32_t>(width), 4);
    putLittle(out, static_cast<std::uint32_t>(height), 4);
    putLittle(out, 1, 2);
    putLittle(out, static_cast<std::uint32_t>(bits), 2);
    for (int i = 0; i < 6; ++i) putLittle(out, 0, 4);
    for (std::uint32_t i = 0; i < (1u << bits); ++i) putLittle(out, i * 0x010101u * (255 / ((1u << bits) - 1)), 4);
    Bytes row(rowBytes, '\0');
    for (int y = height - 1; y >= 0; --y) {
        std::fill(row.begin(), row.end(), '\0');
        for (int x = 0; x < width; ++x) {
            const std::size_t bit = static_cast<std::size_t>(x) * bits;
            // The leftmost pixel takes the highest bits: with one bit, x = 0 shifts by 7 and x = 7
            // by 0. Pixels are OR-ed in, so the row has to be zeroed first and an index must stay
            // below 2^bits.
            row[bit / 8] = static_cast<char>(row[bit / 8] | index(x, y) << (8 - bits - bit % 8));
        }
        out += row;
    }
    return out;
}

// Unlike the PNG and JPEG makers it holds the whole picture: 8192 x 8192 x 3 bytes are 192 MiB,
// before libwebp adds its own copy.
Bytes webp(int width, int height, bool lossless, bool flat = false) {
    WebPConfig config;
    WebPPicture picture;
    WebPConfigInit(&config);
    WebPPictureInit(&picture);
    config.lossless = lossless ? 1 : 0;
    config.method = 0;
    config.quality = lossless ? 0 : 75;
    // Lossless coding works on ARGB, lossy on YUV. The RGB import reads this flag, the width and
    // the height, so they are set before it.
    picture.use_argb = lossless ? 1 : 0;
    picture.width = width;
    picture.height = height;
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 3);
    for (int y = 0; y < height; ++y) {
        if (flat) {
            std::fill(row.begin(), row.end(), std::uint8_t{0x80});
        } else {
            photoRow(y, row);
        }
        std::memcpy(&rgb[static_cast<std::size_t>(y) * row.size()], row.data(), row.size());
    }
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    WebPPictureImportRGB(&picture, rgb.data(), width * 3);
    WebPEncode(&config, &picture);
    WebPPictureFree(&picture);
    Bytes bytes(reinterpret_cast<const char*>(writer.mem), writer.size);
    WebPMemoryWriterClear(&writer);
    return bytes;
}

struct Outcome {
    double cpuSeconds = 0;
    double peakMiB = 0;
    int status = 0;
    std::string message;
};

Outcome convert(const std::filesystem::path& tool, const std::filesystem::path& archive,
                const std::filesystem::path& picture, const std::filesystem::path& preview,
                const std::filesystem::path& errors, const std::string& fit) {
    std::vector<std::string> arguments{tool.string(), "import", archive.string(), "1", picture.string(), "--fit"};
    if (!fit.empty()) arguments.push_back(fit);
    for (const char* more : {"--dither", "fs", "--preview"}) arguments.push_back(more);
    arguments.push_back(preview.string());
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // O_TRUNC empties the file for each child, so the message read below cannot stem from an
    // earlier picture.
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    if (posix_spawn(&child, tool.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
        std::perror("posix_spawn");
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    Outcome outcome;
    outcome.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    outcome.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::ifstream in(errors);
    std::getline(in, outcome.message);
    return outcome;
}

// The pictures, each made by `make` into FILE.
struct Case {
    const char* name;
    const char* file;
    int width, height;  // the picture's pixels, for the time a megapixel
    std::function<Bytes()> make;
};

// Listing the cases makes no picture; that happens when `make` is called. Both processes build
// this list from the same binary, so file names and order agree.
std::vector<Case> cases() {
    const auto flatIndex = [](int x, int y) { return static_cast<std::uint8_t>((x / 64 + y / 64) % 2 ? 200 : 30); };
    return {

        {"largest PNG: 8192 x 8192 RGB", "large.png", 8192, 8192, [] { return png(8192, 8192, false, 0, smoothRow); }},
        {"largest PNG: 4096 x 16384, interlaced, gAMA 1.0", "interlaced.png", 4096, 16384,
         [] { return png(4096, 16384, true, 100000, smoothRow); }},
        {"largest JPEG: 8192 x 8192 baseline", "large.jpg", 8192, 8192, [] { return jpeg(8192, 8192, 75); }},
        {"largest progressive JPEG: 4096 x 3072, 4:2:0", "progressive.jpg", 4096, 3072,
         [] { return jpeg(4096, 3072, 75, true); }},
        {"JPEG of noise: 4096 x 3072", "noise.jpg", 4096, 3072, [] { return jpeg(4096, 3072, 30, false, true); }},
        {"largest GIF: 8192 x 8192 frame", "large.gif", 8192, 8192,
         [&flatIndex] { return gifOf(8192, 8192, 8192, 8192, flatIndex); }},
        {"largest BMP: 4000 x 4000, 8 bits", "large8.bmp", 4000, 4000,
         [&flatIndex] { return bmpOf(4000, 4000, 8, flatIndex); }},
        {"largest WebP: 8192 x 8192 lossy", "large.webp", 8192, 8192, [] { return webp(8192, 8192, false); }},
        {"largest lossless WebP: 4096 x 3072", "lossless.webp", 4096, 3072, [] { return webp(4096, 3072, true); }},
        {"table: PNG 8192 x 8192, flat", "flat.png", 8192, 8192,
         [] {
             return png(8192, 8192, false, 0, [](int, std::vector<std::uint8_t>& rgb) {
                 std::fill(rgb.begin(), rgb.end(), std::uint8_t{0x80});
             });
         }},
        {"table: GIF 8192 x 8192, one colour", "flat.gif", 8192, 8192,
         [] { return gifOf(8192, 8192, 8192, 8192, [](int, int) { return std::uint8_t{7}; }); }},
        {"table: WebP 8192 x 8192 lossy, flat", "flat.webp", 8192, 8192, [] { return webp(8192, 8192, false, true); }},
        {"table: progressive JPEG, 1,000 AC scans", "ac_scans.jpg", 8192, 8192,
         [] { return jpegOfEmptyScans(8192, 8192, true, false, 1001, false); }},
        {"table: progressive JPEG, 10,000 DC scans", "dc_scans.jpg", 8192, 8192,
         [] { return jpegOfEmptyScans(8192, 8192, true, false, 10001, true); }},
        {"table: progressive RGB JPEG, 3 scans", "rgb_scans.jpg", 8192, 8192,
         [] { return jpegOfEmptyScans(8192, 8192, true, true, 3, false); }},
        {"table: baseline JPEG 8192 x 8192, no scan data", "no_data.jpg", 8192, 8192,
         [] { return jpegOfEmptyScans(8192, 8192, false, false, 1, false); }},
        {"table: GIF, 8192 x 8192 screen, 1-pixel frame", "screen.gif", 1, 1,
         [] { return gifOf(8192, 8192, 1, 1, [](int, int) { return std::uint8_t{7}; }); }},
        {"table: BMP, 1 bit, 8192 x 8192", "one_bit.bmp", 8192, 8192, [&flatIndex] {
             return bmpOf(8192, 8192, 1, [&flatIndex](int x, int y) {
                 return flatIndex(x, y) > 100 ? std::uint8_t{1} : std::uint8_t{0};
             });
         }}};
}

}  // namespace

// The pictures are made by a process of their own (picture_bench --make
// FOLDER): a child's peak RSS counts the memory of the process that started
// it, so the one that starts vexo-tool must stay small.
int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--make") {
        for (const Case& c : cases()) {
            std::ofstream out(std::filesystem::path(argv[2]) / c.file, std::ios::binary);
            const Bytes bytes = c.make();
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        return 0;
    }
    // picture_bench [VEXO-TOOL] [--fit FIT]: FIT (face, pad=White, ...) after --fit.
    std::string fit;
    // These two must come last. `--fit face` alone has argc 3 and drops to 1, so the default tool
    // is used; with a tool in front 4 drops to 2 and argv[1] names it.
    if (argc >= 3 && std::string(argv[argc - 2]) == "--fit") {
        fit = argv[argc - 1];
        argc -= 2;
    }
    const std::filesystem::path tool = argc > 1 ? std::filesystem::path(argv[1]) : vexo::testing::toolBinary();
    const vexo::testing::TempFolder folder;
    folder.write("kaodata.dat", vexo::testing::archiveOfRecords(vexo::kRecordCount));
    {
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        const std::string where = folder.path().string();
        char* makeArgv[] = {const_cast<char*>(self.c_str()), const_cast<char*>("--make"),
                            const_cast<char*>(where.c_str()), nullptr};
        pid_t maker = 0;
        int status = 0;
        // A status other than 0 covers both a failing exit and a death by signal; nothing is
        // measured on an incomplete set.
        if (posix_spawn(&maker, self.c_str(), nullptr, nullptr, makeArgv, environ) != 0 ||
            waitpid(maker, &status, 0) != maker || status != 0) {
            std::fprintf(stderr, "making the pictures failed\n");
            return 1;
        }
    }
    std::printf("vexo-tool: %s\nimport ARCHIVE 1 FILE --fit%s%s --dither fs --preview OUT.png, one process each\n\n",
                tool.c_str(), fit.empty() ? "" : " ", fit.c_str());
    std::printf("%-50s %12s %8s %9s %8s %10s  %s\n", "file", "bytes", "CPU s", "peak MiB", "Mpixel", "ms/Mpixel",
                "result");
    for (const Case& c : cases()) {
        const auto bytes = std::filesystem::file_size(folder / c.file);
        const Outcome outcome =
            convert(tool, folder / "kaodata.dat", folder / c.file, folder / "out.png", folder / "errors.txt", fit);
        std::string result = outcome.status == 0 ? "converted" : "refused: " + outcome.message;
        if (result.size() > 110) result = result.substr(0, 107) + "...";
        const double megapixels = static_cast<double>(c.width) * c.height / 1e6;
        char perMegapixel[32] = "-";
        // The 1-pixel GIF frame would give an absurd figure, so below one megapixel the dash
        // stays. For 8192 x 8192, 67.1 Mpixel, 2 CPU seconds come to 29.8 ms.
        if (outcome.status == 0 && megapixels >= 1)
            std::snprintf(perMegapixel, sizeof perMegapixel, "%.1f", outcome.cpuSeconds * 1e3 / megapixels);
        std::printf("%-50s %12ju %8.2f %9.1f %8.1f %10s  %s\n", c.name, static_cast<std::uintmax_t>(bytes),
                    outcome.cpuSeconds, outcome.peakMiB, megapixels, perMegapixel, result.c_str());
        std::fflush(stdout);
        std::filesystem::remove(folder / c.file);
    }
    return 0;
}
