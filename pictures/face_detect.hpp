#pragma once

#include <cstdint>
#include <vector>

#include "pictures/face_cascade.hpp"
#include "pictures/fit.hpp"

namespace vexo {

// A grey picture, 0 black to 255 white in sRGB's encoding, row after row.
struct GreyImage {
    PictureSize size;
    std::vector<std::uint8_t> pixels;
};

// The detector searches a copy of the picture at most this many pixels a side
// (the faces that matter for a portrait are large), and refuses to search a
// larger one.
inline constexpr int kFaceSearchSide = 512;

// A face found: its box in the grey picture's pixels, how many windows of the
// search agreed on it, and which of faceCascades() found it.
struct FoundFace {
    PictureBox box;
    int windows = 0;
    int cascade = 0;
};

// The frontal faces of `image`, largest first: each cascade of faceCascades()
// in turn, until one finds any. Every window of each scale (steps of 10/11,
// each level resampled from the one before) goes through the cascade, and the
// windows that pass are grouped by overlap; a group of fewer than four is
// dropped. Integer arithmetic only, so the answer is the same everywhere; the
// work is bounded by the copy's size (and at most kMostFaceWindows windows
// that pass are grouped).
std::vector<FoundFace> findFaces(const GreyImage& image);
std::vector<FoundFace> findFaces(const GreyImage& image, const LbpCascade& cascade);

inline constexpr int kMostFaceWindows = 4096;

// The grey of a colour in linear light (its luminance), in sRGB's encoding.
std::uint8_t greyOf(const LinearRgb& colour);

// The part of a `picture` that frames `face` as a head-and-shoulders
// portrait of the portrait's aspect (4 : 5): 7/4 of the face's width (the
// face's box about 26 % of the portrait), the face's centre 42 % of the way down. Where the picture is large enough the
// part is shifted inside it; where it is not, the part reaches past its edges
// (what lies outside is padding) as little as it can.
PictureBox portraitFrame(const PictureBox& face, PictureSize picture);

// The face's box that portraitFrame() frames as the centre crop of the
// portrait's aspect (to a pixel or two): a square 4/7 of the crop's width,
// in the middle across, its centre 42 % down the crop; inside the picture.
PictureBox centreFaceGuess(PictureSize picture);

}  // namespace vexo
