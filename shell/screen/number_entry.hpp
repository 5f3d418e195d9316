#pragma once

#include <string_view>

namespace vexo {

// A number as typed at a number prompt: one decimal number, with an optional
// sign, fraction and exponent (e, E, d or D), blanks (spaces and tabs) around
// it; a blank entry is 0. False for anything else, and for a number too large
// to hold.
bool parseNumberEntry(std::string_view entry, double& value);

}  // namespace vexo
