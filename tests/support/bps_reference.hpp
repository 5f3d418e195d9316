#pragma once

#include <cstdint>
#include <optional>
#include <vector>

// A second reading of the BPS description, kept apart from patches/ and
// written without looking at it: signed arithmetic, no checks beyond the
// checksums, the target grown in place. The tests apply what patches/ writes
// with it, and what it writes with patches/.
namespace vexo::testing::bps_reference {

// The target, or nullopt when the patch's, the source's or the target's
// checksum fails or the source has another size.
std::optional<std::vector<std::uint8_t>> apply(const std::vector<std::uint8_t>& patch,
                                               const std::vector<std::uint8_t>& source);

// A plain writer: a source read for bytes in place, else a copy from the
// source one record back when 16 bytes or more match, else literal bytes.
std::vector<std::uint8_t> create(const std::vector<std::uint8_t>& source, const std::vector<std::uint8_t>& target);

}  // namespace vexo::testing::bps_reference
