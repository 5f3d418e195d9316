#include "tests/support/scripted_platform.hpp"

namespace vexo::testing {

ScriptedPlatform& ScriptedPlatform::type(std::string_view text) {
    for (char c : text) keys_.push_back(Key{static_cast<unsigned char>(c), 0});
    return *this;
}

ScriptedPlatform& ScriptedPlatform::press(Key key) {
    keys_.push_back(key);
    return *this;
}

void ScriptedPlatform::show(const Framebuffer& frame) { lastShown_ = frame; }

void ScriptedPlatform::holdFrame() {
    ++heldFrames_;
    if (holdObserver_) holdObserver_(lastShown_, heldFrames_);
}

Key ScriptedPlatform::nextKey() {
    if (observer_) observer_(lastShown_, keysTaken_);
    if (keys_.empty()) throw ScriptExhausted();
    const Key key = keys_.front();
    keys_.pop_front();
    ++keysTaken_;
    return key;
}

}  // namespace vexo::testing
