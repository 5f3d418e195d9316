#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <string>

#include "shell/screen/platform.hpp"

struct SDL_Window;
struct SDL_Surface;
union SDL_Event;
struct SDL_KeyboardEvent;

namespace vexo {

// How the window starts: scale 0 is the largest whole scale that fits the screen.
struct WindowOptions {
    int scale = 0;
    bool fullscreen = false;
};

// The real window: the frame scaled by a whole number with crisp pixels, keys
// from the keyboard. Throws std::runtime_error naming the cause when no window
// can be opened.
//
// The frame goes straight into the window's own surface (no renderer, no GL
// context): show() only notes the frame (read, not copied, so it must live
// until the next nextKey, holdFrame or close), which is put on screen when the
// program would otherwise wait (a key wait that finds no key typed ahead) and
// at each animation frame. A present converts only the pixels of each row
// from its first to its last change since the last present, looking for them
// only where the program says it drew (showDrawn), and sends the boxes of
// those rows as one update of the window.
// The title follows at most once every 16 ms: a change within that time of
// the last one is shown when the time is up (the key wait wakes for it).
//
// With VEXO_PRESENT_LOG set in the environment, every present, every key taken
// off the window's queue and the end of every animation frame write a line
// "present wait|hold|close NS", "key NS" or "held NS" to standard error (NS:
// CLOCK_MONOTONIC nanoseconds), for bench/whole_process.py.
//
// Keys of the window itself, never passed on: Alt+Enter switches full screen
// (the frame scaled by a whole number, centred on black); Print Screen saves
// the frame as a PNG in the working folder and says so in the title for two
// seconds. Closing the window while the title stands on an unsaved edit asks
// first (a message box); a termination signal ends the program at once.
class SdlPlatform : public Platform {
public:
    explicit SdlPlatform(const WindowOptions& options = {});
    ~SdlPlatform() override;
    SdlPlatform(const SdlPlatform&) = delete;
    SdlPlatform& operator=(const SdlPlatform&) = delete;

    void show(const Framebuffer& frame) override;
    void showDrawn(const Framebuffer& frame, const DrawnArea& drawn) override;
    Key nextKey() override;
    Key nextKeyAfter(OnScreen& onScreen) override;
    void holdFrame() override;
    void close() override;
    void setTitle(std::string_view title, bool unsavedEdit) override;
    void waitForLock(LockAttempt& attempt) override;

private:
    void openWindow(const WindowOptions& options);
    void toggleFullscreen();
    void saveScreen();
    bool closeConfirmed();
    void applyTitle();
    void showTitleIfDue();
    void expireNotice();
    // nextKey, running `onScreen` (if any) once the frame is on screen.
    Key waitForKey(OnScreen* onScreen);
    void present(const char* why);
    void drawRow(SDL_Surface* surface, int y, int left, int right);
    void handle(const SDL_Event& event);
    bool windowKey(const SDL_KeyboardEvent& event);

    SDL_Window* window_ = nullptr;
    Framebuffer shown_;                       // what the window surface holds
    const Framebuffer* next_ = &shown_;       // the frame last given to show(), until presented
    bool dirty_ = false;                      // *next_ may differ from shown_
    DrawnArea drawn_;                         // where *next_ may differ from shown_
    const Framebuffer* lastGiven_ = nullptr;  // the frame drawn_ speaks of
    bool wholeWindow_ = true;                 // the surface must be drawn anew, borders too
    SDL_Surface* surface_ = nullptr;          // the surface shown_ was drawn into
    int surfaceWidth_ = 0, surfaceHeight_ = 0;
    std::array<std::uint32_t, 16> mapped_{};  // the palette in the surface's format
    bool logPresents_ = false;
    std::deque<Key> keys_;            // one text input event can carry several characters
    std::uint64_t nextFrameDue_ = 0;  // milliseconds since start, as SDL counts them
    std::string title_;
    bool unsavedEdit_ = false;
    bool titleDue_ = false;           // title_ is not shown yet: it waits for titleShownAt_ + a period
    std::uint64_t titleShownAt_ = 0;  // milliseconds, as nextFrameDue_
    std::string notice_;              // shown in the title instead until noticeEnds_
    std::uint64_t noticeEnds_ = 0;    // milliseconds, as nextFrameDue_
    std::uint32_t wakeEvent_ = 0;     // pushed by another thread to end a wait (SDL_RegisterEvents)
};

}  // namespace vexo
