/*
 * Scales pictures by area averaging in linear light and converts colours between 8-bit sRGB and
 * that linear scale. fitPicture takes the source part and target rectangle from placementOf, gets
 * overlap weights for columns and rows separately from spansOf, and combines them into a weighted
 * mean for each target pixel. Both colour directions use one table built at compile time: linearOf
 * indexes it and srgbOf searches it, so an 8-bit value survives the round trip.
 */
#include "tool/pictures/fit.hpp"

#include <algorithm>

namespace vexo {
namespace {

// x^0.4 as the fifth root of x^2, by Newton's method from above: only +, -,
// * and /, so the compiler's result is exact IEEE arithmetic.
constexpr double powTwoFifths(double x) {
    const double square = x * x;
    // decodeSrgb passes values above 0 and up to 1, whose root is at most 1, so starting at 1 the
    // steps come down to it and the divisor stays above zero.
    double root = 1.0;
    for (int step = 0; step < 100; ++step) {
        const double fourth = root * root * root * root;
        // One Newton step for root^5 = square, whose derivative is 5 * root^4. The fixed number of
        // steps needs no tolerance to decide when to stop.
        root -= (fourth * root - square) / (5.0 * fourth);
    }
    return root;
}

constexpr double decodeSrgb(double value) {
    if (value <= 0.04045) return value / 12.92;
    const double base = (value + 0.055) / 1.055;
    // The curve's power 2.4 is split into base^2 times base^0.4, which can be evaluated at compile
    // time.
    return base * base * powTwoFifths(base);
}

constexpr std::array<std::int32_t, 256> makeLinearTable() {
    std::array<std::int32_t, 256> table{};
    for (int value = 0; value < 256; ++value) {
        // Adding 0.5 before the cast rounds to nearest: value 1 gives about 19.89, then 20.39,
        // stored as 20.
        table[value] = static_cast<std::int32_t>(decodeSrgb(value / 255.0) * kLinearWhite + 0.5);
    }
    return table;
}

constexpr std::array<std::int32_t, 256> kLinearTable = makeLinearTable();
static_assert(kLinearTable[0] == 0 && kLinearTable[255] == kLinearWhite);

// Overlap, in units where a source pixel is `targetLength` long and a target
// pixel `sourceLength`, of target pixel `t` with each source pixel it covers.
struct Span {
    // Counted from the start of the placed part, not of the whole picture; fitPicture adds sourceX
    // or sourceY. weights[i] belongs to pixel first + i.
    int first = 0;
    std::vector<std::int64_t> weights;
};

// Scaling both lengths to a common unit keeps the overlaps whole numbers. For 3 source and 2
// target pixels, target 0 covers 0 to 3 with weights 2 and 1 from pixel 0, and target 1 covers 3
// to 6 with weights 1 and 2 from pixel 1. Each span adds up to sourceLength.
std::vector<Span> spansOf(int sourceLength, int targetLength) {
    std::vector<Span> spans(static_cast<std::size_t>(targetLength));
    for (int t = 0; t < targetLength; ++t) {
        const std::int64_t begin = std::int64_t{t} * sourceLength, end = begin + sourceLength;
        Span& span = spans[static_cast<std::size_t>(t)];
        span.first = static_cast<int>(begin / targetLength);
        for (int s = span.first; s < sourceLength && std::int64_t{s} * targetLength < end; ++s) {
            const std::int64_t from = std::max(begin, std::int64_t{s} * targetLength);
            const std::int64_t to = std::min(end, std::int64_t{s + 1} * targetLength);
            span.weights.push_back(to - from);
        }
    }
    return spans;
}

}  // namespace

std::int32_t linearOf(std::uint8_t srgb) { return kLinearTable[srgb]; }

LinearRgb linearOf(Rgb colour) { return {linearOf(colour.red), linearOf(colour.green), linearOf(colour.blue)}; }

std::uint8_t srgbOf(std::int32_t linear) {
    // The search relies on the table rising with its index. Input at or below 0 ends at 0 and
    // input above kLinearWhite at 255, so values out of range are clamped.
    const auto above = std::lower_bound(kLinearTable.begin(), kLinearTable.end(), linear);
    if (above == kLinearTable.begin()) return 0;
    if (above == kLinearTable.end()) return 255;
    const auto below = above - 1;
    // Between the entries 0 and 20, a linear 10 is a tie and gives 0, while 11 gives 1.
    return static_cast<std::uint8_t>((linear - *below <= *above - linear ? below : above) - kLinearTable.begin());
}

Rgb srgbOf(const LinearRgb& colour) { return {srgbOf(colour.red), srgbOf(colour.green), srgbOf(colour.blue)}; }

LinearImage linearImage(const RgbImage& image) {
    LinearImage result{image.size, {}};
    result.pixels.reserve(image.pixels.size());
    for (const Rgb& colour : image.pixels) result.pixels.push_back(linearOf(colour));
    return result;
}

FitPlacement placementOf(PictureSize source, PictureSize target, FitMode mode) {
    // Starts as the whole source on the whole target; the branches below shrink one side of one
    // rectangle.
    FitPlacement place{0, 0, source.width, source.height, 0, 0, target.width, target.height};
    // Compare the aspects without division: wider than the target or not.
    const bool wider = std::int64_t{source.width} * target.height > std::int64_t{source.height} * target.width;
    const auto rounded = [](std::int64_t numerator, std::int64_t denominator) {
        // Rounds to nearest with halves up, so 5 / 2 gives 3. The floor of 1 keeps a very thin
        // picture from losing a side, which would leave no area to average over.
        return static_cast<int>(std::max<std::int64_t>(1, (2 * numerator + denominator) / (2 * denominator)));
    };
    if (mode == FitMode::Crop) {
        if (wider) {
            // A 200 x 100 picture for a 64 x 80 target keeps 100 * 64 / 80 = 80 columns, starting
            // at (200 - 80) / 2 = 60.
            place.sourceWidth =
                std::min(source.width, rounded(std::int64_t{source.height} * target.width, target.height));
        } else {
            place.sourceHeight =
                std::min(source.height, rounded(std::int64_t{source.width} * target.height, target.width));
        }
        place.sourceX = (source.width - place.sourceWidth) / 2;
        place.sourceY = (source.height - place.sourceHeight) / 2;
    } else {
        if (wider) {
            // The same 200 x 100 picture padded becomes 64 x 32 and starts at row (80 - 32) / 2 =
            // 24.
            place.targetHeight =
                std::min(target.height, rounded(std::int64_t{target.width} * source.height, source.width));
        } else {
            place.targetWidth =
                std::min(target.width, rounded(std::int64_t{target.height} * source.width, source.height));
        }
        place.targetX = (target.width - place.targetWidth) / 2;
        place.targetY = (target.height - place.targetHeight) / 2;
    }
    return place;
}

LinearImage fitPicture(const RgbImage& source, PictureSize target, const FitOptions& options) {
    const FitPlacement place = placementOf(source.size, target, options.mode);
    const LinearRgb pad = linearOf(options.pad);
    // Everything starts in the pad colour and the loops overwrite the target rectangle, so what
    // remains is the border. With Crop the rectangle is the full target.
    LinearImage result{target, std::vector<LinearRgb>(static_cast<std::size_t>(target.width) * target.height, pad)};
    const std::vector<Span> columns = spansOf(place.sourceWidth, place.targetWidth);
    const std::vector<Span> rows = spansOf(place.sourceHeight, place.targetHeight);
    // Every target pixel's weights add up to sourceWidth * sourceHeight; the
    // sums stay below 2^16 * 2^14 * 2^14 = 2^44.
    const std::int64_t total = std::int64_t{place.sourceWidth} * place.sourceHeight;
    for (int ty = 0; ty < place.targetHeight; ++ty) {
        std::vector<std::array<std::int64_t, 3>> sums(static_cast<std::size_t>(place.targetWidth));
        const Span& rowSpan = rows[static_cast<std::size_t>(ty)];
        for (std::size_t r = 0; r < rowSpan.weights.size(); ++r) {
            const int sy = place.sourceY + rowSpan.first + static_cast<int>(r);
            for (int tx = 0; tx < place.targetWidth; ++tx) {
                const Span& columnSpan = columns[static_cast<std::size_t>(tx)];
                // A pixel's weight is its column weight times its row weight, so a source row is
                // summed across first and multiplied by the row weight once.
                std::array<std::int64_t, 3> across{};
                for (std::size_t c = 0; c < columnSpan.weights.size(); ++c) {
                    const Rgb colour = source.at(place.sourceX + columnSpan.first + static_cast<int>(c), sy);
                    across[0] += kLinearTable[colour.red] * columnSpan.weights[c];
                    across[1] += kLinearTable[colour.green] * columnSpan.weights[c];
                    across[2] += kLinearTable[colour.blue] * columnSpan.weights[c];
                }
                for (int channel = 0; channel < 3; ++channel) {
                    sums[static_cast<std::size_t>(tx)][channel] += across[channel] * rowSpan.weights[r];
                }
            }
        }
        for (int tx = 0; tx < place.targetWidth; ++tx) {
            const auto& sum = sums[static_cast<std::size_t>(tx)];
            const auto mean = [total](std::int64_t value) {
                // Adding half the total rounds the mean to nearest: a sum of 15 over 6 gives (15 +
                // 3) / 6 = 3.
                return static_cast<std::int32_t>((value + total / 2) / total);
            };
            result.pixels[static_cast<std::size_t>(place.targetY + ty) * target.width + place.targetX + tx] = {
                mean(sum[0]), mean(sum[1]), mean(sum[2])};
        }
    }
    return result;
}

}  // namespace vexo
