#pragma once

#include <filesystem>
#include <string>

#include "pictures/png_file.hpp"
#include "portrait/records/portrait_record.hpp"

namespace vexo::testing {

// How a test picture is stored. Grey layouts store the red channel; alpha and
// transparency values vary across the picture, fully transparent included.
struct PngLayout {
    const char* name;
    int colourType;  // a PNG_COLOR_TYPE_*
    int bitDepth;
    bool interlaced = false;
    bool transparency = false;  // a tRNS chunk (palette layouts)
};

void writePngFixture(const std::filesystem::path& file, const RgbImage& image, const PngLayout& layout);

// The picture of a record, one pixel a picture pixel.
RgbImage recordPicture(const PortraitRecord& record);

}  // namespace vexo::testing
