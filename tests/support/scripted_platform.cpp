/*
 * Stands in for keyboard and screen while a test runs the program from a queue of keys and named
 * marks. type, press and mark fill the queue; nextKey first passes the marks at its front, saving
 * the last shown frame and the title under each, and then hands out one key. Frames come in
 * through show, or through showDrawn, which checks them against the previous one before passing
 * them on.
 */
#include "tests/support/scripted_platform.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "shell/screen/key_codes.hpp"

namespace vexo::testing {

static_assert('\r' == keys::kEnter && '\t' == keys::kTab && '\b' == keys::kBackspace && '\x1b' == keys::kEscape,
              "the characters a script types are the key codes the program reads");

ScriptedPlatform& ScriptedPlatform::type(std::string_view text) {
    // The cast keeps characters above 127 positive where char is signed.
    for (char c : text) script_.emplace_back(Key{static_cast<unsigned char>(c), 0});
    return *this;
}

ScriptedPlatform& ScriptedPlatform::press(Key key) {
    script_.emplace_back(key);
    return *this;
}

ScriptedPlatform& ScriptedPlatform::mark(std::string name) {
    const bool inScript = std::any_of(script_.begin(), script_.end(), [&](const auto& step) {
        const auto* other = std::get_if<std::string>(&step);
        return other && *other == name;
    });
    // Passed marks have left the queue, so both places are searched. A repeated name would
    // otherwise overwrite the frame saved first.
    if (inScript || reached(name)) throw std::logic_error("the mark \"" + name + "\" is already in the script");
    script_.emplace_back(std::move(name));
    return *this;
}

void ScriptedPlatform::show(const Framebuffer& frame) {
    ++framesShown_;
    if (keepFrames_) lastShown_ = frame;
}

void ScriptedPlatform::showDrawn(const Framebuffer& frame, const DrawnArea& drawn) {
    // Only the first mismatch is kept; later frames skip the comparison. It needs the previous
    // frame, so it runs before show replaces that.
    if (keepFrames_ && drawnMismatch_.empty()) {
        for (int y = 0; y < kScreenHeight; ++y) {
            const auto* now = frame.pixels.data() + static_cast<std::size_t>(y) * kScreenWidth;
            const auto* before = lastShown_.pixels.data() + static_cast<std::size_t>(y) * kScreenWidth;
            if (std::memcmp(now, before, kScreenWidth) == 0) continue;
            // The row's span drawn into, [first, end).
            const bool rowDrawn = y >= drawn.top() && y <= drawn.bottom() && drawn.first(y) <= drawn.last(y);
            // A row with nothing drawn gets an empty span at the right edge, so the first
            // comparison below covers the whole row and the second no bytes. A row drawn from 10
            // to 19 gets first = 10 and end = 20, and only the pixels outside are compared.
            const int first = rowDrawn ? drawn.first(y) : kScreenWidth;
            const int end = rowDrawn ? drawn.last(y) + 1 : kScreenWidth;
            if (std::memcmp(now, before, static_cast<std::size_t>(first)) == 0 &&
                std::memcmp(now + end, before + end, static_cast<std::size_t>(kScreenWidth - end)) == 0)
                continue;
            for (int x = 0; x < kScreenWidth; ++x) {
                if (now[x] == before[x] || (x >= first && x < end)) continue;
                // show has not counted this frame yet, hence the 1 added: the first frame is
                // number 1.
                drawnMismatch_ = "(" + std::to_string(x) + ", " + std::to_string(y) + ") in frame " +
                                 std::to_string(framesShown_ + 1);
                break;
            }
            if (!drawnMismatch_.empty()) break;
        }
    }
    show(frame);
}

void ScriptedPlatform::holdFrame() {
    // Counted before the observer runs, so its first call gets 1. A held frame does not count as
    // shown.
    ++heldFrames_;
    if (holdObserver_) holdObserver_(lastShown_, heldFrames_);
}

Key ScriptedPlatform::nextKey() {
    // Marks in a row all get the same frame. Marks at the end of the script are still saved when
    // the program asks for one more key, before the exception is thrown.
    while (!script_.empty() && std::holds_alternative<std::string>(script_.front())) {
        marked_.insert_or_assign(std::get<std::string>(script_.front()), lastShown_);
        markedTitles_.insert_or_assign(std::get<std::string>(script_.front()), title_);
        script_.pop_front();
    }
    if (script_.empty()) throw ScriptExhausted();
    const Key key = std::get<Key>(script_.front());
    script_.pop_front();
    ++keysTaken_;
    return key;
}

Key ScriptedPlatform::nextKeyAfter(OnScreen& onScreen) {
    if (!presentsBeforeWait_) return Platform::nextKeyAfter(onScreen);
    // Runs before the marks are passed, so a frame it shows is the one they save.
    onScreen.run();
    return nextKey();
}

const Framebuffer& ScriptedPlatform::frameAt(const std::string& mark) const {
    // Marks are recorded even when frames are discarded, so without this check the caller would
    // get a frame that was never shown.
    if (!keepFrames_) throw std::logic_error("this platform discards the frames it is shown");
    const auto found = marked_.find(mark);
    if (found == marked_.end()) throw std::logic_error("the program never reached the mark \"" + mark + "\"");
    return found->second;
}

void ScriptedPlatform::setTitle(std::string_view title, bool unsavedEdit) {
    title_ = title;
    unsavedEdit_ = unsavedEdit;
}

const std::string& ScriptedPlatform::titleAt(const std::string& mark) const {
    // Titles are kept in both frame modes, so this needs no check of the mode.
    const auto found = markedTitles_.find(mark);
    if (found == markedTitles_.end()) throw std::logic_error("the program never reached the mark \"" + mark + "\"");
    return found->second;
}

const Framebuffer& ScriptedPlatform::lastShown() const {
    if (!keepFrames_) throw std::logic_error("this platform discards the frames it is shown");
    return lastShown_;
}

bool ScriptedPlatform::keysLeft() const {
    // Marks do not count: a script with only marks left has no keys left.
    return std::any_of(script_.begin(), script_.end(),
                       [](const auto& step) { return std::holds_alternative<Key>(step); });
}

}  // namespace vexo::testing
