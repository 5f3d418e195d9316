#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <vector>

#include "shell/screen/framebuffer.hpp"

namespace vexo {

// The frame as a 640 x 480 indexed PNG of 4 bits a pixel with the 16-colour
// palette. The image data is kept in stored (uncompressed) deflate blocks, so
// no compression library is needed: about 155 KB a picture.
std::vector<std::uint8_t> encodeScreenPng(const Framebuffer& frame);

// Writes the frame as vexo-screen-YYYYMMDD-HHMMSS.png (local time of `when`)
// into `folder`, never over an existing file: a taken name gets -1, -2, ...
// before ".png". The file appears whole or not at all. Returns its name;
// throws FileWriteError.
std::filesystem::path saveScreenPicture(const Framebuffer& frame, const std::filesystem::path& folder,
                                        std::time_t when);

}  // namespace vexo
