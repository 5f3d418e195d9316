/*
 * Checks the number parser in two ways: against a table of entries with known results, and against
 * a regular expression over a complete set of short entries. Both sides are brought to an optional
 * double, empty for a refusal, so that acceptance and value are compared in one step. The table is
 * also run through the regular expression, which keeps the reference itself honest before the
 * exhaustive test relies on it.
 */
#include "shell/screen/number_entry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>

namespace vexo {
namespace {

// What a number prompt has always accepted, as a regular expression: the
// parser must accept exactly these entries, with the same values.
std::optional<double> reference(const std::string& entry) {
    static const std::regex number(R"(^[ \t]*([+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eEdD][+-]?[0-9]+)?)[ \t]*$)");
    static const std::regex blank(R"(^[ \t]*$)");
    // A blank entry counts as zero, not as a refusal.
    if (std::regex_match(entry, blank)) return 0.0;
    std::smatch match;
    // The pattern has to come before strtod, which by itself would take "inf", "nan" and "0x10"
    // and would stop quietly at the x of "12x".
    if (!std::regex_match(entry, match, number)) return std::nullopt;
    std::string digits = match[1].str();
    // strtod knows only e and E as exponent letters: "25d-1" becomes "25e-1" and gives 2.5.
    std::replace(digits.begin(), digits.end(), 'd', 'e');
    std::replace(digits.begin(), digits.end(), 'D', 'e');
    const double value = std::strtod(digits.c_str(), nullptr);
    // An overflow such as "1e309" comes back from strtod as infinity and is refused, while
    // "1e-400" underflows to 0 and stays accepted.
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<double> parsed(const std::string& entry) {
    // No table entry has the value -1, so a parser that accepts an entry without storing its value
    // shows up, even where 0 is expected.
    double value = -1;
    if (!parseNumberEntry(entry, value)) return std::nullopt;
    return value;
}

TEST(NumberEntry, AcceptedAndRefused) {
    struct Case {
        std::string entry;
        std::optional<double> value;
    };
    const Case cases[] = {
        {"", 0.0},
        {" \t ", 0.0},
        {"12", 12.0},
        {"  7 \t", 7.0},
        {"\t-3", -3.0},
        {"+2.5", 2.5},
        {"5.", 5.0},
        {".5", 0.5},
        {"-.25", -0.25},
        {"007", 7.0},
        {"1e2", 100.0},
        {"1E+2", 100.0},
        {"25d-1", 2.5},
        {"2.5D1", 25.0},
        {".5e1", 5.0},
        {"5.e1", 50.0},
        {"1e-400", 0.0},  // too small to hold: 0
        {"1e308", 1e308},
        {"1e309", std::nullopt},  // too large to hold
        {std::string(400, '9'), std::nullopt},
        {".", std::nullopt},
        {"+", std::nullopt},
        {"-.", std::nullopt},
        {"+.e1", std::nullopt},
        {"e5", std::nullopt},
        {"1e", std::nullopt},
        {"1e+", std::nullopt},
        {"1e2.5", std::nullopt},
        {"1.2.3", std::nullopt},
        {"--1", std::nullopt},
        {"+-1", std::nullopt},
        {"1 2", std::nullopt},
        {"1,2", std::nullopt},
        {"- 1", std::nullopt},
        {"1 e2", std::nullopt},
        {"12x", std::nullopt},
        {"0x10", std::nullopt},
        {"inf", std::nullopt},
        {"nan", std::nullopt},
        {"1f", std::nullopt},
        {"\"1\"", std::nullopt},
        {"1\xA0", std::nullopt},
        {"\xEF\xBC\x91", std::nullopt},  // a full-width digit
        {"1\n", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parsed(c.entry), c.value) << '"' << c.entry << '"';
        EXPECT_EQ(reference(c.entry), c.value) << '"' << c.entry << '"';
    }
}

// Every entry of up to five characters over the characters that matter gives
// what the regular expression gives.
TEST(NumberEntry, EveryShortEntryAsTheRegularExpression) {
    // Ten characters: two blanks, two signs, the point, two digits, two exponent letters and x as
    // one that never belongs. The table covers d and E.
    const std::string alphabet = " \t+-.07eDx";
    std::string entry;
    std::size_t compared = 0;
    // A lambda cannot name itself, so it receives itself as self. It must return void because
    // ASSERT_EQ leaves by a plain return.
    const auto visit = [&](const auto& self, std::size_t length) -> void {
        if (entry.size() == length) {
            ASSERT_EQ(parsed(entry), reference(entry)) << '"' << entry << '"';
            ++compared;
            return;
        }
        for (const char c : alphabet) {
            entry.push_back(c);
            self(self, length);
            entry.pop_back();
            // ASSERT_EQ leaves only the innermost call, so the levels above have to stop by
            // themselves. The check follows pop_back, which keeps entry balanced.
            if (HasFatalFailure()) return;
        }
    };
    for (std::size_t length = 0; length <= 5; ++length) visit(visit, length);
    // 1 + 10 + 100 + 1000 + 10000 + 100000 entries; a walk that skipped some would otherwise pass
    // unnoticed.
    EXPECT_EQ(compared, 111111u);
}

}  // namespace
}  // namespace vexo
