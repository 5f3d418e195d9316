/*
 * Turns a record number or a range list given as text into checked integers, and a list of numbers
 * back into short text. Each number read from text passes through parseRecordNumber, which holds
 * the limits 1 to kRecordCount. The parse functions answer bad text with nullopt; the require
 * functions wrap them and throw UsageError with a message that quotes the text.
 */
#include "operations/record_range.hpp"

#include <algorithm>
#include <charconv>
#include <system_error>

#include "archive_access/tool_error.hpp"
#include "portrait/records/portrait_record.hpp"

namespace vexo {

std::optional<int> parseRecordNumber(std::string_view text) {
    int value = 0;
    const char* end = text.data() + text.size();
    // from_chars would take a leading minus for an int, so the first character must be a digit.
    // Leading zeros pass: "007" gives 7.
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || stop != end || value < 1 || value > kRecordCount) return std::nullopt;
    return value;
}

int requireRecordNumber(const std::filesystem::path& archive, const std::string& text) {
    const std::optional<int> recordNumber = parseRecordNumber(text);
    if (!recordNumber) {
        throw UsageError(archive.string() + ": no record \"" + text +
                         "\": a record number is a whole number from 1 to " + std::to_string(kRecordCount));
    }
    return *recordNumber;
}

std::optional<std::vector<int>> parseRecordRange(std::string_view text) {
    std::vector<int> numbers;
    if (text == "all") {
        for (int number = 1; number <= kRecordCount; ++number) numbers.push_back(number);
        return numbers;
    }
    if (text.empty()) return std::nullopt;
    // The bound is <= so that a trailing comma still yields a last, empty item, which is refused:
    // for "1," start becomes 2, equal to the size, and the empty text is no number.
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string_view item = text.substr(start, comma - start);
        const std::size_t dash = item.find('-');
        const std::optional<int> first = parseRecordNumber(item.substr(0, dash));
        const std::optional<int> last =
            dash == std::string_view::npos ? first : parseRecordNumber(item.substr(dash + 1));
        if (!first || !last || *first > *last) return std::nullopt;
        for (int number = *first; number <= *last; ++number) numbers.push_back(number);
        start = comma + 1;
    }
    // unique drops only neighbouring duplicates, so the sort must come first: "5,1-5" ends as 1 to
    // 5.
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    return numbers;
}

std::vector<int> requireRecordRange(std::string_view text) {
    std::optional<std::vector<int>> numbers = parseRecordRange(text);
    if (!numbers) {
        throw UsageError("no record range \"" + std::string(text) +
                         "\": a range list is like 12, 40-45, 1,5,9-12 or all, " + "of record numbers from 1 to " +
                         std::to_string(kRecordCount));
    }
    return std::move(*numbers);
}

// Joins runs of consecutive numbers, so the input must be ascending and without duplicates, as
// parseRecordRange returns it. An empty list gives an empty text.
std::string describeRecords(const std::vector<int>& numbers) {
    std::string text;
    for (std::size_t at = 0; at < numbers.size();) {
        std::size_t end = at;
        while (end + 1 < numbers.size() && numbers[end + 1] == numbers[end] + 1) ++end;
        if (!text.empty()) text += ',';
        text += std::to_string(numbers[at]);
        if (end > at) {
            text += '-';
            text += std::to_string(numbers[end]);
        }
        at = end + 1;
    }
    return text;
}

}  // namespace vexo
