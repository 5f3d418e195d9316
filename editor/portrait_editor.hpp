#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/screen/key_codes.hpp"
#include "shell/screen_facts/palette.hpp"

namespace vexo {

class ScreenServices;
struct NamedPixelCode;

// The portrait being edited, as 80 rows of 192 "0"/"1" characters: for pixel
// column k, characters k, 64 + k and 128 + k (1-based) hold its plane 1, 2 and 3 bits.
using EditRows = std::vector<std::string>;

inline constexpr int kRowCharacters = 192;

// The keys that move the cursor one pixel, in the order the key help lists
// them. The cursor wraps at the edges.
struct MoveKey {
    char key;
    int columnStep;
    int rowStep;
    std::string_view direction;
};

inline constexpr std::array<MoveKey, 4> kMoveKeys{{
    {'j', -1, 0, "Left"},
    {'l', 1, 0, "Right"},
    {'i', 0, -1, "Up"},
    {'k', 0, 1, "Down"},
}};

// The key that ends editing, and its line of the key help.
inline constexpr char kEndEditKey = static_cast<char>(keys::kTab);
inline constexpr std::string_view kEndEditHelp = "Tab = End Edit";

// Loads the portrait of bin.dat if asked, lets the user move a cursor over the
// zoom area and paint pixels, and on Tab runs the save step.
class PortraitEditor {
public:
    explicit PortraitEditor(ScreenServices& services);
    void run();

private:
    void askToLoad();
    void load();
    void editLoop();
    void showCoordinates();
    bool actOn(char key);  // false once editing ends
    void move(int columnStep, int rowStep);
    void paint(char key);
    void fillZoomArea(int colour);
    void drawCursor();
    void eraseCursor();
    // The colour of the pixel under the cursor, if its three characters form a code.
    bool readCurrentColour();
    // The code whose bits the pixel holds, if they form one, and its name.
    const NamedPixelCode* codeAt(int column, int row) const;
    std::optional<std::string_view> colourNameAt(int column, int row) const;

    ScreenServices& services_;
    EditRows rows_;
    int column_ = 1;
    int row_ = 1;
    int currentColour_ = colour::kWhite;
};

}  // namespace vexo
