/*
 * Turns rows of 16-bit picture samples into linear sRGB light over a background. The constructor
 * settles the route once: a Little CMS transform, curve tables with a fixed-point matrix, or plain
 * sRGB when neither is set up. It then works out the background in the file's own encoding, which
 * depends on the route chosen. convert() mixes transparent pixels with that stored background and
 * passes the now opaque row to convertOpaque(), which follows the route. Both write to member
 * buffers, so one converter must not serve two threads at once.
 */
#include "pictures/picture_colour.hpp"

#include <lcms2.h>

#include <algorithm>
#include <cmath>

namespace vexo {
namespace {

// Matrix entries are held as integers scaled by 2^20, so 1.0 is stored as 1048576.
constexpr int kMatrixShift = 20;
constexpr std::int32_t kSampleMax = 65535;
// libpng's own tolerance: a gAMA this near 1 / 2.2 without cHRM is sRGB, as
// every browser shows it.
constexpr std::uint32_t kLeastSrgbGamma = 45000, kMostSrgbGamma = 46000;
// As decoding exponents (100000 / gAMA) these limits are 100 and 0.1. The lower one also keeps a
// gAMA of 0 away from the division in useGamma().
constexpr std::uint32_t kLeastGamma = 1000, kMostGamma = 1000000;

// Rounds v / 257 to the nearest level without a division: 128 gives (32640 + 32895) >> 16 = 0,
// while 129 gives 65790 >> 16 = 1. A level spread to 16 bits as level * 257 comes back unchanged,
// and 65535 gives 255.
std::uint8_t eightBitOf(std::uint16_t sample) { return static_cast<std::uint8_t>((sample * 255u + 32895u) >> 16); }

bool isCmyk(SampleLayout layout) { return layout == SampleLayout::Cmyk || layout == SampleLayout::InvertedCmyk; }

// Alpha compositing of one encoded value over another, as viewers do it.
std::uint16_t composite(std::uint16_t colour, std::uint16_t background, std::uint16_t alpha) {
    // Widened first, because two 16-bit factors would otherwise be multiplied as int, and 65535 *
    // 65535 does not fit there.
    const std::uint64_t sum = std::uint64_t{colour} * alpha + std::uint64_t{background} * (kSampleMax - alpha);
    return static_cast<std::uint16_t>((sum + kSampleMax / 2) / kSampleMax);
}

// The value whose entry in `table` is nearest `wanted` (ties to the lower).
std::uint16_t nearestEntry(const std::vector<std::int32_t>& table, double wanted) {
    // The matrix can ask for light below 0 or above full. Clamping makes such a request settle on
    // the entry nearest that end of the range.
    const double target = std::clamp(wanted, 0.0, static_cast<double>(kSampleMax));
    std::size_t best = 0;
    double bestDistance = std::fabs(table[0] - target);
    // A full scan rather than a binary search, so the table need not rise steadily; a profile's
    // curve may be flat or even fall. It visits 65536 entries, which is affordable because it runs
    // only while a converter is built, not per pixel.
    for (std::size_t v = 1; v < table.size(); ++v) {
        const double distance = std::fabs(table[v] - target);
        if (distance < bestDistance) {
            best = v;
            bestDistance = distance;
        }
    }
    return static_cast<std::uint16_t>(best);
}

// Little CMS state of one conversion: its own context (so its messages land
// here and nowhere else) and the profiles and transform made in it.
struct Context {
    // The first message logged in this context; why() puts it into the warning.
    std::string message;
    cmsContext context = nullptr;
    std::vector<cmsHPROFILE> profiles;

    // The context keeps `this` as its user data for the log handler, so a Context must stay at one
    // address for its whole life. Here it is either a local variable or part of a heap-allocated
    // Transform.
    Context() {
        context = cmsCreateContext(nullptr, this);
        if (context) {
            cmsSetLogErrorHandlerTHR(context, [](cmsContext id, cmsUInt32Number, const char* text) {
                auto* self = static_cast<Context*>(cmsGetContextUserData(id));
                // Later messages are dropped, so the text kept is that of the first failure and
                // not of one that followed from it.
                if (self->message.empty()) self->message = text;
            });
        }
    }
    ~Context() {
        // Profiles are closed before the context they were made in is deleted.
        for (cmsHPROFILE profile : profiles) cmsCloseProfile(profile);
        if (context) cmsDeleteContext(context);
    }
    // Takes ownership of a profile and hands it back, so that a create or open call can be wrapped
    // in place. Null passes through without being stored, and the caller still has to test for it.
    cmsHPROFILE keep(cmsHPROFILE profile) {
        if (profile) profiles.push_back(profile);
        return profile;
    }
    std::string why(const char* otherwise) const { return message.empty() ? otherwise : message; }
};

using Matrix = std::array<std::array<double, 3>, 3>;

// Applies b first and then a, for colours taken as column vectors.
Matrix product(const Matrix& a, const Matrix& b) {
    Matrix result{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            for (int k = 0; k < 3; ++k) result[i][j] += a[i][k] * b[k][j];
        }
    }
    return result;
}

// The adjugate divided by the determinant; nullopt when the matrix is singular or nearly so.
std::optional<Matrix> inverse(const Matrix& m) {
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    // Written as a negated "greater than" so that a NaN determinant is refused too.
    if (!(std::fabs(det) > 1e-9)) return std::nullopt;
    Matrix r{};
    r[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / det;
    r[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
    r[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
    r[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / det;
    r[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
    r[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
    r[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / det;
    r[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
    r[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
    return r;
}

// The colorants of a matrix-shaper as columns: linear RGB to PCS XYZ (D50).
std::optional<Matrix> colorantsOf(cmsHPROFILE profile) {
    const cmsTagSignature tags[] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
    Matrix m{};
    for (int column = 0; column < 3; ++column) {
        const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, tags[column]));
        if (!xyz) return std::nullopt;
        const double values[] = {xyz->X, xyz->Y, xyz->Z};
        for (int row = 0; row < 3; ++row) {
            // Besides refusing nonsense, the bound keeps the 64-bit sums in convertOpaque() far
            // from overflow once these values are scaled by 2^20 and multiplied by samples.
            if (!std::isfinite(values[row]) || std::fabs(values[row]) > 100) return std::nullopt;
            m[row][column] = values[row];
        }
    }
    return m;
}

// Samples the curve at all 65536 possible inputs, so that any 16-bit sample is a valid index
// without a check. Results outside 0 to 1 are clamped and a non-finite one becomes 0, so entries
// stay within 0 to 65535.
std::vector<std::int32_t> tableOf(const cmsToneCurve* curve) {
    std::vector<std::int32_t> table(kSampleMax + 1);
    for (std::int32_t v = 0; v <= kSampleMax; ++v) {
        const float value = cmsEvalToneCurveFloat(curve, static_cast<cmsFloat32Number>(v) / kSampleMax);
        const float clamped = std::isfinite(value) ? std::clamp(value, 0.0f, 1.0f) : 0.0f;
        table[static_cast<std::size_t>(v)] = static_cast<std::int32_t>(std::lround(clamped * kSampleMax));
    }
    return table;
}

// A profile may carry lookup tables beside its matrix and curves. useProfile() then leaves it to
// Little CMS instead of reducing it to the matrix.
bool hasLookupTables(cmsHPROFILE profile) {
    const cmsTagSignature tables[] = {cmsSigAToB0Tag, cmsSigAToB1Tag, cmsSigAToB2Tag,
                                      cmsSigDToB0Tag, cmsSigDToB1Tag, cmsSigDToB2Tag};
    return std::any_of(std::begin(tables), std::end(tables),
                       [profile](cmsTagSignature tag) { return cmsIsTag(profile, tag); });
}

}  // namespace

// Everything a live transform depends on, kept together on the heap. The destructor body runs
// before `lcms` is destroyed, so the transform goes first, then the profiles, then the context.
struct ColourConverter::Transform {
    Context lcms;
    cmsHTRANSFORM transform = nullptr;
    ~Transform() {
        if (transform) cmsDeleteTransform(transform);
    }
};

std::int32_t linearOfSixteen(std::uint16_t srgb) {
    // The 8-bit levels lie 257 apart. For 40000 the level is 155 and the rest 165, so the result
    // lies 165/257 of the way from level 155 to level 156.
    const int level = srgb / 257, rest = srgb % 257;
    const std::int32_t low = linearOf(static_cast<std::uint8_t>(level));
    // This return is also what keeps `level + 1` in range: level 255 occurs only for 65535, where
    // the rest is 0.
    if (rest == 0) return low;
    const std::int32_t high = linearOf(static_cast<std::uint8_t>(level + 1));
    return low + static_cast<std::int32_t>(((high - low) * rest + 128) / 257);
}

ColourConverter::ColourConverter(const PictureColour& colour, SampleLayout layout, Rgb background,
                                 std::vector<std::string>& warnings)
    : layout_(layout), background_(background), linearBackground_(linearOf(background)) {
    // An embedded profile comes first. Gamma is considered only when no profile was taken, the
    // file has no sRGB marker and the samples are not ink. A refused profile leaves
    // `matrixShaper_`, `grey_` and `transform_` unset, so curves it may already have filled are
    // not read.
    const bool profiled = !colour.profile.empty() && useProfile(colour.profile, warnings);
    if (!profiled && !colour.srgb && colour.gamma && !isCmyk(layout_)) useGamma(colour, warnings);
    // Must follow the two calls above, as it reads the curves and matrix they leave. With a
    // transform, useProfile() has already dealt with the background.
    if (!transform_) findStoredBackground();
}

// Defined here, where Transform is a complete type, because the unique_ptr member needs that to
// delete it.
ColourConverter::~ColourConverter() = default;

// Returns true only when a profile has been fully taken on; each refusal adds one warning and
// returns false. The matrix route copies what it needs into tables and lets `state` go at return,
// while the transform route moves `state` into the converter.
bool ColourConverter::useProfile(const std::vector<std::uint8_t>& bytes, std::vector<std::string>& warnings) {
    const auto refuse = [&warnings](const std::string& why) {
        warnings.push_back("its colour profile is not used (" + why + "); the picture is taken as sRGB");
        return false;
    };
    // Checked before anything is parsed; it also guarantees that the size fits the 32-bit cast
    // below.
    if (bytes.size() > kLargestProfile) return refuse("larger than 4 MiB");
    auto state = std::make_unique<Transform>();
    Context& lcms = state->lcms;
    if (!lcms.context) return refuse("out of memory");
    cmsHPROFILE profile =
        lcms.keep(cmsOpenProfileFromMemTHR(lcms.context, bytes.data(), static_cast<cmsUInt32Number>(bytes.size())));
    if (!profile) return refuse(lcms.why("damaged"));
    // As plain numbers: a profile may hold any value where these enums are read.
    const std::uint32_t kind = cmsGetDeviceClass(profile);
    // Device links, abstract and named-colour profiles do not describe the colours of a picture's
    // samples, so only these four classes pass.
    if (kind != cmsSigInputClass && kind != cmsSigDisplayClass && kind != cmsSigOutputClass &&
        kind != cmsSigColorSpaceClass) {
        return refuse("not a profile of a picture's colours");
    }
    const std::uint32_t space = cmsGetColorSpace(profile);
    const bool cmyk = layout_ == SampleLayout::Cmyk || layout_ == SampleLayout::InvertedCmyk;
    // A grey profile needs the grey layout, but an RGB profile also fits a grey picture, since its
    // samples come as R = G = B.
    const bool fits = cmyk ? space == cmsSigCmykData
                           : space == cmsSigRgbData || (space == cmsSigGrayData && layout_ == SampleLayout::GreyRgba);
    if (!fits) return refuse("made for other colours than the picture's");
    if (!cmyk && !hasLookupTables(profile) && cmsIsMatrixShaper(profile)) {
        if (space == cmsSigGrayData) {
            const auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(profile, cmsSigGrayTRCTag));
            if (!curve) return refuse(lcms.why("damaged"));
            curves_[0] = tableOf(curve);
            // `matrix_` stays all zero for a grey profile, so later code must test `grey_` before
            // it uses the matrix.
            grey_ = true;
            matrixShaper_ = true;
            applied_ = "profile";
            return true;
        }
        const std::optional<Matrix> colorants = colorantsOf(profile);
        cmsHPROFILE srgb = lcms.keep(cmsCreate_sRGBProfileTHR(lcms.context));
        const std::optional<Matrix> srgbColorants = srgb ? colorantsOf(srgb) : std::nullopt;
        const std::optional<Matrix> toSrgb = srgbColorants ? inverse(*srgbColorants) : std::nullopt;
        const cmsTagSignature trcs[] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
        if (!colorants || !toSrgb) return refuse(lcms.why("damaged"));
        for (int channel = 0; channel < 3; ++channel) {
            const auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(profile, trcs[channel]));
            if (!curve) return refuse(lcms.why("damaged"));
            curves_[static_cast<std::size_t>(channel)] = tableOf(curve);
        }
        // File RGB to PCS XYZ by the profile's colorants, then XYZ to linear sRGB by the inverse
        // of sRGB's own.
        const Matrix m = product(*toSrgb, *colorants);
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                matrix_[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] =
                    std::llround(m[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] * (1 << kMatrixShift));
            }
        }
        // Set only after all curves and the matrix are in place, since this flag is what makes the
        // other methods read them.
        matrixShaper_ = true;
        applied_ = "profile";
        return true;
    }
    // Lookup-table profiles (and CMYK): a Little CMS transform to 16-bit sRGB.
    cmsHPROFILE srgb = lcms.keep(cmsCreate_sRGBProfileTHR(lcms.context));
    cmsUInt32Number input = TYPE_RGBA_16;
    // Reads the first of the four samples as grey and skips the other three, which keeps the step
    // of four samples a pixel. TYPE_RGBA_16 likewise treats alpha as an extra channel that does
    // not enter the colour.
    if (space == cmsSigGrayData) input = COLORSPACE_SH(PT_GRAY) | CHANNELS_SH(1) | BYTES_SH(2) | EXTRA_SH(3);
    if (layout_ == SampleLayout::Cmyk) input = TYPE_CMYK_16;
    if (layout_ == SampleLayout::InvertedCmyk) input = TYPE_CMYK_16_REV;
    state->transform =
        srgb ? cmsCreateTransformTHR(lcms.context, profile, input, srgb, TYPE_RGB_16, INTENT_RELATIVE_COLORIMETRIC, 0)
             : nullptr;
    if (!state->transform) return refuse(lcms.why("unusable"));
    // The background in the profile's encoding, by the transform the other
    // way (a profile made for input only may have none; a grey one has no
    // place for a coloured background).
    if (space == cmsSigRgbData) {
        cmsHTRANSFORM back = cmsCreateTransformTHR(lcms.context, srgb, TYPE_RGB_16, profile, TYPE_RGB_16,
                                                   INTENT_RELATIVE_COLORIMETRIC, 0);
        // No reverse transform is not an error: `storedBackground_` stays empty and
        // convertOpaque() mixes alpha after the conversion.
        if (back) {
            // Multiplying by 257 spreads 0 to 255 over the full 16 bits: 255 becomes 65535.
            const std::uint16_t in[3] = {static_cast<std::uint16_t>(background_.red * 257),
                                         static_cast<std::uint16_t>(background_.green * 257),
                                         static_cast<std::uint16_t>(background_.blue * 257)};
            std::array<std::uint16_t, 3> stored{};
            cmsDoTransform(back, in, stored.data(), 1);
            cmsDeleteTransform(back);
            storedBackground_ = stored;
        }
    }
    // Moved in only once the transform exists, so a non-null `transform_` can be used without a
    // further check.
    transform_ = std::move(state);
    applied_ = "profile";
    return true;
}

// Fills the same curves and matrix as a matrix-shaper profile. False means that the picture stays
// plain sRGB, with a warning only where the gamma is out of range.
bool ColourConverter::useGamma(const PictureColour& colour, std::vector<std::string>& warnings) {
    const std::uint32_t gamma = *colour.gamma;
    if (gamma < kLeastGamma || gamma > kMostGamma) {
        warnings.push_back("its gamma (gAMA " + std::to_string(gamma) + ") is not used; the picture is taken as sRGB");
        return false;
    }
    // sRGB's white point and primaries, and how far a cHRM may be from them
    // and still be taken as sRGB's.
    constexpr std::array<std::uint32_t, 8> kSrgbChromaticities{31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000};
    constexpr std::uint32_t kChromaticityTolerance = 1000;
    const bool srgbPrimaries =
        !colour.chromaticities ||
        std::equal(colour.chromaticities->begin(), colour.chromaticities->end(), kSrgbChromaticities.begin(),
                   [](std::uint32_t a, std::uint32_t b) { return (a > b ? a - b : b - a) <= kChromaticityTolerance; });
    // Already sRGB, so the plain route serves and nothing is reported. With other primaries the
    // work goes on even at this gamma, because the matrix is still needed.
    if (srgbPrimaries && gamma >= kLeastSrgbGamma && gamma <= kMostSrgbGamma) return false;
    Context lcms;
    if (!lcms.context) return false;
    // gAMA holds the encoding exponent, so decoding takes its reciprocal: 45455 gives about 2.2.
    cmsToneCurve* curve = cmsBuildGamma(lcms.context, 100000.0 / gamma);
    if (!curve) return false;
    std::vector<std::int32_t> table = tableOf(curve);
    // The identity stays in force when cHRM is absent, matches sRGB or cannot be used;
    // convertOpaque() recognises it and skips the matrix.
    Matrix m{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    if (colour.chromaticities && !srgbPrimaries) {
        const auto& c = *colour.chromaticities;
        const auto xy = [&c](int i) { return cmsCIExyY{c[2 * i] / 100000.0, c[2 * i + 1] / 100000.0, 1.0}; };
        // A zero is refused because y is a divisor when xyY is turned into XYZ, and a coordinate
        // above 1.0 is refused as well.
        const bool sound = std::all_of(c.begin(), c.end(), [](std::uint32_t v) { return v > 0 && v <= 100000; });
        const cmsCIExyY white = xy(0);
        const cmsCIExyYTRIPLE primaries{xy(1), xy(2), xy(3)};
        cmsToneCurve* curves[3] = {curve, curve, curve};
        // Little CMS adapts the primaries to the D50 white of the PCS as it builds the profile, so
        // these colorants can be combined with sRGB's and the file's white still lands on white.
        cmsHPROFILE made =
            sound ? lcms.keep(cmsCreateRGBProfileTHR(lcms.context, &white, &primaries, curves)) : nullptr;
        cmsHPROFILE srgb = lcms.keep(cmsCreate_sRGBProfileTHR(lcms.context));
        const std::optional<Matrix> colorants = made ? colorantsOf(made) : std::nullopt;
        const std::optional<Matrix> srgbColorants = srgb ? colorantsOf(srgb) : std::nullopt;
        const std::optional<Matrix> toSrgb = srgbColorants ? inverse(*srgbColorants) : std::nullopt;
        if (colorants && toSrgb) {
            m = product(*toSrgb, *colorants);
        } else {
            warnings.push_back("its chromaticities (cHRM) are not used; the picture is taken as sRGB primaries");
        }
    }
    // The curve is not owned by `lcms`, so a return added between its creation and this line would
    // have to free it.
    cmsFreeToneCurve(curve);
    for (auto& channel : curves_) channel = table;
    for (std::size_t i = 0; i < 3; ++i) {
        for (std::size_t j = 0; j < 3; ++j) matrix_[i][j] = std::llround(m[i][j] * (1 << kMatrixShift));
    }
    matrixShaper_ = true;
    applied_ = "gamma";
    return true;
}

// Finds the stored values that convert to the background, by running the matrix-shaper route in
// reverse. CMYK is left without any, as its fourth sample is black and there is no alpha to mix
// by.
void ColourConverter::findStoredBackground() {
    if (isCmyk(layout_)) return;
    const Rgb& b = background_;
    if (!matrixShaper_) {
        storedBackground_ = {static_cast<std::uint16_t>(b.red * 257), static_cast<std::uint16_t>(b.green * 257),
                             static_cast<std::uint16_t>(b.blue * 257)};
        return;
    }
    // Back through the matrix into the file's linear light, then through
    // each channel's curve to the stored value that gives it.
    const double linear[3] = {static_cast<double>(linearBackground_.red), static_cast<double>(linearBackground_.green),
                              static_cast<double>(linearBackground_.blue)};
    // Used as it is for a grey profile, which has no matrix step, and also when the matrix has no
    // inverse.
    double wanted[3] = {linear[0], linear[1], linear[2]};
    if (!grey_) {
        Matrix m{};
        for (std::size_t i = 0; i < 3; ++i) {
            for (std::size_t j = 0; j < 3; ++j) m[i][j] = static_cast<double>(matrix_[i][j]) / (1 << kMatrixShift);
        }
        if (const std::optional<Matrix> back = inverse(m)) {
            for (std::size_t i = 0; i < 3; ++i) {
                wanted[i] = (*back)[i][0] * linear[0] + (*back)[i][1] * linear[1] + (*back)[i][2] * linear[2];
            }
        }
    }
    std::array<std::uint16_t, 3> stored{};
    // A grey profile's single curve is searched once per channel, so a coloured background gives
    // three different stored values and keeps its colour through the conversion.
    for (std::size_t c = 0; c < 3; ++c) stored[c] = nearestEntry(curves_[grey_ ? 0 : c], wanted[c]);
    storedBackground_ = stored;
}

void ColourConverter::convertUntagged(std::span<const std::uint16_t> samples, std::span<LinearRgb> out) const {
    const std::array<std::int32_t, 256>& table = linearTable();
    if (!isCmyk(layout_)) {
        for (std::size_t i = 0; i < out.size(); ++i) {
            const std::uint16_t* s = &samples[4 * i];
            // Each sample is rounded to its 8-bit level to index the 256-entry table. The fourth
            // one is not read, since convert() has already mixed in the background.
            out[i] = {table[eightBitOf(s[0])], table[eightBitOf(s[1])], table[eightBitOf(s[2])]};
        }
        return;
    }
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::uint16_t* s = &samples[4 * i];
        // Without a profile, ink by the simplest model: each colour is what
        // its ink and the black leave of white.
        const auto left = [this, s](int channel) {
            const std::uint32_t ink = layout_ == SampleLayout::Cmyk ? s[channel] : kSampleMax - s[channel];
            const std::uint32_t black = layout_ == SampleLayout::Cmyk ? s[3] : kSampleMax - s[3];
            // The largest product, 65535 * 65535, still fits in 32 unsigned bits, even with the
            // rounding term added below. With ink and black both 32768, 32767 * 32767 / 65535
            // rounds to 16383, about a quarter of white.
            const std::uint32_t value = (kSampleMax - ink) * (kSampleMax - black);
            return linearOfSixteen(static_cast<std::uint16_t>((value + kSampleMax / 2) / kSampleMax));
        };
        out[i] = {left(0), left(1), left(2)};
    }
}

void ColourConverter::convert(std::span<const std::uint16_t> samples, std::span<LinearRgb> out) {
    // Both cases skip the mixing here: ink has no alpha, and without a stored background
    // convertOpaque() mixes after converting.
    if (isCmyk(layout_) || !storedBackground_) {
        convertOpaque(samples, out);
        return;
    }
    const auto opaque = [&samples](std::size_t i) { return samples[4 * i + 3] == kSampleMax; };
    std::size_t first = 0;
    while (first < out.size() && opaque(first)) ++first;
    // A fully opaque row is converted straight from the input, without a copy.
    if (first == out.size()) {
        convertOpaque(samples, out);
        return;
    }
    // Mixed in the stored values, then converted as an opaque picture.
    composited_.assign(samples.begin(), samples.end());
    // Safe to dereference, as the empty case returned at the top.
    const std::array<std::uint16_t, 3>& background = *storedBackground_;
    for (std::size_t i = first; i < out.size(); ++i) {
        std::uint16_t* s = &composited_[4 * i];
        if (s[3] == kSampleMax) continue;
        for (std::size_t c = 0; c < 3; ++c) s[c] = composite(s[c], background[c], s[3]);
        // Marks the pixel as mixed; otherwise the transform route in convertOpaque() would blend
        // it with the background a second time.
        s[3] = kSampleMax;
    }
    convertOpaque(composited_, out);
    for (std::size_t i = first; i < out.size(); ++i) {
        // The stored background is only the nearest value available, so its conversion can be
        // slightly off; fully transparent pixels get the exact colour instead. The test reads
        // `samples` because alpha in the copy has been overwritten.
        if (samples[4 * i + 3] == 0) out[i] = linearBackground_;
    }
}

// Converts by the route the constructor chose: transform, plain sRGB, curves alone, or curves and
// matrix. Only the transform route looks at alpha.
void ColourConverter::convertOpaque(std::span<const std::uint16_t> samples, std::span<LinearRgb> out) {
    if (transform_) {
        // Three 16-bit sRGB values a pixel; the buffer is a member so that later rows can reuse
        // its memory.
        scratch_.resize(3 * out.size());
        cmsDoTransform(transform_->transform, samples.data(), scratch_.data(),
                       static_cast<cmsUInt32Number>(out.size()));
        // Alpha is left only where the background has no value in the
        // file's encoding: there it is mixed in sRGB's.
        const bool cmyk = isCmyk(layout_);
        const std::uint16_t background[3] = {static_cast<std::uint16_t>(background_.red * 257),
                                             static_cast<std::uint16_t>(background_.green * 257),
                                             static_cast<std::uint16_t>(background_.blue * 257)};
        for (std::size_t i = 0; i < out.size(); ++i) {
            // In CMYK the fourth sample is black, so it must not be taken for alpha.
            const std::uint16_t alpha = cmyk ? kSampleMax : samples[4 * i + 3];
            std::uint16_t* v = &scratch_[3 * i];
            if (alpha != kSampleMax) {
                for (std::size_t c = 0; c < 3; ++c) v[c] = composite(v[c], background[c], alpha);
            }
            // Where alpha is 0, the mix leaves a background level times 257, which
            // linearOfSixteen() converts without interpolating.
            out[i] = {linearOfSixteen(v[0]), linearOfSixteen(v[1]), linearOfSixteen(v[2])};
        }
        return;
    }
    if (!matrixShaper_) {
        convertUntagged(samples, out);
        return;
    }
    // A grey profile (one curve; the channels differ only where a coloured
    // background was mixed in) or a gamma with sRGB's primaries, whose matrix
    // is the identity: the curves alone, as the matrix would give them.
    bool identity = true;
    for (std::size_t i = 0; i < 3; ++i) {
        // An exact comparison is enough, because useGamma() rounds 1.0 and 0.0 to precisely these
        // integers.
        for (std::size_t j = 0; j < 3; ++j) identity &= matrix_[i][j] == (i == j ? std::int64_t{1} << kMatrixShift : 0);
    }
    if (grey_ || identity) {
        const std::vector<std::int32_t>& red = curves_[0];
        const std::vector<std::int32_t>& green = curves_[grey_ ? 0 : 1];
        const std::vector<std::int32_t>& blue = curves_[grey_ ? 0 : 2];
        for (std::size_t i = 0; i < out.size(); ++i) {
            const std::uint16_t* s = &samples[4 * i];
            out[i] = {red[s[0]], green[s[1]], blue[s[2]]};
        }
        return;
    }
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::uint16_t* s = &samples[4 * i];
        std::int32_t linear[3];
        const std::int64_t in[3] = {curves_[0][s[0]], curves_[1][s[1]], curves_[2][s[2]]};
        for (std::size_t c = 0; c < 3; ++c) {
            const std::int64_t sum = matrix_[c][0] * in[0] + matrix_[c][1] * in[1] + matrix_[c][2] * in[2];
            // Adds one half before the shift, to round to nearest: an entry of 0.5 (524288) times
            // 3 gives 1572864, and with 524288 added the shift yields 2.
            const std::int64_t value = (sum + (std::int64_t{1} << (kMatrixShift - 1))) >> kMatrixShift;
            // Colours outside sRGB come out of the matrix below 0 or above full, and are cut to
            // the nearest end channel by channel.
            linear[c] = static_cast<std::int32_t>(std::clamp<std::int64_t>(value, 0, kSampleMax));
        }
        out[i] = {linear[0], linear[1], linear[2]};
    }
}

}  // namespace vexo
