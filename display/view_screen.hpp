#pragma once

#include <string_view>

namespace vexo {

class ScreenServices;

inline constexpr std::string_view kViewPrompt = " Press any key to MainMenu....";

// The last step of View: frames, the portrait of bin.dat in both sizes, the
// prompt, one key, and a cleared screen.
class ViewScreen {
public:
    explicit ViewScreen(ScreenServices& services) : services_(services) {}
    void show();

private:
    ScreenServices& services_;
};

}  // namespace vexo
