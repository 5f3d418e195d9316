#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "patches/patch_error.hpp"

namespace vexo {

// BPS, the general binary patch format for whole files, written and read from
// its public description: "BPS1", the source, target and metadata sizes as
// variable-length numbers, the metadata, actions that build the target from
// front to back (SourceRead, TargetRead, SourceCopy, TargetCopy), then the
// CRC-32s of the source, the target and the patch before them.

// A patch from `source` to `target` carrying `metadata` (UTF-8 text).
std::vector<std::uint8_t> encodeBps(std::span<const std::uint8_t> source, std::span<const std::uint8_t> target,
                                    std::string_view metadata = {});

struct BpsPatch {
    std::uint64_t sourceSize = 0;
    std::uint64_t targetSize = 0;
    std::string metadata;
    std::uint32_t sourceCrc = 0;
    std::uint32_t targetCrc = 0;
    std::span<const std::uint8_t> actions;  // inside the bytes it was read from
};

bool looksLikeBps(std::span<const std::uint8_t> bytes);

// Checks the magic, the patch's own checksum and that every action stays
// inside the source, the target and the patch and that they build exactly
// targetSize bytes; throws PatchError otherwise. The result points into
// `bytes`. Sizes above `largestSize` are refused before anything is built.
BpsPatch parseBps(std::span<const std::uint8_t> bytes, std::uint64_t largestSize = std::uint64_t{1} << 30);

// The target built from `source`. Throws PatchError when the source is not
// the one the patch was made from (its size or CRC-32 differs) or the target
// does not come out with its CRC-32.
std::vector<std::uint8_t> applyBps(const BpsPatch& patch, std::span<const std::uint8_t> source);

}  // namespace vexo
