#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "patches/ips_patch.hpp"
#include "portrait/records/portrait_record.hpp"

namespace vexo {

// What the general formats need to know of an archive of records.

// The metadata of a BPS patch of a whole archive: a short UTF-8 XML text with
// the texts and the CRC-32 of each record of `source`, in hex.
std::string bpsMetadataOf(std::string_view title, std::string_view author, std::string_view description,
                          std::span<const std::uint8_t> source);

// The record CRC-32s such metadata holds; nullopt when it holds none (a patch
// made elsewhere) or they are not well-formed.
std::optional<std::vector<std::uint32_t>> sourceRecordCrcs(std::string_view metadata);

// The numbers of the whole records of `archive` whose CRC-32 is not the one
// given for it (every record past the shorter of the two counts).
std::vector<int> recordsDifferingFrom(std::span<const std::uint8_t> archive, std::span<const std::uint32_t> crcs);

// The numbers of the records whose bytes differ between two files of the
// same length (a partial last record counts as a record).
std::vector<int> recordsDiffering(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

// The numbers of the records an IPS patch's hunks write into, ascending.
std::vector<int> recordsTouched(const IpsPatch& patch);

}  // namespace vexo
