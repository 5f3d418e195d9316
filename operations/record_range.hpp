#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexo {

// A whole number from 1 to kRecordCount, in decimal digits only.
std::optional<int> parseRecordNumber(std::string_view text);
// As parseRecordNumber; any other text throws UsageError naming the archive.
int requireRecordNumber(const std::filesystem::path& archive, const std::string& text);

// A range list of record numbers: "12", "40-45", "1,5,9-12" or "all". Items
// are whole numbers from 1 to kRecordCount in decimal digits, a span's first
// no greater than its last. The numbers come back ascending, each once;
// nullopt for any other text.
std::optional<std::vector<int>> parseRecordRange(std::string_view text);

// As parseRecordRange; a wrong list throws UsageError naming it.
std::vector<int> requireRecordRange(std::string_view text);

// The numbers as a short range list again ("1-3,7").
std::string describeRecords(const std::vector<int>& numbers);

}  // namespace vexo
