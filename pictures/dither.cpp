#include "pictures/dither.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>

#include "pictures/blue_noise_mask.hpp"

namespace vexo {
namespace {

// Rows of the linear sRGB to XYZ matrix, each divided by the white's value so
// that it adds up to 65536: white maps to (1, 1, 1) exactly.
constexpr std::array<std::array<std::int64_t, 3>, 3> kToXyz{{
    {28439, 24655, 12442},
    {13938, 46868, 4730},
    {1164, 7174, 57198},
}};

// The largest r with r^3 <= n.
std::int64_t cubeRoot(std::uint64_t n) {
    std::uint64_t low = 0, high = 1u << 22;
    while (high - low > 1) {
        const std::uint64_t middle = (low + high) / 2;
        if (middle * middle * middle <= n) {
            low = middle;
        } else {
            high = middle;
        }
    }
    return static_cast<std::int64_t>(low);
}

// CIELAB's f(t) for t = T / 65536, T from 0 to 65536, in units of 1/65536:
// the cube root above (6/29)^3, the straight line below it.
std::vector<std::int64_t> makeLabCurve() {
    std::vector<std::int64_t> curve(65537);
    for (std::int64_t t = 0; t <= 65536; ++t) {
        // t / 65536 > 216 / 24389
        if (t * 24389 > 216 * 65536) {
            curve[static_cast<std::size_t>(t)] = cubeRoot(static_cast<std::uint64_t>(t) << 32);
        } else {
            // t * 841 / 108 + 4 / 29, rounded
            curve[static_cast<std::size_t>(t)] = (t * 841 * 29 + 4 * 65536 * 108 + 1566) / 3132;
        }
    }
    return curve;
}

const std::vector<std::int64_t>& labCurve() {
    static const std::vector<std::int64_t> curve = makeLabCurve();
    return curve;
}

std::int64_t squareRoot(std::int64_t n) {
    // Correctly rounded in IEEE arithmetic, exact for n below 2^53; then fixed
    // up to the floor.
    auto root = static_cast<std::int64_t>(std::sqrt(static_cast<double>(n)));
    while (root * root > n) --root;
    while ((root + 1) * (root + 1) <= n) ++root;
    return root;
}

std::int32_t clampLinear(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, 0, kLinearWhite));
}

struct Palette {
    std::vector<LinearRgb> linear;
    std::vector<Lab> lab;

    explicit Palette(std::span<const Rgb> colours) {
        for (const Rgb& colour : colours) {
            linear.push_back(linearOf(colour));
            lab.push_back(labOf(linear.back()));
        }
    }

    // For error diffusion: by the squared CIE76 distance plus the squared
    // distance in linear light, weighted so that a whole channel's difference
    // counts like a CIE76 distance of about 32 (sqrt 1000). CIELAB alone
    // breaks a 50 % mix of two colours into colours perceptually nearer its
    // mean; linear light alone turns grey into green and magenta.
    std::uint8_t nearestForDiffusion(const LinearRgb& colour) const {
        constexpr std::int64_t kLightWeight = 1000;
        const Lab target = labOf(colour);
        std::size_t best = 0;
        std::int64_t bestDistance = std::numeric_limits<std::int64_t>::max();
        for (std::size_t index = 0; index < linear.size(); ++index) {
            const std::int64_t red = colour.red - linear[index].red, green = colour.green - linear[index].green,
                               blue = colour.blue - linear[index].blue;
            const std::int64_t distance = squaredDeltaE(target, lab[index]) / 4096 +
                                          kLightWeight * ((red * red + green * green + blue * blue) / 4096);
            if (distance < bestDistance) {
                best = index;
                bestDistance = distance;
            }
        }
        return static_cast<std::uint8_t>(best);
    }

    // By CIE76 distance; ties go to the earlier colour.
    std::uint8_t nearest(const LinearRgb& colour) const {
        const Lab target = labOf(colour);
        std::size_t best = 0;
        std::int64_t bestDistance = std::numeric_limits<std::int64_t>::max();
        for (std::size_t index = 0; index < lab.size(); ++index) {
            const std::int64_t distance = squaredDeltaE(target, lab[index]);
            if (distance < bestDistance) {
                best = index;
                bestDistance = distance;
            }
        }
        return static_cast<std::uint8_t>(best);
    }
};

std::vector<std::uint8_t> nearestColours(const LinearImage& image, const Palette& palette) {
    std::vector<std::uint8_t> indices;
    indices.reserve(image.pixels.size());
    for (const LinearRgb& colour : image.pixels) indices.push_back(palette.nearest(colour));
    return indices;
}

constexpr std::array<std::array<int, 8>, 8> kBayer{{
    {0, 32, 8, 40, 2, 34, 10, 42},
    {48, 16, 56, 24, 50, 18, 58, 26},
    {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22},
    {3, 35, 11, 43, 1, 33, 9, 41},
    {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},
    {63, 31, 55, 23, 61, 29, 53, 21},
}};
constexpr std::int64_t kLevels = 64;

// A blend of two palette colours: `share` sixty-fourths of `second`.
struct Blend {
    std::uint8_t first = 0;
    std::uint8_t second = 0;
    std::int64_t share = 0;
};

// The blend that looks most like `target`. A pattern of two colours looks like
// their mean in linear light, so every pair's blends at each share are
// precomputed in CIELAB. For each pair the share is searched (by bisection on
// the slope: the distance along one pair's blends has one minimum in
// practice), scored by
// the squared CIE76 distance plus a penalty for mixing far-apart colours,
// largest at half and half, so that a near pair wins over a distant one that
// matches barely better.
class BlendFinder {
public:
    explicit BlendFinder(const Palette& palette) : palette_(palette) {
        for (std::size_t i = 0; i < palette.linear.size(); ++i) {
            for (std::size_t j = i + 1; j < palette.linear.size(); ++j) {
                Pair pair{static_cast<std::uint8_t>(i),
                          static_cast<std::uint8_t>(j),
                          squaredDeltaE(palette.lab[i], palette.lab[j]),
                          {},
                          {},
                          {},
                          0};
                const LinearRgb& from = palette.linear[i];
                const LinearRgb& to = palette.linear[j];
                for (std::int64_t share = 0; share <= kLevels; ++share) {
                    const auto mix = [share](std::int32_t a, std::int32_t b) {
                        return static_cast<std::int32_t>((a * (kLevels - share) + b * share + kLevels / 2) / kLevels);
                    };
                    pair.blends[static_cast<std::size_t>(share)] =
                        labOf({mix(from.red, to.red), mix(from.green, to.green), mix(from.blue, to.blue)});
                }
                // A sphere around all the pair's blends, to skip pairs that cannot win.
                Lab centre{};
                for (const Lab& blend : pair.blends) {
                    centre.lightness += blend.lightness / (kLevels + 1);
                    centre.a += blend.a / (kLevels + 1);
                    centre.b += blend.b / (kLevels + 1);
                }
                pair.centre = centre;
                for (const Lab& blend : pair.blends) pair.radius = std::max(pair.radius, deltaE(centre, blend) + 1);
                for (std::int64_t share = 0; share <= kLevels; ++share) {
                    pair.penalties[static_cast<std::size_t>(share)] =
                        pair.distance / kPenaltyDivisor * share * (kLevels - share);
                }
                pairs_.push_back(pair);
            }
        }
    }

    Blend find(const LinearRgb& target) const {
        const Lab wanted = labOf(target);
        Blend best{palette_.nearest(target), 0, 0};
        std::int64_t bestScore = squaredDeltaE(wanted, palette_.lab[best.first]);
        std::int64_t bestRoot = squareRoot(bestScore);
        const std::uint8_t nearest = best.first;
        // Pairs with the nearest colour first: a good score early skips more.
        for (int pass = 0; pass < 2; ++pass) {
            for (const Pair& pair : pairs_) {
                if ((pair.first == nearest || pair.second == nearest) != (pass == 0)) continue;
                if (const auto found = bestShare(pair, wanted, bestScore, bestRoot)) {
                    bestScore = found->first;
                    bestRoot = squareRoot(bestScore);
                    best = {pair.first, pair.second, found->second};
                }
            }
        }
        return best;
    }

private:
    struct Pair;

    // The best share of the pair with its score, if it beats `bestScore`
    // (whose square root, rounded down, is `bestRoot`).
    static std::optional<std::pair<std::int64_t, std::int64_t>> bestShare(const Pair& pair, const Lab& wanted,
                                                                          std::int64_t bestScore,
                                                                          std::int64_t bestRoot) {
        // Every blend of the pair is at least |wanted - centre| - radius away.
        const std::int64_t reach = pair.radius + bestRoot + 1;
        if (squaredDeltaE(wanted, pair.centre) >= reach * reach) return std::nullopt;
        const auto score = [&pair, &wanted](std::int64_t share) {
            return squaredDeltaE(wanted, pair.blends[static_cast<std::size_t>(share)]) +
                   pair.penalties[static_cast<std::size_t>(share)];
        };
        std::int64_t low = 1, high = kLevels - 1;
        while (low < high) {
            const std::int64_t middle = (low + high) / 2;
            // Without a branch: which way it goes is unpredictable.
            const bool downhill = score(middle) <= score(middle + 1);
            high = downhill ? middle : high;
            low = downhill ? low : middle + 1;
        }
        const std::int64_t value = score(low);
        if (value >= bestScore) return std::nullopt;
        return std::pair{value, low};
    }

    // The penalty at half and half: 1/128 of the squared distance of the two.
    static constexpr std::int64_t kPenaltyDivisor = kLevels * kLevels / 4 * 128;

    struct Pair {
        std::uint8_t first;
        std::uint8_t second;
        std::int64_t distance;  // squared
        std::array<std::int64_t, kLevels + 1> penalties;
        std::array<Lab, kLevels + 1> blends;
        Lab centre;
        std::int64_t radius = 0;
    };

    const Palette& palette_;
    std::vector<Pair> pairs_;
};

// Serpentine Floyd-Steinberg in linear light: rows alternate direction so the
// error does not drift to one side. The corrected colour is clamped to the displayable range
// before it is matched, so the error a pixel passes on is at most one full
// channel and cannot build up without bound.
std::vector<std::uint8_t> floydSteinberg(const LinearImage& image, const Palette& palette) {
    const int width = image.size.width;
    std::vector<std::uint8_t> indices(image.pixels.size());
    // Error for this row and the next, one spare column each side.
    std::vector<std::array<std::int64_t, 3>> current(static_cast<std::size_t>(width) + 2), next(current.size());
    for (int y = 0; y < image.size.height; ++y) {
        const bool rightwards = y % 2 == 0;
        const int step = rightwards ? 1 : -1;
        for (int i = 0; i < width; ++i) {
            const int x = rightwards ? i : width - 1 - i;
            const LinearRgb& source = image.at(x, y);
            const auto& error = current[static_cast<std::size_t>(x + 1)];
            const LinearRgb wanted{clampLinear(source.red + error[0]), clampLinear(source.green + error[1]),
                                   clampLinear(source.blue + error[2])};
            // A pixel already in the palette keeps its colour and drops the
            // error it receives, so flat areas stay flat and no error crosses them.
            const auto exact = std::find(palette.linear.begin(), palette.linear.end(), source);
            const bool kept = exact != palette.linear.end();
            const auto chosen =
                static_cast<std::uint8_t>(kept ? exact - palette.linear.begin() : palette.nearestForDiffusion(wanted));
            indices[static_cast<std::size_t>(y) * width + x] = chosen;
            const LinearRgb& got = palette.linear[chosen];
            const std::array<std::int64_t, 3> left =
                kept ? std::array<std::int64_t, 3>{}
                     : std::array<std::int64_t, 3>{wanted.red - got.red, wanted.green - got.green,
                                                   wanted.blue - got.blue};
            for (int channel = 0; channel < 3; ++channel) {
                const std::int64_t e = left[channel];
                const std::int64_t one = e / 16, three = e * 3 / 16, five = e * 5 / 16;
                current[static_cast<std::size_t>(x + 1 + step)][channel] += e - one - three - five;
                next[static_cast<std::size_t>(x + 1 - step)][channel] += three;
                next[static_cast<std::size_t>(x + 1)][channel] += five;
                next[static_cast<std::size_t>(x + 1 + step)][channel] += one;
            }
        }
        current.swap(next);
        std::fill(next.begin(), next.end(), std::array<std::int64_t, 3>{});
    }
    return indices;
}

// The blend of each pixel, its two colours chosen between by a threshold
// pattern: the Bayer matrix (ranks 0 to 63) or the blue-noise one (0 to 4095).
std::vector<std::uint8_t> ordered(const LinearImage& image, const Palette& palette, bool blue) {
    const BlendFinder finder(palette);
    std::vector<std::uint8_t> indices(image.pixels.size());
    // Flat areas and gradients repeat colours: a small cache of found blends.
    constexpr std::size_t kCacheSize = 4096;
    std::vector<std::optional<std::pair<LinearRgb, Blend>>> cache(kCacheSize);
    for (int y = 0; y < image.size.height; ++y) {
        for (int x = 0; x < image.size.width; ++x) {
            const LinearRgb& target = image.at(x, y);
            const std::size_t slot =
                (static_cast<std::size_t>(target.red) * 7919 + static_cast<std::size_t>(target.green) * 104729 +
                 static_cast<std::size_t>(target.blue)) %
                kCacheSize;
            if (!cache[slot] || cache[slot]->first != target) cache[slot] = std::pair{target, finder.find(target)};
            const Blend& blend = cache[slot]->second;
            const bool second =
                blue ? kBlueNoiseMask[static_cast<std::size_t>(y % kBlueNoiseSide) * kBlueNoiseSide +
                                      static_cast<std::size_t>(x % kBlueNoiseSide)] <
                           blend.share * (kBlueNoiseSide * kBlueNoiseSide / kLevels)
                     : kBayer[static_cast<std::size_t>(y % 8)][static_cast<std::size_t>(x % 8)] < blend.share;
            indices[static_cast<std::size_t>(y) * image.size.width + x] = second ? blend.second : blend.first;
        }
    }
    return indices;
}

}  // namespace

Lab labOf(const LinearRgb& colour) {
    const std::vector<std::int64_t>& curve = labCurve();
    const auto f = [&curve, &colour](const std::array<std::int64_t, 3>& row) {
        const std::int64_t t = (row[0] * colour.red + row[1] * colour.green + row[2] * colour.blue + 32768) >> 16;
        return curve[static_cast<std::size_t>(std::clamp<std::int64_t>(t, 0, 65536))];
    };
    const std::int64_t fx = f(kToXyz[0]), fy = f(kToXyz[1]), fz = f(kToXyz[2]);
    return {116 * fy - 16 * kLabUnit, 500 * (fx - fy), 200 * (fy - fz)};
}

std::int64_t squaredDeltaE(const Lab& first, const Lab& second) {
    const std::int64_t l = first.lightness - second.lightness, a = first.a - second.a, b = first.b - second.b;
    return l * l + a * a + b * b;
}

std::int64_t deltaE(const Lab& first, const Lab& second) { return squareRoot(squaredDeltaE(first, second)); }

std::vector<std::uint8_t> ditherImage(const LinearImage& image, std::span<const Rgb> palette, DitherMethod method) {
    const Palette colours(palette);
    switch (method) {
        case DitherMethod::FloydSteinberg:
            return floydSteinberg(image, colours);
        case DitherMethod::Ordered:
            return ordered(image, colours, false);
        case DitherMethod::BlueNoise:
            return ordered(image, colours, true);
        case DitherMethod::None:
            break;
    }
    return nearestColours(image, colours);
}

}  // namespace vexo
