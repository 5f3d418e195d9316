#pragma once

#include <cstdint>
#include <span>

namespace vexo {

// The IEEE CRC-32 (the one of zlib and PNG) of `bytes`.
std::uint32_t crc32Of(std::span<const std::uint8_t> bytes);

}  // namespace vexo
