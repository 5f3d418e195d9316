/*
 * Small checks and pixel work shared by the operations: guarding the archive against being
 * overwritten, testing whether a name is in use, enlarging a picture and counting the pixels in
 * which two records differ.
 */
#include "operations/operation_inputs.hpp"

#include <bit>
#include <system_error>
#include <utility>

#include "archive_access/tool_error.hpp"

namespace vexo {

void requireNotTheArchive(const std::filesystem::path& picture, const std::filesystem::path& archive) {
    std::error_code error;
    if (std::filesystem::equivalent(picture, archive, error)) {
        throw ToolError(picture, "is the archive itself; the picture needs a name of its own");
    }
}

bool nameTaken(const std::filesystem::path& file) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(file, error));
}

IndexedImage scaledPicture(IndexedImage picture, int scale) {
    if (scale == 1) return picture;
    // The palette is moved out, but the size and indices of `picture` must stay intact, as the
    // loop still reads them. At scale 3, columns 0 to 2 all take source column 0.
    IndexedImage scaled{{picture.size.width * scale, picture.size.height * scale}, std::move(picture.palette), {}};
    scaled.indices.resize(static_cast<std::size_t>(scaled.size.width) * scaled.size.height);
    for (int y = 0; y < scaled.size.height; ++y) {
        for (int x = 0; x < scaled.size.width; ++x) scaled.at(x, y) = picture.at(x / scale, y / scale);
    }
    return scaled;
}

int changedPixels(const PortraitRecord& a, const PortraitRecord& b) {
    int count = 0;
    for (int group = 0; group < kGroupCount; ++group) {
        unsigned differing = 0;
        for (int plane = 0; plane < kPlanes; ++plane) {
            // Each bit is one pixel, its colour spread over the planes. OR-ing the differences
            // counts a pixel once even when several planes differ: 0101 and 0001 give 0101, two
            // pixels.
            differing |= static_cast<unsigned>(a.bytes[kPlanes * group + plane] ^ b.bytes[kPlanes * group + plane]);
        }
        count += std::popcount(differing);
    }
    return count;
}

}  // namespace vexo
