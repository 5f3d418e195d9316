#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "pictures/png_file.hpp"

namespace vexo {

// A colour in linear light, each channel 0 (none) to kLinearWhite (full).
struct LinearRgb {
    std::int32_t red = 0;
    std::int32_t green = 0;
    std::int32_t blue = 0;

    bool operator==(const LinearRgb&) const = default;
};

inline constexpr std::int32_t kLinearWhite = 65535;

struct LinearImage {
    PictureSize size;
    std::vector<LinearRgb> pixels;

    const LinearRgb& at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * size.width + x]; }
};

// The sRGB transfer curve as an exact table, evaluated by the compiler with
// plain IEEE arithmetic only, so it is the same on every machine.
std::int32_t linearOf(std::uint8_t srgb);
// The table itself, for loops over many pixels.
const std::array<std::int32_t, 256>& linearTable();
LinearRgb linearOf(Rgb colour);
// The 8-bit sRGB value whose linear value is nearest (ties to the darker).
std::uint8_t srgbOf(std::int32_t linear);
Rgb srgbOf(const LinearRgb& colour);

LinearImage linearImage(const RgbImage& image);

enum class FitMode {
    Crop,  // the largest centred part of the target's aspect, scaled to fill it
    Pad,   // the whole picture scaled to fit inside, centred, the rest in a colour
};

// Which part of a picture crop keeps when it is wider or taller than the
// target: the middle, or the part at one edge.
enum class CropPlace { Centre, Top, Bottom, Left, Right };

// A part of the picture chosen exactly, in its pixels.
struct PictureBox {
    int x = 0, y = 0, width = 0, height = 0;

    bool operator==(const PictureBox&) const = default;
};

struct FitOptions {
    FitOptions() = default;
    FitOptions(FitMode mode_, Rgb pad_ = {}, CropPlace place_ = CropPlace::Centre,
               std::optional<PictureBox> box_ = std::nullopt)
        : mode(mode_), pad(pad_), place(place_), box(box_) {}

    FitMode mode = FitMode::Crop;
    Rgb pad{};
    CropPlace place = CropPlace::Centre;
    // Fit only this part of the picture (inside it; checked by the caller).
    std::optional<PictureBox> box;
    // Crop around the largest face (portraitFrame() of face_detect.hpp), found
    // in the picture unless `face` gives it.
    bool findFace = false;
    std::optional<PictureBox> face;
    // The part fitted, of the target's aspect, which may reach past the
    // picture's edges: what lies outside is `pad`. Set from the face.
    std::optional<PictureBox> frame;
};

// Where the scaled picture lands in the target and which part of the source
// it shows; offsets round down, so odd leftovers go to the right and bottom.
struct FitPlacement {
    int sourceX = 0, sourceY = 0, sourceWidth = 0, sourceHeight = 0;
    int targetX = 0, targetY = 0, targetWidth = 0, targetHeight = 0;
};
FitPlacement placementOf(PictureSize source, PictureSize target, FitMode mode);
// The same with every choice of `options`: the crop's place, and the box, whose
// part is placed as a picture of the box's size would be; a frame fills the
// target, the part of it inside the picture where it lands in the frame.
FitPlacement placementOf(PictureSize source, PictureSize target, const FitOptions& options);

// The fit, fed pixel by pixel in any order: every pixel of the source area
// adds its exact overlap to the target pixels it covers, so rows may come
// one at a time (a decoder's rows) or as the sparse rows of an interlaced
// pass, and the whole source never needs to be in memory. The result is the
// same whatever the order (integer sums).
class FitAccumulator {
public:
    FitAccumulator(PictureSize source, PictureSize target, const FitPlacement& place, LinearRgb pad);
    // Pixels of source row `y` at columns firstX, firstX + step, ...
    void add(int y, int firstX, int step, std::span<const LinearRgb> pixels);
    // Row y holds the same pixels at the same columns as the row last added:
    // its sums again. False (nothing done) when that row added nothing.
    bool addSameAsLast(int y);
    LinearImage result() const;

private:
    struct Share {
        int target = 0;
        std::int64_t weight = 0;
    };
    // For each source column (and row) of the placement, the target columns
    // (rows) it overlaps and by how much: first index into the shares.
    std::vector<std::size_t> columnStart_, rowStart_;
    std::vector<Share> columnShares_, rowShares_;
    PictureSize target_;
    FitPlacement place_;
    LinearRgb pad_;
    std::vector<std::array<std::int64_t, 3>> sums_;
    std::vector<std::array<std::int64_t, 3>> across_;
    bool lastAny_ = false;
    void addAcross(int row);
};

// The picture scaled to `target` keeping its aspect. Every target pixel is
// the mean, in linear light, of the source area it covers, weighted by the
// exact overlap (integer arithmetic throughout).
LinearImage fitPicture(const RgbImage& source, PictureSize target, const FitOptions& options);

}  // namespace vexo
