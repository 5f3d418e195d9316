#include "shell/screen/number_entry.hpp"

#include <cmath>
#include <cstdlib>
#include <string>

namespace vexo {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The length of the run of characters from `at` that `accepted` takes.
template <typename Accepted>
std::size_t run(std::string_view text, std::size_t at, Accepted accepted) {
    std::size_t end = at;
    while (end < text.size() && accepted(text[end])) ++end;
    return end - at;
}

}  // namespace

// Blanks, [+-], digits with an optional point (at least one digit before or
// after it), an optional exponent ([eEdD] [+-] digits), blanks. Read by hand
// rather than with a regular expression: std::regex sets up the C++ locale,
// several hundred KiB of resident memory for the editor.
bool parseNumberEntry(std::string_view entry, double& value) {
    std::size_t at = run(entry, 0, isBlank);
    const std::size_t first = at;
    if (at < entry.size() && (entry[at] == '+' || entry[at] == '-')) ++at;
    const std::size_t whole = run(entry, at, isDigit);
    at += whole;
    std::size_t fraction = 0;
    if (at < entry.size() && entry[at] == '.') {
        fraction = run(entry, at + 1, isDigit);
        at += 1 + fraction;
    }
    std::string digits(entry.substr(first, at - first));
    if (whole == 0 && fraction == 0) {
        // Nothing but blanks is 0; a sign or a point alone is no number.
        if (!digits.empty() || run(entry, at, isBlank) != entry.size() - at) return false;
        value = 0;
        return true;
    }
    if (at < entry.size() && (entry[at] == 'e' || entry[at] == 'E' || entry[at] == 'd' || entry[at] == 'D')) {
        std::size_t exponent = at + 1;
        if (exponent < entry.size() && (entry[exponent] == '+' || entry[exponent] == '-')) ++exponent;
        const std::size_t power = run(entry, exponent, isDigit);
        if (power == 0) return false;
        digits += 'e';
        digits.append(entry.substr(at + 1, exponent + power - at - 1));
        at = exponent + power;
    }
    if (at + run(entry, at, isBlank) != entry.size()) return false;
    value = std::strtod(digits.c_str(), nullptr);
    return std::isfinite(value);
}

}  // namespace vexo
