#include "shell/screen/utf8_to_latin1.hpp"

namespace vexo {

namespace {

// A typed character the screen's character set lacks still counts as a key.
constexpr char kBeyondLatin1 = '?';

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Bytes of the sequence a lead byte starts; 0 for a byte that cannot start one.
std::size_t sequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

bool isPrintableLatin1(char32_t codePoint) {
    return (codePoint >= 0x20 && codePoint < 0x7F) || (codePoint >= 0xA0 && codePoint <= 0xFF);
}

}  // namespace

std::string utf8ToLatin1(std::string_view text) {
    std::string latin1;
    std::size_t position = 0;
    while (position < text.size()) {
        const auto lead = static_cast<unsigned char>(text[position]);
        const std::size_t length = sequenceLength(lead);
        std::size_t complete = length == 0 ? 0 : 1;
        while (complete < length && position + complete < text.size() &&
               isContinuation(static_cast<unsigned char>(text[position + complete])))
            ++complete;
        if (length == 0 || complete < length) {
            ++position;  // a stray or cut-off byte: skip it and resynchronise
            continue;
        }
        // The two-byte lead bytes C2-DF rule out overlong two-byte forms; longer
        // forms are checked against the smallest code point they may hold.
        constexpr char32_t kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
        constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        char32_t codePoint = lead & kLeadBits[length];
        for (std::size_t i = 1; i < length; ++i) {
            codePoint = (codePoint << 6) | (static_cast<unsigned char>(text[position + i]) & 0x3Fu);
        }
        if (codePoint < kSmallest[length] || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
            position += length;  // malformed: dropped
            continue;
        }
        if (codePoint > 0xFF) {
            latin1.push_back(kBeyondLatin1);
        } else if (isPrintableLatin1(codePoint)) {
            latin1.push_back(static_cast<char>(codePoint));
        }
        position += length;
    }
    return latin1;
}

}  // namespace vexo
