// The orientation tag of arbitrary Exif bytes (an APP1 payload after its
// "Exif\0\0" header), and the turn it makes.
//
// Oracles: the orientation is 1 to 8, 1 whenever a problem is reported, the
// problem is one line; the turned picture maps every shown pixel to a stored
// one, each exactly once.
#include <string>
#include <vector>

#include "pictures/exif_orientation.hpp"
#include "tests/fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vexo;
    std::vector<std::uint8_t> app1{'E', 'x', 'i', 'f', 0, 0};
    app1.insert(app1.end(), data, data + size);
    const ExifOrientation found = exifOrientation(app1);
    fuzz::require(found.value >= 1 && found.value <= 8, "an orientation of 1 to 8");
    fuzz::require(found.problem.empty() || found.value == 1, "a tag with a problem is not applied");
    fuzz::require(found.problem.find('\n') == std::string::npos, "a problem is one line");
    const PictureSize stored{3 + static_cast<int>(size % 3), 2 + static_cast<int>(size % 4)};
    const PictureSize shown = orientedSize(stored, found.value);
    std::vector<int> seen(static_cast<std::size_t>(stored.width) * stored.height, 0);
    for (int y = 0; y < shown.height; ++y) {
        for (int x = 0; x < shown.width; ++x) {
            const std::size_t index = storedIndex(stored, found.value, x, y);
            fuzz::require(index < seen.size(), "a shown pixel lies in the stored picture");
            ++seen[index];
        }
    }
    for (const int count : seen) fuzz::require(count == 1, "every stored pixel is shown once");
    return 0;
}
