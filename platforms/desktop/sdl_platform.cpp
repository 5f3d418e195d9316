#include "platforms/desktop/sdl_platform.hpp"

#include <SDL.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "shell/files/atomic_file.hpp"
#include "shell/screen/key_codes.hpp"
#include "shell/screen/screen_picture.hpp"
#include "shell/screen/utf8_to_latin1.hpp"
#include "shell/screen_facts/palette.hpp"

namespace vexo {

namespace {

constexpr const char* kWindowTitle = "Vexo Photo Editer V1.0";

// How long the title tells that the screen was saved.
constexpr Uint64 kNoticeMilliseconds = 2000;
// The title changes at most this often (about once a display refresh): a key
// typed every few milliseconds sets it once, not once a key.
constexpr Uint64 kTitlePeriodMilliseconds = 16;

// An X server under load can refuse a connection for a moment; the X11
// driver is tried this often, this far apart, before the window is refused.
constexpr int kX11Attempts = 50;
constexpr Uint32 kX11RetryMilliseconds = 100;

// Long enough for the eye to follow the animations, short enough that their
// 202 frames take little more than a second.
constexpr Uint64 kFramePeriodMilliseconds = 6;
// How long a closed window stays, hidden, before it is destroyed (see close()).
constexpr Uint32 kHiddenBeforeDestroyMilliseconds = 50;

struct KeyMapping {
    SDL_Scancode scancode;
    Key key;
};

// Keys that type no text. Printable keys come as text input only, so none of
// them is here and no key press is delivered twice.
constexpr KeyMapping kKeyMappings[] = {
    {SDL_SCANCODE_RETURN, {keys::kEnter, 0}},        {SDL_SCANCODE_RETURN2, {keys::kEnter, 0}},
    {SDL_SCANCODE_KP_ENTER, {keys::kEnter, 0}},      {SDL_SCANCODE_TAB, {keys::kTab, 0}},
    {SDL_SCANCODE_BACKSPACE, {keys::kBackspace, 0}}, {SDL_SCANCODE_ESCAPE, {keys::kEscape, 0}},
    {SDL_SCANCODE_UP, {0, keys::scan::kUp}},         {SDL_SCANCODE_DOWN, {0, keys::scan::kDown}},
    {SDL_SCANCODE_LEFT, {0, keys::scan::kLeft}},     {SDL_SCANCODE_RIGHT, {0, keys::scan::kRight}},
    {SDL_SCANCODE_HOME, {0, keys::scan::kHome}},     {SDL_SCANCODE_END, {0, keys::scan::kEnd}},
    {SDL_SCANCODE_PAGEUP, {0, keys::scan::kPageUp}}, {SDL_SCANCODE_PAGEDOWN, {0, keys::scan::kPageDown}},
    {SDL_SCANCODE_INSERT, {0, keys::scan::kInsert}}, {SDL_SCANCODE_DELETE, {0, keys::scan::kDeleteKey}},
    {SDL_SCANCODE_F1, {0, keys::scan::kF1}},         {SDL_SCANCODE_F2, {0, keys::scan::kF1 + 1}},
    {SDL_SCANCODE_F3, {0, keys::scan::kF1 + 2}},     {SDL_SCANCODE_F4, {0, keys::scan::kF1 + 3}},
    {SDL_SCANCODE_F5, {0, keys::scan::kF1 + 4}},     {SDL_SCANCODE_F6, {0, keys::scan::kF1 + 5}},
    {SDL_SCANCODE_F7, {0, keys::scan::kF1 + 6}},     {SDL_SCANCODE_F8, {0, keys::scan::kF1 + 7}},
    {SDL_SCANCODE_F9, {0, keys::scan::kF1 + 8}},     {SDL_SCANCODE_F10, {0, keys::scan::kF10}},
    {SDL_SCANCODE_F11, {0, keys::scan::kF11}},       {SDL_SCANCODE_F12, {0, keys::scan::kF12}},
};

// With Num Lock off the keypad moves the cursor, as the keys it doubles.
constexpr KeyMapping kKeypadNavigation[] = {
    {SDL_SCANCODE_KP_8, {0, keys::scan::kUp}},           {SDL_SCANCODE_KP_2, {0, keys::scan::kDown}},
    {SDL_SCANCODE_KP_4, {0, keys::scan::kLeft}},         {SDL_SCANCODE_KP_6, {0, keys::scan::kRight}},
    {SDL_SCANCODE_KP_7, {0, keys::scan::kHome}},         {SDL_SCANCODE_KP_1, {0, keys::scan::kEnd}},
    {SDL_SCANCODE_KP_9, {0, keys::scan::kPageUp}},       {SDL_SCANCODE_KP_3, {0, keys::scan::kPageDown}},
    {SDL_SCANCODE_KP_0, {0, keys::scan::kInsert}},       {SDL_SCANCODE_KP_PERIOD, {0, keys::scan::kDeleteKey}},
    {SDL_SCANCODE_KP_5, {0, keys::scan::kKeypadCentre}},
};

// Events the program never reads; ignoring them keeps them from waking the
// key wait and from filling the queue while an animation runs.
constexpr Uint32 kIgnoredEvents[] = {
    SDL_KEYUP,      SDL_TEXTEDITING, SDL_MOUSEMOTION,  SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP, SDL_MOUSEWHEEL,
    SDL_FINGERDOWN, SDL_FINGERUP,    SDL_FINGERMOTION, SDL_MULTIGESTURE,    SDL_DOLLARGESTURE, SDL_KEYMAPCHANGED,
};

// Video drivers that draw nowhere a user can see. SDL falls back to them when
// no display is reachable; the editor would then wait for keys that never come.
constexpr std::string_view kInvisibleVideoDrivers[] = {"offscreen", "dummy"};

bool invisibleVideoDriver() {
    const char* driver = SDL_GetCurrentVideoDriver();
    return driver != nullptr && std::find(std::begin(kInvisibleVideoDrivers), std::end(kInvisibleVideoDrivers),
                                          driver) != std::end(kInvisibleVideoDrivers);
}

std::runtime_error sdlFailure(const std::string& step) {
    return std::runtime_error(step.empty() ? std::string(SDL_GetError()) : step + ": " + SDL_GetError());
}

template <std::size_t N>
const Key* findKey(const KeyMapping (&table)[N], SDL_Scancode scancode) {
    const auto* found = std::find_if(std::begin(table), std::end(table),
                                     [scancode](const KeyMapping& m) { return m.scancode == scancode; });
    return found == std::end(table) ? nullptr : &found->key;
}

// A keypad key that types a digit is followed at once by its text input.
bool textInputFollows() {
    SDL_Event next;
    return SDL_PeepEvents(&next, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1 && next.type == SDL_TEXTINPUT;
}

// Ctrl with a letter, "[", "\\" or "]" types the control character (1-29), as
// on a PC keyboard; SDL sends no text for it.
std::optional<Key> controlKeyFor(const SDL_Keysym& keysym) {
    const bool ctrl = (keysym.mod & KMOD_CTRL) != 0;
    const bool alt = (keysym.mod & (KMOD_ALT | KMOD_GUI)) != 0;  // AltGr combinations type text
    if (!ctrl || alt) return std::nullopt;
    const SDL_Keycode code = keysym.sym;
    if (code >= SDLK_a && code <= SDLK_z) return Key{static_cast<unsigned char>(code - SDLK_a + keys::kControlA), 0};
    if (code == SDLK_LEFTBRACKET) return Key{keys::kEscape, 0};
    if (code == SDLK_BACKSLASH) return Key{keys::kControlBackslash, 0};
    if (code == SDLK_RIGHTBRACKET) return Key{keys::kControlRightBracket, 0};
    return std::nullopt;
}

constexpr Key kShiftTab{0, keys::scan::kShiftTab};

std::optional<Key> keyFor(const SDL_KeyboardEvent& event) {
    const SDL_Keysym& keysym = event.keysym;
    if (keysym.scancode == SDL_SCANCODE_TAB && (keysym.mod & KMOD_SHIFT) != 0) return kShiftTab;
    if (const Key* key = findKey(kKeyMappings, keysym.scancode)) return *key;
    if (const auto control = controlKeyFor(keysym)) return control;
    const bool numLock = (keysym.mod & KMOD_NUM) != 0;
    if (numLock || textInputFollows()) return std::nullopt;
    if (const Key* key = findKey(kKeypadNavigation, keysym.scancode)) return *key;
    return std::nullopt;
}

// The largest whole scale at which the window and its frame fit the area.
int scaleToFit(const SDL_Rect& area, int frameWidth, int frameHeight) {
    const int scale = std::min((area.w - frameWidth) / kScreenWidth, (area.h - frameHeight) / kScreenHeight);
    return std::max(1, scale);
}

// Where a window of the frame at `scale` stands, centred in the area below
// and right of a window manager's frame of `top` and `left`.
SDL_Point centredPosition(const SDL_Rect& area, int scale, int top, int left) {
    return {area.x + left + std::max(0, (area.w - left - kScreenWidth * scale) / 2),
            area.y + top + std::max(0, (area.h - top - kScreenHeight * scale) / 2)};
}

void placeWindow(SDL_Window* window, const SDL_Rect& area, int scale, int top, int left) {
    SDL_SetWindowSize(window, kScreenWidth * scale, kScreenHeight * scale);
    const SDL_Point position = centredPosition(area, scale, top, left);
    SDL_SetWindowPosition(window, position.x, position.y);
}

// The whole scale and the top left corner of the frame in a window of this size.
struct Placement {
    int scale;
    int left;
    int top;
};

Placement framePlacement(int width, int height) {
    const int scale = std::max(1, std::min(width / kScreenWidth, height / kScreenHeight));
    return {scale, (width - kScreenWidth * scale) / 2, (height - kScreenHeight * scale) / 2};
}

bool isSet(const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0';
}

// Starts SDL's video. Where the user names no driver and there is no Wayland
// display, the X11 driver is named, and tried again a few times: SDL left to
// choose goes on from a refused X connection to the next drivers, whose
// complaints (Wayland's about XDG_RUNTIME_DIR) reach the terminal, and ends
// with one that draws nowhere. Without any display nothing is tried. An SDL
// without the X11 driver (Windows) chooses its own.
bool hasX11Driver() {
    for (int i = 0; i < SDL_GetNumVideoDrivers(); ++i) {
        if (std::string_view(SDL_GetVideoDriver(i)) == "x11") return true;
    }
    return false;
}

void initVideo() {
    if (!isSet("SDL_VIDEODRIVER") && !isSet("WAYLAND_DISPLAY") && hasX11Driver()) {
        if (!isSet("DISPLAY")) throw std::runtime_error("no display to show it on (DISPLAY is not set)");
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
        for (int attempt = 1;; ++attempt) {
            if (SDL_Init(SDL_INIT_VIDEO) == 0) return;
            if (attempt == kX11Attempts) throw sdlFailure("");
            SDL_Delay(kX11RetryMilliseconds);
        }
    }
    if (SDL_Init(SDL_INIT_VIDEO) != 0) throw sdlFailure("");
}

std::uint64_t monotonicNanoseconds() {
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
}

}  // namespace

SdlPlatform::SdlPlatform(const WindowOptions& options) {
    // The window's own surface, never a renderer behind it where the video
    // driver has one of its own: no GL context to start (nor the probe window
    // SDL would open to choose), a few MiB instead of tens, and a present that
    // sends only what changed. Where SDL must put a renderer behind the
    // surface, it does not wait for the display's refresh.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    SDL_SetHint(SDL_HINT_RENDER_VSYNC, "0");
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    // The close button comes as a window event, which may be answered by
    // going on editing; only a termination signal still quits at once.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    const char* log = std::getenv("VEXO_PRESENT_LOG");
    logPresents_ = log != nullptr && *log != '\0';
    initVideo();
    if (invisibleVideoDriver()) {
        SDL_Quit();
        throw std::runtime_error("no display to show it on");
    }
    try {
        openWindow(options);
    } catch (...) {
        close();
        SDL_Quit();
        throw;
    }
}

SdlPlatform::~SdlPlatform() {
    dirty_ = false;  // the last frame given may be gone by now
    close();
    SDL_Quit();
}

void SdlPlatform::openWindow(const WindowOptions& options) {
    SDL_Rect usable{0, 0, kScreenWidth, kScreenHeight};
    if (SDL_GetDisplayUsableBounds(0, &usable) != 0) usable = {0, 0, kScreenWidth, kScreenHeight};
    const int scale = options.scale > 0 ? options.scale : scaleToFit(usable, 0, 0);
    // Created where it belongs and shown at once, so it is mapped as early as
    // it can be; its first frame follows straight away.
    const SDL_Point position = centredPosition(usable, scale, 0, 0);
    const Uint32 flags = SDL_WINDOW_RESIZABLE | (options.fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    window_ =
        SDL_CreateWindow(kWindowTitle, position.x, position.y, kScreenWidth * scale, kScreenHeight * scale, flags);
    if (window_ == nullptr) throw sdlFailure("window");
    // The window manager is told never to make it smaller than the frame.
    SDL_SetWindowMinimumSize(window_, kScreenWidth, kScreenHeight);
    title_ = kWindowTitle;
    dirty_ = true;
    present("wait");

    // The window manager's frame is known only once the window is shown; with
    // it the window may no longer fit at the first scale (a scale asked for
    // stays as it is).
    int top = 0, left = 0, bottom = 0, right = 0;
    if (options.scale == 0 && !options.fullscreen &&
        SDL_GetWindowBordersSize(window_, &top, &left, &bottom, &right) == 0) {
        const int framed = scaleToFit(usable, left + right, top + bottom);
        if (framed != scale) placeWindow(window_, usable, framed, top, left);
    }

    for (Uint32 type : kIgnoredEvents) SDL_EventState(type, SDL_IGNORE);
    SDL_StartTextInput();
    wakeEvent_ = SDL_RegisterEvents(1);
}

void SdlPlatform::show(const Framebuffer& frame) {
    DrawnArea whole;
    whole.addWholeScreen();
    showDrawn(frame, whole);
}

void SdlPlatform::showDrawn(const Framebuffer& frame, const DrawnArea& drawn) {
    // The area drawn is known for the frame given before; another may differ anywhere.
    if (&frame != lastGiven_) drawn_.addWholeScreen();
    lastGiven_ = &frame;
    next_ = &frame;
    drawn_.add(drawn);
    dirty_ = true;
}

namespace {

// The parts of the frame that differ from what is shown, looked for only
// where it was drawn into: one box (frame pixels, x and y to the last
// included) for each run of changed rows, as wide as the changes in those
// rows, for the update of the window; and each changed row's own span, the
// only pixels converted. Past kMostBoxes runs the rest go in the last.
constexpr std::size_t kMostBoxes = 16;

struct ChangedBox {
    int left, top, right, bottom;
};

std::vector<ChangedBox> changedBoxes(const Framebuffer& next, const Framebuffer& shown, const DrawnArea& drawn,
                                     std::vector<ChangedBox>& rows) {
    std::vector<ChangedBox> boxes;
    bool inRun = false;
    for (int y = drawn.top(); y <= drawn.bottom(); ++y) {
        const auto* a = next.pixels.data() + static_cast<std::size_t>(y) * kScreenWidth;
        const auto* b = shown.pixels.data() + static_cast<std::size_t>(y) * kScreenWidth;
        const std::optional<RowSpan> span = changedSpan(a, b, drawn.first(y), drawn.last(y));
        if (!span) {
            inRun = false;
            continue;
        }
        const int left = span->first, right = span->last;
        rows.push_back({left, y, right, y});
        if (!inRun && boxes.size() < kMostBoxes) {
            boxes.push_back({left, y, right, y});
        } else {
            ChangedBox& box = boxes.back();
            box.left = std::min(box.left, left);
            box.right = std::max(box.right, right);
            box.bottom = y;
        }
        inRun = true;
    }
    return boxes;
}

}  // namespace

void SdlPlatform::present(const char* why) {
    if (window_ == nullptr || !dirty_) return;
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    if (surface == nullptr) throw sdlFailure("cannot update the window");
    // A new or resized surface (SDL makes one on every size change) is drawn
    // whole, black borders and all.
    if (surface != surface_ || surface->w != surfaceWidth_ || surface->h != surfaceHeight_) {
        surface_ = surface;
        surfaceWidth_ = surface->w;
        surfaceHeight_ = surface->h;
        for (std::size_t i = 0; i < mapped_.size(); ++i) {
            const Rgb& c = kVgaPalette[i];
            mapped_[i] = SDL_MapRGB(surface->format, c.red, c.green, c.blue);
        }
        wholeWindow_ = true;
    }
    dirty_ = false;
    std::vector<ChangedBox> rows;
    std::vector<ChangedBox> boxes;
    if (wholeWindow_) {
        boxes.push_back({0, 0, kScreenWidth - 1, kScreenHeight - 1});
        for (int y = 0; y < kScreenHeight; ++y) rows.push_back({0, y, kScreenWidth - 1, y});
    } else {
        boxes = changedBoxes(*next_, shown_, drawn_, rows);
    }
    drawn_.clear();
    if (!boxes.empty()) {
        if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) throw sdlFailure("cannot update the window");
        if (wholeWindow_) SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
        const Placement at = framePlacement(surface->w, surface->h);
        std::vector<SDL_Rect> rects;
        for (const ChangedBox& row : rows) drawRow(surface, row.top, row.left, row.right);
        for (const ChangedBox& box : boxes) {
            rects.push_back({at.left + box.left * at.scale, at.top + box.top * at.scale,
                             (box.right - box.left + 1) * at.scale, (box.bottom - box.top + 1) * at.scale});
        }
        if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
        const int updated = wholeWindow_
                                ? SDL_UpdateWindowSurface(window_)
                                : SDL_UpdateWindowSurfaceRects(window_, rects.data(), static_cast<int>(rects.size()));
        if (updated != 0) throw sdlFailure("cannot update the window");
        wholeWindow_ = false;
    }
    next_ = &shown_;
    if (logPresents_)
        std::fprintf(stderr, "present %s %llu\n", why, static_cast<unsigned long long>(monotonicNanoseconds()));
}

// Row y of the frame from left to right (included) into the surface, each
// pixel a block of scale x scale.
void SdlPlatform::drawRow(SDL_Surface* surface, int y, int left, int right) {
    const Placement at = framePlacement(surface->w, surface->h);
    const bool fits = at.left >= 0 && at.top >= 0;
    const int width = right - left + 1;
    const std::size_t row = static_cast<std::size_t>(y) * kScreenWidth;
    const std::uint8_t* source = next_->pixels.data() + row;
    std::memcpy(shown_.pixels.data() + row + left, source + left, static_cast<std::size_t>(width));
    // A copy the stores into the surface cannot alias, so it stays in registers.
    const std::array<std::uint32_t, 16> colours = mapped_;
    if (surface->format->BytesPerPixel == 4 && fits) {
        // The usual surface: one row built, then copied for the rest of the block.
        auto* first = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(surface->pixels) +
                                                       (at.top + y * at.scale) * surface->pitch) +
                      at.left + left * at.scale;
        std::uint32_t* out = first;
        for (int x = left; x <= right; ++x) out = std::fill_n(out, at.scale, colours[source[x] & 15]);
        for (int k = 1; k < at.scale; ++k) {
            std::memcpy(reinterpret_cast<std::uint8_t*>(first) + k * surface->pitch, first,
                        sizeof(std::uint32_t) * static_cast<std::size_t>(width * at.scale));
        }
        return;
    }
    // Any other format, or a window smaller than the frame: one clipped fill
    // per run of one colour.
    for (int x = left; x <= right;) {
        int end = x + 1;
        while (end <= right && source[end] == source[x]) ++end;
        const SDL_Rect run{at.left + x * at.scale, at.top + y * at.scale, (end - x) * at.scale, at.scale};
        SDL_FillRect(surface, &run, colours[source[x] & 15]);
        x = end;
    }
}

Key SdlPlatform::nextKey() { return waitForKey(nullptr); }

Key SdlPlatform::nextKeyAfter(OnScreen& onScreen) { return waitForKey(&onScreen); }

Key SdlPlatform::waitForKey(OnScreen* onScreen) {
    if (window_ == nullptr) throw WindowClosed{};  // no window left to type into
    bool due = onScreen != nullptr;
    while (keys_.empty()) {
        SDL_Event event;
        expireNotice();
        // Keys typed ahead are taken without a present: nobody could see it.
        if (SDL_PollEvent(&event) == 0) {
            // The frame first: the title is what the window manager shows beside it.
            present("wait");
            showTitleIfDue();
            if (due) {
                due = false;
                onScreen->run();
            }
            if (!notice_.empty() || titleDue_) {
                // Asleep until an event, the end of the notice or the time to
                // show the title, whichever is first.
                Uint64 wake = titleDue_ ? titleShownAt_ + kTitlePeriodMilliseconds : noticeEnds_;
                if (!notice_.empty()) wake = std::min(wake, noticeEnds_);
                const Uint64 now = SDL_GetTicks64();
                const Uint64 left = wake > now ? wake - now : 0;
                if (SDL_WaitEventTimeout(&event, static_cast<int>(left) + 1) == 0) continue;
            } else if (SDL_WaitEvent(&event) == 0) {
                throw sdlFailure("cannot read the keyboard");
            }
        }
        handle(event);
    }
    const Key key = keys_.front();
    keys_.pop_front();
    if (due) onScreen->run();
    return key;
}

// The frame is presented first; then the window is served (closing it, its
// exposes and resizes; keys are queued for later) while asleep in
// SDL_WaitEvent, until the helper thread that waits for the lock pushes the
// wake event.
void SdlPlatform::waitForLock(LockAttempt& attempt) {
    if (titleDue_) applyTitle();  // the wait may be long: the title goes with the frame
    if (window_ == nullptr || wakeEvent_ == static_cast<std::uint32_t>(-1)) {
        present("wait");
        attempt.wait();
        return;
    }
    const Uint32 type = wakeEvent_;
    attempt.onReady([type] {
        SDL_Event wake{};
        wake.type = type;
        SDL_PushEvent(&wake);
    });
    present("wait");
    while (!attempt.ready()) {
        SDL_Event event;
        if (SDL_WaitEvent(&event) == 0) throw sdlFailure("cannot read the keyboard");
        if (event.type != type) handle(event);
        present("wait");
    }
}

void SdlPlatform::holdFrame() {
    if (window_ == nullptr) return;
    present("hold");
    // Frames start a fixed period apart, so the time spent presenting counts
    // towards the hold; after a pause the next frame starts a fresh period.
    const Uint64 now = SDL_GetTicks64();
    if (nextFrameDue_ > now) SDL_Delay(static_cast<Uint32>(nextFrameDue_ - now));
    nextFrameDue_ = std::max(nextFrameDue_, now) + kFramePeriodMilliseconds;
    // Only the close request and window events are taken off the queue: keys
    // typed during an animation stay there for the next key wait.
    SDL_PumpEvents();
    SDL_Event event;
    if (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_QUIT, SDL_QUIT) == 1) throw WindowClosed{};
    while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_WINDOWEVENT, SDL_WINDOWEVENT) == 1) handle(event);
    expireNotice();
    showTitleIfDue();
    if (logPresents_) std::fprintf(stderr, "held %llu\n", static_cast<unsigned long long>(monotonicNanoseconds()));
}

void SdlPlatform::handle(const SDL_Event& event) {
    switch (event.type) {
        case SDL_QUIT:
            throw WindowClosed{};
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
                if (!unsavedEdit_ || closeConfirmed()) throw WindowClosed{};
                break;
            }
            // Drawn whole at the next present, which comes before any wait.
            if (event.window.event == SDL_WINDOWEVENT_EXPOSED || event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                wholeWindow_ = true;
                dirty_ = true;
            }
            break;
        case SDL_KEYDOWN:
            if (logPresents_)
                std::fprintf(stderr, "key %llu\n", static_cast<unsigned long long>(monotonicNanoseconds()));
            if (windowKey(event.key)) break;
            if (const auto key = keyFor(event.key)) keys_.push_back(*key);
            break;
        case SDL_TEXTINPUT:
            for (char character : utf8ToLatin1(event.text.text))
                keys_.push_back(Key{static_cast<unsigned char>(character), 0});
            break;
        default:
            break;
    }
}

// Alt+Enter and Print Screen belong to the window; true when the key was one.
bool SdlPlatform::windowKey(const SDL_KeyboardEvent& event) {
    const SDL_Scancode scancode = event.keysym.scancode;
    const bool enter = scancode == SDL_SCANCODE_RETURN || scancode == SDL_SCANCODE_KP_ENTER;
    if (enter && (event.keysym.mod & KMOD_ALT) != 0) {
        if (event.repeat == 0) toggleFullscreen();
        return true;
    }
    if (scancode == SDL_SCANCODE_PRINTSCREEN) {
        if (event.repeat == 0) saveScreen();
        return true;
    }
    return false;
}

void SdlPlatform::toggleFullscreen() {
    const bool full = (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
    SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
    wholeWindow_ = true;
    dirty_ = true;
}

// The frame as the program last gave it, 640 x 480, into the working folder.
void SdlPlatform::saveScreen() {
    std::string notice = kWindowTitle;
    try {
        const auto name = saveScreenPicture(*next_, std::filesystem::current_path(), std::time(nullptr));
        notice += " - screen saved as ";
        notice += name.string();
    } catch (const FileWriteError& error) {
        notice += " - the screen could not be saved: ";
        notice += std::strerror(error.error);
    } catch (const std::filesystem::filesystem_error& error) {
        notice += " - the screen could not be saved: ";
        notice += error.code().message();
    }
    notice_ = std::move(notice);
    noticeEnds_ = SDL_GetTicks64() + kNoticeMilliseconds;
    applyTitle();
}

void SdlPlatform::expireNotice() {
    if (notice_.empty() || SDL_GetTicks64() < noticeEnds_) return;
    notice_.clear();
    applyTitle();
}

// Asks before an unsaved edit is lost; a box that cannot be shown keeps the edit.
bool SdlPlatform::closeConfirmed() {
    present("wait");
    enum { kKeep = 0, kDiscard = 1 };
    const SDL_MessageBoxButtonData buttons[] = {
        {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, kKeep, "Keep editing"},
        {0, kDiscard, "Discard"},
    };
    const SDL_MessageBoxData box{SDL_MESSAGEBOX_WARNING,
                                 window_,
                                 kWindowTitle,
                                 "Discard the edit of this portrait?",
                                 static_cast<int>(std::size(buttons)),
                                 buttons,
                                 nullptr};
    int chosen = kKeep;
    if (SDL_ShowMessageBox(&box, &chosen) != 0) {
        // The close is not lost in silence: the edit stays, and why is said.
        std::fprintf(stderr, "vexo: the question before closing could not be shown: %s\n", SDL_GetError());
        return false;
    }
    wholeWindow_ = true;
    dirty_ = true;
    return chosen == kDiscard;
}

void SdlPlatform::setTitle(std::string_view title, bool unsavedEdit) {
    unsavedEdit_ = unsavedEdit;
    if (title == title_) return;
    title_ = title;
    titleDue_ = true;
    showTitleIfDue();
}

void SdlPlatform::showTitleIfDue() {
    if (titleDue_ && SDL_GetTicks64() >= titleShownAt_ + kTitlePeriodMilliseconds) applyTitle();
}

void SdlPlatform::applyTitle() {
    if (window_ != nullptr) SDL_SetWindowTitle(window_, notice_.empty() ? title_.c_str() : notice_.c_str());
    titleShownAt_ = SDL_GetTicks64();
    titleDue_ = false;
}

void SdlPlatform::close() {
    if (window_ == nullptr) return;
    // The last frame is on screen before the window goes; a window that can
    // no longer be drawn into is closed all the same.
    try {
        present("close");
    } catch (const std::runtime_error&) {
    }
    // SDL wakes its own event wait by sending the window an event over a
    // second X connection. Should the server handle that event after the
    // window is gone, the X error it answers ends the program with status 1
    // at exit. The window is therefore hidden first (a round trip on the main
    // connection) and destroyed a moment later, once the server has caught up.
    SDL_HideWindow(window_);
    SDL_Delay(kHiddenBeforeDestroyMilliseconds);
    SDL_DestroyWindow(window_);
    window_ = nullptr;
    surface_ = nullptr;
    keys_.clear();
}

}  // namespace vexo
