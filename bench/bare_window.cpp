// The floor for bench/whole_process.py: a bare SDL window that shows a
// 640 x 480 frame of the 16 colours scaled by a whole number through the same
// path as the editor (the window's own surface, no renderer), and paints one
// pixel per key typed, presenting only when no key waits. Enter is its
// full-frame key: every pixel of the frame changes and the whole window is
// drawn anew, the floor of a screen that changes whole. With
// VEXO_PRESENT_LOG set it logs "present wait NS" and "key NS" lines
// (CLOCK_MONOTONIC nanoseconds) to standard error, as the editor does.
// Escape or closing the window ends it.
#include <SDL.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;

bool logging = false;

void logLine(const char* what) {
    if (!logging) return;
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    std::fprintf(stderr, "%s %lld\n", what, static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
}

struct Frame {
    std::array<std::uint8_t, kWidth * kHeight> pixels{};
    int changedFirst = 0, changedLast = kHeight - 1;  // rows to present
    bool whole = true;                                // borders too, as after a resize
    bool fullFrame = false;                           // all rows, sent as one update of the window
};

void present(SDL_Window* window, Frame& frame) {
    SDL_Surface* surface = SDL_GetWindowSurface(window);
    if (surface == nullptr || surface->format->BytesPerPixel != 4) return;
    const int scale = std::max(1, std::min(surface->w / kWidth, surface->h / kHeight));
    const int left = std::max(0, (surface->w - kWidth * scale) / 2);
    const int top = std::max(0, (surface->h - kHeight * scale) / 2);
    static const std::uint8_t vga[16][3] = {{0, 0, 0},     {0, 0, 170},    {0, 170, 0},    {0, 170, 170},
                                            {170, 0, 0},   {170, 0, 170},  {170, 85, 0},   {170, 170, 170},
                                            {85, 85, 85},  {85, 85, 255},  {85, 255, 85},  {85, 255, 255},
                                            {255, 85, 85}, {255, 85, 255}, {255, 255, 85}, {255, 255, 255}};
    std::uint32_t palette[16];
    for (int i = 0; i < 16; ++i) palette[i] = SDL_MapRGB(surface->format, vga[i][0], vga[i][1], vga[i][2]);
    if (frame.whole) SDL_FillRect(surface, nullptr, palette[0]);
    for (int y = frame.changedFirst; y <= frame.changedLast; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(surface->pixels) +
                                                     (top + y * scale) * surface->pitch) +
                    left;
        std::uint32_t* out = row;
        for (int x = 0; x < kWidth; ++x) out = std::fill_n(out, scale, palette[frame.pixels[y * kWidth + x] & 15]);
        for (int k = 1; k < scale; ++k)
            std::memcpy(reinterpret_cast<std::uint8_t*>(row) + k * surface->pitch, row, 4u * kWidth * scale);
    }
    const SDL_Rect changed{left, top + frame.changedFirst * scale, kWidth * scale,
                           (frame.changedLast - frame.changedFirst + 1) * scale};
    if (frame.whole || frame.fullFrame) {
        SDL_UpdateWindowSurface(window);
    } else {
        SDL_UpdateWindowSurfaceRects(window, &changed, 1);
    }
    frame.whole = frame.fullFrame = false;
    frame.changedFirst = kHeight;
    frame.changedLast = -1;
    logLine("present wait");
}

}  // namespace

int main() {
    const char* log = std::getenv("VEXO_PRESENT_LOG");
    logging = log != nullptr && *log != '\0';
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return 1;
    SDL_Rect usable{0, 0, kWidth, kHeight};
    SDL_GetDisplayUsableBounds(0, &usable);
    const int scale = std::max(1, std::min(usable.w / kWidth, usable.h / kHeight));
    SDL_Window* window = SDL_CreateWindow("bare window", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kWidth * scale,
                                          kHeight * scale, SDL_WINDOW_RESIZABLE);
    if (window == nullptr) return 1;
    SDL_StartTextInput();
    Frame frame;
    present(window, frame);
    int cursor = 0;
    int generation = 0;
    for (;;) {
        SDL_Event event;
        if (SDL_PollEvent(&event) == 0) {
            if (frame.whole || frame.changedFirst <= frame.changedLast) present(window, frame);
            if (SDL_WaitEvent(&event) == 0) break;
        }
        if (event.type == SDL_QUIT) break;
        if (event.type == SDL_WINDOWEVENT &&
            (event.window.event == SDL_WINDOWEVENT_EXPOSED || event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)) {
            frame.whole = true;
            frame.changedFirst = 0;
            frame.changedLast = kHeight - 1;
        }
        if (event.type == SDL_KEYDOWN) {
            logLine("key");
            if (event.key.keysym.sym == SDLK_ESCAPE) break;
            if (event.key.keysym.sym == SDLK_RETURN) {
                // Stripes of all 16 colours, shifted one colour a key.
                ++generation;
                for (int y = 0; y < kHeight; ++y)
                    for (int x = 0; x < kWidth; ++x)
                        frame.pixels[y * kWidth + x] = static_cast<std::uint8_t>((x / 8 + y / 16 + generation) & 15);
                frame.fullFrame = true;
                frame.changedFirst = 0;
                frame.changedLast = kHeight - 1;
            }
        }
        if (event.type == SDL_TEXTINPUT) {
            // One pixel of the next colour, moving along a 64 x 80 area.
            const int x = 100 + cursor % 64, y = 100 + (cursor / 64) % 80;
            frame.pixels[y * kWidth + x] = static_cast<std::uint8_t>(1 + cursor % 15);
            frame.changedFirst = std::min(frame.changedFirst, y);
            frame.changedLast = std::max(frame.changedLast, y);
            ++cursor;
        }
    }
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
