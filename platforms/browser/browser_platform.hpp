#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "shell/screen/platform.hpp"

namespace vexo {

// The page's canvas: the frame through the 16 colours into RGBA and onto a
// 640 x 480 canvas that the page scales by a whole number, keys from the
// canvas's keydown handler. The waits give control back to the browser
// (Asyncify): nextKey() awaits a promise that the next key resolves, so an
// idle editor uses no CPU; holdFrame() awaits a timer of the frame period.
//
// show() only notes the frame (it must live until the next wait); it is put
// on the canvas when a key wait finds no key typed ahead, at every animation
// frame and at close(). Before each such present the working folder is
// written to the browser's storage if a file in it changed since the last
// time, so a record written into the archive is stored before the editor
// shows or reads anything more.
class BrowserPlatform : public Platform {
public:
    explicit BrowserPlatform(std::filesystem::path storedFolder);

    void show(const Framebuffer& frame) override;
    Key nextKey() override;
    void holdFrame() override;
    void close() override;
    // The page's title; while an edit is not saved, leaving the page asks first.
    void setTitle(std::string_view title, bool unsavedEdit) override;

private:
    void present();

    std::filesystem::path storedFolder_;
    const Framebuffer* next_ = nullptr;
    bool dirty_ = false;
    std::vector<std::uint32_t> rgba_;
    std::array<std::uint32_t, 16> mapped_{};
    double nextFrameDue_ = 0;  // milliseconds, as performance.now() counts them
};

}  // namespace vexo
