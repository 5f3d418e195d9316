#pragma once

#include <filesystem>

#include "tool/pictures/png_file.hpp"

namespace vexo {

// A PNG, JPEG, BMP or GIF (its first frame), told apart by its first bytes,
// as 8-bit RGB of any size within kLargestPictureSide and kMostPicturePixels.
// PNG goes through readPng's checked path; the others through stb_image,
// built without SIMD so that a JPEG decodes to the same pixels everywhere.
// A file that is none of these, damaged, truncated or too large throws
// ToolError naming it.
RgbImage readPicture(const std::filesystem::path& file);

// The same, refusing a picture that is not exactly `expected` in size with the
// message readPng gives.
RgbImage readPicture(const std::filesystem::path& file, PictureSize expected);

}  // namespace vexo
