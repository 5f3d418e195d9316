#pragma once

#include <cstdint>
#include <deque>

#include "shell/platform.hpp"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
union SDL_Event;

namespace vexo {

// The real window: the frame scaled by a whole number with crisp pixels, keys
// from the keyboard. Throws std::runtime_error naming the cause when no window
// can be opened.
class SdlPlatform : public Platform {
public:
    SdlPlatform();
    ~SdlPlatform() override;
    SdlPlatform(const SdlPlatform&) = delete;
    SdlPlatform& operator=(const SdlPlatform&) = delete;

    void show(const Framebuffer& frame) override;
    Key nextKey() override;
    void holdFrame() override;
    void close() override;

private:
    void openWindow();
    void redraw();
    void handle(const SDL_Event& event);
    void handleWindowEvents();

    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    std::deque<Key> keys_;            // one text input event can carry several characters
    std::uint64_t nextFrameDue_ = 0;  // milliseconds since start, as SDL counts them
};

}  // namespace vexo
