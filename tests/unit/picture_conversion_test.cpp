/*
 * Builds or loads pictures, turns them into portraits and checks the sizes, colours, decoding and
 * command-line results. The conversion tests make pictures in memory with pictureOf, pass them
 * through convertImage and compare the pixels with kPalette or with values worked out by hand. The
 * decoding tests read sample files from the test data folder, or altered copies written to a
 * temporary folder. The import tests run the tool on a temporary archive and compare the files
 * before and after. Noise and random records start from fixed seeds, so a failure can be repeated.
 */
#include "pictures/picture_conversion.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "commands/vexo_tool.hpp"
#include "pictures/picture_input.hpp"
#include "pictures/portrait_image.hpp"
#include "tests/support/archive_fixture.hpp"
#include "tests/support/png_fixture.hpp"
#include "tests/support/temp_folder.hpp"
#include "tests/support/tool_fixture.hpp"

namespace vexo {
namespace {

using testing::TempFolder;

// A method added here is picked up by the tests that loop over this array. The half-and-half test
// keeps its own list, and failure messages show a method as its enum number.
constexpr DitherMethod kMethods[] = {DitherMethod::None, DitherMethod::FloydSteinberg, DitherMethod::Ordered,
                                     DitherMethod::BlueNoise};
// Tests pick colours by position, so the order matters: 1 and 2 must be Black and Red for the crop
// test, and 7 must be magenta for the parseFit test.
const auto kPalette = portraitPalette();

std::filesystem::path dataFile(const std::string& name) { return std::filesystem::path(VEXO_TEST_DATA) / name; }

// Binary mode keeps line-end bytes as they are, which matters because later tests change bytes at
// exact offsets. A file that can't be opened gives an empty string rather than an error.
std::string readBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Calls colourAt once a pixel, row by row from the top left, so a generator with state, such as
// the noise, gives the same picture for the same size. A zero width or height gives no pixels.
RgbImage pictureOf(PictureSize size, const std::function<Rgb(int x, int y)>& colourAt) {
    RgbImage image{size, {}};
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) image.pixels.push_back(colourAt(x, y));
    }
    return image;
}

// Clamps before the cast, because a bare cast would wrap: 256 would become 0 and turn the bright
// end of a ramp black.
std::uint8_t byte(int value) { return static_cast<std::uint8_t>(std::clamp(value, 0, 255)); }

// Pictures that push a dither: smooth ramps, noise, out-of-palette brights.
std::map<std::string, RgbImage> hardPictures(PictureSize size) {
    // The state starts afresh in each call, so two calls with the same size return the same noise.
    std::uint32_t state = 7;
    const auto random = [&state] {
        // Unsigned arithmetic wraps at 32 bits by definition. The top 8 bits are returned, as the
        // low bits of such a generator repeat quickly: the first state is 1025555898, which gives
        // 61.
        state = state * 1664525u + 1013904223u;
        return static_cast<int>(state >> 24);
    };
    return {
        {"ramp", pictureOf(size,
                           [size](int x, int y) {
                               // Multiplying before dividing keeps the integer ramp smooth. At
                               // width 64 the last column is 255 * 63 / 64 = 251, so the ramp
                               // stops just short of full.
                               return Rgb{byte(255 * x / size.width), byte(255 * y / size.height), byte(128)};
                           })},
        {"noise", pictureOf(size,
                            [&random](int, int) {
                                // Braces evaluate their items from left to right, so red, green
                                // and blue take the random numbers in a fixed order.
                                return Rgb{byte(random()), byte(random()), byte(random())};
                            })},
        {"skin", pictureOf(size,
                           [size](int x, int) {
                               return Rgb{byte(200 + 40 * x / size.width), 170, 140};
                           })},
        {"extremes", pictureOf(size,
                               [](int x, int y) {
                                   return (x + y) % 3 ? Rgb{255, 0, 255} : Rgb{0, 255, 0};
                               })},
    };
}

std::size_t countOf(const RgbImage& image, Rgb colour) {
    return static_cast<std::size_t>(std::count(image.pixels.begin(), image.pixels.end(), colour));
}

TEST(PictureConversion, EveryMethodGivesOnlyTheEightColoursAtThePortraitSize) {
    // Only the input that already has the portrait size goes without a fit. 256 x 320 has the
    // portrait's 4:5 shape, 301 x 97 is far too wide and 17 x 200 far too tall, so both directions
    // of cropping or padding come up.
    const std::pair<PictureSize, std::optional<FitOptions>> inputs[] = {
        {kPortraitSize, std::nullopt},
        {{256, 320}, FitOptions{}},
        {{301, 97}, FitOptions{FitMode::Crop, {}}},
        {{301, 97}, FitOptions{FitMode::Pad, kPalette[5]}},
        {{17, 200}, FitOptions{FitMode::Pad, kPalette[1]}},
    };
    for (const auto& [size, fit] : inputs) {
        for (const auto& [name, picture] : hardPictures(size)) {
            for (const DitherMethod method : kMethods) {
                const RgbImage result = convertImage(picture, {fit, method});
                ASSERT_EQ(result.size, kPortraitSize);
                // Counting the pixels that match gives one failure message for a whole picture
                // instead of one for each wrong pixel.
                const std::size_t inPalette = std::count_if(result.pixels.begin(), result.pixels.end(), [](Rgb c) {
                    return std::find(kPalette.begin(), kPalette.end(), c) != kPalette.end();
                });
                EXPECT_EQ(inPalette, result.pixels.size())
                    << name << " " << size.width << "x" << size.height << " method " << static_cast<int>(method);
            }
        }
    }
}

TEST(PictureConversion, APictureInTheEightColoursComesOutUnchanged) {
    // A record's picture already holds portrait colours only, so there is no rounding error for a
    // dither to spread and the output must equal the input exactly.
    const RgbImage portrait = testing::recordPicture(testing::randomRecord(5));
    // The same picture three times larger, every pixel a 3 x 3 block.
    const RgbImage larger = pictureOf({192, 240}, [&portrait](int x, int y) { return portrait.at(x / 3, y / 3); });
    for (const DitherMethod method : kMethods) {
        EXPECT_EQ(convertImage(portrait, {std::nullopt, method}).pixels, portrait.pixels) << static_cast<int>(method);
        // Shrinking 192 x 240 to 64 x 80 averages 3 x 3 blocks of a single colour, so the scaling
        // must give back that colour without any rounding drift.
        EXPECT_EQ(convertImage(larger, {FitOptions{}, method}).pixels, portrait.pixels) << static_cast<int>(method);
    }
}

TEST(PictureConversion, AFlatAreaOfAPortraitColourStaysFlat) {
    // A block of each colour in the middle of a ramp: the ramp's error must
    // not leak into it.
    for (const Rgb colour : kPalette) {
        const RgbImage picture = pictureOf(kPortraitSize, [colour](int x, int y) {
            // The block is 32 x 40 pixels with ramp on all four sides, so error arriving from any
            // direction would show. The ramp peaks at 4 * 63 = 252 and 3 * 79 = 237, inside a
            // byte.
            const bool inside = x >= 16 && x < 48 && y >= 20 && y < 60;
            return inside ? colour : Rgb{byte(4 * x), byte(3 * y), byte(90)};
        });
        for (const DitherMethod method : kMethods) {
            const RgbImage result = convertImage(picture, {std::nullopt, method});
            for (int y = 20; y < 60; ++y) {
                for (int x = 16; x < 48; ++x) {
                    ASSERT_EQ(result.at(x, y), colour)
                        << "method " << static_cast<int>(method) << " at " << x << "," << y;
                }
            }
        }
    }
}

// The largest difference, in a whole channel's share, between the mean light
// of `image` and the mean of `a` and `b`.
double meanError(const RgbImage& image, Rgb a, Rgb b) {
    // Sums linear light rather than sRGB values, because the eye mixes dots by their light and
    // that is what a dither has to preserve. The image must not be empty, since the sums are
    // divided by its pixel count.
    std::array<double, 3> sum{};
    for (const Rgb& colour : image.pixels) {
        const LinearRgb light = linearOf(colour);
        sum[0] += light.red;
        sum[1] += light.green;
        sum[2] += light.blue;
    }
    const LinearRgb la = linearOf(a), lb = linearOf(b);
    const std::array<double, 3> want{(la.red + lb.red) / 2.0, (la.green + lb.green) / 2.0, (la.blue + lb.blue) / 2.0};
    double worst = 0;
    for (int c = 0; c < 3; ++c) {
        // Dividing by kLinearWhite turns the difference into a share of full scale, so a limit of
        // 0.05 means five percent of white in the worst channel.
        worst = std::max(worst, std::abs(sum[c] / image.pixels.size() - want[c]) / kLinearWhite);
    }
    return worst;
}

TEST(PictureConversion, AHalfAndHalfMixOfTwoColoursDithersToAboutHalfOfEach) {
    // A one-pixel checkerboard four times the portrait's size, box-filtered
    // down: every pixel is the linear mean of the two colours.
    const std::pair<int, int> pairs[] = {{0, 1}, {2, 6}, {3, 4}, {1, 2}, {5, 7}, {0, 3}};
    for (const auto& [first, second] : pairs) {
        const Rgb a = kPalette[first], b = kPalette[second];
        // Each 4 x 4 block holds eight pixels of either colour, so the shrunken picture is one
        // flat tone. The shape equals the portrait's, so nothing is cropped or padded.
        // DitherMethod::None is left out because it can't turn a flat tone into a mix.
        const RgbImage board = pictureOf({256, 320}, [a, b](int x, int y) { return (x + y) % 2 ? a : b; });
        for (const DitherMethod method :
             {DitherMethod::FloydSteinberg, DitherMethod::Ordered, DitherMethod::BlueNoise}) {
            const RgbImage result = convertImage(board, {FitOptions{}, method});
            const double total = static_cast<double>(result.pixels.size());
            const std::string shown = std::to_string(first) + "/" + std::to_string(second) + " method " +
                                      std::to_string(static_cast<int>(method));
            // Blue and green, and cyan and magenta, are far apart and their mean
            // is nearer other colours: error diffusion matches it with those.
            const bool farApart = (first == 3 && second == 4) || (first == 5 && second == 7);
            if (method == DitherMethod::FloydSteinberg && farApart) {
                EXPECT_LT(meanError(result, a, b), 0.05) << shown;
                continue;
            }
            // Both colours are counted, since one count alone would miss a third colour taking the
            // other's place. Of 5120 pixels, each colour may have about 2304 to 2816.
            EXPECT_NEAR(countOf(result, a) / total, 0.5, 0.05) << shown;
            EXPECT_NEAR(countOf(result, b) / total, 0.5, 0.05) << shown;
        }
    }
}

// Four vertical bands across a picture, each a portrait colour.
RgbImage bands(PictureSize size) {
    // x stays below the width, so the index stays within 0 to 3. At width 256, columns 0 to 63
    // give band 0 and column 64 starts band 1.
    return pictureOf(size, [size](int x, int) { return kPalette[static_cast<std::size_t>(4 * x / size.width)]; });
}

TEST(PictureConversion, CropKeepsTheCentreAndPadCentresTheWholePicture) {
    // 256 x 80 is 3.2 times wider than the portrait's aspect: crop takes the
    // middle 64 columns, bands 1 and 2 (Black and Red), half each; pad scales
    // it to 64 x 20, rows 30 to 49, with 16 columns a band.
    const RgbImage wide = bands({256, 80});
    // Crop skips (256 - 64) / 2 = 96 columns and keeps 96 to 159. Band 1 ends at column 127, so
    // the result changes colour at x = 32.
    const RgbImage cropped = convertImage(wide, {FitOptions{FitMode::Crop, {}}, std::nullopt});
    // The scale is 4 to 1, so each 4 x 4 block lies inside one band and no mixed colours appear.
    // The pad colour is not among the band colours, so a bar can't be mistaken for picture.
    const RgbImage padded = convertImage(wide, {FitOptions{FitMode::Pad, kPalette[5]}, std::nullopt});
    for (int y = 0; y < 80; ++y) {
        for (int x = 0; x < 64; ++x) {
            ASSERT_EQ(cropped.at(x, y), kPalette[x < 32 ? 1 : 2]) << x << "," << y;
            const bool picture = y >= 30 && y < 50;
            ASSERT_EQ(padded.at(x, y), picture ? kPalette[static_cast<std::size_t>(x / 16)] : kPalette[5])
                << x << "," << y;
        }
    }
    // Taller than the aspect: pad leaves columns at both sides, an odd
    // leftover going to the right.
    const FitPlacement tall = placementOf({100, 400}, kPortraitSize, FitMode::Pad);
    EXPECT_EQ(tall.targetWidth, 20);
    EXPECT_EQ(tall.targetX, 22);
    EXPECT_EQ(tall.targetHeight, 80);
    // 101 - 64 leaves 37 columns to drop, 18 on the left and 19 on the right.
    const FitPlacement odd = placementOf({101, 80}, kPortraitSize, FitMode::Crop);
    EXPECT_EQ(odd.sourceWidth, 64);
    EXPECT_EQ(odd.sourceX, 18);
}

TEST(PictureConversion, DownscalingAveragesInLinearLight) {
    // Black and white columns average to the sRGB value of half the light
    // (188), not of half the value (128).
    const RgbImage stripes = pictureOf({128, 160}, [](int x, int) { return x % 2 ? kPalette[0] : kPalette[1]; });
    const LinearImage fitted = fitPicture(stripes, kPortraitSize, {});
    for (const LinearRgb& pixel : fitted.pixels) ASSERT_EQ(srgbOf(pixel), (Rgb{188, 188, 188}));
}

TEST(PictureConversion, IntegerColourScienceAgreesWithTheFormulas) {
    // The sRGB table, built without pow, against the formula with it.
    for (int value = 0; value < 256; ++value) {
        const double c = value / 255.0;
        const double light = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        // Rounding to the nearest integer may be off by up to 0.5, and the tiny extra allows for
        // floating-point error in the formula. Value 10, for instance, takes the straight branch.
        ASSERT_NEAR(linearOf(static_cast<std::uint8_t>(value)), light * kLinearWhite, 0.5 + 1e-6) << value;
        // The way back must be exact for all 256 values, or portrait colours would shift merely by
        // being converted to light and back.
        ASSERT_EQ(srgbOf(linearOf(static_cast<std::uint8_t>(value))), value);
    }
    // Fixed-point CIELAB against floating point, over a grid of colours, to a
    // tenth of a unit (T is quantised to 1/65536 before the steep part of f).
    const auto labFloat = [](const LinearRgb& colour) {
        const double r = colour.red / 65535.0, g = colour.green / 65535.0, b = colour.blue / 65535.0;
        // x and z are divided by the white point, while y needs no divisor because its weights add
        // up to 1. White therefore gives f = 1 three times, hence lightness 100 and a and b near
        // 0.
        const double x = (0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / 0.95047;
        const double y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
        const double z = (0.0193339 * r + 0.1191920 * g + 0.9503041 * b) / 1.08883;
        // Below 216/24389 the cube root gives way to a straight line that meets it there. At t = 0
        // the line gives 4/29, and 116 * 4/29 - 16 makes black's lightness 0.
        const auto f = [](double t) { return t > 216.0 / 24389 ? std::cbrt(t) : t * 841 / 108 + 4.0 / 29; };
        return std::array<double, 3>{116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))};
    };
    // Steps of 15 hit both 0 and 255, giving 18 levels a channel and 5832 colours, including the
    // corners of the colour cube.
    for (int r = 0; r <= 255; r += 15) {
        for (int g = 0; g <= 255; g += 15) {
            for (int b = 0; b <= 255; b += 15) {
                const LinearRgb colour = linearOf(Rgb{byte(r), byte(g), byte(b)});
                const Lab fixed = labOf(colour);
                const auto want = labFloat(colour);
                const double unit = static_cast<double>(kLabUnit);
                // On the steep part, one step of 1/65536 moves lightness by about 0.014 but a by
                // about 0.06, so a and b get the wider tolerance.
                ASSERT_NEAR(fixed.lightness / unit, want[0], 0.01) << r << "," << g << "," << b;
                ASSERT_NEAR(fixed.a / unit, want[1], 0.1) << r << "," << g << "," << b;
                ASSERT_NEAR(fixed.b / unit, want[2], 0.1) << r << "," << g << "," << b;
            }
        }
    }
}

TEST(PictureConversion, CommandLineNamesOfFits) {
    // An empty value stands for a fit option given without one and means crop.
    EXPECT_EQ(parseFit("")->mode, FitMode::Crop);
    EXPECT_EQ(parseFit("crop")->mode, FitMode::Crop);
    EXPECT_EQ(parseFit("pad=magenta")->pad, kPalette[7]);
    EXPECT_EQ(parseFit("pad=Green")->mode, FitMode::Pad);
    // Pad needs a known colour and crop takes none, so these give no result instead of falling
    // back to a default.
    for (const char* wrong : {"pad", "pad=", "pad=purple", "scale", "crop=white"}) EXPECT_FALSE(parseFit(wrong));
}

TEST(PictureInput, BmpGifAndJpegDecodeLikeThePng) {
    const RgbImage png = readPicture(dataFile("eight.png"));
    ASSERT_EQ(png.size, (PictureSize{40, 50}));
    EXPECT_EQ(readPicture(dataFile("eight.bmp")).pixels, png.pixels);
    EXPECT_EQ(readPicture(dataFile("eight.gif")).pixels, png.pixels);
    // Lossy: within a few levels of another decoder's result.
    const RgbImage reference = readPicture(dataFile("gradient.png"));
    const RgbImage jpeg = readPicture(dataFile("gradient.jpg"));
    // Must stop the test on a mismatch, because the loop below uses one index for both pixel
    // arrays.
    ASSERT_EQ(jpeg.size, reference.size);
    double difference = 0;
    for (std::size_t i = 0; i < jpeg.pixels.size(); ++i) {
        // The channels widen to int before the subtraction, so a darker pixel gives a negative
        // number for abs instead of wrapping.
        difference += std::abs(jpeg.pixels[i].red - reference.pixels[i].red) +
                      std::abs(jpeg.pixels[i].green - reference.pixels[i].green) +
                      std::abs(jpeg.pixels[i].blue - reference.pixels[i].blue);
    }
    EXPECT_LT(difference / (3.0 * jpeg.pixels.size()), 3.0);
}

// One way to spoil a file. apply takes its bytes by value and returns the altered copy, so the
// same original serves every entry for that file.
struct Damage {
    const char* name;
    std::function<std::string(std::string)> apply;
};

TEST(PictureInput, ADamagedOrTruncatedFileOfEachFormatIsRefusedOnOneLineAndNothingIsWritten) {
    const auto cutTo = [](double share) {
        return [share](std::string bytes) { return bytes.substr(0, static_cast<std::size_t>(bytes.size() * share)); };
    };
    const auto poke = [](std::size_t at, char value) {
        return [at, value](std::string bytes) {
            bytes.at(at) = value;
            return bytes;
        };
    };
    // The offsets follow the file layouts. In a PNG, byte 30 lies in the header chunk's CRC, which
    // fills bytes 29 to 32. In a JPEG, byte 2 starts the marker after the opening one, and the
    // last two bytes are the end marker. A BMP keeps its bits per pixel at byte 28. In the GIF, 13
    // header bytes and a table of eight 3-byte colours put the first block at byte 37.
    const std::pair<const char*, std::vector<Damage>> cases[] = {
        {"eight.png", {{"half", cutTo(0.5)}, {"no end", cutTo(0.97)}, {"bad CRC", poke(30, 'x')}}},
        {"gradient.jpg",
         {{"half", cutTo(0.5)},
          {"no end", [](std::string b) { return b.substr(0, b.size() - 2); }},
          {"no marker", poke(2, 0)}}},
        {"eight.bmp", {{"half", cutTo(0.5)}, {"last row short", cutTo(0.99)}, {"bits per pixel", poke(28, 7)}}},
        {"eight.gif", {{"half", cutTo(0.5)}, {"no terminator", cutTo(0.97)}, {"no image", poke(0x0D + 3 * 8, 0)}}},
    };
    for (const auto& [file, damages] : cases) {
        const std::string original = readBytes(dataFile(file));
        for (const Damage& damage : damages) {
            const TempFolder folder;
            folder.write("kaodata.dat", testing::archiveOfRecords(kRecordCount));
            folder.write(file, damage.apply(original));
            // Taken after both files are written, so a later match proves the archive is untouched
            // and no preview or leftover file has appeared.
            const auto before = testing::snapshot(folder);
            const std::string shown = std::string(file) + ", " + damage.name;
            for (const bool preview : {false, true}) {
                // Fit and dither are both given so that a wrong size or colour can't be the reason
                // for the refusal; only the damage can.
                std::vector<std::string> arguments{
                    "import", (folder / "kaodata.dat").string(), "4", (folder / file).string(), "--fit", "--dither",
                    "fs"};
                if (preview) arguments.insert(arguments.end(), {"--preview", (folder / "out.png").string()});
                const testing::ToolRun run = testing::runToolWith(arguments);
                EXPECT_EQ(run.status, kExitFailure) << shown;
                EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << shown << ": " << run.err;
                EXPECT_NE(run.err.find(file), std::string::npos) << shown << ": " << run.err;
                EXPECT_TRUE(testing::snapshot(folder) == before) << shown;
            }
        }
    }
}

TEST(PictureInput, PicturesAboveTheLimitsAreRefusedBeforeDecoding) {
    EXPECT_TRUE(withinPictureLimits({kLargestPictureSide, 4096}));
    // One pixel wide, so the area is tiny: the side limit holds on its own, whatever the pixel
    // count.
    EXPECT_FALSE(withinPictureLimits({kLargestPictureSide + 1, 1}));
    EXPECT_FALSE(withinPictureLimits({8193, 8192}));
    EXPECT_FALSE(withinPictureLimits({0, 10}));
    // A GIF is sized by its first frame, not by the screen it sits on: a
    // screen of 16000 x 16000 around a 40 x 50 frame is a 40 x 50 picture,
    // and a frame that declares 16000 x 16000 pixels and holds none is refused.
    const std::string original = readBytes(dataFile("eight.gif"));
    std::string screen = original;
    // Sizes in a GIF are stored low byte first, so 0x80 then 0x3E reads as 0x3E80 = 16000. Bytes 6
    // and 7 are the screen's width, 8 and 9 its height.
    screen[6] = screen[8] = '\x80';
    screen[7] = screen[9] = '\x3e';
    // The low three bits of byte 10 give the colour table's size: a value of 2 means 3 << 3 = 24
    // bytes, or eight colours.
    const std::size_t tableBytes = std::size_t{3} << ((static_cast<unsigned char>(original[10]) & 7) + 1);
    // The search for the image separator starts after the table, since a colour value there could
    // equal 0x2C.
    const std::size_t image = original.find('\x2c', 13 + tableBytes);
    ASSERT_NE(image, std::string::npos);
    std::string frame = original;
    // Width and height follow the separator and the two 2-byte position fields, so they begin at
    // offsets 5 and 7.
    frame[image + 5] = frame[image + 7] = '\x80';
    frame[image + 6] = frame[image + 8] = '\x3e';
    const TempFolder folder;
    folder.write("screen.gif", screen);
    folder.write("huge.gif", frame);
    EXPECT_EQ(readPicture(folder / "screen.gif").pixels, readPicture(dataFile("eight.gif")).pixels);
    try {
        (void)readPicture(folder / "huge.gif");
        ADD_FAILURE() << "a huge GIF was decoded";
    } catch (const std::exception& error) {
        EXPECT_NE(std::string(error.what()).find("huge.gif"), std::string::npos) << error.what();
    }
}

TEST(PictureImport, PreviewWritesThePortraitAndLeavesTheArchive) {
    const TempFolder folder;
    const std::string archive = testing::archiveOfRecords(kRecordCount);
    folder.write("kaodata.dat", archive);
    const testing::ToolRun run = testing::runToolWith(
        {"import", (folder / "kaodata.dat").string(), "9", dataFile("gradient.jpg").string(), "--fit", "pad=white",
         "--dither", "ordered", "--preview", (folder / "view.png").string(), "--scale", "3"});
    ASSERT_EQ(run.status, kExitSuccess) << run.err;
    // Has to come before the second run, which does change the archive.
    EXPECT_EQ(folder.read("kaodata.dat"), archive);
    const RgbImage view = readPicture(folder / "view.png");
    EXPECT_EQ(view.size, (PictureSize{192, 240}));
    // The import writes what the preview showed.
    ASSERT_EQ(testing::runToolWith({"import", (folder / "kaodata.dat").string(), "9", dataFile("gradient.jpg").string(),
                                    "--fit", "pad=white", "--dither", "ordered"})
                  .status,
              kExitSuccess);
    const RgbImage imported = testing::recordPicture(testing::recordOf(folder.read("kaodata.dat"), 9));
    for (int y = 0; y < 80; ++y) {
        // Each portrait pixel is a 3 x 3 block in the scaled preview, and adding 1 samples its
        // centre.
        for (int x = 0; x < 64; ++x) ASSERT_EQ(view.at(3 * x + 1, 3 * y + 1), imported.at(x, y));
    }
}

TEST(PictureImport, StrictImportStillRefusesOtherSizesAndColours) {
    const TempFolder folder;
    folder.write("kaodata.dat", testing::archiveOfRecords(kRecordCount));
    // Compared after the two refused imports, to show that neither a wrong size nor a dither
    // without a fit changes the archive.
    const auto before = testing::snapshot(folder);
    const std::string archive = (folder / "kaodata.dat").string();
    const testing::ToolRun size = testing::runToolWith({"import", archive, "2", dataFile("eight.gif").string()});
    EXPECT_EQ(size.status, kExitFailure);
    EXPECT_NE(size.err.find("the picture is 40 x 50 pixels, not 64 x 80"), std::string::npos) << size.err;
    // --dither alone converts colours but not the size.
    EXPECT_EQ(testing::runToolWith({"import", archive, "2", dataFile("eight.gif").string(), "--dither", "fs"}).status,
              kExitFailure);
    EXPECT_TRUE(testing::snapshot(folder) == before);
    // An unknown fit, or a scale without a preview, is a mistake in the arguments and gets the
    // usage status, not the failure status of a refused picture.
    EXPECT_EQ(
        testing::runToolWith({"import", archive, "2", dataFile("eight.gif").string(), "--fit", "sideways"}).status,
        kExitUsage);
    EXPECT_EQ(testing::runToolWith({"import", archive, "2", dataFile("eight.gif").string(), "--scale", "2"}).status,
              kExitUsage);
}

}  // namespace
}  // namespace vexo
