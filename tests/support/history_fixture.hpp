#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "portrait/records/archive_history.hpp"

namespace vexo::testing {

// A format-1 slot (no change set, no source name), as the first release wrote it.
using EncodedEntryV1 = std::array<std::uint8_t, kHistoryEntryBytesV1>;
EncodedEntryV1 encodeEntryV1(const HistoryEntry& entry);

// A whole small history read back: every slot but the free ones, and the
// bytes of its torn tail.
struct HistoryRead {
    std::vector<StoredEntry> entries;
    std::int64_t tornBytes = 0;
    std::vector<const StoredEntry*> valid() const;
};
HistoryRead readHistory(FileServices& files, std::string_view archiveName);

}  // namespace vexo::testing
