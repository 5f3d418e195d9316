// Pictures as a colour-managed viewer shows them: gamma, profiles,
// transparency, orientation, WebP, and what a decoder refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>

#include "archive_access/tool_error.hpp"
#include "commands/vexo_tool.hpp"
#include "pictures/exif_orientation.hpp"
#include "pictures/picture_colour.hpp"
#include "pictures/picture_conversion.hpp"
#include "pictures/picture_input.hpp"
#include "pictures/portrait_image.hpp"
#include "tests/support/archive_fixture.hpp"
#include "tests/support/picture_fixtures.hpp"
#include "tests/support/png_fixture.hpp"
#include "tests/support/temp_folder.hpp"
#include "tests/support/tool_fixture.hpp"

// The cases name only the tags they carry (designated initializers).
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace vexo {
namespace {

using testing::Rgba;
using testing::RgbaImage;

// The span borrows the string's memory, so the string must outlive its use. A temporary passed
// inside a call lasts until that whole expression ends, which is enough for the decoding calls
// below.
std::span<const std::uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Pixels are appended row by row, so the pixel at x, y ends up at index y * width + x. The
// callback sees picture coordinates and need not know this order.
RgbaImage flat(PictureSize size, const std::function<Rgba(int x, int y)>& at) {
    RgbaImage image{size, {}};
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) image.pixels.push_back(at(x, y));
    }
    return image;
}

// For cases that expect warnings or choose a background. The warnings go to the caller's vector,
// and a picture that cannot be read leaves as a ToolError.
RgbImage decoded(const std::string& bytes, std::vector<std::string>& warnings, Rgb background = {}) {
    return decodeWholePicture(bytesOf(bytes), "test picture", warnings, background);
}

// For pictures that should decode without a warning. A warning fails the test but the image is
// still returned, so the pixel checks after it also run.
RgbImage decoded(const std::string& bytes) {
    std::vector<std::string> warnings;
    RgbImage image = decoded(bytes, warnings);
    // The streamed message is evaluated only when the expectation fails, so front() is not called
    // on an empty vector.
    EXPECT_TRUE(warnings.empty()) << warnings.front();
    return image;
}

::testing::AssertionResult withinOneLevel(Rgb got, Rgb wanted) {
    // The differences are taken as int, so a channel going from 0 to 1 counts as one level and
    // does not wrap round to 255. One level of slack allows for rounding in conversions and in
    // JPEG.
    if (std::abs(got.red - wanted.red) <= 1 && std::abs(got.green - wanted.green) <= 1 &&
        std::abs(got.blue - wanted.blue) <= 1) {
        return ::testing::AssertionSuccess();
    }
    char text[64];
    std::snprintf(text, sizeof text, "#%02X%02X%02X, not #%02X%02X%02X", got.red, got.green, got.blue, wanted.red,
                  wanted.green, wanted.blue);
    return ::testing::AssertionFailure() << text;
}

// Five colours side by side, each an 8 x 8 block (so that a JPEG keeps them).
const Rgb kSamples[] = {{0xAA, 0xAA, 0xAA}, {0x55, 0x55, 0x55}, {0xAA, 0, 0}, {0, 0, 0xAA}, {0x55, 0xFF, 0xFF}};
// Column x belongs to colour x / 8, so the centres of the five blocks lie at x = 4, 12, 20, 28 and
// 36. The tests read there, at y = 4, to stay clear of block edges.
RgbaImage samplePicture() {
    return flat({40, 8}, [](int x, int) {
        const Rgb c = kSamples[x / 8];
        return Rgba{c.red, c.green, c.blue, 255};
    });
}

// What Chromium's decode and Little CMS (relative colorimetric into sRGB)
// give for the five colours, measured once on the same pixels so tagged.
TEST(PictureColour, TaggedPicturesDecodeAsAColourManagedViewerShowsThem) {
    struct Case {
        const char* name;
        testing::PngTags tags;
        bool jpeg;
        std::array<Rgb, 5> wanted;
    };
    const Rgb grey = kSamples[0], dark = kSamples[1];
    const Rgb adobeGrey{0xAC, 0xAC, 0xAC}, adobeDark{0x54, 0x54, 0x54};
    // A worked value: with gAMA 1.0 the stored AA is linear light, 170 / 255 = 0.667, and sRGB's
    // curve turns that into 0.836, or D5. With 0.55556 it is first raised to the power 1.8, giving
    // 0.482 and then B8. Channels at 0 or FF stay put under a gamma, but a profile with other
    // primaries moves them too.
    const Case cases[] = {
        {"untagged", {}, false, {grey, dark, kSamples[2], kSamples[3], kSamples[4]}},
        {"sRGB chunk", {.srgb = true}, false, {grey, dark, kSamples[2], kSamples[3], kSamples[4]}},
        {"gAMA 0.45455", {.gamma = 45455}, false, {grey, dark, kSamples[2], kSamples[3], kSamples[4]}},
        {"gAMA 1.0",
         {.gamma = 100000},
         false,
         {Rgb{0xD5, 0xD5, 0xD5}, Rgb{0x9C, 0x9C, 0x9C}, Rgb{0xD5, 0, 0}, Rgb{0, 0, 0xD5}, Rgb{0x9C, 0xFF, 0xFF}}},
        {"gAMA 0.55556",
         {.gamma = 55556},
         false,
         {Rgb{0xB8, 0xB8, 0xB8}, Rgb{0x68, 0x68, 0x68}, Rgb{0xB8, 0, 0}, Rgb{0, 0, 0xB8}, Rgb{0x68, 0xFF, 0xFF}}},
        // Adobe RGB's greys follow its curve (gamma 2.2): AA is sRGB AC.
        {"iCCP Adobe RGB",
         {.profile = testing::adobeRgbProfile()},
         false,
         {adobeGrey, adobeDark, Rgb{0xC7, 0, 0}, Rgb{0, 0, 0xAF}, Rgb{0, 0xFF, 0xFF}}},
        // sRGB as a 33-point table: an iCCP chunk of some 200 KB, which libpng
        // must not refuse for its length.
        {"iCCP table profile",
         {.profile = testing::tableProfile({}, false)},
         false,
         {grey, dark, kSamples[2], kSamples[3], kSamples[4]}},
        {"JPEG with Adobe RGB",
         {.profile = testing::adobeRgbProfile()},
         true,
         {adobeGrey, adobeDark, Rgb{0xC7, 0, 0}, Rgb{0, 0, 0xAF}, Rgb{0, 0xFF, 0xFF}}},
    };
    for (const Case& c : cases) {
        // A JPEG takes only the profile from the tags; a gamma or an sRGB mark set on such a case
        // would have no effect.
        const std::string bytes =
            c.jpeg ? testing::jpegWith(samplePicture(), c.tags.profile) : testing::pngWithTags(samplePicture(), c.tags);
        const RgbImage image = decoded(bytes);
        for (int i = 0; i < 5; ++i) {
            EXPECT_TRUE(withinOneLevel(image.at(8 * i + 4, 4), c.wanted[static_cast<std::size_t>(i)]))
                << c.name << ", colour " << i;
        }
    }
    // ProPhoto: red and blue as measured.
    const RgbImage prophoto = decoded(testing::pngWithTags(samplePicture(), {.profile = testing::proPhotoProfile()}));
    EXPECT_TRUE(withinOneLevel(prophoto.at(20, 4), Rgb{0xFD, 0, 0}));
    EXPECT_TRUE(withinOneLevel(prophoto.at(28, 4), Rgb{0, 0, 0xC5}));
}

TEST(PictureColour, ADamagedProfileOrTagIsDroppedWithOneWarning) {
    // The profile keeps its start but loses its second half, so a reader that checks only the
    // beginning would accept it.
    std::string damaged = testing::adobeRgbProfile();
    damaged.resize(damaged.size() / 2);
    const std::pair<const char*, testing::PngTags> cases[] = {
        {"half a profile", {.profile = damaged}},
        {"no profile at all", {.profile = std::string(300, 'x')}},
        {"a grey profile on colours", {.profile = testing::greyProfile(1.0)}},
        {"gAMA 0", {.gamma = 0}},
    };
    for (const auto& [name, tags] : cases) {
        std::vector<std::string> warnings;
        const RgbImage image = decoded(testing::pngWithTags(samplePicture(), tags), warnings);
        // An assertion, not an expectation, because the next lines read warnings[0]. Exactly one
        // is wanted: a bad tag must not be reported again at a later stage of decoding.
        ASSERT_EQ(warnings.size(), 1u) << name;
        EXPECT_EQ(warnings[0].find('\n'), std::string::npos) << name;
        EXPECT_NE(warnings[0].find("sRGB"), std::string::npos) << name << ": " << warnings[0];
        // Exact equality, unlike the tagged cases: with the tag dropped, the stored values count
        // as sRGB and no conversion may shift them.
        for (int i = 0; i < 5; ++i) EXPECT_EQ(image.at(8 * i + 4, 4), kSamples[i]) << name;
    }
    // And through the tool: the warning on standard error, the picture imported.
    const testing::TempFolder folder;
    folder.write("kaodata.dat", testing::archiveOfRecords(kRecordCount));
    folder.write("bad.png", testing::pngWithTags(samplePicture(), {.profile = damaged}));
    // The damaged profile costs a warning but not the import, so the exit status has to stay that
    // of success.
    const testing::ToolRun run = testing::runToolWith(
        {"import", (folder / "kaodata.dat").string(), "5", (folder / "bad.png").string(), "--fit"});
    EXPECT_EQ(run.status, kExitSuccess) << run.err;
    EXPECT_NE(run.err.find("bad.png: warning: its colour profile is not used"), std::string::npos) << run.err;
}

// sRGB's curve in floating point, to check the integer tables against.
std::uint8_t srgbOfLight(double light) {
    // Near black the curve is a straight line, above it a power. Light of 0.5 gives 1.055 * 0.749
    // - 0.055 = 0.735, which is level 188 or BC: the result of a half mix in linear light that
    // these tests rule out.
    const double value = light <= 0.0031308 ? 12.92 * light : 1.055 * std::pow(light, 1 / 2.4) - 0.055;
    return static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0, 1.0) * 255));
}

// Half-transparent pixels show as every viewer shows them: mixed with the
// background in the file's own values (the background in the same encoding),
// and only then converted. 50 % white over black is #808080, not the #BCBCBC
// of a mix in linear light.
TEST(PictureColour, HalfTransparentPixelsMixInTheStoredValuesThenTheProfileApplies) {
    // A uniform picture has the same result at each pixel, so one reading from the middle is
    // enough.
    const auto solid = [](Rgba pixel) { return flat({8, 8}, [pixel](int, int) { return pixel; }); };
    // Writes 64 pixels of four samples each, to match the 8 x 8 size. Alpha is the fourth sample
    // and has 16 bits as well.
    const auto sixteen = [](std::array<std::uint16_t, 4> pixel, const testing::PngTags& tags) {
        std::vector<std::uint16_t> samples;
        for (int i = 0; i < 64; ++i) samples.insert(samples.end(), pixel.begin(), pixel.end());
        return testing::sixteenBitPng({8, 8}, samples, tags);
    };
    const std::string adobe = testing::adobeRgbProfile();
    const std::string linearTable = testing::tableProfile(testing::linearRgbProfile(), true);
    // Little CMS in floating point: the background into the profile's
    // values, mixed there with `over` (the same in every channel), back into sRGB.
    const auto through = [](const std::string& profile, Rgb under, double over, double alpha) {
        const std::array<double, 3> stored =
            testing::convertedColour({}, profile, {under.red / 255.0, under.green / 255.0, under.blue / 255.0});
        std::array<double, 3> mixed{};
        for (std::size_t c = 0; c < 3; ++c) mixed[c] = over * alpha + stored[c] * (1 - alpha);
        const std::array<double, 3> shown = testing::convertedColour(profile, {}, mixed);
        // A conversion between gamuts can leave the range 0 to 1, so the value is clamped before
        // it is rounded to a byte.
        const auto level = [](double v) {
            return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
        };
        return Rgb{level(shown[0]), level(shown[1]), level(shown[2])};
    };
    const auto throughAdobe = [&](Rgb under, double over, double alpha) { return through(adobe, under, over, alpha); };
    const auto grey = [](std::uint8_t level) { return Rgb{level, level, level}; };
    const Rgb black{}, white{0xFF, 0xFF, 0xFF}, red{0xFF, 0, 0}, green{0, 0xFF, 0}, blue{0, 0, 0xFF};
    const Rgba halfWhite{0xFF, 0xFF, 0xFF, 128};
    const testing::PngTags alpha{.alpha = true};
    struct Case {
        const char* name;
        std::string bytes;
        Rgb background;
        Rgb wanted;
        bool exact;  // untagged: the viewer's own 8-bit value
    };
    // The exact values follow from the mix. Red at 128 over blue keeps 255 * 128 / 255 = 128 (80)
    // of red and 127 (7F) of blue; black at 64 over white leaves 191 (BF). At 16 bits, 0x4000 of
    // 65535 is a quarter: 63.75 rounds to 40 and 191.25 to BF.
    const Case cases[] = {
        {"white at 128 over Black", testing::pngWithTags(solid(halfWhite), alpha), black, grey(0x80), true},
        {"white at 128 over White", testing::pngWithTags(solid(halfWhite), alpha), white, white, true},
        {"red at 128 over Blue", testing::pngWithTags(solid({0xFF, 0, 0, 128}), alpha), blue, Rgb{0x80, 0, 0x7F}, true},
        {"black at 64 over White", testing::pngWithTags(solid({0, 0, 0, 64}), alpha), white, grey(0xBF), true},
        {"lossless WebP, white at 128 over Black", testing::losslessWebp(solid(halfWhite)), black, grey(0x80), true},
        {"16 bits, white at 0x8000 over Black", sixteen({65535, 65535, 65535, 0x8000}, {}), black, grey(0x80), true},
        {"16 bits, red at 0x4000 over Green", sixteen({65535, 0, 0, 0x4000}, {}), green, Rgb{0x40, 0xBF, 0}, true},
        {"gAMA 0.55556, white at 128 over Black",
         testing::pngWithTags(solid(halfWhite), {.gamma = 55556, .alpha = true}), black,
         grey(srgbOfLight(std::pow(128 / 255.0, 1 / 0.55556))), false},
        {"gAMA 0.55556, 16 bits, black at 0x4000 over White", sixteen({0, 0, 0, 0x4000}, {.gamma = 55556}), white,
         grey(srgbOfLight(std::pow(1 - 0x4000 / 65535.0, 1 / 0.55556))), false},
        {"Adobe RGB, white at 128 over Black",
         testing::pngWithTags(solid(halfWhite), {.profile = adobe, .alpha = true}), black,
         throughAdobe(black, 1, 128 / 255.0), false},
        {"Adobe RGB, white at 128 over Red", testing::pngWithTags(solid(halfWhite), {.profile = adobe, .alpha = true}),
         red, throughAdobe(red, 1, 128 / 255.0), false},
        {"Adobe RGB, 16 bits, black at 0x4000 over Green", sixteen({0, 0, 0, 0x4000}, {.profile = adobe}), green,
         throughAdobe(green, 0, 0x4000 / 65535.0), false},
        // A table profile both ways: the background through its BToA0 table.
        {"linear table profile, white at 128 over Black",
         testing::pngWithTags(solid(halfWhite), {.profile = linearTable, .alpha = true}), black,
         through(linearTable, black, 1, 128 / 255.0), false},
        {"linear table profile, white at 128 over Red",
         testing::pngWithTags(solid(halfWhite), {.profile = linearTable, .alpha = true}), red,
         through(linearTable, red, 1, 128 / 255.0), false},
        // A table profile with no way back: mixed in sRGB after its conversion.
        {"input table profile, white at 128 over Black",
         testing::pngWithTags(solid(halfWhite), {.profile = testing::tableProfile({}, false), .alpha = true}), black,
         grey(0x80), false},
    };
    // Each case has its own warnings, so one is blamed on the picture that caused it. Tagged cases
    // get one level of slack because their expected values are computed in floating point.
    for (const Case& c : cases) {
        std::vector<std::string> warnings;
        const RgbImage image = decoded(c.bytes, warnings, c.background);
        EXPECT_TRUE(warnings.empty()) << c.name << ": " << warnings.front();
        if (c.exact) {
            EXPECT_EQ(image.at(4, 4), c.wanted) << c.name;
        } else {
            EXPECT_TRUE(withinOneLevel(image.at(4, 4), c.wanted)) << c.name;
        }
    }
    // A grey profile's pictures over a coloured background: each channel of
    // the background through the grey curve, mixed there.
    const std::string greyBytes = testing::greyProfile(2.2);
    std::vector<std::string> warnings;
    // The converter is used directly here, without a picture file. The grey layout still has four
    // samples, so the background can have a different value in each channel after the grey curve.
    ColourConverter greyConverter(PictureColour{.profile = {greyBytes.begin(), greyBytes.end()}},
                                  SampleLayout::GreyRgba, red, warnings);
    // If the profile were dropped, the converter would fall back to other values and the check
    // below would measure the wrong path.
    ASSERT_EQ(greyConverter.applied(), "profile");
    // White at an alpha of 32896, which is 128 * 257: the 8-bit alpha 128 widened to 16 bits, so
    // the fraction is again 128 / 255.
    const std::uint16_t greySample[] = {65535, 65535, 65535, 32896};
    LinearRgb mixed;
    greyConverter.convert(greySample, {&mixed, 1});
    // Over red, the red channel mixes full with full and stays FF. Green and blue mix full with
    // nothing, so they store 0.502; raised to 2.2 that is 0.22 of light, and sRGB shows it as
    // about 81.
    const std::uint8_t mixedLevel = srgbOfLight(std::pow(32896 / 65535.0, 2.2));
    EXPECT_TRUE(withinOneLevel(srgbOf(mixed), Rgb{0xFF, mixedLevel, mixedLevel}));

    // Fully transparent: the background exactly, whatever the file's encoding.
    const RgbaImage clearRed = solid({0xFF, 0, 0, 0});
    const std::string transparent[] = {
        testing::pngWithTags(clearRed, alpha), testing::losslessWebp(clearRed),
        testing::pngWithTags(clearRed, {.gamma = 55556, .alpha = true}),
        testing::pngWithTags(clearRed, {.profile = adobe, .alpha = true}),
        testing::pngWithTags(clearRed, {.profile = testing::proPhotoProfile(), .alpha = true})};
    for (const std::string& bytes : transparent) {
        // The check is exact for each palette colour, including under ProPhoto. A background sent
        // through a profile and back could come out a level off, and would then no longer be a
        // palette colour.
        for (const Rgb background : portraitPalette()) {
            std::vector<std::string> none;
            EXPECT_EQ(decoded(bytes, none, background).at(3, 3), background);
        }
    }
    // In the tool: --background chooses; a cut-out over Green fits to Green.
    const testing::TempFolder folder;
    folder.write("kaodata.dat", testing::archiveOfRecords(kRecordCount));
    // At 64 x 80 the cut-out already has the portrait's size, so fitting adds no border that could
    // turn green for another reason.
    folder.write("cut.png", testing::pngWithTags(flat({64, 80},
                                                      [](int, int) {
                                                          return Rgba{9, 9, 9, 0};
                                                      }),
                                                 {.alpha = true}));
    const testing::ToolRun run =
        testing::runToolWith({"import", (folder / "kaodata.dat").string(), "6", (folder / "cut.png").string(), "--fit",
                              "--background", "green"});
    ASSERT_EQ(run.status, kExitSuccess) << run.err;
    const RgbImage imported = testing::recordPicture(testing::recordOf(folder.read("kaodata.dat"), 6));
    // Green is in the portrait palette, so even with dithering the record must hold that one
    // colour at each pixel.
    for (const Rgb& colour : imported.pixels) ASSERT_EQ(colour, *parsePortraitColour("Green"));

    // 50 % white over black imports as the opaque #808080 a viewer shows,
    // not as the #BCBCBC of a mix in linear light.
    folder.write("half.png", testing::pngWithTags(solid(halfWhite), alpha));
    folder.write("grey.png", testing::pngWithTags(solid({0x80, 0x80, 0x80, 255}), {}));
    folder.write("light.png", testing::pngWithTags(solid({0xBC, 0xBC, 0xBC, 255}), {}));
    const std::string kao = (folder / "kaodata.dat").string();
    // All three go into the same archive with the same fit and dither settings, so records can
    // differ only through the decoded pixels.
    for (const auto& [record, file] : {std::pair{"7", "half.png"}, {"8", "grey.png"}, {"9", "light.png"}}) {
        ASSERT_EQ(
            testing::runToolWith({"import", kao, record, (folder / file).string(), "--fit", "--dither", "fs"}).status,
            kExitSuccess);
    }
    const std::string after = folder.read("kaodata.dat");
    EXPECT_TRUE(testing::recordOf(after, 7) == testing::recordOf(after, 8));
    // The counter-check: grey 80 and the lighter BC must give different records. Otherwise the
    // equality above would hold for a wrong mix as well.
    EXPECT_FALSE(testing::recordOf(after, 8) == testing::recordOf(after, 9));
}

TEST(PictureColour, EveryExifOrientationTurnsTheJpegAsShown) {
    // Six 8 x 8 blocks, A B C over D E F, and how each orientation shows them.
    const Rgb blocks[6] = {{0xFF, 0, 0}, {0, 0xFF, 0}, {0, 0, 0xFF}, {0xFF, 0xFF, 0}, {0xFF, 0, 0xFF}, {0, 0xFF, 0xFF}};
    // The block index runs row by row: x = 20, y = 10 gives 1 * 3 + 2 = 5, which is block F.
    const RgbaImage stored = flat({24, 16}, [&blocks](int x, int y) {
        const Rgb c = blocks[y / 8 * 3 + x / 8];
        return Rgba{c.red, c.green, c.blue, 255};
    });
    // A plain enum, so that the letters convert to int and can index the blocks directly.
    enum { A, B, C, D, E, F };
    // Indexed by the Exif value itself, which starts at 1; the empty entry fills place 0. Values 5
    // to 8 swap the sides, so their grids have three rows of two.
    const std::vector<std::vector<int>> shown[9] = {
        {},
        {{A, B, C}, {D, E, F}},
        {{C, B, A}, {F, E, D}},
        {{F, E, D}, {C, B, A}},
        {{D, E, F}, {A, B, C}},
        {{A, D}, {B, E}, {C, F}},
        {{D, A}, {E, B}, {F, C}},
        {{F, C}, {E, B}, {D, A}},
        {{C, F}, {B, E}, {A, D}},
    };
    for (int orientation = 1; orientation <= 8; ++orientation) {
        const RgbImage image = decoded(testing::jpegWith(stored, {}, orientation));
        const auto& grid = shown[orientation];
        // The expected size comes from the grid: 24 x 16 for values 1 to 4 and 16 x 24 for 5 to 8.
        // It is asserted before any pixel is read, since the reads below assume these bounds.
        ASSERT_EQ(image.size, (PictureSize{static_cast<int>(grid[0].size()) * 8, static_cast<int>(grid.size()) * 8}))
            << orientation;
        for (std::size_t row = 0; row < grid.size(); ++row) {
            for (std::size_t column = 0; column < grid[row].size(); ++column) {
                // Read at the block's centre, four pixels in from each edge, where a turned JPEG
                // block is flat.
                EXPECT_TRUE(withinOneLevel(image.at(static_cast<int>(column) * 8 + 4, static_cast<int>(row) * 8 + 4),
                                           blocks[grid[row][column]]))
                    << "orientation " << orientation << ", block " << row << ", " << column;
            }
        }
    }
}

TEST(PictureColour, ADamagedOrientationTagIsIgnoredWithAWarning) {
    // Puts the Exif identifier in front of a TIFF body: four letters and two zero bytes, which the
    // zero-filled vector supplies. Offsets inside the body count from its own start, after these
    // six bytes.
    const auto tiff = [](const std::vector<std::uint8_t>& body) {
        std::vector<std::uint8_t> app1(6 + body.size(), 0);
        std::copy_n("Exif", 4, app1.begin());
        std::copy(body.begin(), body.end(), app1.begin() + 6);
        return app1;
    };
    // The directory offset points back into the header, past the end, an
    // entry count larger than the data, a value of 9.
    const std::vector<std::uint8_t> cases[] = {
        tiff({'M', 'M', 0, 42, 0, 0, 0, 4, 0, 1}),
        tiff({'M', 'M', 0, 42, 0xFF, 0xFF, 0xFF, 0xF0}),
        tiff({'I', 'I', 42, 0, 8, 0, 0, 0, 0xFF, 0xFF, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0}),
        tiff({'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 9, 0, 0}),
    };
    for (const auto& app1 : cases) {
        const ExifOrientation found = exifOrientation(app1);
        // Value 1 shows the picture as stored, so a damaged tag leaves it unturned, and the
        // problem text supplies the warning.
        EXPECT_EQ(found.value, 1);
        EXPECT_FALSE(found.problem.empty());
    }
    // Little-endian, as most cameras write it.
    EXPECT_EQ(
        exifOrientation(tiff({'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0})).value, 6);
}

TEST(PictureColour, WebPStillLossyAndLosslessDecode) {
    // The largest values are 23 * 10 = 230 and 15 * 15 = 225, so the ramps do not wrap within a
    // byte and stay smooth enough for the lossy case.
    const RgbaImage picture = flat({24, 16}, [](int x, int y) {
        return Rgba{static_cast<std::uint8_t>(x * 10), static_cast<std::uint8_t>(y * 15), 0x80, 255};
    });
    const RgbImage lossless = decoded(testing::losslessWebp(picture));
    // The sizes have to agree before the loop, which uses one index for both pixel lists.
    ASSERT_EQ(lossless.size, picture.size);
    for (std::size_t i = 0; i < picture.pixels.size(); ++i) {
        const Rgba p = picture.pixels[i];
        ASSERT_EQ(lossless.pixels[i], (Rgb{p.red, p.green, p.blue}));
    }
    const RgbImage lossy = decoded(testing::lossyWebp(picture, 95));
    ASSERT_EQ(lossy.size, picture.size);
    long difference = 0;
    for (std::size_t i = 0; i < picture.pixels.size(); ++i) {
        // Only red and green are summed, as blue is the same throughout. The mean is therefore
        // taken over two samples a pixel, 768 in all, and may reach almost 6 levels.
        difference += std::abs(lossy.pixels[i].red - picture.pixels[i].red) +
                      std::abs(lossy.pixels[i].green - picture.pixels[i].green);
    }
    EXPECT_LT(difference / static_cast<double>(2 * picture.pixels.size()), 6.0);
    // A chunk size that runs past the file, and a cut file: one line each.
    std::string bogus = testing::losslessWebp(picture);
    // In a WebP file the first chunk's size is stored at bytes 16 to 19, lowest byte first.
    // Setting the two low bytes makes it at least 32639, far more than this small picture holds.
    bogus[16] = '\x7F';
    bogus[17] = '\x7F';
    for (const std::string& bad : {bogus, testing::losslessWebp(picture).substr(0, 30)}) {
        std::vector<std::string> warnings;
        try {
            (void)decoded(bad, warnings);
            // Records the failure and goes on, so the second damaged file is tried even if the
            // first one decodes.
            ADD_FAILURE() << "a damaged WebP was decoded";
        } catch (const ToolError& error) {
            EXPECT_NE(std::string(error.what()).find("test picture: unreadable WebP"), std::string::npos)
                << error.what();
        }
    }
}

TEST(PictureColour, InterlacedPngFitsExactlyAsTheSamePixelsNotInterlaced) {
    // Neither side is a multiple of 8, so the interlaced passes end in incomplete blocks. Alpha
    // runs through 255, 155 and 55 by column, which brings mixing with the background into play.
    const RgbaImage picture = flat({203, 117}, [](int x, int y) {
        return Rgba{static_cast<std::uint8_t>(x * 7 + y), static_cast<std::uint8_t>(x ^ y),
                    static_cast<std::uint8_t>(y * 3), static_cast<std::uint8_t>(255 - (x % 3) * 100)};
    });
    // Floyd-Steinberg hands each pixel's error on to its neighbours, so even a small difference in
    // the decoded values can spread and become visible in the result.
    const ConversionOptions options{FitOptions{FitMode::Pad, {}}, DitherMethod::FloydSteinberg, Rgb{0xFF, 0xFF, 0xFF}};
    std::vector<std::string> warnings;
    // The gamma of 1.0 makes the colour conversion do real work. Both calls share one vector of
    // warnings, and the only intended difference between the files is the interlacing.
    const RgbImage plain = convertPictureBytes(bytesOf(testing::pngWithTags(picture, {.gamma = 100000, .alpha = true})),
                                               "a", options, warnings);
    const RgbImage interlaced = convertPictureBytes(
        bytesOf(testing::pngWithTags(picture, {.gamma = 100000, .alpha = true, .interlaced = true})), "b", options,
        warnings);
    EXPECT_EQ(plain.pixels, interlaced.pixels);
}

TEST(PictureColour, ALargeJpegShrunkWhileDecodingFitsLikeItsPixels) {
    // 1024 x 1280, decoded at an eighth; the fit must match the PNG's closely.
    const RgbaImage picture = flat({1024, 1280}, [](int x, int y) {
        return Rgba{static_cast<std::uint8_t>(x / 4), static_cast<std::uint8_t>(y / 5),
                    static_cast<std::uint8_t>((x / 64 + y / 80) % 2 ? 200 : 40), 255};
    });
    // No dithering, so that a slight difference changes one pixel and is not carried on to the
    // others.
    const ConversionOptions options{FitOptions{}, DitherMethod::None};
    std::vector<std::string> warnings;
    const RgbImage fromPng = convertPictureBytes(bytesOf(testing::pngWithTags(picture, {})), "a", options, warnings);
    const RgbImage fromJpeg = convertPictureBytes(bytesOf(testing::jpegWith(picture)), "b", options, warnings);
    int differing = 0;
    for (std::size_t i = 0; i < fromPng.pixels.size(); ++i) differing += fromPng.pixels[i] != fromJpeg.pixels[i];
    // A portrait has 64 * 80 = 5120 pixels, so fewer than 102 of them, about 2 %, may differ. At
    // an eighth the JPEG is still 128 x 160, twice the portrait's size, and the fit has detail to
    // average.
    EXPECT_LT(differing, 5120 / 50);
}

TEST(PictureColour, JpegsThatCostMoreThanTheyHoldAreRefused) {
    const RgbaImage small = flat({16, 16}, [](int x, int) {
        return Rgba{static_cast<std::uint8_t>(x * 16), 0, 0, 255};
    });
    std::string jpeg = testing::jpegWith(small);
    // Its scan with no data: everything from the scan header on replaced by the end marker.
    const std::size_t scan = jpeg.find("\xFF\xDA");
    ASSERT_NE(scan, std::string::npos);
    // After the two marker bytes comes a big-endian length that counts itself but not the marker,
    // hence the 2 added in front. The casts keep a byte above 7F from being extended as a negative
    // char.
    const std::size_t scanHeader =
        2 + (static_cast<unsigned char>(jpeg[scan + 2]) << 8 | static_cast<unsigned char>(jpeg[scan + 3]));
    const std::string empty = jpeg.substr(0, scan + scanHeader) + "\xFF\xD9";
    // Claiming 8192 x 8192 pixels too.
    std::string claiming = empty;
    // Behind the frame marker come two bytes of length and one of precision, then the height at 5
    // and 6 and the width at 7 and 8. The bytes 20 00 make 8192.
    const std::size_t frame = claiming.find("\xFF\xC0");
    claiming[frame + 5] = claiming[frame + 7] = '\x20';
    claiming[frame + 6] = claiming[frame + 8] = 0;
    // A progressive file with its last scan repeated past any real file's count.
    std::string progressive = testing::jpegWith(small, {}, 0, true);
    const std::size_t lastScan = progressive.rfind("\xFF\xDA");
    // Cut from the last scan's marker up to the two bytes of the end marker, so each copy is a
    // complete scan that can be appended as it is.
    const std::string repeated = progressive.substr(lastScan, progressive.size() - 2 - lastScan);
    // The end marker is taken off first and put back after the copies; a decoder would stop at it
    // and not see the scans behind it.
    std::string scans = progressive.substr(0, progressive.size() - 2);
    for (int i = 0; i < 200; ++i) scans += repeated;
    scans += "\xFF\xD9";
    const std::pair<const char*, std::string> cases[] = {
        {"no scan data", empty}, {"no scan data, 8192 x 8192", claiming}, {"200 more scans", scans}};
    for (const auto& [name, bytes] : cases) {
        std::vector<std::string> warnings;
        // Goes through the full conversion and not just the decoder, as an import would. The cases
        // must end in an error that names the picture and the format.
        try {
            (void)convertPictureBytes(bytesOf(bytes), "test.jpg", {FitOptions{}, std::nullopt}, warnings);
            ADD_FAILURE() << name << " was decoded";
        } catch (const ToolError& error) {
            EXPECT_NE(std::string(error.what()).find("test.jpg: unreadable JPEG"), std::string::npos) << error.what();
        }
    }
}

// A BMP of 4 x 3 24-bit pixels, rows stored bottom-up or top-down.
std::string bmp(int width, int height, bool topDown) {
    // BMP rows are padded to a multiple of 4 bytes. Three pixels need 9 bytes and take 12; four
    // pixels need exactly 12 and get no padding.
    const int rowBytes = (width * 3 + 3) / 4 * 4;
    std::string out = "BM";
    // Writes a number with its lowest byte first, in as many bytes as the field has. A negative
    // height arrives here in two's complement.
    const auto put = [&out](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
    };
    // The file size: 14 bytes of file header and 40 of picture header make the 54, and the padded
    // rows follow.
    put(static_cast<std::uint32_t>(54 + rowBytes * std::abs(height)), 4);
    put(0, 4);
    put(54, 4);
    put(40, 4);
    put(static_cast<std::uint32_t>(width), 4);
    // The sign of the height gives the row order: negative means that the first stored row is the
    // top one.
    put(static_cast<std::uint32_t>(topDown ? -height : height), 4);
    put(1, 2);
    put(24, 2);
    // The remaining six fields of the 40-byte header may be zero: no compression, no palette, no
    // stated resolution.
    for (int i = 0; i < 6; ++i) put(0, 4);
    for (int row = 0; row < height; ++row) {
        // y is the row as seen, so both orders store the same picture. With three rows, bottom-up
        // writes y = 2 first and top-down y = 0.
        const int y = topDown ? row : height - 1 - row;
        // BMP stores blue, green, red. Blue follows x and green follows y, so a mirrored picture
        // or swapped channels would show.
        for (int x = 0; x < width; ++x) out += std::string{static_cast<char>(x * 60), static_cast<char>(y * 100), 0};
        out += std::string(static_cast<std::size_t>(rowBytes - width * 3), '\0');
    }
    return out;
}

TEST(PictureColour, TopDownBmpReadsAsBottomUpAndABadSizeIsNamed) {
    const RgbImage bottomUp = decoded(bmp(4, 3, false));
    const RgbImage topDown = decoded(bmp(4, 3, true));
    EXPECT_EQ(topDown.pixels, bottomUp.pixels);
    // The lower right corner has blue 3 * 60 = 180 and green 2 * 100 = 200. This fixed value is
    // needed because two pictures read wrongly in the same way would still equal each other.
    EXPECT_EQ(topDown.at(3, 2), (Rgb{0, 200, 180}));
    std::string negativeWidth = bmp(4, 3, false);
    // The width takes bytes 18 to 21, lowest first, so FF in the last one sets the sign bit and
    // makes it negative.
    negativeWidth[21] = '\xFF';
    std::vector<std::string> warnings;
    try {
        (void)decoded(negativeWidth, warnings);
        ADD_FAILURE() << "a negative width was read";
    } catch (const ToolError& error) {
        EXPECT_NE(std::string(error.what()).find("width"), std::string::npos) << error.what();
    }
}

TEST(PictureImport, AnExportAtKTimesImportsAsItIsAndOtherSizesNameFit) {
    const testing::TempFolder folder;
    const std::string archive = testing::archiveOfRecords(kRecordCount);
    folder.write("kaodata.dat", archive);
    const std::string kao = (folder / "kaodata.dat").string();
    // Four times 64 x 80 is 256 x 320, with each record pixel drawn as a 4 x 4 block.
    ASSERT_EQ(testing::runToolWith({"export", kao, "12", (folder / "big.png").string(), "--scale", "4"}).status,
              kExitSuccess);
    const testing::ToolRun run = testing::runToolWith({"import", kao, "13", (folder / "big.png").string()});
    ASSERT_EQ(run.status, kExitSuccess) << run.err;
    // Compared with record 12 of the archive as it was first written, so the way out and back in
    // has to keep each byte of the record.
    EXPECT_TRUE(testing::recordOf(folder.read("kaodata.dat"), 13) == testing::recordOf(archive, 12));

    // One pixel of a block changed; a size that is no export.
    RgbImage picture = readPicture(folder / "big.png");
    // Pixel 5 lies in the top row at x = 5, inside the block that begins at 4, 0, which is the
    // place the message names. Black becomes white and any other colour black, so the pixel does
    // change.
    picture.pixels[5] = picture.pixels[5] == Rgb{} ? Rgb{0xFF, 0xFF, 0xFF} : Rgb{};
    IndexedImage indexed{picture.size, {}, {}};
    for (const Rgb& colour : portraitPalette()) indexed.palette.push_back(colour);
    for (const Rgb& colour : picture.pixels) {
        const auto palette = portraitPalette();
        // The index is the colour's position in the portrait palette, so the pixels have to be
        // palette colours. The file then differs from a proper export by that one pixel, and no
        // unknown colour can be the cause of the refusal.
        indexed.indices.push_back(
            static_cast<std::uint8_t>(std::find(palette.begin(), palette.end(), colour) - palette.begin()));
    }
    writeIndexedPng(folder / "broken.png", indexed);
    // 100 x 100 is no multiple of 64 x 80, so this is turned down for its size before blocks can
    // matter.
    folder.write("odd.png", testing::pngWithTags(flat({100, 100}, [](int, int) { return Rgba{}; }), {}));
    const std::pair<std::string, std::string> refusals[] = {
        {"broken.png", "block at 4, 0 is not one colour; --fit converts it"},
        {"odd.png", "the picture is 100 x 100 pixels, not 64 x 80"},
    };
    for (const auto& [file, cause] : refusals) {
        const testing::ToolRun refused = testing::runToolWith({"import", kao, "14", (folder / file).string()});
        EXPECT_EQ(refused.status, kExitFailure);
        EXPECT_NE(refused.err.find(cause), std::string::npos) << refused.err;
        // The first cause contains the option already, but the one for the size does not; this
        // check makes sure that message offers it too.
        EXPECT_NE(refused.err.find("--fit"), std::string::npos) << refused.err;
    }
}

TEST(PictureImport, CropPlaceAndBoxChooseThePartThatIsFitted) {
    // A tall picture: a white top fifth, black below.
    const RgbaImage tall = flat({64, 400}, [](int, int y) {
        return y < 80 ? Rgba{255, 255, 255, 255} : Rgba{0, 0, 0, 255};
    });
    const std::string png = testing::pngWithTags(tall, {});
    std::vector<std::string> warnings;
    // Fits the same picture with the given options and counts pure white. Dithering is off, as it
    // could scatter white into other areas.
    const auto whiteShare = [&](const FitOptions& fit) {
        const RgbImage portrait = convertPictureBytes(bytesOf(png), "tall", {fit, DitherMethod::None}, warnings);
        return std::count(portrait.pixels.begin(), portrait.pixels.end(), Rgb{0xFF, 0xFF, 0xFF});
    };
    EXPECT_EQ(whiteShare(*parseFit("crop")), 0);
    EXPECT_EQ(whiteShare(*parseFit("crop=top")), 5120);
    EXPECT_EQ(whiteShare(*parseFit("crop=bottom")), 0);
    // The box covers rows 40 to 119, of which 40 to 79 are white: 40 * 64 = 2560 pixels, half the
    // portrait. It already has the portrait's size, so nothing is scaled.
    EXPECT_EQ(whiteShare(FitOptions{FitMode::Crop, {}, CropPlace::Centre, PictureBox{0, 40, 64, 80}}), 2560);
    EXPECT_EQ(parseBox("1,2,3,4"), (PictureBox{1, 2, 3, 4}));
    // Too few numbers, a height of 0, a negative start, too many numbers, letters and nothing at
    // all. Each has to be refused as a whole, not read as far as it goes.
    for (const char* wrong : {"1,2,3", "1,2,3,0", "-1,2,3,4", "1,2,3,4,5", "a,b,c,d", ""})
        EXPECT_FALSE(parseBox(wrong));
    EXPECT_FALSE(parseFit("crop=middle"));

    const testing::TempFolder folder;
    folder.write("kaodata.dat", testing::archiveOfRecords(kRecordCount));
    folder.write("tall.png", png);
    // The box parses, but 10 + 64 passes the width of 64 and 10 + 400 the height of 400. That can
    // be known only once the picture is read, yet it still counts as a usage error.
    const testing::ToolRun outside = testing::runToolWith(
        {"import", (folder / "kaodata.dat").string(), "3", (folder / "tall.png").string(), "--crop", "10,10,64,400"});
    EXPECT_EQ(outside.status, kExitUsage);
    EXPECT_NE(outside.err.find("is not inside the picture, which is 64 x 400 pixels"), std::string::npos)
        << outside.err;
    const testing::ToolRun top = testing::runToolWith(
        {"import", (folder / "kaodata.dat").string(), "3", (folder / "tall.png").string(), "--fit", "crop=top"});
    ASSERT_EQ(top.status, kExitSuccess) << top.err;
    const RgbImage imported = testing::recordPicture(testing::recordOf(folder.read("kaodata.dat"), 3));
    // White at all 5120 pixels shows that the command line reaches the same crop as the direct
    // call above.
    EXPECT_EQ(std::count(imported.pixels.begin(), imported.pixels.end(), Rgb{0xFF, 0xFF, 0xFF}), 5120);
}

TEST(PictureImport, StandardInputTakesEveryFormatAndFitDefaultsToFloydSteinberg) {
    // At 128 x 160 this is twice the portrait in both directions, so nothing is cropped or padded.
    // The soft ramps fall between palette colours, which makes the choice of dithering visible.
    const RgbaImage ramp = flat({128, 160}, [](int x, int y) {
        return Rgba{static_cast<std::uint8_t>(x * 2), static_cast<std::uint8_t>(y), 90, 255};
    });
    const testing::TempFolder folder;
    folder.write("kaodata.dat", testing::archiveOfRecords(kRecordCount));
    folder.write("ramp.webp", testing::losslessWebp(ramp));
    const std::string kao = (folder / "kaodata.dat").string();
    // Four records take the same picture: 1 with the default dithering, 2 with fs, 3 with none,
    // and 4 from standard input.
    ASSERT_EQ(testing::runToolWith({"import", kao, "1", (folder / "ramp.webp").string(), "--fit"}).status,
              kExitSuccess);
    ASSERT_EQ(
        testing::runToolWith({"import", kao, "2", (folder / "ramp.webp").string(), "--fit", "--dither", "fs"}).status,
        kExitSuccess);
    ASSERT_EQ(
        testing::runToolWith({"import", kao, "3", (folder / "ramp.webp").string(), "--fit", "--dither", "none"}).status,
        kExitSuccess);
    // A shell runs this one because the input has to be redirected; the dash stands where the file
    // name would be. Without a name there is no extension, so the format must be found from the
    // bytes.
    const std::string command =
        testing::toolBinary().string() + " import '" + kao + "' 4 - --fit < '" + (folder / "ramp.webp").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::string after = folder.read("kaodata.dat");
    EXPECT_TRUE(testing::recordOf(after, 1) == testing::recordOf(after, 4));
    EXPECT_TRUE(testing::recordOf(after, 1) == testing::recordOf(after, 2));
    // The counter-check: on this ramp dithering does change the record, so the equality of records
    // 1 and 2 shows which method is the default.
    EXPECT_FALSE(testing::recordOf(after, 1) == testing::recordOf(after, 3));
}

}  // namespace
}  // namespace vexo
