// The scripted platform the flow tests stand on: a mark keeps the frame the
// program shows when it asks for the key after the mark.
#include "tests/support/scripted_platform.hpp"

#include <gtest/gtest.h>

namespace vexo {
namespace {

using testing::ScriptedPlatform;
using testing::ScriptExhausted;

// A frame of one colour lets a single pixel tell which of the shown frames was kept.
Framebuffer frameOfColour(int colour) {
    Framebuffer frame;
    frame.pixels.fill(static_cast<std::uint8_t>(colour));
    return frame;
}

TEST(ScriptedPlatform, AMarkKeepsTheFrameShownWhenTheNextKeyIsAskedFor) {
    ScriptedPlatform platform;
    platform.mark("start").type("a").mark("after a").mark("also after a").type("b").mark("end");
    platform.show(frameOfColour(1));
    EXPECT_EQ(platform.nextKey().character, 'a');
    platform.show(frameOfColour(2));
    // Two frames are shown before the next key is asked for; the marks after 'a' must keep the
    // later one, colour 3.
    platform.show(frameOfColour(3));
    // Taking 'a' does not reach the mark behind it; asking for 'b' does, and it reaches both marks
    // that stand between the two keys.
    EXPECT_FALSE(platform.reached("after a"));
    EXPECT_EQ(platform.nextKey().character, 'b');
    EXPECT_FALSE(platform.keysLeft());
    platform.show(frameOfColour(4));
    EXPECT_THROW(platform.nextKey(), ScriptExhausted);  // a mark after the last key is still reached

    EXPECT_EQ(platform.frameAt("start").at(0, 0), 1);
    EXPECT_EQ(platform.frameAt("after a").at(0, 0), 3);
    EXPECT_EQ(platform.frameAt("also after a").at(0, 0), 3);
    EXPECT_EQ(platform.frameAt("end").at(0, 0), 4);
    // The request that found the script empty is not counted as a key taken.
    EXPECT_EQ(platform.keysTaken(), 2);
}

TEST(ScriptedPlatform, UnreachedRepeatedAndDiscardedMarksAreRefused) {
    ScriptedPlatform platform;
    platform.type("a").mark("later");
    // A name already in the script is refused even though its mark has not been reached, as
    // frameAt looks frames up by name.
    EXPECT_THROW(platform.mark("later"), std::logic_error);
    EXPECT_EQ(platform.nextKey().character, 'a');
    EXPECT_FALSE(platform.keysLeft());
    EXPECT_THROW(platform.frameAt("later"), std::logic_error);

    // In this mode neither marks nor the last shown frame can be read back, though show and
    // nextKey still work.
    ScriptedPlatform discarding(ScriptedPlatform::Frames::Discard);
    discarding.mark("start").type("a");
    discarding.show(frameOfColour(5));
    discarding.nextKey();
    EXPECT_THROW(discarding.frameAt("start"), std::logic_error);
    EXPECT_THROW(discarding.lastShown(), std::logic_error);
}

TEST(ScriptedPlatform, APixelChangedOutsideTheAreaHandedOverIsReported) {
    ScriptedPlatform platform;
    Framebuffer frame;
    DrawnArea drawn;
    frame.at(10, 20) = 3;
    drawn.add(10, 20, 10, 20);
    platform.showDrawn(frame, drawn);  // inside
    frame.at(11, 20) = 3;
    // The first call handed over its one changed pixel. Here (11, 20) differs from that frame but
    // the area is empty, so the report names the pixel and the frame, counted from 1.
    platform.showDrawn(frame, DrawnArea());  // changed, handed over as nothing
    EXPECT_EQ(platform.drawnMismatch(), "(11, 20) in frame 2");
}

}  // namespace
}  // namespace vexo
