#include "shell/screen/number_entry.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <regex>
#include <string>

namespace vexo {

bool parseNumberEntry(std::string_view text, double& value) {
    const std::string entry(text);
    static const std::regex number(R"(^[ \t]*([+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eEdD][+-]?[0-9]+)?)[ \t]*$)");
    static const std::regex blank(R"(^[ \t]*$)");
    if (std::regex_match(entry, blank)) {
        value = 0;
        return true;
    }
    std::smatch match;
    if (!std::regex_match(entry, match, number)) return false;
    std::string digits = match[1].str();
    std::replace(digits.begin(), digits.end(), 'd', 'e');
    std::replace(digits.begin(), digits.end(), 'D', 'e');
    value = std::strtod(digits.c_str(), nullptr);
    return std::isfinite(value);
}

}  // namespace vexo
