/*
 * Saves frames with saveScreenPicture and checks the PNG files it leaves in a temporary folder.
 * decode reads a file back with plain libpng calls, so a mistake in the writing code cannot be
 * hidden by the same mistake in a reader of its own. The first test sends one random frame through
 * three saves at the same moment, compares the three names, and decodes the first file. The second
 * aims at a folder that does not exist and looks for the exception and for anything left behind.
 */
#include "shell/screen/screen_picture.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <random>

#include "shell/files/atomic_file.hpp"
#include "shell/screen_facts/palette.hpp"
#include "tests/support/temp_folder.hpp"

namespace vexo {
namespace {

struct DecodedPicture {
    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colourType = 0;
    std::vector<Rgb> palette;
    std::vector<std::uint8_t> indices;  // one a pixel
};

// A file that cannot be opened or decoded is recorded as a test failure and gives an empty
// picture, so the caller's comparisons fail as well instead of crashing.
DecodedPicture decode(const std::filesystem::path& file) {
    DecodedPicture picture;
    std::FILE* in = std::fopen(file.c_str(), "rb");
    EXPECT_NE(in, nullptr);
    if (in == nullptr) return picture;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // With no error callbacks given above, a libpng error jumps back to this line. The branch
    // frees the read struct and closes the file, then returns a fresh picture rather than the
    // partly filled one.
    if (setjmp(png_jmpbuf(png))) {
        ADD_FAILURE() << "libpng refused " << file;
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(in);
        return {};
    }
    png_init_io(png, in);
    png_read_info(png, info);
    int interlace = 0;
    png_get_IHDR(png, info, &picture.width, &picture.height, &picture.bitDepth, &picture.colourType, &interlace,
                 nullptr, nullptr);
    png_colorp colours = nullptr;
    int count = 0;
    if (png_get_PLTE(png, info, &colours, &count) != 0) {
        for (int i = 0; i < count; ++i) picture.palette.push_back({colours[i].red, colours[i].green, colours[i].blue});
    }
    png_set_packing(png);  // one byte a pixel
    // Has to come after png_set_packing: it makes png_get_rowbytes count the unpacked row. Without
    // it the buffer would be sized for 4-bit pixels, half a byte each, and png_read_row would
    // write past its end.
    png_read_update_info(png, info);
    std::vector<std::uint8_t> row(png_get_rowbytes(png, info));
    for (png_uint_32 y = 0; y < picture.height; ++y) {
        png_read_row(png, row.data(), nullptr);
        picture.indices.insert(picture.indices.end(), row.begin(), row.begin() + picture.width);
    }
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(in);
    return picture;
}

// The picture libpng reads back is the frame, pixel for pixel, in the
// 16-colour palette; a second picture in the same second gets a new name.
TEST(ScreenPicture, IsTheFrameAsAnIndexedPngUnderANewName) {
    Framebuffer frame;
    // The fixed seed gives the same frame on each run, and the remainder by 16 keeps each pixel
    // within the 16 palette entries.
    std::mt19937 random(7);
    for (auto& pixel : frame.pixels) pixel = static_cast<std::uint8_t>(random() % 16);
    testing::TempFolder folder;
    const std::time_t when = 1766400000;  // any fixed moment
    const auto first = saveScreenPicture(frame, folder.path(), when);
    const auto second = saveScreenPicture(frame, folder.path(), when);
    const auto third = saveScreenPicture(frame, folder.path(), when);
    EXPECT_EQ(first.extension(), ".png");
    // A match at position 0 also shows that the returned path is relative to the folder, which is
    // why decode is given folder.path() / first.
    EXPECT_EQ(first.string().rfind("vexo-screen-", 0), 0u) << first;
    EXPECT_EQ(first.string().size(), std::string("vexo-screen-YYYYMMDD-HHMMSS.png").size()) << first;
    // The three saves share one time, so their names would clash; the suffix counts up from 1
    // while the first name stays bare.
    EXPECT_EQ(second.stem().string(), first.stem().string() + "-1");
    EXPECT_EQ(third.stem().string(), first.stem().string() + "-2");

    const DecodedPicture picture = decode(folder.path() / first);
    EXPECT_EQ(picture.width, static_cast<png_uint_32>(kScreenWidth));
    EXPECT_EQ(picture.height, static_cast<png_uint_32>(kScreenHeight));
    EXPECT_EQ(picture.bitDepth, 4);
    EXPECT_EQ(picture.colourType, PNG_COLOR_TYPE_PALETTE);
    EXPECT_EQ(picture.palette, std::vector<Rgb>(kVgaPalette.begin(), kVgaPalette.end()));
    EXPECT_TRUE(picture.indices == std::vector<std::uint8_t>(frame.pixels.begin(), frame.pixels.end()));
}

// A folder that cannot take the picture is a FileWriteError, and nothing is left.
TEST(ScreenPicture, AFolderThatIsNotThereFails) {
    testing::TempFolder folder;
    EXPECT_THROW(saveScreenPicture(Framebuffer{}, folder.path() / "missing", 0), FileWriteError);
    // An empty folder also means that "missing" was not created on the way to the failure.
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

}  // namespace
}  // namespace vexo
