#pragma once

#include <string_view>

#include "shell/files/file_services.hpp"
#include "shell/screen/framebuffer.hpp"

namespace vexo {

// One key press. A key without a character of its own (arrows, function keys)
// has character 0 and its PC keyboard scan code.
struct Key {
    unsigned char character = 0;
    unsigned char scanCode = 0;
};

// Work a key wait does once its frame is on screen (the screen services flush
// the files the frame's drawing wrote). An interface, not a std::function: the
// browser's paused call stacks may hold only the program's own functions.
class OnScreen {
public:
    virtual void run() = 0;

protected:
    ~OnScreen() = default;
};

// The seam under the screen services: a real window in the program, a script in tests.
class Platform {
public:
    virtual ~Platform() = default;
    // The frame to put on screen; it is there at the latest when nextKey()
    // would block, at holdFrame() and at close(), and lives until then.
    virtual void show(const Framebuffer& frame) = 0;
    // As show(), told that since the frame shown before only `drawn` was
    // drawn into (nothing when `drawn` is empty), so that a platform may
    // compare only that part with what it shows. By default the whole frame.
    virtual void showDrawn(const Framebuffer& frame, const DrawnArea& drawn) {
        (void)drawn;
        show(frame);
    }
    virtual Key nextKey() = 0;     // block until the next key; buffered keys first
    virtual void holdFrame() = 0;  // pace one animation frame
    virtual void close() = 0;      // back to the text display
    // As nextKey(), and runs `onScreen` once: as soon as the frame is on
    // screen, before it sleeps for the key, or after taking a key typed ahead.
    // The screen services flush the files the frame's drawing wrote there. By
    // default after the key.
    virtual Key nextKeyAfter(OnScreen& onScreen) {
        const Key key = nextKey();
        onScreen.run();
        return key;
    }
    // The window's title, and whether it stands on an edit not saved yet (so
    // that closing the window asks first).
    virtual void setTitle(std::string_view title, bool unsavedEdit) = 0;
    // Sleeps until another program lets go of a lock, the frame shown: a
    // window stays responsive meanwhile (closing it throws WindowClosed, keys
    // typed stay queued). Without a window to keep: the wait alone.
    virtual void waitForLock(LockAttempt& attempt) { attempt.wait(); }
};

// Thrown by a platform whose window the user closed; ends the program quietly.
struct WindowClosed {};

}  // namespace vexo
