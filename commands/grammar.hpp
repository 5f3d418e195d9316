#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "pictures/dither.hpp"
#include "pictures/picture_conversion.hpp"

namespace vexo {

// The rules every command's input holds, said once for the command line
// (commands/command.cpp) and for the studio's requests (studio_api/), which
// check their fields by the same rules and with the same words. No parser of
// the command line here.

// --scale K: 1 to kLargestScale.
inline constexpr int kLargestScale = 64;
// The names of the eight colours in palette order.
std::string paletteOrder();
// What --fit takes, said after its name: "is crop, crop=... or pad=COLOUR, ...".
std::string fitRule();
// What --crop and --face take (a box of the picture), said after the name.
inline constexpr const char* kCropRule = "is X,Y,W,H in pixels of the picture, W and H at least 1";
// --dither's methods by name: none, fs, ordered, blue; nullopt for any other.
std::optional<DitherMethod> parseDither(std::string_view name);
// --tone's by name: none, face; nullopt for any other.
std::optional<ToneMethod> parseTone(std::string_view name);
// A picture `command` writes is named NAME.png (any case), or - where
// `standardOutput` allows it; any other name throws UsageError
// ("face.jpg: export writes PNG pictures ...").
void requirePngName(std::string_view command, const std::filesystem::path& picture, bool standardOutput);

}  // namespace vexo
