/*
 * Runs utf8ToLatin1 over a table of byte strings, each with the result expected and a name that a
 * failure prints.
 */
#include "shell/screen/utf8_to_latin1.hpp"

#include <gtest/gtest.h>

namespace vexo {
namespace {

struct Case {
    const char* name;
    std::string utf8;
    std::string latin1;
};

TEST(Utf8ToLatin1, KeepsPrintableLatin1MarksTheRestAndDropsControls) {
    // A well-formed character beyond Latin-1 gives one question mark whatever its length; controls
    // and malformed bytes give nothing. Some literals are split because a hex escape would swallow
    // a following hex digit, such as the b after \xAC.
    const Case cases[] = {
        {"ascii", "Ab1 ~", "Ab1 ~"},
        {"latin1 letters", "\xC3\xA9\xC3\xBF\xC2\xA0", "\xE9\xFF\xA0"},
        {"beyond latin1",
         "a\xE2\x82\xAC"
         "b\xF0\x9F\x98\x80"
         "c\xC4\x80",
         "a?b?c?"},
        {"control characters",
         "\r\t\x1B\x7F\xC2\x80\xC2\x9F"
         "x",
         "x"},
        {"overlong forms",
         "\xC1\x81\xE0\x81\x81\xC0\x80"
         "y",
         "y"},
        {"overlong four-byte form and a surrogate",
         "\xF0\x80\x80\x80\xED\xA0\x80"
         "w",
         "w"},
        {"stray continuation", "\x80\xBFz", "z"},
        {"cut-off sequence", "q\xC3", "q"},
        {"lead byte followed by ascii",
         "\xC3"
         "A",
         "A"},
    };
    for (const Case& c : cases) EXPECT_EQ(utf8ToLatin1(c.utf8), c.latin1) << c.name;
}

}  // namespace
}  // namespace vexo
