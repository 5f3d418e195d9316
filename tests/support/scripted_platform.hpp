#pragma once

#include <deque>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

#include "shell/screen/platform.hpp"

namespace vexo::testing {

// Thrown when the program asks for a key the script does not have, so a test
// never hangs.
struct ScriptExhausted : std::runtime_error {
    ScriptExhausted() : std::runtime_error("the program asked for more keys than the script has") {}
};

// A platform driven by a script of keys and marks. It remembers the last shown
// frame, and the frame on screen at each mark the program reached, unless told
// to discard frames (for benchmarks, where copying each frame would be timed).
class ScriptedPlatform : public Platform {
public:
    enum class Frames { Keep, Discard };
    explicit ScriptedPlatform(Frames frames = Frames::Keep) : keepFrames_(frames == Frames::Keep) {}

    // Each character becomes one key; "\r" is Enter, "\t" Tab (keys::kEnter, keys::kTab).
    ScriptedPlatform& type(std::string_view text);
    ScriptedPlatform& press(Key key);
    // A named place between two keys. When the program has taken every key
    // before it and asks for the next one, the frame on screen is kept under
    // the name, which must be new to the script.
    ScriptedPlatform& mark(std::string name);

    void show(const Framebuffer& frame) override;
    // Also checks the hand-over: every pixel that differs from the frame shown
    // before lies in `drawn` (with frames kept).
    void showDrawn(const Framebuffer& frame, const DrawnArea& drawn) override;
    Key nextKey() override;
    // With `presentsBeforeWait`, as a window that presents before it sleeps:
    // runs `onScreen` before it takes the key.
    Key nextKeyAfter(OnScreen& onScreen) override;
    void setPresentsBeforeWait(bool presents) { presentsBeforeWait_ = presents; }
    void holdFrame() override;
    void close() override { closed_ = true; }
    void setTitle(std::string_view title, bool unsavedEdit) override;

    // Called with the frame on screen after each held animation frame (1, 2, ...).
    void onHoldFrame(std::function<void(const Framebuffer&, int heldFrames)> observer) {
        holdObserver_ = std::move(observer);
    }

    // The frame kept at the mark; throws std::logic_error when the program
    // never reached it, or when frames are discarded.
    const Framebuffer& frameAt(const std::string& mark) const;
    bool reached(const std::string& mark) const { return marked_.contains(mark); }

    const Framebuffer& lastShown() const;
    int heldFrames() const { return heldFrames_; }
    int keysTaken() const { return keysTaken_; }
    bool keysLeft() const;
    bool closed() const { return closed_; }
    // The first pixel a frame changed outside the area it was shown with, as
    // "(x, y) in frame N"; empty while there is none.
    const std::string& drawnMismatch() const { return drawnMismatch_; }
    // The title and its unsaved-edit flag as last set, and the title at each mark.
    const std::string& title() const { return title_; }
    bool unsavedEdit() const { return unsavedEdit_; }
    const std::string& titleAt(const std::string& mark) const;

private:
    std::deque<std::variant<Key, std::string>> script_;
    std::map<std::string, Framebuffer> marked_;
    std::map<std::string, std::string> markedTitles_;
    std::string title_;
    bool unsavedEdit_ = false;
    Framebuffer lastShown_;
    std::function<void(const Framebuffer&, int)> holdObserver_;
    int heldFrames_ = 0;
    int framesShown_ = 0;
    std::string drawnMismatch_;
    int keysTaken_ = 0;
    bool presentsBeforeWait_ = false;
    bool closed_ = false;
    bool keepFrames_;
};

}  // namespace vexo::testing
