#pragma once

#include <array>
#include <cstdint>

#include "paint/painting.hpp"
#include "paint/paintings.hpp"

namespace vexo {

// What the paint panel's calls (studio_paint.cpp) keep between two of them:
// the paintings of each record, and the numbers the page reads from memory
// (the current painting's state, the eight colours).
struct StudioPaint {
    Paintings paintings;
    std::array<std::int32_t, 13> state{};
    std::array<std::int32_t, kPaintColourCount> colours{};
};

}  // namespace vexo
