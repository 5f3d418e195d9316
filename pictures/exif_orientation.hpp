#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "pictures/png_file.hpp"

namespace vexo {

// A JPEG's orientation tag: how the stored picture is turned to be shown.
// 1 as stored, 2 mirrored left to right, 3 turned half round, 4 mirrored top
// to bottom, 5 mirrored along the main diagonal, 6 turned a quarter
// clockwise, 7 mirrored along the other diagonal, 8 turned a quarter
// anticlockwise.
struct ExifOrientation {
    int value = 1;
    std::string problem;  // why a tag that is there cannot be used, else ""
};

// The orientation in the payload of an APP1 segment ("Exif\0\0" and a TIFF
// header). Only the first directory is read, each entry checked to lie
// inside the payload, so no file can make it loop or read outside. No Exif
// data, or no orientation in it, is 1 without a problem.
ExifOrientation exifOrientation(std::span<const std::uint8_t> app1);

// The shown size of a stored picture.
PictureSize orientedSize(PictureSize stored, int orientation);

// Where shown pixel (x, y) lies in the stored picture, as an index
// (row * width + column).
std::size_t storedIndex(PictureSize stored, int orientation, int x, int y);

}  // namespace vexo
