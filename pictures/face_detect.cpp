/*
 * Searches a grey picture for faces by sliding a fixed window over ever smaller copies of it.
 * findFaces() builds the copies, turns each into a summed-area table, tests windows with passes()
 * and scales those that pass back to the picture's own pixels. grouped() then merges neighbouring
 * hits into averaged boxes. The corner offsets depend on a level's row length, so they are
 * refilled before that level is scanned. portraitFrame() makes a 4 : 5 crop from a face box, and
 * centreFaceGuess() gives a box worked out from the picture's size alone.
 */
#include "pictures/face_detect.hpp"

#include <algorithm>
#include <array>
#include <numeric>

namespace vexo {
namespace {

// Smaller groups of hits are dropped in grouped(), so one lone passing window is not reported as a
// face.
constexpr int kFewestWindows = 4;

// The summed-area table of a grey picture: (width + 1) x (height + 1), the
// first row and column zero. 255 x 512 x 512 fits 32 bits many times over.
std::vector<std::uint32_t> summedArea(const GreyImage& image) {
    const int width = image.size.width, height = image.size.height, stride = width + 1;
    std::vector<std::uint32_t> table(static_cast<std::size_t>(stride) * (height + 1), 0);
    for (int y = 0; y < height; ++y) {
        std::uint32_t row = 0;
        const std::uint8_t* source = &image.pixels[static_cast<std::size_t>(y) * width];
        std::uint32_t* above = &table[static_cast<std::size_t>(y) * stride];
        std::uint32_t* line = above + stride;
        for (int x = 0; x < width; ++x) {
            row += source[x];
            // The sum of this row so far plus the entry above covers everything up and to the
            // left. For rows 1 2 and 3 4 the last entry is 3 + 7 = 10.
            line[x + 1] = above[x + 1] + row;
        }
    }
    return table;
}

// `source` scaled to `size` (smaller) by bilinear interpolation in eighths of
// a pixel... in 1/256ths, integers only.
GreyImage shrunk(const GreyImage& source, PictureSize size) {
    GreyImage result{size, std::vector<std::uint8_t>(static_cast<std::size_t>(size.width) * size.height)};
    // Where each target pixel's centre falls in the source, in 1/256ths.
    const auto positions = [](int from, int to) {
        std::vector<std::pair<int, int>> at(static_cast<std::size_t>(to));
        for (int t = 0; t < to; ++t) {
            // Works on doubled centres to keep the half pixel exact, then takes off half a source
            // pixel. From 11 to 10, target 0 gives (281 - 256) / 2 = 12, so pixel 0 with 12/256 of
            // pixel 1. The lower limit of 0 keeps the position inside the source.
            const std::int64_t centre =
                std::max<std::int64_t>(0, ((2 * t + 1) * std::int64_t{from} * 256 / to - 256) / 2);
            const int whole = std::min(from - 1, static_cast<int>(centre >> 8));
            // The last source pixel gets no fraction, because there is no neighbour after it to
            // blend with.
            at[static_cast<std::size_t>(t)] = {whole, whole == from - 1 ? 0 : static_cast<int>(centre & 255)};
        }
        return at;
    };
    const auto columns = positions(source.size.width, size.width), rows = positions(source.size.height, size.height);
    const int width = source.size.width;
    for (int y = 0; y < size.height; ++y) {
        const auto [row, down] = rows[static_cast<std::size_t>(y)];
        const std::uint8_t* upper = &source.pixels[static_cast<std::size_t>(row) * width];
        // With no fraction the same row serves twice, so the last row never leads to a read below
        // the picture.
        const std::uint8_t* lower = down ? upper + width : upper;
        for (int x = 0; x < size.width; ++x) {
            const auto [column, right] = columns[static_cast<std::size_t>(x)];
            const int next = right ? column + 1 : column;
            const int top = upper[column] * (256 - right) + upper[next] * right;
            const int bottom = lower[column] * (256 - right) + lower[next] * right;
            // Both blends carry a factor of 256, hence the shift by 16 with half added for
            // rounding. The largest total, 255 x 65536 + 32768, fits an int and still gives 255.
            result.pixels[static_cast<std::size_t>(y) * size.width + x] =
                static_cast<std::uint8_t>((top * (256 - down) + bottom * down + 32768) >> 16);
        }
    }
    return result;
}

// A window that passed, already in the pixels of the full picture, so hits from different levels
// can be compared.
struct Hit {
    PictureBox box;
};

// The 8-bit pattern of a feature: each of the eight outer blocks against the
// centre one, clockwise from the top left.
inline int patternAt(const std::uint32_t* corner, const int* offset) {
    // The 16 offsets are the corners of the three by three blocks, numbered row by row in fours; a
    // and d are a block's top left and bottom right. Unsigned wrapping in between does no harm, as
    // the final sum is right.
    const auto sum = [corner, offset](int a, int b, int c, int d) {
        return corner[offset[a]] - corner[offset[b]] - corner[offset[c]] + corner[offset[d]];
    };
    const std::uint32_t centre = sum(5, 6, 9, 10);
    // Equal sums set the bit, so a perfectly flat area gives the pattern 255.
    return (sum(0, 1, 4, 5) >= centre ? 128 : 0) | (sum(1, 2, 5, 6) >= centre ? 64 : 0) |
           (sum(2, 3, 6, 7) >= centre ? 32 : 0) | (sum(6, 7, 10, 11) >= centre ? 16 : 0) |
           (sum(10, 11, 14, 15) >= centre ? 8 : 0) | (sum(9, 10, 13, 14) >= centre ? 4 : 0) |
           (sum(8, 9, 12, 13) >= centre ? 2 : 0) | (sum(4, 5, 8, 9) >= centre ? 1 : 0);
}

// Runs the stages in order and gives up at the first one missed, so later stages cost nothing for
// a rejected window. `corner` is the window's top left in the summed table, and `offsets` must
// have been made for that table's stride.
bool passes(const LbpCascade& cascade, const std::uint32_t* corner, const std::vector<int>& offsets) {
    for (const LbpStage& stage : cascade.stages) {
        std::int32_t sum = 0;
        for (std::uint32_t i = stage.first; i < stage.first + stage.count; ++i) {
            const LbpWeak& weak = cascade.weak[i];
            const int pattern = patternAt(corner, &offsets[static_cast<std::size_t>(weak.feature) * 16]);
            // The upper three bits of the pattern choose the word and the lower five the bit:
            // pattern 200 is bit 8 of word 6.
            sum += (weak.subset[pattern >> 5] >> (pattern & 31)) & 1 ? weak.pass : weak.fail;
        }
        if (sum < stage.threshold) return false;
    }
    return true;
}

// Two boxes are one face when every edge of one lies within a tenth of their
// smaller sizes' sum of the other's.
bool similar(const PictureBox& a, const PictureBox& b) {
    // Two 24 x 24 boxes have a reach of 48, so each pair of edges may differ by 4 pixels but not
    // by 5.
    const std::int64_t reach = std::min(a.width, b.width) + std::min(a.height, b.height);
    const auto near = [reach](std::int64_t first, std::int64_t second) {
        return 10 * (first > second ? first - second : second - first) <= reach;
    };
    return near(a.x, b.x) && near(a.y, b.y) && near(a.x + a.width, b.x + b.width) &&
           near(a.y + a.height, b.y + b.height);
}

std::vector<FoundFace> grouped(const std::vector<Hit>& hits, int cascadeIndex) {
    std::vector<std::size_t> parent(hits.size());
    std::iota(parent.begin(), parent.end(), std::size_t{0});
    // Finds a group's representative, shortening the chain on the way so that later lookups are
    // quicker.
    const auto root = [&parent](std::size_t at) {
        while (parent[at] != at) at = parent[at] = parent[parent[at]];
        return at;
    };
    for (std::size_t i = 0; i < hits.size(); ++i) {
        for (std::size_t j = i + 1; j < hits.size(); ++j) {
            // Joining is transitive: two boxes that are not similar still end up in one group when
            // a chain of similar ones links them.
            if (similar(hits[i].box, hits[j].box)) parent[root(j)] = root(i);
        }
    }
    struct Sum {
        std::int64_t x = 0, y = 0, width = 0, height = 0;
        int count = 0;
    };
    std::vector<Sum> sums(hits.size());
    for (std::size_t i = 0; i < hits.size(); ++i) {
        // Totals gather at the root's index. The other slots keep a count of 0 and fall to the
        // test below, before mean() could divide by it.
        Sum& sum = sums[root(i)];
        sum.x += hits[i].box.x;
        sum.y += hits[i].box.y;
        sum.width += hits[i].box.width;
        sum.height += hits[i].box.height;
        ++sum.count;
    }
    std::vector<FoundFace> faces;
    for (const Sum& sum : sums) {
        if (sum.count < kFewestWindows) continue;
        const auto mean = [&sum](std::int64_t total) {
            // Rounds to the nearest, halves upwards: a total of 10 over 4 windows gives (20 + 4) /
            // 8 = 3.
            return static_cast<int>((2 * total + sum.count) / (2 * sum.count));
        };
        faces.push_back({{mean(sum.x), mean(sum.y), mean(sum.width), mean(sum.height)}, sum.count, cascadeIndex});
    }
    // A small group inside a larger, stronger one is part of that face.
    std::vector<FoundFace> kept;
    // Compares against the full list, not the kept one, so the result does not depend on the order
    // of the groups. The larger box is widened by a fifth on each side, and it must have more
    // windows than the one it absorbs.
    for (const FoundFace& face : faces) {
        const bool inside = std::any_of(faces.begin(), faces.end(), [&face](const FoundFace& other) {
            if (&other == &face || other.box.width <= face.box.width) return false;
            const int dx = other.box.width / 5, dy = other.box.height / 5;
            return face.box.x >= other.box.x - dx && face.box.y >= other.box.y - dy &&
                   face.box.x + face.box.width <= other.box.x + other.box.width + dx &&
                   face.box.y + face.box.height <= other.box.y + other.box.height + dy &&
                   other.windows > std::max(3, face.windows);
        });
        if (!inside) kept.push_back(face);
    }
    // Largest area first, then most windows, then position, so that ties do not leave the order to
    // the sort.
    std::sort(kept.begin(), kept.end(), [](const FoundFace& a, const FoundFace& b) {
        const std::int64_t areaA = std::int64_t{a.box.width} * a.box.height,
                           areaB = std::int64_t{b.box.width} * b.box.height;
        if (areaA != areaB) return areaA > areaB;
        if (a.windows != b.windows) return a.windows > b.windows;
        return std::pair{a.box.y, a.box.x} < std::pair{b.box.y, b.box.x};
    });
    return kept;
}

}  // namespace

// The weights' sum means that equal channels keep their exact value until srgbOf(), and the 64-bit
// products leave room for the scaling.
std::uint8_t greyOf(const LinearRgb& colour) {
    // Rec. 709 luminance weights, adding up to 65536.
    const std::int64_t luminance = (std::int64_t{13933} * colour.red + std::int64_t{46871} * colour.green +
                                    std::int64_t{4732} * colour.blue + 32768) >>
                                   16;
    return srgbOf(static_cast<std::int32_t>(luminance));
}

std::vector<FoundFace> findFaces(const GreyImage& image, const LbpCascade& cascade) {
    const PictureSize base = image.size;
    // A picture smaller than the window, over the size limit or with a pixel count that does not
    // match its size yields no faces. The later indexing relies on this.
    if (base.width < cascade.width || base.height < cascade.height || base.width > kFaceSearchSide ||
        base.height > kFaceSearchSide || image.pixels.size() != static_cast<std::size_t>(base.width) * base.height) {
        return {};
    }
    // The levels, each 10/11 of the one before, as long as the window fits.
    std::vector<GreyImage> levels{image};
    // Sizes round down, for example 100, 90, 81, 73, so they shrink at every turn and the loop
    // ends. Each level is made from the one before, not from the original.
    for (;;) {
        const PictureSize last = levels.back().size;
        const PictureSize next{last.width * 10 / 11, last.height * 10 / 11};
        if (next.width < cascade.width || next.height < cascade.height) break;
        levels.push_back(shrunk(levels.back(), next));
    }
    std::vector<Hit> hits;
    std::vector<int> offsets(cascade.features.size() * 16);
    // The largest faces first: a picture that passes too many windows keeps those.
    for (auto level = levels.rbegin(); level != levels.rend() && hits.size() < kMostFaceWindows; ++level) {
        const PictureSize size = level->size;
        const std::vector<std::uint32_t> table = summedArea(*level);
        const int stride = size.width + 1;
        for (std::size_t f = 0; f < cascade.features.size(); ++f) {
            const LbpFeature& feature = cascade.features[f];
            for (int r = 0; r < 4; ++r) {
                for (int c = 0; c < 4; ++c) {
                    // Distance in table entries from a window's top left to this corner of the
                    // feature. It holds for every window of the level, so moving the window only
                    // moves the pointer.
                    offsets[f * 16 + static_cast<std::size_t>(r * 4 + c)] =
                        (feature.y + r * feature.height) * stride + feature.x + c * feature.width;
                }
            }
        }
        // Every other window where a level's pixel is at most two of the
        // picture's, every window beyond.
        const int step = 2 * size.width < base.width ? 1 : 2;
        for (int y = 0; y + cascade.height <= size.height && hits.size() < kMostFaceWindows; y += step) {
            for (int x = 0; x + cascade.width <= size.width; x += step) {
                if (!passes(cascade, &table[static_cast<std::size_t>(y) * stride + x], offsets)) continue;
                // Scales a level's coordinate to the picture, rounding to nearest: 45 of 90
                // becomes 50 of 100. Both edges are scaled and then subtracted, so a window
                // touching the level's far edge ends exactly at the picture's.
                const auto across = [](int at, int to, int from) {
                    return static_cast<int>((std::int64_t{at} * to + from / 2) / from);
                };
                const int x0 = across(x, base.width, size.width), y0 = across(y, base.height, size.height);
                const int x1 = across(x + cascade.width, base.width, size.width);
                const int y1 = across(y + cascade.height, base.height, size.height);
                hits.push_back({{x0, y0, x1 - x0, y1 - y0}});
                // Leaves the row only; the same limit in the two outer loop conditions ends the
                // rest of the search.
                if (hits.size() >= kMostFaceWindows) break;
            }
        }
    }
    // The index is the cascade's place in the built-in table, found from its address, so pass the
    // table's own element rather than a copy.
    const int index = static_cast<int>(&cascade - faceCascades().data());
    return grouped(hits, index >= 0 && index < static_cast<int>(faceCascades().size()) ? index : 0);
}

// Cascades are tried in table order and the first that finds anything decides; results of
// different cascades are never mixed.
std::vector<FoundFace> findFaces(const GreyImage& image) {
    for (const LbpCascade& cascade : faceCascades()) {
        std::vector<FoundFace> faces = findFaces(image, cascade);
        if (!faces.empty()) return faces;
    }
    return {};
}

// A 100 x 100 face at (50, 60) in a 400 x 400 picture gives a frame of 175 x 219 at (12, 18). The
// face's centre at 110 then lies 92 rows down, 42 % of 219.
PictureBox portraitFrame(const PictureBox& face, PictureSize picture) {
    // 7/4 of the face's width by 5/4 of that, the face's centre at 42 % of the height.
    const std::int64_t width = std::max(4, (7 * face.width + 2) / 4);
    const std::int64_t height = (width * 5 + 2) / 4;
    const std::int64_t centreX = 2 * std::int64_t{face.x} + face.width;   // doubled
    const std::int64_t centreY = 2 * std::int64_t{face.y} + face.height;  // doubled
    const std::int64_t idealX = (centreX - width) / 2;
    // The centre is doubled, so 50 here stands against 42 for the height, and dividing by 100
    // gives whole pixels.
    const std::int64_t idealY = (centreY * 50 - height * 42) / 100;
    // Inside the picture where it is large enough, else covering it as well as it can.
    const auto place = [](std::int64_t ideal, std::int64_t length, std::int64_t room) {
        // A frame longer than the picture has negative spare room: length 175 in 100 allows starts
        // from -75 to 0. The box may therefore begin below zero and reach past the far edge, which
        // callers must allow for.
        const std::int64_t spare = room - length;
        return std::clamp(ideal, std::min<std::int64_t>(0, spare), std::max<std::int64_t>(0, spare));
    };
    return {static_cast<int>(place(idealX, width, picture.width)),
            static_cast<int>(place(idealY, height, picture.height)), static_cast<int>(width), static_cast<int>(height)};
}

PictureBox centreFaceGuess(PictureSize picture) {
    // Sizes below 1 count as 1, which keeps the limits of the clamps below in order.
    const std::int64_t width = std::max(1, picture.width), height = std::max(1, picture.height);
    // The centre crop: the largest part of 4 : 5 (portraitFrame()'s rounding).
    const std::int64_t cropWidth = std::max<std::int64_t>(1, std::min(width, (height * 4 + 2) / 5));
    const std::int64_t cropHeight = std::min(height, (cropWidth * 5 + 2) / 4);
    // Undoes portraitFrame()'s 7/4. For 800 x 1000 the side is 457 and the box starts at (171,
    // 192), from which portraitFrame() gets back the whole 800 x 1000.
    const std::int64_t side = std::clamp<std::int64_t>((4 * cropWidth + 3) / 7, 1, std::min(width, height));
    const std::int64_t centreY = (height - cropHeight) / 2 + cropHeight * 42 / 100;
    // The side is at most the height, so the upper limit cannot fall below zero and the box stays
    // inside the picture.
    return {static_cast<int>((width - side) / 2),
            static_cast<int>(std::clamp(centreY - side / 2, std::int64_t{0}, height - side)), static_cast<int>(side),
            static_cast<int>(side)};
}

}  // namespace vexo
