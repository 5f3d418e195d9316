/*
 * Applies and creates BPS patches with plain loops, sharing only the CRC-32 with the program's own
 * code. A patch is the marker, two sizes, metadata, a run of commands and three checksums.
 * Creating walks the target once and writes commands; applying replays them to grow the target
 * from its first byte. Both sides keep a source position that carries over from one copy to the
 * next, so they must move it alike.
 */
#include "tests/support/bps_reference.hpp"

#include <string>

#include "portrait/records/portrait_record.hpp"
#include "shell/files/crc32.hpp"

namespace vexo::testing::bps_reference {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

void put32(Bytes& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

std::uint64_t readNumber(const Bytes& p, std::size_t& at) {
    std::uint64_t data = 0, shift = 1;
    for (;;) {
        const std::uint8_t x = p.at(at++);
        data += (x & 0x7f) * shift;
        if (x & 0x80) return data;
        shift <<= 7;
        // Adding the new shift undoes the writer's decrement: 0x2C 0x81 gives 44, then 44 + 128,
        // then 300.
        data += shift;
    }
}

std::uint32_t le32(const Bytes& p, std::size_t at) {
    // The top byte is widened to unsigned before its shift so that it cannot land in the sign bit
    // of an int.
    return p[at] | p[at + 1] << 8 | p[at + 2] << 16 | static_cast<std::uint32_t>(p[at + 3]) << 24;
}

void number(Bytes& out, std::uint64_t data) {
    for (;;) {
        const std::uint64_t x = data & 0x7f;
        data >>= 7;
        if (data == 0) {
            out.push_back(static_cast<std::uint8_t>(0x80 | x));
            break;
        }
        out.push_back(static_cast<std::uint8_t>(x));
        // The decrement leaves each value a single encoding: 300 gives 0x2C, leaves 2, lowered to
        // 1, then gives 0x81.
        data--;
    }
}

}  // namespace

std::optional<Bytes> apply(const Bytes& patch, const Bytes& source) {
    if (std::string(patch.begin(), patch.begin() + 4) != "BPS1") return std::nullopt;
    // The last 12 bytes are the checksums of source, target and patch, the last one covering
    // everything before it.
    const std::size_t end = patch.size() - 12;
    if (crc32Of(std::span(patch).first(patch.size() - 4)) != le32(patch, patch.size() - 4)) return std::nullopt;
    if (crc32Of(source) != le32(patch, end)) return std::nullopt;
    std::size_t at = 4;
    const auto sourceSize = readNumber(patch, at);
    const auto targetSize = readNumber(patch, at);
    // The right side runs first, so the position is already past the length when the length is
    // added.
    at += readNumber(patch, at);  // metadata
    if (sourceSize != source.size()) return std::nullopt;
    Bytes target;
    long long sourceRelative = 0, targetRelative = 0;
    while (at < end) {
        const auto data = readNumber(patch, at);
        const auto command = data & 3;
        // Lengths are stored less one: 16 is command 0 over 5 bytes.
        auto length = static_cast<long long>((data >> 2) + 1);
        if (command == 0) {
            while (length--) target.push_back(source.at(target.size()));
        } else if (command == 1) {
            while (length--) target.push_back(patch.at(at++));
        } else {
            const auto offset = readNumber(patch, at);
            // The low bit is the sign: 7 steps back 3.
            const long long step = (offset & 1 ? -1 : 1) * static_cast<long long>(offset >> 1);
            if (command == 2) {
                sourceRelative += step;
                while (length--) target.push_back(source.at(static_cast<std::size_t>(sourceRelative++)));
            } else {
                // Copying byte by byte lets the range run into bytes this same command appends,
                // which repeats a pattern.
                targetRelative += step;
                while (length--) target.push_back(target.at(static_cast<std::size_t>(targetRelative++)));
            }
        }
    }
    if (target.size() != targetSize || crc32Of(target) != le32(patch, end + 4)) return std::nullopt;
    return target;
}

Bytes create(const Bytes& source, const Bytes& target) {
    Bytes out = bytesOf("BPS1");
    number(out, source.size());
    number(out, target.size());
    const std::string metadata = "<reference/>";
    number(out, metadata.size());
    out.insert(out.end(), metadata.begin(), metadata.end());
    long long sourceRelative = 0;
    std::size_t i = 0;
    while (i < target.size()) {
        std::size_t run = 0;
        while (i + run < target.size() && i + run < source.size() && source[i + run] == target[i + run]) ++run;
        if (run > 0) {
            number(out, (run - 1) << 2 | 0);
            i += run;
            continue;
        }
        // The only moved data looked for is that lying one record earlier in the source, as when
        // records shift up by one.
        const long long from = static_cast<long long>(i) - kRecordBytes;
        std::size_t copy = 0;
        while (from >= 0 && i + copy < target.size() && source[from + copy] == target[i + copy]) ++copy;
        // A shorter match is written as literal bytes.
        if (copy >= 16) {
            number(out, (copy - 1) << 2 | 2);
            const long long step = from - sourceRelative;
            number(out, static_cast<std::uint64_t>(step < 0 ? -step : step) << 1 | (step < 0 ? 1 : 0));
            // Keeps step with the position the applying side has after this copy.
            sourceRelative = from + static_cast<long long>(copy);
            i += copy;
            continue;
        }
        // No run started here, so the first byte counts and the length is at least 1. The literal
        // ends where source and target agree again.
        std::size_t literal = 0;
        while (i + literal < target.size() &&
               (i + literal >= source.size() || source[i + literal] != target[i + literal]))
            ++literal;
        number(out, (literal - 1) << 2 | 1);
        out.insert(out.end(), target.begin() + static_cast<long>(i), target.begin() + static_cast<long>(i + literal));
        i += literal;
    }
    for (const std::uint32_t crc : {crc32Of(source), crc32Of(target)}) put32(out, crc);
    // The checksum is taken before its own bytes are appended.
    put32(out, crc32Of(out));
    return out;
}

}  // namespace vexo::testing::bps_reference
