#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "portrait/records/portrait_record.hpp"

namespace vexo::testing {

// A record patch assembled from the layout of docs/PATCHES.md, independently
// of patches/, with lengths that may lie; the whole-file checksum is always
// right, so that a reader must find what else is wrong.
struct RawPatch {
    RawPatch(std::uint16_t v, std::vector<std::uint8_t> b) : version(v), body(std::move(b)) {}

    std::uint16_t version;
    std::vector<std::uint8_t> body;
    std::optional<std::uint32_t> compressedLength;
    std::optional<std::uint32_t> bodyLength;
    std::vector<std::uint8_t> compressedTail;  // bytes after the zlib stream, inside the stated length

    std::vector<std::uint8_t> file() const;
};

// A body of title `title`, author "a", description "d" and these records,
// each expecting CRC-32 `expected`.
std::vector<std::uint8_t> bodyOf(const std::vector<std::pair<int, PortraitRecord>>& records,
                                 const std::string& title = "t", std::uint32_t expected = 0x12345678);

}  // namespace vexo::testing
