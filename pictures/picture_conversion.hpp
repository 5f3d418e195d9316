#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pictures/dither.hpp"
#include "pictures/face_detect.hpp"
#include "pictures/fit.hpp"

namespace vexo {

// How import turns a picture into a portrait. With neither fit nor dither, the
// picture must be a 64 x 80 picture in the eight colours already, or an export
// of one at K times its size (every K x K block one colour).
enum class ToneMethod {
    None,  // the picture's levels as they are
    Face,  // the face's levels stretched to the full range (stretchLevels())
};

struct ConversionOptions {
    std::optional<FitOptions> fit;       // scale any size to 64 x 80
    std::optional<DitherMethod> dither;  // map any colour into the eight (fs with fit alone)
    Rgb background{};                    // what shows through transparent pixels
    ToneMethod tone = ToneMethod::None;  // with fit only
};

// The share of a region's luminance that is clipped at each end by --tone face, in thousandths.
inline constexpr int kToneClipPerMille = 10;

// The levels of `image` stretched in linear light so that the luminance of
// `region` (in its pixels) runs from black to white: its darkest and
// lightest kToneClipPerMille thousandths clip, every channel of every
// pixel mapped by the same straight line. A region too flat to stretch
// (its levels within 1/64 of the range) leaves the image as it is.
void stretchLevels(LinearImage& image, const PictureBox& region);

// The largest K of a K x 64 by K x 80 export taken as it is.
inline constexpr int kLargestExportScale = 16;

// Parses "crop", "crop=PLACE" (centre, top, bottom, left, right), "face",
// "pad=COLOUR" (a portrait colour's name, any case), or "" for crop; nullopt
// for anything else.
std::optional<FitOptions> parseFit(std::string_view text);
// Parses "X,Y,W,H" (W and H at least 1); nullopt for anything else.
std::optional<PictureBox> parseBox(std::string_view text);
// A portrait colour by its name, any case.
std::optional<Rgb> parsePortraitColour(std::string_view name);

// The face a conversion framed (fit face) or whose levels it stretched (tone
// face), in the picture's pixels as shown: the detector's, the one given, or,
// where a fit with a face found none, centreFaceGuess() (the centre crop was
// used; the box is where someone who gives the face by hand starts from).
struct ConversionFace {
    enum class Source { Found, Given, Guessed };
    PictureBox box;
    Source source = Source::Found;
    PictureSize picture;  // the picture's size as shown
    bool operator==(const ConversionFace&) const = default;
};
// "found", "given" or "guessed".
const char* faceSourceName(ConversionFace::Source source);

// The picture in `file` (PNG, JPEG, BMP, GIF or WebP) as a 64 x 80 picture,
// as a colour-managed viewer shows it: converted to sRGB by its profile or
// gamma, turned by its orientation, transparent pixels over the background.
// Strict (no options) it is returned as read, size checked; otherwise every
// pixel is one of the eight portrait colours. Throws ToolError naming the
// file; an extra of the file that cannot be used is dropped with one line
// added to `warnings`, and so is a face that was looked for and not found
// (the centre crop is then used). With a face to find, the picture is
// decoded twice: once into a small grey copy for the detector, once for the fit.
// `face`, when given, is set to the face the conversion used (nullopt: none).
RgbImage convertPicture(const std::filesystem::path& file, const ConversionOptions& options,
                        std::vector<std::string>& warnings, std::optional<ConversionFace>* face = nullptr);
// The same for the bytes of a picture (standard input), named `name`.
RgbImage convertPictureBytes(std::span<const std::uint8_t> bytes, const std::filesystem::path& name,
                             const ConversionOptions& options, std::vector<std::string>& warnings,
                             std::optional<ConversionFace>* face = nullptr);

// The largest frontal face of the picture in `bytes`, in its pixels as shown
// (searched for on a copy at most kFaceSearchSide pixels a side); nullopt when
// there is none. Throws ToolError as convertPictureBytes() does.
std::optional<PictureBox> findPictureFace(std::span<const std::uint8_t> bytes, const std::filesystem::path& name,
                                          Rgb background);

// The conversion after reading: `picture` of any size with `fit`, of the
// portrait's size without, into the eight colours. No face is searched for
// here: a fit with a face needs its `frame` set (convertPictureBytes() does).
// The tone is not applied.
RgbImage convertImage(const RgbImage& picture, const ConversionOptions& options);

}  // namespace vexo
