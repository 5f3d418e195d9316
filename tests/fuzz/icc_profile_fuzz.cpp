// An ICC profile of arbitrary bytes, as a PNG iCCP or a JPEG APP2 would hand
// it over, used to convert a row of every kind of pixel.
//
// The first byte chooses the layout of the samples (RGBA, grey, CMYK or
// inverted CMYK) and whether a gAMA and cHRM come with it; the rest is the
// profile. Oracles: a profile that is not used leaves one line of warning and
// the picture taken as sRGB; every converted pixel lies in linear light's
// range, and a fully transparent one is exactly the background.
#include <string>
#include <vector>

#include "pictures/picture_colour.hpp"
#include "tests/fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vexo;
    if (size == 0) return 0;
    PictureColour colour;
    colour.profile.assign(data + 1, data + size);
    if (data[0] & 4) colour.gamma = 100000u * (1 + (data[0] >> 4)) / 9;
    if (data[0] & 8) colour.chromaticities = {{31270, 32900, 64000, 33000, 21000, 71000, 15000, 6000}};
    const SampleLayout layouts[] = {SampleLayout::Rgba, SampleLayout::GreyRgba, SampleLayout::Cmyk,
                                    SampleLayout::InvertedCmyk};
    const SampleLayout layout = layouts[data[0] & 3];
    const Rgb background{0xFF, 0, 0x55};
    std::vector<std::string> warnings;
    ColourConverter converter(colour, layout, background, warnings);
    fuzz::require(warnings.size() <= 2, "at most a warning for the profile and one for the tags");
    for (const std::string& warning : warnings) {
        fuzz::require(warning.find('\n') == std::string::npos, "a warning is one line");
    }
    std::vector<std::uint16_t> samples;
    for (std::uint32_t i = 0; i < 64; ++i) {
        const std::uint16_t value = static_cast<std::uint16_t>(i * 1040);
        samples.insert(samples.end(),
                       {value, static_cast<std::uint16_t>(65535 - value), static_cast<std::uint16_t>(i * 7919),
                        static_cast<std::uint16_t>(i % 2 ? 65535 : 0)});
    }
    std::vector<LinearRgb> out(64);
    converter.convert(samples, out);
    const bool cmyk = layout == SampleLayout::Cmyk || layout == SampleLayout::InvertedCmyk;
    for (std::size_t i = 0; i < out.size(); ++i) {
        for (const std::int32_t channel : {out[i].red, out[i].green, out[i].blue}) {
            fuzz::require(channel >= 0 && channel <= kLinearWhite, "linear light within its range");
        }
        if (!cmyk && i % 2 == 0) fuzz::require(out[i] == linearOf(background), "a transparent pixel is the background");
    }
    return 0;
}
