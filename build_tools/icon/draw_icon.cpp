// draw_icon FOLDER [SIZE...]: the program's icon, a framed portrait in the 16
// colours, drawn on a 16 x 16 grid and written as FOLDER/vexo-SIZE.png at each
// size of the icon theme (or each SIZE given: a multiple of 16, as the web
// page's manifest asks for 192 and 512), every grid cell a SIZE/16 square block.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string_view>
#include <vector>

#include "pictures/png_file.hpp"
#include "shell/screen_facts/palette.hpp"

namespace {

constexpr int kGrid = 16;
constexpr std::array kSizes{16, 32, 48, 64, 128};

// One hexadecimal colour index a cell: brown frame, light cyan ground, black
// hair, yellow face with white and blue eyes, brown nose, light red cheeks, red
// mouth, light blue shirt with a white collar.
constexpr std::array<std::string_view, kGrid> kFace{
    "6666666666666666",  //
    "6BBBBBBBBBBBBBB6",  //
    "6BBBB000000BBBB6",  //
    "6BB0000000000BB6",  //
    "6B000EEEEEE000B6",  //
    "6B00EEEEEEEE00B6",  //
    "6B0EEFFEEFFEE0B6",  //
    "6B0EEF1EEF1EE0B6",  //
    "6B0EEEEE6EEEE0B6",  //
    "6B0ECEEEEEECE0B6",  //
    "6BB0EE4444EE0BB6",  //
    "6BBB0EEEEEE0BBB6",  //
    "6BBBBBEEEEBBBBB6",  //
    "6BBB99999999BBB6",  //
    "6B99999FF99999B6",  //
    "6666666666666666",  //
};

int colourAt(int x, int y) {
    const char cell = kFace[y][x];
    return cell <= '9' ? cell - '0' : cell - 'A' + 10;
}

vexo::IndexedImage drawIcon(int size) {
    vexo::IndexedImage image;
    image.size = {size, size};
    image.palette.assign(vexo::kVgaPalette.begin(), vexo::kVgaPalette.end());
    image.indices.resize(static_cast<std::size_t>(size) * size);
    const int block = size / kGrid;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) image.at(x, y) = static_cast<std::uint8_t>(colourAt(x / block, y / block));
    }
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes;
    for (int i = 2; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes.assign(kSizes.begin(), kSizes.end());
    const auto drawable = [](int size) { return size >= kGrid && size <= 64 * kGrid && size % kGrid == 0; };
    if (argc < 2 || !std::all_of(sizes.begin(), sizes.end(), drawable)) {
        std::cerr << "usage: draw_icon FOLDER [SIZE...] (each SIZE a multiple of 16, up to 1024)\n";
        return 2;
    }
    try {
        const std::filesystem::path folder = argv[1];
        for (const int size : sizes) {
            vexo::writeIndexedPng(folder / ("vexo-" + std::to_string(size) + ".png"), drawIcon(size));
        }
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "draw_icon: " << error.what() << '\n';
        return 1;
    }
}
