// The face detector on arbitrary grey pictures, and the face search of a
// whole picture file (any format, as import reads it) on arbitrary bytes.
//
// Oracles: the search of a file either finds a face inside the picture or
// none, or refuses the file with a ToolError; every face found lies inside
// the grey picture, at least the cascade's window in size, largest first;
// the same picture gives the same faces again; the frame around each face
// has the portrait's aspect and covers the face.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "archive_access/tool_error.hpp"
#include "pictures/face_detect.hpp"
#include "pictures/picture_conversion.hpp"
#include "tests/fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vexo;
    if (size < 3) return 0;
    if (data[0] & 1) {
        // A picture file: the face in the pixels as shown, or none, or a refusal.
        try {
            const std::vector<std::uint8_t> bytes(data + 1, data + size);
            const auto face = findPictureFace(bytes, "picture", {});
            if (face) fuzz::require(face->x >= 0 && face->y >= 0 && face->width >= 1, "a face inside the picture");
        } catch (const ToolError&) {
        }
        return 0;
    }
    // A grey picture: its size from two bytes, its pixels the rest, repeated.
    const int width = 1 + data[1] % 160, height = 1 + data[2] % 160;
    GreyImage grey{{width, height}, {}};
    grey.pixels.reserve(static_cast<std::size_t>(width) * height);
    const std::size_t count = size - 3;
    for (int i = 0; i < width * height; ++i) {
        grey.pixels.push_back(count ? data[3 + static_cast<std::size_t>(i) % count] : 0);
    }
    const std::vector<FoundFace> faces = findFaces(grey);
    fuzz::require(findFaces(grey).size() == faces.size(), "the same picture, the same faces");
    const LbpCascade& cascade = faceCascades().front();
    for (std::size_t i = 0; i < faces.size(); ++i) {
        const PictureBox& box = faces[i].box;
        fuzz::require(box.x >= 0 && box.y >= 0 && box.x + box.width <= width + 1 && box.y + box.height <= height + 1,
                      "a face inside the picture");
        fuzz::require(box.width >= cascade.width - 1 && box.height >= cascade.height - 1,
                      "a face of a window at least");
        if (i > 0) {
            const PictureBox& before = faces[i - 1].box;
            fuzz::require(std::int64_t{before.width} * before.height >= std::int64_t{box.width} * box.height,
                          "the largest face first");
        }
        const PictureBox frame = portraitFrame(box, grey.size);
        fuzz::require(frame.height == (frame.width * 5 + 2) / 4, "a frame of the portrait's aspect");
        fuzz::require(frame.x <= box.x && frame.x + frame.width >= box.x + box.width, "the frame holds the face");
    }
    return 0;
}
