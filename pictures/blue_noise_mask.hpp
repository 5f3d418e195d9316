#pragma once

#include <array>
#include <cstdint>

namespace vexo {

// The 64 x 64 blue-noise threshold pattern of --dither blue, row after row:
// every rank 0 to 4095 once (pictures/blue_noise_mask.cpp, made by
// build_tools/blue_noise/make_blue_noise.py).
inline constexpr int kBlueNoiseSide = 64;
extern const std::array<std::uint16_t, 4096> kBlueNoiseMask;

}  // namespace vexo
