/*
 * Scales a picture by exact area overlap in linear light. A compile-time table turns sRGB bytes
 * into linear values, and a search of the same table turns them back. placementOf() settles which
 * rectangle of the source lands on which rectangle of the target. FitAccumulator is built from
 * that placement, takes source rows through add() or addSameAsLast(), and gives the finished
 * picture from result(); fitPicture() runs that sequence for a picture already in memory. Each
 * source pixel of the placement has to be added exactly once, because result() divides by a total
 * fixed by the placement alone.
 */
#include "pictures/fit.hpp"

#include <algorithm>

namespace vexo {
namespace {

// x^0.4 as the fifth root of x^2, by Newton's method from above: only +, -,
// * and /, so the compiler's result is exact IEEE arithmetic.
constexpr double powTwoFifths(double x) {
    // For x in (0, 1] the root is at most 1, so Newton's steps from 1 come down towards it. The
    // number of steps is fixed; there is no convergence test.
    const double square = x * x;
    double root = 1.0;
    for (int step = 0; step < 100; ++step) {
        const double fourth = root * root * root * root;
        root -= (fourth * root - square) / (5.0 * fourth);
    }
    return root;
}

constexpr double decodeSrgb(double value) {
    if (value <= 0.04045) return value / 12.92;
    const double base = (value + 0.055) / 1.055;
    // The exponent 2.4 is split into base^2 * base^0.4, which needs no std::pow in a constant
    // expression.
    return base * base * powTwoFifths(base);
}

constexpr std::array<std::int32_t, 256> makeLinearTable() {
    std::array<std::int32_t, 256> table{};
    for (int value = 0; value < 256; ++value) {
        // Adding 0.5 makes the cast round to nearest, as the values are never negative: value 1
        // gives 1 / 255 / 12.92 * 65535 = 19.89, stored as 20.
        table[value] = static_cast<std::int32_t>(decodeSrgb(value / 255.0) * kLinearWhite + 0.5);
    }
    return table;
}

constexpr std::array<std::int32_t, 256> kLinearTable = makeLinearTable();
static_assert(kLinearTable[0] == 0 && kLinearTable[255] == kLinearWhite);

// Overlap, in units where a source pixel is `targetLength` long and a target
// pixel `sourceLength`, of target pixel `t` with each source pixel it covers.
struct Span {
    // weights[i] belongs to source pixel first + i; the covered pixels are adjacent, so one index
    // is enough.
    int first = 0;
    std::vector<std::int64_t> weights;
};

// Scaling 3 pixels to 2, target 0 spans 0 to 3 over source pixels 2 long, so it gets weights {2,
// 1} from source 0; target 1 spans 3 to 6 and gets {1, 2} from source 1. Shrinking or enlarging,
// each target pixel's weights add up to sourceLength, which the total in result() depends on.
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

const std::array<std::int32_t, 256>& linearTable() { return kLinearTable; }

LinearRgb linearOf(Rgb colour) { return {linearOf(colour.red), linearOf(colour.green), linearOf(colour.blue)}; }

std::uint8_t srgbOf(std::int32_t linear) {
    // Finds the first entry not below `linear`, which needs the table to be in rising order.
    // Entries 1 and 2 are 20 and 40, so 30 is equally far from both and `<=` picks 1. Values of 0
    // or less give 0 and values above kLinearWhite give 255, so callers need not clamp.
    const auto above = std::lower_bound(kLinearTable.begin(), kLinearTable.end(), linear);
    if (above == kLinearTable.begin()) return 0;
    if (above == kLinearTable.end()) return 255;
    const auto below = above - 1;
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
    return placementOf(source, target, FitOptions{mode, {}, CropPlace::Centre, std::nullopt});
}

FitPlacement placementOf(PictureSize source, PictureSize target, const FitOptions& options) {
    // A frame takes precedence: box, mode and place are not read when it is set. Its width and
    // height must be above zero, as onTarget divides by them.
    if (const auto& frame = options.frame) {
        // The frame's part inside the picture, and where it lands in the target.
        const auto clip = [](int at, int length, int room) {
            return std::pair{std::clamp(at, 0, room), std::clamp(at + length, 0, room)};
        };
        const auto [x0, x1] = clip(frame->x, frame->width, source.width);
        const auto [y0, y1] = clip(frame->y, frame->height, source.height);
        // Rounds an edge to the nearest target pixel. A frame at x = -10, 100 wide, over a picture
        // 200 wide and a target 50 wide keeps columns 0 to 90; the edges land at 5 and 50, so the
        // part is 45 wide after 5 columns of padding.
        const auto onTarget = [](std::int64_t at, std::int64_t origin, std::int64_t length, std::int64_t to) {
            return static_cast<int>(((at - origin) * to * 2 + length) / (2 * length));
        };
        FitPlacement place{x0, y0, std::max(1, x1 - x0), std::max(1, y1 - y0), 0, 0, 0, 0};
        place.targetX = onTarget(x0, frame->x, frame->width, target.width);
        place.targetY = onTarget(y0, frame->y, frame->height, target.height);
        place.targetWidth = std::max(1, onTarget(x1, frame->x, frame->width, target.width) - place.targetX);
        place.targetHeight = std::max(1, onTarget(y1, frame->y, frame->height, target.height) - place.targetY);
        // A sliver can round to the target's far edge and still be given a width of 1, so it is
        // moved back: with a target 100 wide, an offset of 100 becomes 99.
        place.targetX = std::min(place.targetX, target.width - place.targetWidth);
        place.targetY = std::min(place.targetY, target.height - place.targetHeight);
        // A frame that misses the picture altogether gets a one-pixel placement, which keeps the
        // divisor in result() from being zero.
        if (x1 <= x0 || y1 <= y0) place = FitPlacement{0, 0, 1, 1, 0, 0, 1, 1};
        return place;
    }
    // From here the box is treated as a picture of its own with its corner at 0, 0; its offset is
    // added back at the end.
    const PictureBox box = options.box.value_or(PictureBox{0, 0, source.width, source.height});
    const PictureSize part{box.width, box.height};
    FitPlacement place{0, 0, part.width, part.height, 0, 0, target.width, target.height};
    // Compare the aspects without division: wider than the target or not.
    const bool wider = std::int64_t{part.width} * target.height > std::int64_t{part.height} * target.width;
    // Rounds to nearest but never to zero, so a very thin picture keeps one row or column: 2000 x
    // 10 padded into 50 x 50 would be 0.25 rows high and becomes 1.
    const auto rounded = [](std::int64_t numerator, std::int64_t denominator) {
        return static_cast<int>(std::max<std::int64_t>(1, (2 * numerator + denominator) / (2 * denominator)));
    };
    if (options.mode == FitMode::Crop) {
        if (wider) {
            // A 400 x 300 picture for a 100 x 100 target keeps 300 columns; the 100 spare ones are
            // split below, so a centred crop starts at column 50.
            place.sourceWidth = std::min(part.width, rounded(std::int64_t{part.height} * target.width, target.height));
        } else {
            place.sourceHeight = std::min(part.height, rounded(std::int64_t{part.width} * target.height, target.width));
        }
        // At most one of the two is above zero, so Left or Right changes nothing for a picture
        // that is too tall, and Top or Bottom nothing for one too wide.
        const int spareX = part.width - place.sourceWidth, spareY = part.height - place.sourceHeight;
        place.sourceX = options.place == CropPlace::Left ? 0 : options.place == CropPlace::Right ? spareX : spareX / 2;
        place.sourceY = options.place == CropPlace::Top ? 0 : options.place == CropPlace::Bottom ? spareY : spareY / 2;
    } else {
        if (wider) {
            // 400 x 300 into 100 x 100 becomes 75 rows high, with 12 rows of padding above and 13
            // below.
            place.targetHeight = std::min(target.height, rounded(std::int64_t{target.width} * part.height, part.width));
        } else {
            place.targetWidth = std::min(target.width, rounded(std::int64_t{target.height} * part.width, part.height));
        }
        place.targetX = (target.width - place.targetWidth) / 2;
        place.targetY = (target.height - place.targetHeight) / 2;
    }
    place.sourceX += box.x;
    place.sourceY += box.y;
    return place;
}

namespace {

// The target pixels each source pixel overlaps, from the spans of each target pixel.
template <typename Share>
void sharesOf(int sourceLength, int targetLength, std::vector<std::size_t>& starts, std::vector<Share>& shares) {
    // Turns the spans around, from target to source, and flattens them: the shares of source pixel
    // s lie from starts[s] up to starts[s + 1]. For 3 pixels to 2, starts is 0, 1, 3, 4. `shares`
    // must come in empty, since the starts are counted from its beginning.
    const std::vector<Span> spans = spansOf(sourceLength, targetLength);
    std::vector<std::vector<std::pair<int, std::int64_t>>> bySource(static_cast<std::size_t>(sourceLength));
    for (int t = 0; t < targetLength; ++t) {
        const Span& span = spans[static_cast<std::size_t>(t)];
        for (std::size_t i = 0; i < span.weights.size(); ++i) {
            bySource[static_cast<std::size_t>(span.first) + i].emplace_back(t, span.weights[i]);
        }
    }
    starts.assign(1, 0);
    for (const auto& list : bySource) {
        for (const auto& [t, weight] : list) shares.push_back({t, weight});
        starts.push_back(shares.size());
    }
}

}  // namespace

FitAccumulator::FitAccumulator(PictureSize source, PictureSize target, const FitPlacement& place, LinearRgb pad)
    : target_(target), place_(place), pad_(pad) {
    (void)source;
    sharesOf(place.sourceWidth, place.targetWidth, columnStart_, columnShares_);
    sharesOf(place.sourceHeight, place.targetHeight, rowStart_, rowShares_);
    // Sums are kept only for the rectangle the picture lands on; the padding around it is filled
    // in by result().
    sums_.assign(static_cast<std::size_t>(place.targetWidth) * place.targetHeight, {});
    across_.assign(static_cast<std::size_t>(place.targetWidth), {});
}

void FitAccumulator::add(int y, int firstX, int step, std::span<const LinearRgb> pixels) {
    const int row = y - place_.sourceY;
    // Cleared before the range check, so that addSameAsLast() after a row outside the placement
    // reports false instead of repeating older sums.
    lastAny_ = false;
    if (row < 0 || row >= place_.sourceHeight) return;
    // The row is first summed across into target columns, then added to each target row it
    // overlaps. Starting from zero each time lets one source row arrive in several calls with
    // different columns.
    std::fill(across_.begin(), across_.end(), std::array<std::int64_t, 3>{});
    bool any = false;
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        const int column = firstX + static_cast<int>(i) * step - place_.sourceX;
        if (column < 0) continue;
        // Stopping here relies on the columns rising, so `step` must be positive.
        if (column >= place_.sourceWidth) break;
        const LinearRgb& colour = pixels[i];
        for (std::size_t s = columnStart_[static_cast<std::size_t>(column)];
             s < columnStart_[static_cast<std::size_t>(column) + 1]; ++s) {
            auto& sum = across_[static_cast<std::size_t>(columnShares_[s].target)];
            const std::int64_t weight = columnShares_[s].weight;
            sum[0] += colour.red * weight;
            sum[1] += colour.green * weight;
            sum[2] += colour.blue * weight;
        }
        any = true;
    }
    lastAny_ = any;
    if (any) addAcross(row);
}

bool FitAccumulator::addSameAsLast(int y) {
    const int row = y - place_.sourceY;
    if (!lastAny_) return false;
    // across_ still holds the last row's sums. A row outside the placement needs no work, yet
    // counts as handled and returns true.
    if (row >= 0 && row < place_.sourceHeight) addAcross(row);
    return true;
}

void FitAccumulator::addAcross(int row) {
    for (std::size_t s = rowStart_[static_cast<std::size_t>(row)]; s < rowStart_[static_cast<std::size_t>(row) + 1];
         ++s) {
        // Column weight times row weight is the area of the overlap, so the two directions can be
        // applied one after the other.
        const std::int64_t weight = rowShares_[s].weight;
        auto* line = &sums_[static_cast<std::size_t>(rowShares_[s].target) * place_.targetWidth];
        for (int tx = 0; tx < place_.targetWidth; ++tx) {
            for (int channel = 0; channel < 3; ++channel) {
                line[tx][channel] += across_[static_cast<std::size_t>(tx)][channel] * weight;
            }
        }
    }
}

LinearImage FitAccumulator::result() const {
    LinearImage result{target_, std::vector<LinearRgb>(static_cast<std::size_t>(target_.width) * target_.height, pad_)};
    // Every target pixel's weights add up to sourceWidth * sourceHeight; the
    // sums stay below 2^16 * 2^14 * 2^14 = 2^44.
    const std::int64_t total = std::int64_t{place_.sourceWidth} * place_.sourceHeight;
    // Half the total is added before dividing, so the mean rounds to nearest; the sums are never
    // negative.
    const auto mean = [total](std::int64_t value) { return static_cast<std::int32_t>((value + total / 2) / total); };
    for (int ty = 0; ty < place_.targetHeight; ++ty) {
        for (int tx = 0; tx < place_.targetWidth; ++tx) {
            const auto& sum = sums_[static_cast<std::size_t>(ty) * place_.targetWidth + tx];
            result.pixels[static_cast<std::size_t>(place_.targetY + ty) * target_.width + place_.targetX + tx] = {
                mean(sum[0]), mean(sum[1]), mean(sum[2])};
        }
    }
    return result;
}

LinearImage fitPicture(const RgbImage& source, PictureSize target, const FitOptions& options) {
    const FitPlacement place = placementOf(source.size, target, options);
    FitAccumulator fit(source.size, target, place, linearOf(options.pad));
    std::vector<LinearRgb> row(static_cast<std::size_t>(source.size.width));
    // Only rows inside the placement are converted; columns outside it are dropped by add().
    // findFace and face are not read here, so a portrait crop needs `frame` set beforehand.
    for (int y = place.sourceY; y < place.sourceY + place.sourceHeight; ++y) {
        for (int x = 0; x < source.size.width; ++x) row[static_cast<std::size_t>(x)] = linearOf(source.at(x, y));
        fit.add(y, 0, 1, row);
    }
    return fit.result();
}

}  // namespace vexo
