#pragma once

#include <deque>
#include <functional>
#include <stdexcept>
#include <string_view>

#include "shell/platform.hpp"

namespace vexo::testing {

// Thrown when the program asks for a key the script does not have, so a test
// never hangs.
struct ScriptExhausted : std::runtime_error {
    ScriptExhausted() : std::runtime_error("the program asked for more keys than the script has") {}
};

// A platform driven by a queue of keys. It remembers the last shown frame and
// can call an observer each time the program waits for a key.
class ScriptedPlatform : public Platform {
public:
    // Each character becomes one key; "\r" is Enter, "\t" Tab.
    ScriptedPlatform& type(std::string_view text);
    ScriptedPlatform& press(Key key);

    void show(const Framebuffer& frame) override;
    Key nextKey() override;
    void holdFrame() override;
    void close() override { closed_ = true; }

    // Called with the frame on screen and the number of keys taken so far,
    // just before each key is handed out.
    void onKeyWait(std::function<void(const Framebuffer&, int keysTaken)> observer) { observer_ = std::move(observer); }

    // Called with the frame on screen after each held animation frame (1, 2, ...).
    void onHoldFrame(std::function<void(const Framebuffer&, int heldFrames)> observer) {
        holdObserver_ = std::move(observer);
    }

    const Framebuffer& lastShown() const { return lastShown_; }
    int heldFrames() const { return heldFrames_; }
    int keysTaken() const { return keysTaken_; }
    bool keysLeft() const { return !keys_.empty(); }
    bool closed() const { return closed_; }

private:
    std::deque<Key> keys_;
    Framebuffer lastShown_;
    std::function<void(const Framebuffer&, int)> observer_;
    std::function<void(const Framebuffer&, int)> holdObserver_;
    int heldFrames_ = 0;
    int keysTaken_ = 0;
    bool closed_ = false;
};

}  // namespace vexo::testing
