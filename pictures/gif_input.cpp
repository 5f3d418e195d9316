// The first frame of a GIF, sized by the frame itself (not the logical
// screen it sits on), decoded row by row: its LZW codes are read as they
// come, so only one row of the picture is ever held.
#include <array>

#include "archive_access/tool_error.hpp"
#include "pictures/picture_input.hpp"

namespace vexo {
namespace {

// GIF codes grow to 12 bits at most, and 2^12 = 4096; the code tables below are sized by it.
constexpr int kMostCodes = 4096;

// The image data's sub-blocks as one stream of bits, least significant first.
class SubBlockBits {
public:
    // `at` must point at the length byte of the first sub-block.
    SubBlockBits(std::span<const std::uint8_t> bytes, std::size_t at) : bytes_(bytes), at_(at) {}

    // The next code of `width` bits; false once the data ends.
    bool next(int width, int& code) {
        // Codes may straddle bytes and sub-blocks, so bytes are gathered until enough bits are
        // there. With width 9, the bytes 0x04, 0x01 give 0x104 = 260 and leave seven bits for the
        // next code. At most 11 bits are waiting when a byte is added, so 32 bits are ample.
        while (count_ < width) {
            if (left_ == 0) {
                if (ended_ || at_ >= bytes_.size() || bytes_[at_] == 0) {
                    ended_ = true;
                    return false;
                }
                left_ = bytes_[at_++];
                // The whole sub-block is checked against the data left, so its bytes are then
                // taken without a check for each.
                if (bytes_.size() - at_ < left_) {
                    ended_ = true;
                    return false;
                }
            }
            bits_ |= std::uint32_t{bytes_[at_++]} << count_;
            count_ += 8;
            --left_;
        }
        code = static_cast<int>(bits_ & ((1u << width) - 1));
        bits_ >>= width;
        count_ -= width;
        return true;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_;
    std::size_t left_ = 0;
    std::uint32_t bits_ = 0;
    int count_ = 0;
    bool ended_ = false;
};

}  // namespace

// Headers, limits and the chain of sub-blocks are checked before the sink is told anything. Damage
// inside the codes shows only while decoding, so a ToolError can still come after rows have been
// handed over.
void decodeGifPicture(std::span<const std::uint8_t> bytes, const std::filesystem::path& name, PictureSink& sink,
                      std::vector<std::string>&) {
    const auto refuse = [&name](const std::string& why) { return ToolError(name, "unreadable GIF: " + why); };
    const std::string truncated = "the file ends early (truncated)";
    constexpr std::size_t kScreenAt = 6, kScreenBytes = 7, kImageBytes = 9;
    constexpr std::uint8_t kColourTable = 0x80, kInterlaced = 0x40, kExtension = 0x21, kImage = 0x2C, kTrailer = 0x3B,
                           kGraphicControl = 0xF9;
    const auto tableBytes = [](std::uint8_t flags) {
        // The low three bits give the table's size: 0 means 2 colours in 6 bytes, 7 means 256
        // colours in 768.
        return (flags & kColourTable) ? std::size_t{3} << ((flags & 7) + 1) : 0;
    };
    if (bytes.size() < kScreenAt + kScreenBytes) throw refuse(truncated);
    const std::uint8_t screenFlags = bytes[kScreenAt + 4];
    std::size_t at = kScreenAt + kScreenBytes;
    const std::size_t globalAt = at, globalBytes = tableBytes(screenFlags);
    if (bytes.size() - at < globalBytes) throw refuse(truncated);
    at += globalBytes;
    int transparent = -1;
    // Steps from length byte to length byte and past the closing zero. A length may carry `at`
    // beyond the data, in which case the result is false.
    const auto skipSubBlocks = [&bytes, &at] {
        while (at < bytes.size() && bytes[at] != 0) at += 1 + std::size_t{bytes[at]};
        return at++ < bytes.size();
    };
    for (;;) {
        if (at >= bytes.size()) throw refuse(truncated);
        const std::uint8_t block = bytes[at++];
        if (block == kImage) break;
        if (block == kTrailer) throw refuse("no image in the file");
        if (block != kExtension) throw refuse("a block of an unknown kind");
        if (at >= bytes.size()) throw refuse(truncated);
        const std::uint8_t label = bytes[at++];
        // The graphic control extension of the first image: its transparent colour.
        if (label == kGraphicControl && at + 5 <= bytes.size() && bytes[at] == 4) {
            // `at` stays on the length byte, because skipSubBlocks() starts from there. A later
            // control extension without the flag takes back an earlier transparent colour.
            transparent = (bytes[at + 1] & 1) ? bytes[at + 4] : -1;
        }
        if (!skipSubBlocks()) throw refuse(truncated);
    }
    if (bytes.size() - at < kImageBytes) throw refuse(truncated);
    // Sizes are stored low byte first: 0x40, 0x01 is 320. The four bytes before them, the frame's
    // position on the screen, are not used.
    const PictureSize size{bytes[at + 4] | bytes[at + 5] << 8, bytes[at + 6] | bytes[at + 7] << 8};
    const std::uint8_t imageFlags = bytes[at + 8];
    at += kImageBytes;
    // The image's own colour table, if it has one, replaces the global one entirely.
    std::size_t tableAt = globalAt, colours = globalBytes / 3;
    if (imageFlags & kColourTable) {
        tableAt = at;
        colours = tableBytes(imageFlags) / 3;
        if (bytes.size() - at < colours * 3) throw refuse(truncated);
        at += colours * 3;
    }
    if (colours == 0) throw refuse("no colour table");
    if (size.width == 0 || size.height == 0) throw refuse("its first image is empty");
    if (const std::string cause = pictureLimitsProblem(size); !cause.empty()) throw refuse(cause);
    if (at >= bytes.size()) throw refuse(truncated);
    const int minimumCodeSize = bytes[at++];
    // The first codes are one bit wider than this, so 11 already gives the longest code, 12 bits.
    if (minimumCodeSize < 1 || minimumCodeSize > 11) throw refuse("its picture data is damaged");
    {
        // Follows the sub-blocks to their closing zero without moving `at`, so a file cut short is
        // refused before any output.
        std::size_t end = at;
        while (end < bytes.size() && bytes[end] != 0) end += 1 + std::size_t{bytes[end]};
        if (end >= bytes.size()) throw refuse(truncated);
    }

    // All 256 entries exist even when the table is shorter, so any byte is a valid index; those
    // beyond the table are opaque black.
    std::vector<std::uint16_t> palette(4 * 256, 0);
    for (std::size_t i = 0; i < 256; ++i) palette[4 * i + 3] = 65535;
    for (std::size_t i = 0; i < colours; ++i) {
        for (std::size_t c = 0; c < 3; ++c)
            palette[4 * i + c] = static_cast<std::uint16_t>(bytes[tableAt + 3 * i + c] * 257);
    }
    // Set after the opaque alphas above, which would otherwise overwrite it.
    if (transparent >= 0) palette[4 * static_cast<std::size_t>(transparent) + 3] = 0;

    sink.shown(size);
    sink.start(size, PictureColour{}, SampleLayout::Rgba);
    const bool interlaced = (imageFlags & kInterlaced) != 0;
    std::vector<std::uint16_t> samples(static_cast<std::size_t>(size.width) * 4);
    int x = 0, row = 0, pass = 0, y = 0;
    constexpr std::array<int, 4> kPassStart{0, 4, 2, 1}, kPassStep{8, 8, 4, 2};
    // Collects one pixel and hands the row over when it is full. For an interlaced picture 10 rows
    // high, y runs 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9. After the last row `pass` is 4,
    // past the end of kPassStep, so the callers stop at `total` pixels.
    const auto put = [&](std::uint8_t index) {
        for (std::size_t c = 0; c < 4; ++c) samples[4 * static_cast<std::size_t>(x) + c] = palette[4 * index + c];
        if (++x < size.width) return;
        sink.pixels(y, 0, 1, samples);
        x = 0;
        ++row;
        if (!interlaced) {
            y = row;
            return;
        }
        y += kPassStep[static_cast<std::size_t>(pass)];
        // A loop, because a low picture can skip several passes: with 2 rows, y goes from 0
        // through 8, 4 and 2 to 1.
        while (pass < 4 && y >= size.height) {
            if (++pass < 4) y = kPassStart[static_cast<std::size_t>(pass)];
        }
    };

    // With a minimum code size of 8, clear is 256, end is 257, the first free code is 258 and
    // codes start 9 bits wide.
    const int clear = 1 << minimumCodeSize, end = clear + 1;
    // A code's string is the string of its prefix followed by its suffix. Its first pixel and its
    // length are stored too, so neither needs a walk along the chain.
    std::array<std::uint16_t, kMostCodes> prefix{};
    std::array<std::uint8_t, kMostCodes> suffix{}, first{};
    std::array<std::uint16_t, kMostCodes> length{};
    for (int code = 0; code < clear; ++code) {
        suffix[static_cast<std::size_t>(code)] = first[static_cast<std::size_t>(code)] =
            static_cast<std::uint8_t>(code);
        length[static_cast<std::size_t>(code)] = 1;
    }
    std::vector<std::uint8_t> stack(kMostCodes);
    int width = minimumCodeSize + 1, nextCode = end + 1, previous = -1;
    const std::int64_t total = std::int64_t{size.width} * size.height;
    std::int64_t written = 0;
    SubBlockBits bits(bytes, at);
    int code = 0;
    // Ends once the picture is full, so a missing end code or surplus data afterwards is no error.
    while (written < total && bits.next(width, code)) {
        if (code == clear) {
            // The tables need no clearing: codes above nextCode are refused, and entries are
            // written again before they can be used.
            width = minimumCodeSize + 1;
            nextCode = end + 1;
            previous = -1;
            continue;
        }
        if (code == end) break;
        if (previous < 0) {
            // The first code after a clear must be a single pixel, as there is no previous string
            // to build on; it adds no entry.
            if (code >= clear) throw refuse("its picture data is damaged");
            put(static_cast<std::uint8_t>(code));
            ++written;
            previous = code;
            continue;
        }
        int entry = code;
        std::uint8_t head = 0;
        if (code < nextCode) {
            head = first[static_cast<std::size_t>(code)];
        } else if (code == nextCode && nextCode < kMostCodes) {
            // The code about to be defined may be used at once: its string is the previous one
            // plus that string's own first pixel. Three pixels of colour 5 can come as 5, 258.
            head = first[static_cast<std::size_t>(previous)];
            entry = previous;
        } else {
            throw refuse("its picture data is damaged");
        }
        // Once the table is full nothing is added and codes stay 12 bits wide until a clear.
        if (nextCode < kMostCodes) {
            const auto added = static_cast<std::size_t>(nextCode);
            prefix[added] = static_cast<std::uint16_t>(previous);
            suffix[added] = head;
            first[added] = first[static_cast<std::size_t>(previous)];
            length[added] = static_cast<std::uint16_t>(length[static_cast<std::size_t>(previous)] + 1);
            ++nextCode;
            if (nextCode == (1 << width) && width < 12) ++width;
        }
        // The string of `code` (which now exists), written from its end.
        const int target = code;
        std::size_t count = length[static_cast<std::size_t>(target)];
        int walk = target;
        // The chain runs from last pixel to first, so the stack is filled backwards. The longest
        // possible string is 4093 pixels, with a minimum code size of 1, so it fits.
        for (std::size_t i = count; i-- > 0;) {
            stack[i] = suffix[static_cast<std::size_t>(walk)];
            walk = prefix[static_cast<std::size_t>(walk)];
        }
        (void)entry;
        for (std::size_t i = 0; i < count && written < total; ++i) {
            put(stack[i]);
            ++written;
        }
        previous = code;
    }
    if (written < total) throw refuse("its picture data ends early (truncated)");
}

}  // namespace vexo
