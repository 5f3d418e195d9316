#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vexo {

// Text from a file someone else wrote (a history's source names, a patch's
// title, author and description) made safe for a terminal or JSON: valid
// UTF-8 stays; every control character (C0, DEL and C1, whose escape
// sequences would reach the terminal) and every byte that is not valid
// UTF-8 becomes '?'.
std::string printable(std::string_view text);

// "1 record", "2 records": a count and its noun in the right number.
std::string plural(std::size_t count, std::string_view one, std::string_view many);

}  // namespace vexo
