// Quality and speed of vexo-tool's picture conversion. Generates its own test
// pictures at 256 x 320 (and takes the photos named: dither_bench [PHOTO...],
// as tests/photos/fetch.sh fetches them), converts each with the four dithers and prints the
// mean and 95th percentile CIE76 colour difference between the source
// box-filtered to 64 x 80 (in linear light) and the result blurred by a small
// Gaussian (sigma 1 pixel, in linear light: roughly how the eye sees a
// dither), beside the same figures for ImageMagick's -remap with
// Floyd-Steinberg of the same box-filtered picture when `convert` is on the
// PATH; then the time of one conversion (fit and dither, from decoded pixels).
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "pictures/picture_conversion.hpp"
#include "pictures/picture_input.hpp"
#include "pictures/portrait_image.hpp"
#include "tests/support/temp_folder.hpp"

namespace {

using vexo::Rgb;
using vexo::RgbImage;

// Four times the portrait's 64 x 80 each way, so the box filter averages blocks of 4 x 4 source
// pixels.
constexpr vexo::PictureSize kSourceSize{256, 320};
constexpr int kTimedRuns = 50;

// Clamping comes first, so the cast stays in range; adding 0.5 turns its truncation into rounding.
// 127.6 becomes 128, -3 becomes 0, and 255 stays 255.
std::uint8_t channel(double value) { return static_cast<std::uint8_t>(std::clamp(value, 0.0, 255.0) + 0.5); }

// A straight blend of the gamma-encoded values: t = 0 gives `a` and t = 1 gives `b`. From 20 to
// 250 at t = 0.5 a channel becomes 135.
Rgb mix(Rgb a, Rgb b, double t) {
    return {channel(a.red + (b.red - a.red) * t), channel(a.green + (b.green - a.green) * t),
            channel(a.blue + (b.blue - a.blue) * t)};
}

RgbImage picture(const std::function<Rgb(double x, double y)>& colourAt) {
    RgbImage image{kSourceSize, {}};
    for (int y = 0; y < kSourceSize.height; ++y) {
        for (int x = 0; x < kSourceSize.width; ++x) {
            // Samples at pixel centres, as fractions of the picture: column 0 is at 0.5 / 256. The
            // calls run row by row, an order the noisy pictures depend on to come out the same.
            image.pixels.push_back(colourAt((x + 0.5) / kSourceSize.width, (y + 0.5) / kSourceSize.height));
        }
    }
    return image;
}

// A fixed pseudo-random sequence, the same on every run.
struct Noise {
    std::uint32_t state = 12345;
    double next() {
        // A linear congruential generator whose modulus is the unsigned wrap-around at 32 bits.
        // The low 8 bits, its least random, are dropped below, which leaves a value from 0 up to
        // but not including 1.
        state = state * 1664525u + 1013904223u;
        return (state >> 8) / double(1u << 24);
    }
};

constexpr Rgb kSkin{232, 190, 160}, kShadow{150, 95, 70}, kBackdrop{70, 90, 120};

Rgb face(double x, double y, Noise* noise) {
    const double dx = (x - 0.5) / 0.32, dy = (y - 0.48) / 0.38;
    // The squared distance from the centre in units of the ellipse's half axes, so 1 is the
    // outline and anything above it is backdrop.
    const double r = dx * dx + dy * dy;
    if (r > 1) return mix(kBackdrop, {140, 160, 190}, y);
    // Lit from the upper left, smooth falloff to the edge.
    const double light = std::clamp(0.75 - 0.35 * dx - 0.25 * dy - 0.3 * r, 0.0, 1.0);
    // Light 0 gives kShadow and 1 gives kSkin. The centre gets 0.75, a point at dx = dy = -0.7
    // about 0.88, and the opposite point about 0.04.
    Rgb colour = mix(kShadow, kSkin, light);
    // The distance to the nearer of the two eyes. It is in fractions of the picture, so an eye is
    // about 9 pixels in half width but 11 in half height.
    const double eye = std::min(std::hypot(x - 0.4, y - 0.42), std::hypot(x - 0.6, y - 0.42));
    if (eye < 0.035) colour = {40, 30, 30};
    if (std::abs(y - 0.62) < 0.015 && std::abs(x - 0.5) < 0.09) colour = {170, 60, 60};
    // Green and blue are mixed with themselves and stay as they are; red moves 8 percent of the
    // way to a random value, at most about 20 levels.
    if (noise) colour = mix(colour, {channel(noise->next() * 255), colour.green, colour.blue}, 0.08);
    return colour;
}

struct TestPicture {
    std::string name;
    RgbImage image;
};

std::vector<TestPicture> testPictures() {
    // One sequence is shared by both noisy pictures. A braced list is evaluated from left to
    // right, so the result is repeatable, but reordering or adding noisy entries changes the
    // pictures after them.
    Noise noise;
    return {
        {"horizontal gradient", picture([](double x, double) {
             return mix({20, 30, 90}, {250, 210, 150}, x);
         })},
        {"radial gradient", picture([](double x, double y) {
             // The corners lie about 0.71 from the centre, beyond the 0.6 where the gradient ends,
             // so the ratio is held at 1.
             return mix({240, 205, 170}, {60, 30, 25}, std::min(1.0, std::hypot(x - 0.5, y - 0.5) / 0.6));
         })},
        {"face-like blob", picture([](double x, double y) { return face(x, y, nullptr); })},
        {"fine noise", picture([&noise](double, double) {
             return Rgb{channel(60 + 140 * noise.next()), channel(60 + 140 * noise.next()),
                        channel(60 + 140 * noise.next())};
         })},
        {"photo-like mix", picture([&noise](double x, double y) {
             if (y < 0.35) return mix({90, 150, 220}, {200, 220, 240}, y / 0.35);                          // sky
             // The edge of the grass is a wave: 0.8 at the left side, rising to 0.7 near x = 0.26.
             // A noise value is drawn for grass pixels alone, since sky returns earlier.
             if (y > 0.8 - 0.1 * std::sin(x * 6)) return mix({40, 110, 40}, {90, 160, 60}, noise.next());  // grass
             return face(x, y, &noise);
         })},
    };
}

// Colour science in floating point, independent of the converter's integer
// version: the figures check it, they need not be bit-exact.
struct LabF {
    double l, a, b;
};

// Undoes the sRGB encoding, which is a straight line near black and a power curve above it. 255
// gives 1, while 128 gives about 0.22, not one half.
double linear(std::uint8_t value) {
    const double c = value / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// Takes linear sRGB values from 0 to 1, through XYZ divided by the white point; y needs no
// division because its white is 1. White therefore gives l = 100 with a and b at 0.
LabF labOf(const std::array<double, 3>& rgb) {
    const double x = (0.4124564 * rgb[0] + 0.3575761 * rgb[1] + 0.1804375 * rgb[2]) / 0.95047;
    const double y = 0.2126729 * rgb[0] + 0.7151522 * rgb[1] + 0.0721750 * rgb[2];
    const double z = (0.0193339 * rgb[0] + 0.1191920 * rgb[1] + 0.9503041 * rgb[2]) / 1.08883;
    // The straight part replaces the cube root near black, where that would be infinitely steep;
    // the two meet at 216 / 24389.
    const auto f = [](double t) { return t > 216.0 / 24389 ? std::cbrt(t) : t * 841 / 108 + 4.0 / 29; };
    return {116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))};
}

using LinearF = std::vector<std::array<double, 3>>;

LinearF linearOf(const RgbImage& image) {
    LinearF out;
    for (const Rgb& c : image.pixels) out.push_back({linear(c.red), linear(c.green), linear(c.blue)});
    return out;
}

LinearF blurred(const LinearF& image, vexo::PictureSize size) {
    constexpr int kRadius = 3;
    constexpr double kSigma = 1.0;
    std::array<double, 2 * kRadius + 1> kernel{};
    double sum = 0;
    // Weights fall from 1 in the middle to about 0.61 one pixel away and 0.01 at three, so a wider
    // radius would add little.
    for (int i = -kRadius; i <= kRadius; ++i) sum += kernel[i + kRadius] = std::exp(-i * i / (2 * kSigma * kSigma));
    // Weights that sum to 1 leave an even area at its own brightness.
    for (double& k : kernel) k /= sum;
    const auto pass = [&](const LinearF& in, int dx, int dy) {
        // A separate output, because each pixel reads neighbours that must still hold their
        // unblurred values.
        LinearF out(in.size());
        for (int y = 0; y < size.height; ++y) {
            for (int x = 0; x < size.width; ++x) {
                std::array<double, 3> acc{};
                for (int i = -kRadius; i <= kRadius; ++i) {
                    // Samples beyond the border repeat the edge pixel: at x = 0 the three to the
                    // left all read column 0. Edges are thus not darkened.
                    const int sx = std::clamp(x + i * dx, 0, size.width - 1);
                    const int sy = std::clamp(y + i * dy, 0, size.height - 1);
                    for (int c = 0; c < 3; ++c) acc[c] += kernel[i + kRadius] * in[sy * size.width + sx][c];
                }
                out[y * size.width + x] = acc;
            }
        }
        return out;
    };
    // A Gaussian splits into a row pass and a column pass, which take 7 + 7 samples a pixel
    // instead of 49.
    return pass(pass(image, 1, 0), 0, 1);
}

struct Error {
    double mean = 0, p95 = 0;
    int offPalette = 0;
};

// With `inSrgb`, the blur averages the gamma-encoded values instead, as a
// tool that works on sRGB numbers would see it (for comparison only).
Error errorOf(const vexo::LinearImage& reference, const RgbImage& result, bool inSrgb = false) {
    const auto palette = vexo::portraitPalette();
    Error error;
    for (const Rgb& c : result.pixels) {
        // An exact comparison: a colour one level off a palette entry counts as off the palette.
        if (std::find(palette.begin(), palette.end(), c) == palette.end()) ++error.offPalette;
    }
    LinearF seen;
    if (inSrgb) {
        LinearF values;
        for (const Rgb& c : result.pixels) values.push_back({c.red / 255.0, c.green / 255.0, c.blue / 255.0});
        seen = blurred(values, result.size);
        // Decoded to light after the blur, since labOf() takes linear values; just the averaging
        // differs from the other branch.
        for (auto& pixel : seen) {
            for (double& v : pixel) v = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        }
    } else {
        seen = blurred(linearOf(result), result.size);
    }
    std::vector<double> differences;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        const vexo::LinearRgb& r = reference.pixels[i];
        // The reference holds 16-bit linear channels, scaled here to 0 to 1. It is not blurred,
        // and pixel i must be the same place in both pictures.
        const LabF want = labOf({r.red / 65535.0, r.green / 65535.0, r.blue / 65535.0});
        const LabF got = labOf(seen[i]);
        // The straight-line distance in Lab, which is the CIE76 difference.
        differences.push_back(std::hypot(want.l - got.l, want.a - got.a, want.b - got.b));
    }
    for (double d : differences) error.mean += d / differences.size();
    std::sort(differences.begin(), differences.end());
    // For 64 x 80 = 5120 pixels this is index 4864 of the sorted values. At least one pixel is
    // required.
    error.p95 = differences[differences.size() * 95 / 100];
    return error;
}

double millisecondsPerRun(const std::function<void()>& work) {
    std::vector<double> times;
    for (int run = 0; run < kTimedRuns; ++run) {
        const auto start = std::chrono::steady_clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    // The median, so a few runs slowed by other work do not shift the figure. With 50 runs it is
    // index 25, the upper of the two middle times.
    return times[times.size() / 2];
}

bool haveConvert() { return std::system("command -v convert >/dev/null 2>&1") == 0; }

// ImageMagick's Floyd-Steinberg remap of the box-filtered picture.
RgbImage imageMagick(const vexo::LinearImage& fitted, const vexo::testing::TempFolder& folder) {
    vexo::IndexedImage source{fitted.size, {}, {}};
    // Stored as an RGB picture: indices into a palette of every colour used.
    for (const vexo::LinearRgb& colour : fitted.pixels) {
        const Rgb rgb = vexo::srgbOf(colour);
        auto at = std::find(source.palette.begin(), source.palette.end(), rgb);
        // Once 256 colours are held, a further one is not added and its index wraps to 0. That
        // does no harm, as a full palette takes the PPM branch below, which ignores the indices.
        if (at == source.palette.end() && source.palette.size() < 256) {
            source.palette.push_back(rgb);
            // Taken anew, because push_back() may move the palette and leave the old iterator
            // invalid.
            at = source.palette.end() - 1;
        }
        source.indices.push_back(static_cast<std::uint8_t>(at - source.palette.begin()));
    }
    if (source.palette.size() == 256) {
        // Too many colours for a palette picture: write a plain PPM instead.
        std::FILE* out = std::fopen((folder / "in.ppm").c_str(), "wb");
        std::fprintf(out, "P6 %d %d 255\n", fitted.size.width, fitted.size.height);
        for (const vexo::LinearRgb& colour : fitted.pixels) {
            const Rgb rgb = vexo::srgbOf(colour);
            // Writes the pixel as it lies in memory, so Rgb must be three bytes in the order red,
            // green, blue.
            std::fwrite(&rgb, 3, 1, out);
        }
        std::fclose(out);
    } else {
        vexo::writeIndexedPng(folder / "in.ppm", source);
    }
    const auto palette = vexo::portraitPalette();
    // One pixel for each palette colour, because -remap takes its colours from a picture.
    vexo::writeIndexedPng(folder / "palette.png", {{8, 1}, {palette.begin(), palette.end()}, {0, 1, 2, 3, 4, 5, 6, 7}});
    // -dither is a setting and must stand before the -remap it governs; the PNG24 prefix asks for
    // a true-colour result.
    const std::string command = "convert " + (folder / "in.ppm").string() + " -dither FloydSteinberg -remap " +
                                (folder / "palette.png").string() + " PNG24:" + (folder / "out.png").string();
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
    return vexo::readPicture(folder / "out.png");
}

}  // namespace

int main(int argc, char** argv) {
    const vexo::testing::TempFolder folder;
    std::vector<TestPicture> pictures = testPictures();
    for (int i = 1; i < argc; ++i) {
        const std::string name = std::filesystem::path(argv[i]).filename().string();
        // Cut to 20 characters, the width of the first column, so that long file names keep the
        // table aligned.
        pictures.push_back({name.substr(0, 20), vexo::readPicture(argv[i])});
    }
    // Asked once, so the heading and every row agree on whether the extra columns are there.
    const bool withImageMagick = haveConvert();
    struct Method {
        const char* name;
        vexo::DitherMethod method;
    };
    const Method methods[] = {{"none", vexo::DitherMethod::None},
                              {"fs", vexo::DitherMethod::FloydSteinberg},
                              {"ordered", vexo::DitherMethod::Ordered},
                              {"blue", vexo::DitherMethod::BlueNoise}};
    std::printf(
        "CIE76 error of the blurred result against the box-filtered source (mean / 95th percentile),\n"
        "pixels off the palette, and median time of one conversion from 256 x 320 decoded pixels\n\n");
    std::printf("%-20s", "picture");
    for (const Method& m : methods) std::printf(" | %-24s", m.name);
    if (withImageMagick) std::printf(" | %-13s | fs vs IM", "ImageMagick fs");
    std::printf("\n");
    std::vector<std::tuple<std::string, double, double>> sRgbFigures;
    for (const TestPicture& test : pictures) {
        // Uses the default fit, as the conversions below do; a different fit would compare pixels
        // from different places.
        const vexo::LinearImage reference = vexo::fitPicture(test.image, vexo::kPortraitSize, {});
        std::printf("%-20s", test.name.c_str());
        double ours = 0, oursInSrgb = 0;
        for (const Method& m : methods) {
            const vexo::ConversionOptions options{vexo::FitOptions{}, m.method};
            const RgbImage result = vexo::convertImage(test.image, options);
            const Error error = errorOf(reference, result);
            // Floyd-Steinberg alone is kept for the comparison, as ImageMagick is run with the
            // same dither.
            if (m.method == vexo::DitherMethod::FloydSteinberg) {
                ours = error.mean;
                oursInSrgb = errorOf(reference, result, true).mean;
            }
            // Timed apart from the conversion measured above, so the error figures cost no time
            // here.
            const double time = millisecondsPerRun([&] { (void)vexo::convertImage(test.image, options); });
            std::printf(" | %5.2f / %5.2f %d %5.2fms", error.mean, error.p95, error.offPalette, time);
        }
        if (withImageMagick) {
            const Error error = errorOf(reference, imageMagick(reference, folder));
            // Relative to ImageMagick: 4.5 against 5.0 prints -10.0 %, so a negative figure means
            // less error than ImageMagick's.
            std::printf(" | %5.2f / %5.2f | %+5.1f %%", error.mean, error.p95, 100 * (ours - error.mean) / error.mean);
            // Kept until the main table is finished, since these figures are printed in a table of
            // their own.
            sRgbFigures.push_back(
                {test.name, oursInSrgb, errorOf(reference, imageMagick(reference, folder), true).mean});
        }
        std::printf("\n");
    }
    if (!withImageMagick) std::printf("\n(convert not found: no ImageMagick figures)\n");
    if (!sRgbFigures.empty()) {
        std::printf("\nThe same mean error with the blur over gamma-encoded sRGB values instead of light:\n");
        for (const auto& [name, fs, magick] : sRgbFigures) {
            std::printf("%-20s   fs %5.2f   ImageMagick fs %5.2f   %+5.1f %%\n", name.c_str(), fs, magick,
                        100 * (fs - magick) / magick);
        }
    }
    return 0;
}
