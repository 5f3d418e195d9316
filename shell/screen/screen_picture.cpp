/*
 * Turns the framebuffer into a PNG held in memory and saves it under a name made from the time.
 * The encoder packs the pixels into rows, wraps them in a zlib stream and appends each chunk to
 * one growing byte vector. Saving encodes once, before the first attempt at a name, so every retry
 * writes the same bytes. Nothing is shared between calls.
 */
#include "shell/screen/screen_picture.hpp"

#include <cerrno>
#include <span>
#include <string>
#include <string_view>

#include "shell/files/atomic_file.hpp"
#include "shell/files/crc32.hpp"
#include "shell/screen_facts/palette.hpp"

namespace vexo {

namespace {

constexpr std::size_t kRowBytes = kScreenWidth / 2;  // two 4-bit pixels a byte
constexpr std::size_t kLargestStoredBlock = 65535;
constexpr int kMostSuffixes = 1000;

// Both sums are reduced at every byte, so they stay below 65521 and neither addition can overflow
// 32 bits.
std::uint32_t adler32(const std::vector<std::uint8_t>& data) {
    std::uint32_t a = 1, b = 0;
    for (std::uint8_t byte : data) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    return (b << 16) | a;
}

void putBigEndian(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// The length counts the data alone, while the CRC covers type and data. That is why the start of
// the type is noted after the length has gone out.
void putChunk(std::vector<std::uint8_t>& out, std::string_view type, const std::vector<std::uint8_t>& data) {
    putBigEndian(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t typeAt = out.size();
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), data.begin(), data.end());
    putBigEndian(out, crc32Of(std::span(out).subspan(typeAt)));
}

// The raw rows (filter byte 0, then the packed pixels) as a zlib stream of
// stored deflate blocks.
std::vector<std::uint8_t> storedZlib(const std::vector<std::uint8_t>& raw) {
    std::vector<std::uint8_t> out{0x78, 0x01};
    // A stored block's length field has 16 bits, so longer data is split. A full frame gives 321 *
    // 480 = 154080 bytes: two blocks of 65535 and a last one of 23010.
    for (std::size_t at = 0; at < raw.size();) {
        const std::size_t size = std::min(kLargestStoredBlock, raw.size() - at);
        const bool last = at + size == raw.size();
        out.push_back(last ? 1 : 0);
        // Length, then its complement, both low byte first, unlike the big-endian checksum at the
        // end: 23010 (0x59E2) goes out as E2 59 1D A6.
        out.push_back(static_cast<std::uint8_t>(size & 0xFF));
        out.push_back(static_cast<std::uint8_t>(size >> 8));
        out.push_back(static_cast<std::uint8_t>(~size & 0xFF));
        out.push_back(static_cast<std::uint8_t>((~size >> 8) & 0xFF));
        out.insert(out.end(), raw.begin() + static_cast<std::ptrdiff_t>(at),
                   raw.begin() + static_cast<std::ptrdiff_t>(at + size));
        at += size;
    }
    putBigEndian(out, adler32(raw));
    return out;
}

std::string pictureName(std::time_t when, int suffix) {
    std::tm local{};
    localtime_r(&when, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    std::string name = "vexo-screen-";
    name += stamp;
    if (suffix > 0) {
        name += '-';
        name += std::to_string(suffix);
    }
    name += ".png";
    return name;
}

}  // namespace

std::vector<std::uint8_t> encodeScreenPng(const Framebuffer& frame) {
    std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> header;
    putBigEndian(header, kScreenWidth);
    putBigEndian(header, kScreenHeight);
    header.insert(header.end(), {4, 3, 0, 0, 0});  // 4 bits, indexed, deflate, no filter choice, not interlaced
    putChunk(png, "IHDR", header);
    std::vector<std::uint8_t> palette;
    for (const Rgb& c : kVgaPalette) palette.insert(palette.end(), {c.red, c.green, c.blue});
    putChunk(png, "PLTE", palette);
    std::vector<std::uint8_t> raw;
    raw.reserve((kRowBytes + 1) * kScreenHeight);
    for (int y = 0; y < kScreenHeight; ++y) {
        raw.push_back(0);
        for (int x = 0; x < kScreenWidth; x += 2) {
            // The left pixel takes the high four bits: colours 1 and 15 give 0x1F.
            raw.push_back(static_cast<std::uint8_t>(((frame.at(x, y) & 15) << 4) | (frame.at(x + 1, y) & 15)));
        }
    }
    putChunk(png, "IDAT", storedZlib(raw));
    putChunk(png, "IEND", {});
    return png;
}

std::filesystem::path saveScreenPicture(const Framebuffer& frame, const std::filesystem::path& folder,
                                        std::time_t when) {
    const std::vector<std::uint8_t> png = encodeScreenPng(frame);
    for (int suffix = 0;; ++suffix) {
        const std::filesystem::path name = pictureName(when, suffix);
        try {
            AtomicFile file(folder / name, AtomicFile::Publish::createNew);
            file.write(png);
            file.commit();
            return name;
        } catch (const FileWriteError& error) {
            // Only a taken name moves on to the next suffix; any other failure goes straight to
            // the caller, as does a name still taken at suffix 1000, which ends the otherwise
            // unbounded loop.
            if (error.error != EEXIST || suffix == kMostSuffixes) throw;
        }
    }
}

}  // namespace vexo
