// The face detector, the portrait's framing around a face, the face's
// levels, the blue-noise pattern and import's face options; and a table over
// photos from Debian's packages (tests/photos/fetch.sh puts them in a cache;
// without them those cases are skipped, saying so).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "operations/import_operations.hpp"
#include "pictures/blue_noise_mask.hpp"
#include "pictures/face_detect.hpp"
#include "pictures/picture_conversion.hpp"
#include "pictures/picture_input.hpp"
#include "pictures/portrait_image.hpp"
#include "tests/support/picture_fixtures.hpp"
#include "tests/support/temp_folder.hpp"
#include "tests/support/tool_fixture.hpp"

namespace vexo {
namespace {

using testing::runToolWith;
using testing::TempFolder;

const auto kPalette = portraitPalette();

std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

std::vector<std::uint8_t> fileBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A PNG of `size` whose every pixel is colourAt(x, y).
template <typename ColourAt>
std::string pngOf(PictureSize size, ColourAt colourAt) {
    testing::RgbaImage image{size, {}};
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
            const Rgb colour = colourAt(x, y);
            image.pixels.push_back({colour.red, colour.green, colour.blue, 255});
        }
    }
    return testing::pngWithTags(image, {});
}

TEST(FaceFrame, FramesTheFaceAndShiftsOrPadsAtTheEdges) {
    // A face of 40 x 40: a frame of 70 x 88 (7/4 of its width, 4:5), the face's
    // centre 42 % down it (37 of 88 rows) and in the middle across.
    struct Case {
        const char* what;
        PictureBox face;
        PictureSize picture;
        PictureBox frame;
    };
    const Case cases[] = {
        {"in the middle", {180, 180, 40, 40}, {400, 400}, {165, 163, 70, 88}},
        {"at the top left: shifted inside", {0, 5, 40, 40}, {400, 400}, {0, 0, 70, 88}},
        {"at the bottom right: shifted inside", {355, 355, 40, 40}, {400, 400}, {330, 312, 70, 88}},
        {"narrower than the frame: as centred as covering it allows", {10, 100, 40, 40}, {60, 400}, {-5, 83, 70, 88}},
        {"smaller both ways: reaching past every edge", {5, 5, 40, 40}, {50, 50}, {-10, -11, 70, 88}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(portraitFrame(c.face, c.picture), c.frame) << c.what;
        const PictureBox frame = portraitFrame(c.face, c.picture);
        if (c.picture.width >= frame.width) {
            EXPECT_GE(frame.x, 0) << c.what;
            EXPECT_LE(frame.x + frame.width, c.picture.width) << c.what;
        } else {
            // What the picture lacks is padding; it still covers the picture's width.
            EXPECT_LE(frame.x, 0) << c.what;
            EXPECT_GE(frame.x + frame.width, c.picture.width) << c.what;
        }
    }
}

TEST(FaceFrame, TheCentreGuessIsFramedAsTheCentreCrop) {
    // Given back by hand, the guess frames about what the centre crop fits
    // (the studio shows it where no face is found); it lies in the picture.
    const PictureSize sizes[] = {{400, 400}, {4000, 3000}, {300, 2000}, {64, 80}, {5000, 7}, {7, 5000}, {1, 1}};
    for (const PictureSize size : sizes) {
        const PictureBox guess = centreFaceGuess(size);
        const std::string shown = std::to_string(size.width) + " x " + std::to_string(size.height);
        EXPECT_GE(guess.x, 0) << shown;
        EXPECT_GE(guess.y, 0) << shown;
        EXPECT_GE(guess.width, 1) << shown;
        EXPECT_EQ(guess.width, guess.height) << shown;
        EXPECT_LE(guess.x + guess.width, size.width) << shown;
        EXPECT_LE(guess.y + guess.height, size.height) << shown;
        if (size.width < 16 || size.height < 16) continue;  // a face of a few pixels frames no 4 : 5 part
        const PictureBox frame = portraitFrame(guess, size);
        const FitPlacement crop = placementOf(size, kPortraitSize, FitOptions{FitMode::Crop, {}});
        const int tolerance = 2;  // the rounding of the two
        EXPECT_NEAR(frame.x, crop.sourceX, tolerance) << shown;
        EXPECT_NEAR(frame.y, crop.sourceY, tolerance) << shown;
        EXPECT_NEAR(frame.width, crop.sourceWidth, tolerance) << shown;
        EXPECT_NEAR(frame.height, crop.sourceHeight, tolerance) << shown;
    }
}

TEST(FaceFrame, WhatThePictureLacksIsTheBackgroundColour) {
    // A white picture of 100 x 100 with a face given as its whole: the frame is
    // 175 x 219, so the picture fills 36 of the 64 columns (14 to 49) and 37 of
    // the 80 rows (15 to 51); the rest is the background, Red here.
    const std::string png = pngOf({100, 100}, [](int, int) { return Rgb{255, 255, 255}; });
    ConversionOptions options{parseFit("face"), DitherMethod::None, kPalette[2]};
    options.fit->face = PictureBox{0, 0, 100, 100};
    std::vector<std::string> warnings;
    const RgbImage portrait = convertPictureBytes(bytesOf(png), "white.png", options, warnings);
    EXPECT_TRUE(warnings.empty());
    for (int y = 0; y < 80; ++y) {
        for (int x = 0; x < 64; ++x) {
            const bool picture = x >= 14 && x < 50 && y >= 15 && y < 52;
            ASSERT_EQ(portrait.at(x, y), kPalette[picture ? 0 : 2]) << x << "," << y;
        }
    }
}

TEST(FaceFit, NoFaceWarnsAndCropsTheCentreAsFitCropDoes) {
    const std::string png = pngOf({300, 200}, [](int x, int y) {
        return Rgb{static_cast<std::uint8_t>(x * 255 / 299), static_cast<std::uint8_t>(y * 255 / 199), 90};
    });
    for (const ToneMethod tone : {ToneMethod::None, ToneMethod::Face}) {
        ConversionOptions face{parseFit("face"), DitherMethod::FloydSteinberg};
        face.tone = tone;
        std::vector<std::string> warnings, none;
        const RgbImage framed = convertPictureBytes(bytesOf(png), "ramp.png", face, warnings);
        const RgbImage centre =
            convertPictureBytes(bytesOf(png), "ramp.png", {parseFit("crop"), DitherMethod::FloydSteinberg}, none);
        EXPECT_EQ(framed.pixels, centre.pixels);
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0], tone == ToneMethod::Face
                                   ? "no face found; the centre crop is used and the levels are left as they are"
                                   : "no face found; the centre crop is used");
    }
}

TEST(FaceTone, StretchesTheRegionsLevelsAndClipsTheRest) {
    // A region of dim greys (linear 10 % to 30 %) in a picture reaching white.
    LinearImage image{{20, 20}, {}};
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 20; ++x) {
            const bool region = x < 10 && y < 10;
            const std::int32_t level =
                region ? kLinearWhite / 10 + (x * 10 + y) * (kLinearWhite / 5) / 99 : kLinearWhite * (x + y) / 38;
            image.pixels.push_back({level, level, level});
        }
    }
    const LinearImage before = image;
    stretchLevels(image, {0, 0, 10, 10});
    // One pixel of the region's hundred clips at each end: its second darkest
    // is black, its second lightest white; everything else within stays in order.
    std::vector<std::int32_t> region;
    for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 10; ++x) region.push_back(image.at(x, y).green);
    }
    std::sort(region.begin(), region.end());
    EXPECT_EQ(region[1], 0);
    EXPECT_EQ(region[98], kLinearWhite);
    EXPECT_GT(region[50], kLinearWhite / 3);
    EXPECT_LT(region[50], kLinearWhite * 2 / 3);
    // Outside it the same line applies: what was lighter than the region is white.
    EXPECT_EQ(image.at(19, 19).red, kLinearWhite);
    EXPECT_EQ(image.at(15, 0).red, image.at(15, 0).blue);
    // A flat region has nothing to stretch: the picture is left as it is.
    LinearImage flat = before;
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 5; ++x) flat.pixels[static_cast<std::size_t>(y) * 20 + x] = {9000, 9000, 9000};
    }
    const LinearImage flatBefore = flat;
    stretchLevels(flat, {0, 0, 5, 5});
    EXPECT_EQ(flat.pixels, flatBefore.pixels);
}

TEST(FaceDetector, FindsNothingInNoiseFlatOrOddPicturesAndStaysBounded) {
    std::uint32_t state = 12345;
    const auto random = [&state] {
        state = state * 1664525u + 1013904223u;
        return static_cast<std::uint8_t>(state >> 24);
    };
    GreyImage noise{{kFaceSearchSide, kFaceSearchSide}, {}};
    for (int i = 0; i < kFaceSearchSide * kFaceSearchSide; ++i) noise.pixels.push_back(random());
    EXPECT_TRUE(findFaces(noise).empty());
    const GreyImage flat{{300, 200}, std::vector<std::uint8_t>(300 * 200, 128)};
    EXPECT_TRUE(findFaces(flat).empty());
    // Smaller than the window, larger than the search's side, or pixels that
    // do not match the size: nothing is searched.
    const LbpCascade& cascade = faceCascades().front();
    const GreyImage tiny{{cascade.width - 1, 100}, std::vector<std::uint8_t>((cascade.width - 1) * 100, 0)};
    EXPECT_TRUE(findFaces(tiny).empty());
    const GreyImage huge{{kFaceSearchSide + 1, 50}, std::vector<std::uint8_t>((kFaceSearchSide + 1) * 50, 0)};
    EXPECT_TRUE(findFaces(huge).empty());
    const GreyImage wrong{{100, 100}, std::vector<std::uint8_t>(99 * 100, 0)};
    EXPECT_TRUE(findFaces(wrong).empty());
}

TEST(FaceDetector, TheCascadeTablesHoldTogether) {
    ASSERT_FALSE(faceCascades().empty());
    for (const LbpCascade& cascade : faceCascades()) {
        ASSERT_FALSE(cascade.stages.empty()) << cascade.name;
        std::uint32_t next = 0;
        for (const LbpStage& stage : cascade.stages) {
            EXPECT_EQ(stage.first, next) << cascade.name;
            next += stage.count;
        }
        EXPECT_EQ(next, cascade.weak.size()) << cascade.name;
        for (const LbpWeak& weak : cascade.weak) ASSERT_LT(weak.feature, cascade.features.size()) << cascade.name;
        for (const LbpFeature& feature : cascade.features) {
            EXPECT_LE(feature.x + 3 * feature.width, cascade.width) << cascade.name;
            EXPECT_LE(feature.y + 3 * feature.height, cascade.height) << cascade.name;
        }
    }
    // The licence goes with the tables.
    EXPECT_NE(std::string(faceCascadeNotice()).find("Redistribution and use in source and binary forms"),
              std::string::npos);
}

TEST(BlueNoise, ThePatternHoldsEveryRankOnceAndSpreadsThemEvenly) {
    std::vector<int> ranks(kBlueNoiseMask.begin(), kBlueNoiseMask.end());
    std::sort(ranks.begin(), ranks.end());
    std::vector<int> expected(4096);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(ranks, expected);
    // The lightest 1/16 of the pixels, as a blend of 4 sixty-fourths shows
    // them: no two side by side anywhere (the torus included), which a
    // white-noise pattern of that density would have hundreds of times.
    int touching = 0;
    for (int y = 0; y < kBlueNoiseSide; ++y) {
        for (int x = 0; x < kBlueNoiseSide; ++x) {
            const auto on = [](int px, int py) {
                return kBlueNoiseMask[static_cast<std::size_t>((py % 64) * 64 + px % 64)] < 256;
            };
            touching += on(x, y) && (on(x + 1, y) || on(x, y + 1));
        }
    }
    EXPECT_EQ(touching, 0);
}

TEST(FaceOptions, ImportRefusesClashesAndAFaceOutsideThePicture) {
    const TempFolder folder;
    const std::string archive = (folder.path() / "kaodata.dat").string();
    ASSERT_EQ(runToolWith({"demo", archive}).status, 0);
    const std::string picture = (folder.path() / "ramp.png").string();
    std::ofstream(picture, std::ios::binary) << pngOf({120, 90}, [](int x, int y) {
        return Rgb{static_cast<std::uint8_t>(2 * x), static_cast<std::uint8_t>(2 * y), 40};
    });
    const std::string preview = (folder.path() / "preview.png").string();
    struct Case {
        std::vector<std::string> options;
        int status;
        const char* said;
    };
    const Case cases[] = {
        {{"--fit", "face", "--crop", "0,0,10,10"},
         2,
         "--crop: cannot go with --fit face: both choose the part of the picture"},
        {{"--crop", "0,0,10,10", "--face", "1,1,5,5"},
         2,
         "--face: cannot go with --crop: both choose the part of the picture"},
        {{"--fit", "crop", "--face", "1,1,5,5"}, 2, "--face: goes with --fit face (or alone), not another --fit"},
        {{"--face", "100,80,30,30"}, 2, "--face 100,80,30,30 is not inside the picture, which is 120 x 90 pixels"},
        {{"--tone", "bright"}, 2, "--tone"},
        {{"--fit", "face"}, 0, "ramp.png: warning: no face found; the centre crop is used"},
        {{"--face", "40,30,30,30", "--tone", "face", "--dither", "blue"}, 0, "-> preview"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> line{"import", archive, "1", picture, "--preview", preview};
        line.insert(line.end(), c.options.begin(), c.options.end());
        const auto run = runToolWith(line);
        EXPECT_EQ(run.status, c.status) << c.options[0] << " " << run.err;
        EXPECT_NE((run.err + run.out).find(c.said), std::string::npos) << run.err << run.out;
    }
}

TEST(FaceOptions, ImportReportsTheFaceItUsed) {
    // A picture without a face: the guess (the centre crop is used); a face
    // given: that one; neither a fit around a face nor a tone from one: none.
    const TempFolder folder;
    const std::string archive = (folder.path() / "kaodata.dat").string();
    ASSERT_EQ(runToolWith({"demo", archive}).status, 0);
    const std::string picture = (folder.path() / "ramp.png").string();
    std::ofstream(picture, std::ios::binary) << pngOf({120, 90}, [](int x, int y) {
        return Rgb{static_cast<std::uint8_t>(2 * x), static_cast<std::uint8_t>(2 * y), 40};
    });
    const OperationContext context;
    const auto faceOf = [&](const char* fit, const char* face, ToneMethod tone) {
        ConversionOptions conversion{parseFit(fit), DitherMethod::FloydSteinberg};
        if (*face != 0) conversion.fit->face = parseBox(face);
        conversion.tone = tone;
        return importPicture({archive, {4}, picture, conversion, true, true, {}, 1}, context).face;
    };
    using Source = ConversionFace::Source;
    EXPECT_EQ(faceOf("face", "", ToneMethod::None),
              (ConversionFace{centreFaceGuess({120, 90}), Source::Guessed, {120, 90}}));
    EXPECT_EQ(faceOf("face", "", ToneMethod::Face),
              (ConversionFace{centreFaceGuess({120, 90}), Source::Guessed, {120, 90}}));
    EXPECT_EQ(faceOf("face", "10,20,30,40", ToneMethod::None),
              (ConversionFace{{10, 20, 30, 40}, Source::Given, {120, 90}}));
    EXPECT_EQ(faceOf("crop", "", ToneMethod::Face), std::nullopt);
    EXPECT_EQ(faceOf("crop", "", ToneMethod::None), std::nullopt);
    // --json carries it; without a face asked for, the report has no "face".
    const auto json = runToolWith({"import", archive, "4", picture, "--face", "10,20,30,40", "--json"});
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_NE(json.out.find(", \"face\": {\"x\": 10, \"y\": 20, \"width\": 30, \"height\": 40, \"source\": "
                            "\"given\", \"picture_width\": 120, \"picture_height\": 90}}\n"),
              std::string::npos)
        << json.out;
    const auto plain = runToolWith({"import", archive, "4", picture, "--fit", "--json"});
    EXPECT_EQ(plain.out.find("\"face\""), std::string::npos) << plain.out;
}

// The photos of tests/photos/fetch.sh, each with the face's box as measured
// by hand (none: no face in it).
struct Photo {
    const char* name;
    std::optional<PictureBox> face;
};
constexpr Photo kPhotos[] = {
    {"astronaut.png", PictureBox{188, 88, 72, 72}},       // python3-skimage
    {"227943776_1.jpg", PictureBox{148, 140, 115, 115}},  // opencv-doc's manual
    {"230501201_1.jpg", PictureBox{185, 305, 230, 230}},  // opencv-doc's manual, a tall photo
    {"home.jpg", std::nullopt},                           // opencv-doc: a house and garden
    {"building.jpg", std::nullopt},                       // opencv-doc: a building
    {"coffee.png", std::nullopt},                         // python3-skimage: a cup
    // Turned away from the camera: the frontal cascade does not find it.
    {"messi5.jpg", std::nullopt},
};

std::optional<std::filesystem::path> photoFolder() {
    const char* given = std::getenv("VEXO_TEST_PHOTOS");
    const char* home = std::getenv("HOME");
    const std::filesystem::path folder = given  ? std::filesystem::path(given)
                                         : home ? std::filesystem::path(home) / ".cache/vexo/test-photos"
                                                : std::filesystem::path();
    for (const Photo& photo : kPhotos) {
        if (folder.empty() || !std::filesystem::exists(folder / photo.name)) return std::nullopt;
    }
    return folder;
}

TEST(FacePhotos, TheFaceIsFoundFramedAndLitInPhotosFromDebian) {
    const auto folder = photoFolder();
    if (!folder) GTEST_SKIP() << "no test photos: run tests/photos/fetch.sh (./test does)";
    for (const Photo& photo : kPhotos) {
        const std::vector<std::uint8_t> bytes = fileBytes(*folder / photo.name);
        const std::optional<PictureBox> found = findPictureFace(bytes, photo.name, {});
        ASSERT_EQ(found.has_value(), photo.face.has_value()) << photo.name;
        std::vector<std::string> warnings;
        const ConversionOptions framedOptions{parseFit("face"), DitherMethod::FloydSteinberg};
        std::optional<ConversionFace> used;
        const RgbImage framed = convertPictureBytes(bytes, photo.name, framedOptions, warnings, &used);
        ASSERT_TRUE(used.has_value()) << photo.name;
        EXPECT_EQ(used->source, found ? ConversionFace::Source::Found : ConversionFace::Source::Guessed) << photo.name;
        EXPECT_EQ(used->box, found ? *found : centreFaceGuess(used->picture)) << photo.name;
        // The face told, given back by hand, converts to the same portrait
        // (the studio writes a face it found, and one moved, as --face).
        if (found) {
            ConversionOptions byHand = framedOptions;
            byHand.fit->face = used->box;
            std::vector<std::string> none;
            EXPECT_EQ(convertPictureBytes(bytes, photo.name, byHand, none).pixels, framed.pixels) << photo.name;
        }
        if (!found) {
            // The centre crop, said in one line.
            std::vector<std::string> none;
            const ConversionOptions crop{parseFit("crop"), DitherMethod::FloydSteinberg};
            EXPECT_EQ(framed.pixels, convertPictureBytes(bytes, photo.name, crop, none).pixels) << photo.name;
            EXPECT_EQ(warnings, std::vector<std::string>{"no face found; the centre crop is used"}) << photo.name;
            continue;
        }
        // Within a tenth of the face's width of the hand's box, each edge.
        const PictureBox& hand = *photo.face;
        const int tolerance = hand.width / 10;
        EXPECT_NEAR(found->x, hand.x, tolerance) << photo.name;
        EXPECT_NEAR(found->y, hand.y, tolerance) << photo.name;
        EXPECT_NEAR(found->x + found->width, hand.x + hand.width, tolerance) << photo.name;
        EXPECT_NEAR(found->y + found->height, hand.y + hand.height, tolerance) << photo.name;
        EXPECT_TRUE(warnings.empty()) << photo.name;
        // The framing: the face's box over a quarter of the portrait, its
        // centre 42 % down (34 of 80 rows) and in the middle across, as
        // far as the picture's edges allow (these photos have room).
        std::vector<std::string> ignored;
        const PictureSize shown = decodeWholePicture(bytes, photo.name, ignored).size;
        const PictureBox frame = portraitFrame(*found, shown);
        ASSERT_GE(frame.x, 0) << photo.name;
        ASSERT_LE(frame.x + frame.width, shown.width) << photo.name;
        const double scale = 64.0 / frame.width;
        EXPECT_GE(found->width * scale * found->height * scale, 0.25 * 64 * 80) << photo.name;
        EXPECT_NEAR((found->y + found->height / 2.0 - frame.y) * scale, 0.42 * 80, 1.5) << photo.name;
        EXPECT_NEAR((found->x + found->width / 2.0 - frame.x) * scale, 32, 1.5) << photo.name;
        // The same photo at a quarter of its levels: the face mostly black
        // until its levels are stretched.
        RgbImage whole = decodeWholePicture(bytes, photo.name, ignored);
        const std::string dark = pngOf(whole.size, [&whole](int x, int y) {
            const Rgb c = whole.at(x, y);
            return Rgb{static_cast<std::uint8_t>(c.red / 4), static_cast<std::uint8_t>(c.green / 4),
                       static_cast<std::uint8_t>(c.blue / 4)};
        });
        ConversionOptions darkOptions = framedOptions;
        darkOptions.fit->face = found;
        const RgbImage flat = convertPictureBytes(bytesOf(dark), photo.name, darkOptions, warnings);
        darkOptions.tone = ToneMethod::Face;
        const RgbImage lit = convertPictureBytes(bytesOf(dark), photo.name, darkOptions, warnings);
        // The face's part of the portrait: its box, 7/4 of it across the frame.
        const auto blackInFace = [](const RgbImage& portrait) {
            int black = 0;
            for (int y = 24; y < 44; ++y) {
                for (int x = 22; x < 42; ++x) black += portrait.at(x, y) == Rgb{0, 0, 0};
            }
            return black;
        };
        EXPECT_GT(blackInFace(flat), 200) << photo.name;
        EXPECT_LT(blackInFace(lit), blackInFace(flat) * 2 / 3) << photo.name;
    }
}

}  // namespace
}  // namespace vexo
