// PNG files built byte by byte to attack the importer's memory and CPU: chunk
// lengths past the end of the file, image data that inflates far past the
// picture, damaged and unfinished chunk lists.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>

#include "archive_access/tool_error.hpp"
#include "pictures/png_file.hpp"
#include "tests/support/temp_folder.hpp"

namespace vexo {
namespace {

using testing::TempFolder;

constexpr PictureSize kPortrait{64, 80};
constexpr int kGrey = 0;
constexpr std::size_t kGreyScanlines = 80 * (1 + 64);  // filter byte + 64 samples a row

std::string bigEndian(std::uint32_t value) {
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
            static_cast<char>(value)};
}

std::string chunk(const std::string& type, const std::string& data) {
    const std::string body = type + data;
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
    return bigEndian(static_cast<std::uint32_t>(data.size())) + body + bigEndian(crc);
}

// The signature and IHDR of an 8-bit picture, not interlaced.
std::string head(int width = 64, int height = 80, int colourType = kGrey) {
    const std::string ihdr =
        bigEndian(width) + bigEndian(height) + std::string{8, static_cast<char>(colourType)} + std::string(3, '\0');
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr);
}

std::string deflated(const std::string& raw) {
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string out(size, '\0');
    const int status = compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                                 reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()), 9);
    EXPECT_EQ(status, Z_OK);
    out.resize(size);
    return out;
}

// A grey picture whose image data inflates to `rawBytes` bytes (filter type 0, mid grey).
std::string greyPng(std::size_t rawBytes) {
    std::string raw(rawBytes, '\x80');
    for (std::size_t at = 0; at < raw.size(); at += 65) raw[at] = 0;
    return head() + chunk("IDAT", deflated(raw)) + chunk("IEND", "");
}

std::string refusalOf(const TempFolder& folder, const std::string& png) {
    folder.write("hostile.png", png);
    try {
        readPng(folder / "hostile.png", kPortrait);
    } catch (const ToolError& error) {
        return error.what();
    }
    return "accepted";
}

TEST(PngHostile, ExactImageDataIsReadAndOneByteMoreOrLessIsRefused) {
    TempFolder folder;
    folder.write("exact.png", greyPng(kGreyScanlines));
    const RgbImage image = readPng(folder / "exact.png", kPortrait);
    EXPECT_EQ(image.size, kPortrait);
    EXPECT_EQ(image.at(63, 79), (Rgb{0x80, 0x80, 0x80}));

    EXPECT_NE(refusalOf(folder, greyPng(kGreyScanlines + 1)).find("past the 64 x 80 picture"), std::string::npos);
    EXPECT_NE(refusalOf(folder, greyPng(kGreyScanlines - 1)).find("unreadable PNG"), std::string::npos);
}

TEST(PngHostile, EveryHostileLayoutIsRefusedWithOneLineNamingTheFileAndTheCause) {
    TempFolder folder;
    const std::string idat = chunk("IDAT", deflated(std::string(kGreyScanlines, '\0')));
    const std::string iend = chunk("IEND", "");
    // A chunk header that promises `length` bytes, and the file ends there.
    const auto promise = [](const std::string& type, std::uint32_t length) { return bigEndian(length) + type; };
    std::string damaged = head() + idat + iend;
    damaged[head().size() + 20] ^= 0x10;
    struct Case {
        const char* name;
        std::string png;
        const char* cause;
    };
    const Case cases[] = {
        // 41 bytes that once cost 2 GiB: libpng allocated the declared length first.
        {"text chunk of 2^31 - 1 bytes", head() + promise("tEXt", 0x7FFFFFFF),
         "chunk tEXt runs past the end of the file"},
        {"palette suggestion", head() + promise("sPLT", 0x7FFFFFFF), "chunk sPLT runs past the end"},
        {"international text", head() + promise("iTXt", 0x40000000), "chunk iTXt runs past the end"},
        {"unknown chunk", head() + promise("vpAg", 0x10000), "chunk vpAg runs past the end"},
        {"image data", head() + promise("IDAT", 0x7FFFFFFF), "chunk IDAT runs past the end"},
        {"length with the top bit", head() + promise("tEXt", 0x80000000), "chunk tEXt declares an impossible length"},
        {"chunk type with a line end", head() + chunk("a\nb\n", ""), "a chunk type is not four letters"},
        {"header only", head().substr(0, 20), "runs past the end"},
        {"no end chunk", head() + idat, "the file ends early"},
        {"damaged image data", damaged, "chunk IDAT is damaged (CRC)"},
        {"data before the header", std::string("\x89PNG\r\n\x1a\n", 8) + idat + head().substr(8) + iend,
         "no IHDR chunk first"},
        // Once a 4 MiB file of this kind took 10 s to inflate its 4 GiB and was accepted.
        {"image data inflating to 16 MiB", head() + chunk("IDAT", deflated(std::string(16u << 20, '\0'))) + iend,
         "the image data goes on past the 64 x 80 picture"},
        {"image data trailed by junk past 1 MiB",
         head() + idat + chunk("IDAT", std::string((1u << 20) + 1, 'j')) + iend, "far more image data than a 64 x 80"},
    };
    for (const Case& test : cases) {
        const std::string refusal = refusalOf(folder, test.png);
        EXPECT_EQ(refusal.rfind((folder / "hostile.png").string() + ": unreadable PNG: ", 0), 0u)
            << test.name << ": " << refusal;
        EXPECT_NE(refusal.find(test.cause), std::string::npos) << test.name << ": " << refusal;
        EXPECT_EQ(refusal.find('\n'), std::string::npos) << test.name;
    }
}

TEST(PngHostile, AncillaryChunksAreSkippedAndAWrongSizeIsStillNamed) {
    TempFolder folder;
    const std::string idat = chunk("IDAT", deflated(std::string(kGreyScanlines, '\0')));
    const std::string text = chunk("tEXt", "Comment" + std::string(1, '\0') + std::string(30000, 'x'));
    // A zTXt whose text would inflate to 16 MiB is never inflated.
    const std::string ztxt = chunk("zTXt", "Comment" + std::string(2, '\0') + deflated(std::string(16u << 20, 'z')));
    folder.write("chatty.png", head() + text + ztxt + idat + text + chunk("IEND", ""));
    EXPECT_EQ(readPng(folder / "chatty.png", kPortrait).size, kPortrait);

    EXPECT_NE(refusalOf(folder, head(65, 80) + idat + chunk("IEND", "")).find("65 x 80 pixels"), std::string::npos);
}

}  // namespace
}  // namespace vexo
