#pragma once

#include <string>
#include <string_view>

namespace vexo {

// The printable Latin-1 characters of a UTF-8 text, one byte each; a character
// beyond Latin-1 becomes "?", so the key still counts. Control characters and
// malformed bytes are dropped, so typed text never turns into a control key or
// a key without a character.
std::string utf8ToLatin1(std::string_view text);

}  // namespace vexo
