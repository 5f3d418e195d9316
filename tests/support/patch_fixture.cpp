/*
 * Builds record patch files byte by byte, so that a test can state a wrong version or length under
 * a checksum that still matches. bodyOf lays out the uncompressed body, RawPatch carries it with
 * the overrides, and file() compresses it and puts header and trailing CRC-32 around it.
 */
#include "tests/support/patch_fixture.hpp"

#include <zlib.h>

#include <stdexcept>

#include "shell/files/crc32.hpp"

namespace vexo::testing {
namespace {

void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
// Little-endian, low half first: 0x12345678 goes out as 78 56 34 12.
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

}  // namespace

std::vector<std::uint8_t> RawPatch::file() const {
    uLongf length = compressBound(static_cast<uLong>(body.size()));
    std::vector<std::uint8_t> compressed(length);
    if (compress(compressed.data(), &length, body.data(), static_cast<uLong>(body.size())) != Z_OK) {
        throw std::runtime_error("compress failed");
    }
    compressed.resize(length);
    compressed.insert(compressed.end(), compressedTail.begin(), compressedTail.end());
    std::vector<std::uint8_t> out{'V', 'E', 'X', 'O', 'P', 'T', 'C', 'H'};
    put16(out, version);
    // The tail is already in `compressed`, so the default length counts it.
    put32(out, compressedLength.value_or(static_cast<std::uint32_t>(compressed.size())));
    put32(out, bodyLength.value_or(static_cast<std::uint32_t>(body.size())));
    out.insert(out.end(), compressed.begin(), compressed.end());
    // Covers all bytes before it, overridden lengths included, so nothing may be appended or
    // changed afterwards.
    put32(out, crc32Of(out));
    return out;
}

std::vector<std::uint8_t> bodyOf(const std::vector<std::pair<int, PortraitRecord>>& records, const std::string& title,
                                 std::uint32_t expected) {
    std::vector<std::uint8_t> body;
    for (const std::string& text : {title, std::string("a"), std::string("d")}) {
        // The prefix keeps 16 bits: a text of 65536 bytes would be stated as 0.
        put16(body, static_cast<std::uint32_t>(text.size()));
        body.insert(body.end(), text.begin(), text.end());
    }
    put16(body, static_cast<std::uint32_t>(records.size()));
    for (const auto& [number, record] : records) {
        put16(body, static_cast<std::uint32_t>(number));
        put32(body, expected);
        body.insert(body.end(), record.bytes.begin(), record.bytes.end());
    }
    return body;
}

}  // namespace vexo::testing
