#pragma once

#include <cstdint>
#include <span>

namespace vexo {

// A boosted cascade of LBP features, as tables generated at build time
// (build_tools/cascade/cascade_to_table.cpp) from the frontal-face cascades of
// Debian's opencv-data. Every value is an integer: leaves and thresholds are
// fixed point, kCascadeOne being 1.0.
inline constexpr std::int32_t kCascadeOne = 1 << 20;

// A feature: three by three blocks of width x height, the first at x, y of the window.
struct LbpFeature {
    std::uint8_t x, y, width, height;
};

// One split: the feature's 8-bit pattern picks a bit of `subset`; a set bit
// adds `pass` to the stage's sum, a clear one `fail`.
struct LbpWeak {
    std::uint16_t feature;
    std::uint32_t subset[8];
    std::int32_t pass, fail;
};

// A window goes on past a stage when its classifiers' sum is at least `threshold`.
struct LbpStage {
    std::uint32_t first, count;  // into the cascade's classifiers
    std::int32_t threshold;
};

struct LbpCascade {
    const char* name;
    int width, height;  // the window
    std::span<const LbpFeature> features;
    std::span<const LbpStage> stages;
    std::span<const LbpWeak> weak;
};

// The cascades compiled in, the one tried first first.
std::span<const LbpCascade> faceCascades();
// Their licence notices, as their files give them.
const char* faceCascadeNotice();

}  // namespace vexo
