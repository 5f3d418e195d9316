/*
 * Reads an IPS patch into a list of hunks and writes them over a copy of a file. parseIps walks
 * the bytes with one position, checks before each read that enough are left, and expands runs into
 * plain bytes, so applyIps has one kind of hunk to deal with. The format holds no checksum, so
 * applyIps can test the fit of a file by its length alone.
 */
#include "patches/ips_patch.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace vexo {
namespace {

constexpr std::array<std::uint8_t, 5> kMagic{'P', 'A', 'T', 'C', 'H'};
// Compared with the three bytes where a hunk's offset would be, so a hunk at offset 4542278 cannot
// be told from the end mark.
constexpr std::uint32_t kEnd = 0x454F46;  // "EOF"

std::uint32_t bigEndian(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t count) {
    std::uint32_t value = 0;
    for (std::size_t k = 0; k < count; ++k) value = value << 8 | bytes[at + k];
    return value;
}

}  // namespace

bool looksLikeIps(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= kMagic.size() && std::equal(kMagic.begin(), kMagic.end(), bytes.begin());
}

IpsPatch parseIps(std::span<const std::uint8_t> bytes) {
    if (!looksLikeIps(bytes)) throw PatchError("not an IPS patch (wrong magic)");
    IpsPatch patch;
    std::size_t at = kMagic.size();
    // `at` stays at or below the size, so the subtraction cannot wrap. The hunk in the message
    // counts from 1 and is the one being read.
    auto need = [&](std::size_t count) {
        if (bytes.size() - at < count) {
            throw PatchError("truncated (hunk " + std::to_string(patch.hunks.size() + 1) + " or its end mark)");
        }
    };
    while (true) {
        need(3);
        const std::uint32_t offset = bigEndian(bytes, at, 3);
        at += 3;
        if (offset == kEnd) break;
        need(2);
        const std::uint32_t length = bigEndian(bytes, at, 2);
        at += 2;
        IpsHunk hunk{offset, {}};
        // Length 0 marks a run: 00 00, 00 05, FF gives five bytes of FF.
        if (length == 0) {
            need(3);
            const std::uint32_t run = bigEndian(bytes, at, 2);
            if (run == 0) throw PatchError("hunk " + std::to_string(patch.hunks.size() + 1) + " is an empty run");
            hunk.bytes.assign(run, bytes[at + 2]);
            at += 3;
        } else {
            need(length);
            hunk.bytes.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                              bytes.begin() + static_cast<std::ptrdiff_t>(at + length));
            at += length;
        }
        patch.hunks.push_back(std::move(hunk));
    }
    // Exactly three bytes after the end mark are the length to cut to; none is fine too, and any
    // other count is refused.
    if (bytes.size() - at == 3) {
        patch.truncateTo = bigEndian(bytes, at, 3);
    } else if (at != bytes.size()) {
        throw PatchError("has " + std::to_string(bytes.size() - at) + " bytes after its end mark");
    }
    return patch;
}

std::vector<std::uint8_t> applyIps(const IpsPatch& patch, std::span<const std::uint8_t> file) {
    if (patch.truncateTo && *patch.truncateTo != file.size()) {
        throw PatchError("would cut the file to " + std::to_string(*patch.truncateTo) + " bytes; it is " +
                         std::to_string(file.size()));
    }
    std::vector<std::uint8_t> out(file.begin(), file.end());
    // Hunks go in patch order, so where two overlap the later one wins. A throw part way leaves
    // the caller's file as it was, since the writes go to a copy.
    for (std::size_t n = 0; n < patch.hunks.size(); ++n) {
        const IpsHunk& hunk = patch.hunks[n];
        // The offset is tested first so that the subtraction cannot wrap. In a 100-byte file, 3
        // bytes at offset 98 are refused because 2 are left.
        if (hunk.offset > out.size() || hunk.bytes.size() > out.size() - hunk.offset) {
            throw PatchError("hunk " + std::to_string(n + 1) + " writes bytes " + std::to_string(hunk.offset) + " to " +
                             std::to_string(hunk.offset + hunk.bytes.size() - 1) + ", past the end of the " +
                             std::to_string(out.size()) + "-byte file");
        }
        std::copy(hunk.bytes.begin(), hunk.bytes.end(), out.begin() + static_cast<std::ptrdiff_t>(hunk.offset));
    }
    return out;
}

}  // namespace vexo
