#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "patches/patch_error.hpp"

namespace vexo {

// IPS, the oldest general patch format, read from its public description:
// "PATCH", then hunks of a 3-byte offset, a 2-byte length and that many bytes
// (or, for length 0, a 2-byte run length and one byte to repeat), all
// big-endian, then "EOF", optionally followed by a 3-byte length to cut the
// file to. It says nothing of the file it was made from.

struct IpsHunk {
    std::uint32_t offset = 0;
    std::vector<std::uint8_t> bytes;  // a run already expanded
};

struct IpsPatch {
    std::vector<IpsHunk> hunks;
    std::optional<std::uint32_t> truncateTo;
};

bool looksLikeIps(std::span<const std::uint8_t> bytes);

// Throws PatchError unless `bytes` are exactly one well-formed patch.
IpsPatch parseIps(std::span<const std::uint8_t> bytes);

// `file` with every hunk written over it. A hunk that reaches past the end of
// the file, or a length to cut to other than the file's own, throws
// PatchError: the result always has the file's length.
std::vector<std::uint8_t> applyIps(const IpsPatch& patch, std::span<const std::uint8_t> file);

}  // namespace vexo
