#include "platforms/browser/browser_platform.hpp"

#include <emscripten.h>

#include <utility>

#include "shell/screen_facts/palette.hpp"

// The JavaScript half. Keys arrive in Module.vexoKeys (typed ahead) from the
// page's keydown handler, which resolves Module.vexoKeyWaiter when the
// program waits.
// clang-format off
EM_JS(void, vexo_put_frame, (const void* rgba, int width, int height), {
    const canvas = Module["canvas"];
    const context = canvas.getContext("2d");
    const bytes = new Uint8ClampedArray(HEAPU8.buffer, rgba, width * height * 4);
    context.putImageData(new ImageData(bytes, width, height), 0, 0);
    Module["vexoFrameTime"] = performance.now();
    if (Module["onVexoFrame"]) Module["onVexoFrame"]();
});

EM_JS(int, vexo_take_key, (), {
    const keys = Module["vexoKeys"];
    return keys.length > 0 ? keys.shift() : -1;
});

EM_ASYNC_JS(int, vexo_wait_key, (), {
    const keys = Module["vexoKeys"];
    if (keys.length === 0) {
        if (Module["onVexoWaiting"]) Module["onVexoWaiting"]();
        await new Promise(resolve => { Module["vexoKeyWaiter"] = resolve; });
    }
    return keys.shift();
});

EM_ASYNC_JS(void, vexo_sleep_until, (double due), {
    const wait = due - performance.now();
    if (wait > 0) await new Promise(resolve => setTimeout(resolve, wait));
});

EM_JS(double, vexo_now, (), { return performance.now(); });

EM_JS(void, vexo_set_title, (const char* title, int unsavedEdit), {
    document.title = UTF8ToString(title);
    window.onbeforeunload = unsavedEdit ? (event => { event.preventDefault(); event.returnValue = ""; }) : null;
    if (Module["onVexoTitle"]) Module["onVexoTitle"]();
});

// The newest change time of the folder's files and their number, against
// those last stored (platforms/browser/main.cpp notes them at load): a write into the
// archive (or any file beside it) makes them differ.
EM_ASYNC_JS(void, vexo_store_if_changed, (const char* folder), {
    const path = UTF8ToString(folder);
    const stamp = Module["vexoFolderStamp"](path);
    if (stamp === Module["vexoStoredStamp"]) return;
    // The page's store (Module.vexoStore) writes only while this tab holds
    // the archive, one store at a time; a null answer is a store made.
    const failed = Module["vexoStore"] ? await Module["vexoStore"]() : await new Promise(resolve =>
        FS.syncfs(false, error => resolve(error ? String(error) : null)));
    if (failed) console.error("vexo: storing the working folder failed", failed);
    // A failure is tried again at the next look.
    if (!failed) Module["vexoStoredStamp"] = stamp;
    if (Module["onVexoStored"]) Module["onVexoStored"](failed);
});
// clang-format on

namespace vexo {

namespace {

// Latest frame of an animation, as the desktop window paces them.
constexpr double kFramePeriodMilliseconds = 6;

}  // namespace

BrowserPlatform::BrowserPlatform(std::filesystem::path storedFolder)
    : storedFolder_(std::move(storedFolder)), rgba_(static_cast<std::size_t>(kScreenWidth) * kScreenHeight) {
    // RGBA bytes in memory order, read as one little-endian word.
    for (int i = 0; i < kColourCount; ++i) {
        const Rgb& c = kVgaPalette[static_cast<std::size_t>(i)];
        mapped_[static_cast<std::size_t>(i)] =
            0xFF000000u | (std::uint32_t{c.blue} << 16) | (std::uint32_t{c.green} << 8) | c.red;
    }
    rgba_.assign(rgba_.size(), mapped_[colour::kBlack]);
    vexo_put_frame(rgba_.data(), kScreenWidth, kScreenHeight);
}

void BrowserPlatform::show(const Framebuffer& frame) {
    next_ = &frame;
    dirty_ = true;
}

void BrowserPlatform::present() {
    if (!dirty_ || next_ == nullptr) return;
    for (std::size_t i = 0; i < rgba_.size(); ++i) rgba_[i] = mapped_[next_->pixels[i] & 0x0F];
    vexo_put_frame(rgba_.data(), kScreenWidth, kScreenHeight);
    dirty_ = false;
}

Key BrowserPlatform::nextKey() {
    int code = vexo_take_key();
    if (code < 0) {
        // Stored before the frame is shown: a screen that follows a write
        // is never seen before the write is in the browser's storage.
        vexo_store_if_changed(storedFolder_.c_str());
        present();
        code = vexo_wait_key();
    }
    return Key{static_cast<unsigned char>(code & 0xFF), static_cast<unsigned char>((code >> 8) & 0xFF)};
}

void BrowserPlatform::holdFrame() {
    // An animation may follow a write (Copy's): stored before its first frame.
    vexo_store_if_changed(storedFolder_.c_str());
    present();
    const double now = vexo_now();
    if (nextFrameDue_ < now) nextFrameDue_ = now;
    nextFrameDue_ += kFramePeriodMilliseconds;
    vexo_sleep_until(nextFrameDue_);
}

void BrowserPlatform::setTitle(std::string_view title, bool unsavedEdit) {
    const std::string text(title);
    vexo_set_title(text.c_str(), unsavedEdit ? 1 : 0);
}

void BrowserPlatform::close() {
    present();
    vexo_store_if_changed(storedFolder_.c_str());
}

}  // namespace vexo
