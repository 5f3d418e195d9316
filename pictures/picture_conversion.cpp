/*
 * Turns the bytes of a picture into a 64 x 80 portrait and parses the text options that steer
 * this. convertPictureBytes() may first decode the bytes into a small copy to look for a face,
 * then decodes them into a sink that either scales rows as they arrive or holds a K-times export
 * to check its blocks. A sink needs shown(), then start(), then pixels(), and its result is read
 * after decoding ends. Boxes begin in the pixels of the picture as shown and are rescaled in
 * start() when a smaller picture is delivered.
 */
#include "pictures/picture_conversion.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>
#include <string>

#include "archive_access/tool_error.hpp"
#include "pictures/picture_colour.hpp"
#include "pictures/picture_input.hpp"
#include "pictures/portrait_image.hpp"

namespace vexo {
namespace {

bool sameLetters(std::string_view first, std::string_view second) {
    return first.size() == second.size() && std::equal(first.begin(), first.end(), second.begin(), [](char a, char b) {
               // std::tolower is undefined for negative values other than EOF, which a plain char
               // can hold, hence the casts.
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

std::string describe(PictureSize size) { return std::to_string(size.width) + " x " + std::to_string(size.height); }

// A dither set by the caller wins, even None. Otherwise a fit gets FloydSteinberg, as scaling
// blends colours outside the palette.
DitherMethod methodOf(const ConversionOptions& options) {
    return options.dither.value_or(options.fit ? DitherMethod::FloydSteinberg : DitherMethod::None);
}

RgbImage paletteImage(const LinearImage& image, DitherMethod method) {
    const auto palette = portraitPalette();
    const std::vector<std::uint8_t> indices = ditherImage(image, palette, method);
    RgbImage result{image.size, {}};
    result.pixels.reserve(indices.size());
    for (const std::uint8_t index : indices) result.pixels.push_back(palette[index]);
    return result;
}

// A decoder's rows straight into the fit (or, for a picture taken as it is,
// into a picture of the portrait's size at most 16 times over).
class ConversionSink : public PictureSink {
public:
    ConversionSink(const std::filesystem::path& name, const ConversionOptions& options,
                   std::vector<std::string>& warnings)
        : name_(name), options_(options), warnings_(warnings) {}

    int shown(PictureSize size) override {
        shown_ = size;
        if (!options_.fit) {
            // 192 x 240 gives K = 3, and 3 * 80 = 240 passes; 200 x 240 also gives 3 but leaves a
            // remainder of 8. A width of 0 leaves no remainder, so scale_ < 1 has to refuse it.
            scale_ = size == kPortraitSize ? 1 : size.width / kPortraitSize.width;
            if (size.width % kPortraitSize.width != 0 || size.height != scale_ * kPortraitSize.height || scale_ < 1 ||
                scale_ > kLargestExportScale) {
                throw ToolError(name_, "the picture is " + describe(size) + " pixels, not " + describe(kPortraitSize) +
                                           " (or K x 64 by K x 80, K up to " + std::to_string(kLargestExportScale) +
                                           ", as export --scale K writes); --fit converts a picture of any size");
            }
            // No shrinking: result() compares the pixels within each K x K block, which needs the
            // full size.
            return 1;
        }
        fit_options_ = *options_.fit;
        // The far edges are tested by subtraction because x + width could overflow int for a huge
        // width; size.width - x cannot once x is known to be inside.
        if (const auto& face = fit_options_.face) {
            if (face->x < 0 || face->y < 0 || face->width < 1 || face->height < 1 || face->x >= size.width ||
                face->y >= size.height || size.width - face->x < face->width || size.height - face->y < face->height) {
                throw UsageError(name_.string() + ": --face " + std::to_string(face->x) + "," +
                                 std::to_string(face->y) + "," + std::to_string(face->width) + "," +
                                 std::to_string(face->height) + " is not inside the picture, which is " +
                                 describe(size) + " pixels");
            }
            // A face given without findFace sets no frame here. The frame may reach past the
            // picture, so the background becomes the padding.
            if (fit_options_.findFace) {
                fit_options_.frame = portraitFrame(*face, size);
                fit_options_.pad = options_.background;
            }
        }
        if (const auto& box = options_.fit->box) {
            if (box->x < 0 || box->y < 0 || box->width < 1 || box->height < 1 || box->x >= size.width ||
                box->y >= size.height || size.width - box->x < box->width || size.height - box->y < box->height) {
                throw UsageError(name_.string() + ": --crop " + std::to_string(box->x) + "," + std::to_string(box->y) +
                                 "," + std::to_string(box->width) + "," + std::to_string(box->height) +
                                 " is not inside the picture, which is " + describe(size) + " pixels");
            }
        }
        // A decoder may shrink the picture as long as the part that is fitted
        // keeps four source pixels for each portrait pixel each way.
        const FitPlacement place = placementOf(size, kPortraitSize, fit_options_);
        // Tries 8, 4, 2, then 1. A source of 1280 x 1600 for a 64 x 80 target must keep 256 x 320:
        // 1280 / 8 = 160 is too few, 1280 / 4 = 320 and 1600 / 4 = 400 are enough, so the factor
        // is 4.
        int factor = 8;
        while (factor > 1 && (place.sourceWidth / factor < 4 * place.targetWidth ||
                              place.sourceHeight / factor < 4 * place.targetHeight)) {
            factor /= 2;
        }
        return factor;
    }

    // Sets up either whole_ or fit_; pixels() and result() tell the two ways apart by whether fit_
    // is set.
    void start(PictureSize size, const PictureColour& colour, SampleLayout layout) override {
        size_ = size;
        // Taken as it is, a picture's stored colours count, as an export wrote
        // them: no profile, gamma or transparency applies.
        raw_ = !options_.fit && !options_.dither;
        converter_ =
            std::make_unique<ColourConverter>(raw_ ? PictureColour{} : colour, layout, options_.background, warnings_);
        if (!options_.fit) {
            whole_ = LinearImage{size, std::vector<LinearRgb>(static_cast<std::size_t>(size.width) * size.height)};
            return;
        }
        // A copy, so that fit_options_ stays in shown pixels while these boxes move to the
        // delivered ones.
        FitOptions fit = fit_options_;
        if (size != shown_) {
            // The boxes in the pixels of the shrunk picture: their edges rounded
            // outwards, a frame's (which may start before the picture) down.
            const auto low = [](int at, int to, int from) {
                // Rounds down where plain division would round towards zero: -3 scaled from 100 to
                // 50 is -150 / 100, and -((150 + 99) / 100) gives -2. The 64-bit product avoids
                // overflow.
                const std::int64_t product = std::int64_t{at} * to;
                return static_cast<int>(product >= 0 ? product / from : -((-product + from - 1) / from));
            };
            const auto high = [](int at, int to, int from) {
                return static_cast<int>((std::int64_t{at} * to + from - 1) / from);
            };
            const auto inside = [this, &size, &low, &high](const PictureBox& box) {
                // Both edges are scaled, not the width, so the new box still covers all of the old
                // one. A tiny box keeps at least one pixel.
                const int x0 = low(box.x, size.width, shown_.width);
                const int y0 = low(box.y, size.height, shown_.height);
                const int x1 = std::min(size.width, high(box.x + box.width, size.width, shown_.width));
                const int y1 = std::min(size.height, high(box.y + box.height, size.height, shown_.height));
                return PictureBox{x0, y0, std::max(1, x1 - x0), std::max(1, y1 - y0)};
            };
            if (fit.box) fit.box = inside(*fit.box);
            if (fit.face) fit.face = inside(*fit.face);
            if (fit.frame) {
                // The frame is not clamped to the picture, and its height comes from its width to
                // hold the portrait's 4 : 5 shape: a width of 30 gives (150 + 2) / 4 = 38, from
                // 37.5.
                const int x0 = low(fit.frame->x, size.width, shown_.width);
                const int y0 = low(fit.frame->y, size.height, shown_.height);
                const int width = std::max(1, low(fit.frame->width, size.width, shown_.width));
                fit.frame = PictureBox{x0, y0, width, (width * 5 + 2) / 4};
            }
        }
        place_ = placementOf(size, kPortraitSize, fit);
        face_ = fit.face;
        fit_ = std::make_unique<FitAccumulator>(size, kPortraitSize, place_, linearOf(fit.pad));
    }

    void pixels(int y, int firstX, int step, std::span<const std::uint16_t> samples) override {
        // A row like the last one (a flat picture, a picture enlarged by
        // repeating rows) costs the fit one pass over the portrait's width.
        if (fit_ && firstX == lastFirstX_ && step == lastStep_ && samples.size() == last_.size() &&
            std::equal(samples.begin(), samples.end(), last_.begin()) && fit_->addSameAsLast(y)) {
            // Reached only if addSameAsLast() accepted the row; when it returns false, the row
            // takes the full path below.
            return;
        }
        if (fit_) {
            last_.assign(samples.begin(), samples.end());
            lastFirstX_ = firstX;
            lastStep_ = step;
        }
        row_.resize(samples.size() / 4);
        // The samples are read-only, so the row is copied to set each fourth one, the alpha, to
        // full. The background then cannot show through.
        if (raw_) {
            opaque_.assign(samples.begin(), samples.end());
            for (std::size_t i = 3; i < opaque_.size(); i += 4) opaque_[i] = 65535;
            samples = opaque_;
        }
        converter_->convert(samples, row_);
        if (fit_) {
            fit_->add(y, firstX, step, row_);
            return;
        }
        // Columns may be spread out: firstX 4 and step 8 write columns 4, 12, 20 and so on.
        for (std::size_t i = 0; i < row_.size(); ++i) {
            whole_.pixels[static_cast<std::size_t>(y) * size_.width + static_cast<std::size_t>(firstX) +
                          i * static_cast<std::size_t>(step)] = row_[i];
        }
    }

    PictureSize shownSize() const { return shown_; }

    RgbImage result() const {
        if (fit_) {
            LinearImage fitted = fit_->result();
            // The levels are stretched before dithering, while the linear values are still there;
            // afterwards only palette colours remain.
            if (options_.tone == ToneMethod::Face && face_) {
                // The face's part of the fitted picture, in the target's pixels.
                const auto onTarget = [](int at, int origin, int length, int targetAt, int to) {
                    // Rounds to the nearest target pixel: with origin 100, length 640 and 64
                    // target pixels, an edge at 425 is 325 in, and (325 * 64 * 2 + 640) / 1280 =
                    // 33, from 32.5.
                    return targetAt + static_cast<int>((std::int64_t{at - origin} * to * 2 + length) / (2 * length));
                };
                // A face that the crop cuts is clipped to the fitted area, which keeps padding out
                // of the measured levels.
                const int x0 = std::max(place_.targetX, onTarget(face_->x, place_.sourceX, place_.sourceWidth,
                                                                 place_.targetX, place_.targetWidth));
                const int y0 = std::max(place_.targetY, onTarget(face_->y, place_.sourceY, place_.sourceHeight,
                                                                 place_.targetY, place_.targetHeight));
                const int x1 = std::min(place_.targetX + place_.targetWidth,
                                        onTarget(face_->x + face_->width, place_.sourceX, place_.sourceWidth,
                                                 place_.targetX, place_.targetWidth));
                const int y1 = std::min(place_.targetY + place_.targetHeight,
                                        onTarget(face_->y + face_->height, place_.sourceY, place_.sourceHeight,
                                                 place_.targetY, place_.targetHeight));
                // A face wholly outside the crop, or rounded to no pixels, leaves the levels
                // alone.
                if (x1 > x0 && y1 > y0) stretchLevels(fitted, {x0, y0, x1 - x0, y1 - y0});
            }
            return paletteImage(fitted, methodOf(options_));
        }
        RgbImage picture{kPortraitSize, {}};
        picture.pixels.reserve(static_cast<std::size_t>(kPortraitSize.width) * kPortraitSize.height);
        for (int y = 0; y < kPortraitSize.height; ++y) {
            for (int x = 0; x < kPortraitSize.width; ++x) {
                // The top left pixel stands for its block and the others must equal it. With
                // scale_ 1 a pixel meets only itself.
                const Rgb colour = srgbOf(whole_.at(x * scale_, y * scale_));
                for (int by = 0; by < scale_; ++by) {
                    for (int bx = 0; bx < scale_; ++bx) {
                        if (srgbOf(whole_.at(x * scale_ + bx, y * scale_ + by)) == colour) continue;
                        throw ToolError(name_,
                                        "the picture is " + describe(size_) + " pixels, " + std::to_string(scale_) +
                                            " times a portrait, but its " + std::to_string(scale_) + " x " +
                                            std::to_string(scale_) + " block at " + std::to_string(x * scale_) + ", " +
                                            std::to_string(y * scale_) + " is not one colour; --fit converts it");
                    }
                }
                picture.pixels.push_back(colour);
            }
        }
        // options_.fit is empty here, so convertImage() only maps the colours. Without a dither
        // they are returned as read and not compared with the palette.
        return options_.dither ? convertImage(picture, options_) : picture;
    }

private:
    // The name, options and warnings are held by reference and must outlive the sink.
    const std::filesystem::path& name_;
    const ConversionOptions& options_;
    std::vector<std::string>& warnings_;
    // shown_ is the size announced, size_ the size delivered, smaller if the decoder shrank the
    // picture.
    PictureSize shown_, size_;
    FitOptions fit_options_;
    FitPlacement place_;
    std::optional<PictureBox> face_;
    int scale_ = 1;
    bool raw_ = false;
    std::vector<std::uint16_t> last_;
    int lastFirstX_ = -1, lastStep_ = 0;
    std::vector<std::uint16_t> opaque_;
    std::unique_ptr<ColourConverter> converter_;
    std::unique_ptr<FitAccumulator> fit_;
    LinearImage whole_;
    std::vector<LinearRgb> row_;
};

// A decoder's rows into the detector's grey copy: the whole picture scaled to
// at most kFaceSearchSide pixels a side, in linear light, then to grey.
class FaceSearchSink : public PictureSink {
public:
    explicit FaceSearchSink(Rgb background) : background_(background) {}

    int shown(PictureSize size) override {
        shown_ = size;
        const int longest = std::max(size.width, size.height);
        copy_ = size;
        // The longer side becomes kFaceSearchSide and the proportions are kept; a smaller picture
        // is not enlarged. The max keeps a long, thin picture at least one pixel across.
        if (longest > kFaceSearchSide) {
            copy_ = {std::max(1, static_cast<int>(std::int64_t{size.width} * kFaceSearchSide / longest)),
                     std::max(1, static_cast<int>(std::int64_t{size.height} * kFaceSearchSide / longest))};
        }
        // Picks the largest shrink that still leaves the copy's size each way, so the fit need not
        // enlarge.
        int factor = 8;
        while (factor > 1 && (size.width / factor < copy_.width || size.height / factor < copy_.height)) factor /= 2;
        return factor;
    }

    void start(PictureSize size, const PictureColour& colour, SampleLayout layout) override {
        converter_ = std::make_unique<ColourConverter>(colour, layout, background_, ignored_);
        copy_ = {std::min(copy_.width, size.width), std::min(copy_.height, size.height)};
        const FitPlacement place{0, 0, size.width, size.height, 0, 0, copy_.width, copy_.height};
        fit_ = std::make_unique<FitAccumulator>(size, copy_, place, LinearRgb{});
    }

    void pixels(int y, int firstX, int step, std::span<const std::uint16_t> samples) override {
        row_.resize(samples.size() / 4);
        converter_->convert(samples, row_);
        fit_->add(y, firstX, step, row_);
    }

    // The largest face, in the pixels of the picture as shown.
    std::optional<PictureBox> face() const {
        if (!fit_) return std::nullopt;
        const LinearImage copy = fit_->result();
        GreyImage grey{copy.size, {}};
        grey.pixels.reserve(copy.pixels.size());
        for (const LinearRgb& colour : copy.pixels) grey.pixels.push_back(greyOf(colour));
        const std::vector<FoundFace> faces = findFaces(grey);
        if (faces.empty()) return std::nullopt;
        // Only the front face is used, so this relies on findFaces() putting the largest first.
        const PictureBox& box = faces.front().box;
        // Rounds to the nearest: 53 on a copy 320 wide is (53 * 1000 + 160) / 320 = 166 in a
        // picture 1000 wide.
        const auto across = [](int at, int to, int from) {
            return static_cast<int>((std::int64_t{at} * to + from / 2) / from);
        };
        const int x0 = across(box.x, shown_.width, copy.size.width);
        const int y0 = across(box.y, shown_.height, copy.size.height);
        // ConversionSink::shown() throws for a face that is empty or leaves the picture, so the
        // rounded box is held to these limits.
        const int x1 = std::min(shown_.width, across(box.x + box.width, shown_.width, copy.size.width));
        const int y1 = std::min(shown_.height, across(box.y + box.height, shown_.height, copy.size.height));
        return PictureBox{x0, y0, std::max(1, x1 - x0), std::max(1, y1 - y0)};
    }

private:
    Rgb background_;
    PictureSize shown_, copy_;
    std::vector<std::string> ignored_;  // the fit's own pass reports them
    std::unique_ptr<ColourConverter> converter_;
    std::unique_ptr<FitAccumulator> fit_;
    std::vector<LinearRgb> row_;
};

}  // namespace

std::optional<PictureBox> findPictureFace(std::span<const std::uint8_t> bytes, const std::filesystem::path& name,
                                          Rgb background) {
    FaceSearchSink sink(background);
    // Dropped here: convertPictureBytes() decodes the same bytes again with the caller's list,
    // which would otherwise get them twice.
    std::vector<std::string> ignored;
    decodePicture(bytes, name, sink, ignored);
    return sink.face();
}

// The region must lie inside the image. It only sets the line; pixels outside it are mapped as
// well.
void stretchLevels(LinearImage& image, const PictureBox& region) {
    std::vector<std::int32_t> levels;
    for (int y = region.y; y < region.y + region.height; ++y) {
        for (int x = region.x; x < region.x + region.width; ++x) {
            const LinearRgb& colour = image.at(x, y);
            // The weights add up to 65536, so a grey pixel's level is its own value; 32768 rounds
            // before the shift.
            levels.push_back(
                static_cast<std::int32_t>((std::int64_t{13933} * colour.red + std::int64_t{46871} * colour.green +
                                           std::int64_t{4732} * colour.blue + 32768) >>
                                          16));
        }
    }
    if (levels.empty()) return;
    std::sort(levels.begin(), levels.end());
    // 5120 levels clip 5120 * 10 / 1000 = 51 at each end, so low is levels[51] and high is
    // levels[5068]. Below 100 levels nothing is clipped.
    const std::size_t clipped = levels.size() * kToneClipPerMille / 1000;
    const std::int64_t low = levels[clipped], high = levels[levels.size() - 1 - clipped];
    // This also keeps the divisor below from being zero when the levels are all equal.
    if (high - low < kLinearWhite / 64) return;
    for (LinearRgb& colour : image.pixels) {
        const auto stretched = [low, high](std::int32_t value) {
            // With low 1000 and high 3000, a value of 1500 becomes a quarter of kLinearWhite,
            // rounded to the nearest. Equal channels stay equal, so greys stay grey.
            const std::int64_t scaled = ((value - low) * kLinearWhite * 2 + (high - low)) / (2 * (high - low));
            return static_cast<std::int32_t>(std::clamp<std::int64_t>(scaled, 0, kLinearWhite));
        };
        colour = {stretched(colour.red), stretched(colour.green), stretched(colour.blue)};
    }
}

std::optional<Rgb> parsePortraitColour(std::string_view name) {
    for (const auto& entry : kPixelCodes) {
        if (sameLetters(entry.name, name)) return rgbOf(entry.code);
    }
    return std::nullopt;
}

std::optional<FitOptions> parseFit(std::string_view text) {
    if (text.empty() || text == "crop") return FitOptions{FitMode::Crop, {}};
    if (text == "face") {
        FitOptions face{FitMode::Crop, {}};
        face.findFace = true;
        return face;
    }
    constexpr std::string_view kCrop = "crop=", kPad = "pad=";
    // substr() stops at the end of a shorter text and does not throw, so "cr" just fails the
    // comparison.
    if (text.substr(0, kCrop.size()) == kCrop) {
        const std::string_view place = text.substr(kCrop.size());
        constexpr std::pair<std::string_view, CropPlace> kPlaces[] = {
            {"centre", CropPlace::Centre}, {"center", CropPlace::Centre}, {"top", CropPlace::Top},
            {"bottom", CropPlace::Bottom}, {"left", CropPlace::Left},     {"right", CropPlace::Right}};
        for (const auto& [word, value] : kPlaces) {
            if (sameLetters(word, place)) return FitOptions{FitMode::Crop, {}, value, std::nullopt};
        }
        return std::nullopt;
    }
    if (text.substr(0, kPad.size()) != kPad) return std::nullopt;
    const std::optional<Rgb> colour = parsePortraitColour(text.substr(kPad.size()));
    if (!colour) return std::nullopt;
    return FitOptions{FitMode::Pad, *colour};
}

std::optional<PictureBox> parseBox(std::string_view text) {
    int values[4] = {};
    const char* at = text.data();
    const char* const end = text.data() + text.size();
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (at == end || *at != ',') return std::nullopt;
            ++at;
        }
        // std::from_chars would accept a minus sign; refusing it keeps X and Y from being
        // negative. Spaces are not skipped, so "1, 2,3,4" fails too.
        if (at == end || *at == '+' || *at == '-') return std::nullopt;
        const auto [next, error] = std::from_chars(at, end, values[i]);
        if (error != std::errc() || next == at) return std::nullopt;
        at = next;
    }
    // Text after the fourth number fails the whole parse. Whether the box fits the picture is
    // tested later, in ConversionSink::shown().
    if (at != end || values[2] < 1 || values[3] < 1) return std::nullopt;
    return PictureBox{values[0], values[1], values[2], values[3]};
}

RgbImage convertImage(const RgbImage& picture, const ConversionOptions& options) {
    const LinearImage fitted = options.fit ? fitPicture(picture, kPortraitSize, *options.fit) : linearImage(picture);
    return paletteImage(fitted, methodOf(options));
}

const char* faceSourceName(ConversionFace::Source source) {
    switch (source) {
        case ConversionFace::Source::Found:
            return "found";
        case ConversionFace::Source::Given:
            return "given";
        case ConversionFace::Source::Guessed:
            return "guessed";
    }
    return "found";
}

RgbImage convertPictureBytes(std::span<const std::uint8_t> bytes, const std::filesystem::path& name,
                             const ConversionOptions& given, std::vector<std::string>& warnings,
                             std::optional<ConversionFace>* face) {
    // A copy, since a face that is found is written into it for the sink to read.
    ConversionOptions options = given;
    std::optional<ConversionFace::Source> source;
    if (options.fit && options.fit->face) source = ConversionFace::Source::Given;
    // A face given by the caller saves the extra decode. Without a fit no face is looked for, even
    // with the Face tone.
    if (options.fit && !options.fit->face && (options.fit->findFace || options.tone == ToneMethod::Face)) {
        options.fit->face = findPictureFace(bytes, name, options.background);
        if (options.fit->face) source = ConversionFace::Source::Found;
        if (!options.fit->face) {
            warnings.push_back(options.fit->findFace
                                   ? (options.tone == ToneMethod::Face
                                          ? "no face found; the centre crop is used and the levels are left as they are"
                                          : "no face found; the centre crop is used")
                                   : "no face found; the levels are left as they are");
        }
    }
    // The sink keeps a reference to options and reads it up to result(), so the face has to be
    // settled before this.
    ConversionSink sink(name, options, warnings);
    decodePicture(bytes, name, sink, warnings);
    RgbImage portrait = sink.result();
    if (face != nullptr) {
        face->reset();
        // source is set only where options.fit->face holds a box, so both can be dereferenced.
        if (source) {
            *face = ConversionFace{*options.fit->face, *source, sink.shownSize()};
        } else if (options.fit && options.fit->findFace) {
            *face =
                ConversionFace{centreFaceGuess(sink.shownSize()), ConversionFace::Source::Guessed, sink.shownSize()};
        }
    }
    return portrait;
}

RgbImage convertPicture(const std::filesystem::path& file, const ConversionOptions& options,
                        std::vector<std::string>& warnings, std::optional<ConversionFace>* face) {
    return convertPictureBytes(readPictureFile(file), file, options, warnings, face);
}

}  // namespace vexo
