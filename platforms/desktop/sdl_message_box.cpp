#include "platforms/desktop/sdl_message_box.hpp"

#include <SDL.h>

namespace vexo {

std::optional<int> askWithMessageBox(const std::string& title, const std::string& text,
                                     const std::vector<std::string>& buttons, std::string& failure) {
    std::vector<SDL_MessageBoxButtonData> data;
    const int last = static_cast<int>(buttons.size()) - 1;
    for (int i = 0; i <= last; ++i) {
        const Uint32 flags =
            i == last ? SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT : 0;
        data.push_back({flags, i, buttons[static_cast<std::size_t>(i)].c_str()});
    }
    // SDL shows a box without its video started (it opens a display of its own).
    const SDL_MessageBoxData box{SDL_MESSAGEBOX_INFORMATION | SDL_MESSAGEBOX_BUTTONS_LEFT_TO_RIGHT,
                                 nullptr,
                                 title.c_str(),
                                 text.c_str(),
                                 static_cast<int>(data.size()),
                                 data.data(),
                                 nullptr};
    int chosen = last;
    if (SDL_ShowMessageBox(&box, &chosen) != 0) {
        failure = SDL_GetError();
        return std::nullopt;
    }
    // Closing the box by its window's button gives -1.
    return chosen < 0 ? last : chosen;
}

}  // namespace vexo
