/*
 * Ties patches to the fixed-size records of an archive. bpsMetadataOf writes one CRC-32 per whole
 * source record into XML and sourceRecordCrcs reads that list back, so both depend on the same
 * opening tag and hex layout. recordsDifferingFrom then checks an archive against such a list. Two
 * further functions compare archives directly or find the records an IPS patch covers. Record
 * numbers returned count from 1.
 */
#include "patches/archive_patches.hpp"

#include <algorithm>
#include <cstdio>
#include <set>

#include "shell/files/crc32.hpp"

namespace vexo {
namespace {

constexpr std::string_view kRecordsOpen = "<source-records crc32=\"";

// Works character by character, so the ampersand of an entity it has just added is not escaped
// again.
std::string escaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Accepts lower case only, matching the %08x that writes the digits; -1 marks anything else.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::string bpsMetadataOf(std::string_view title, std::string_view author, std::string_view description,
                          std::span<const std::uint8_t> source) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<vexo-patch>\n";
    xml += "  <title>" + escaped(title) + "</title>\n";
    xml += "  <author>" + escaped(author) + "</author>\n";
    xml += "  <description>" + escaped(description) + "</description>\n  ";
    xml += kRecordsOpen;
    for (std::size_t at = 0; at + kRecordBytes <= source.size(); at += kRecordBytes) {
        char hex[9];
        std::snprintf(hex, sizeof hex, "%08x", crc32Of(source.subspan(at, kRecordBytes)));
        if (at > 0) xml += ' ';
        xml += hex;
    }
    xml += "\"/>\n</vexo-patch>\n";
    return xml;
}

std::optional<std::vector<std::uint32_t>> sourceRecordCrcs(std::string_view metadata) {
    // Escaped text holds no raw '<', so a title written by bpsMetadataOf cannot be mistaken for
    // this tag.
    const std::size_t open = metadata.find(kRecordsOpen);
    if (open == std::string_view::npos) return std::nullopt;
    const std::string_view rest = metadata.substr(open + kRecordsOpen.size());
    const std::size_t close = rest.find('"');
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view list = rest.substr(0, close);
    std::vector<std::uint32_t> crcs;
    // Eight digits and a space make a step of 9: a list of 17 characters has entries at 0 and 9.
    // An empty list gives an empty vector, not nullopt.
    for (std::size_t at = 0; at < list.size(); at += 9) {
        if (list.size() - at < 8 || (list.size() - at > 8 && list[at + 8] != ' ')) return std::nullopt;
        std::uint32_t crc = 0;
        for (std::size_t k = 0; k < 8; ++k) {
            const int digit = hexValue(list[at + k]);
            if (digit < 0) return std::nullopt;
            crc = crc << 4 | static_cast<std::uint32_t>(digit);
        }
        crcs.push_back(crc);
    }
    if (crcs.size() > kRecordCount) return std::nullopt;
    return crcs;
}

std::vector<int> recordsDifferingFrom(std::span<const std::uint8_t> archive, std::span<const std::uint32_t> crcs) {
    const std::size_t held = archive.size() / kRecordBytes;
    std::vector<int> differing;
    for (std::size_t n = 0; n < std::max(held, crcs.size()); ++n) {
        // The bounds tests come first because they guard the subspan and crcs[n]; a record present
        // on one side only counts as differing.
        if (n >= held || n >= crcs.size() || crc32Of(archive.subspan(n * kRecordBytes, kRecordBytes)) != crcs[n]) {
            differing.push_back(static_cast<int>(n + 1));
        }
    }
    return differing;
}

std::vector<int> recordsDiffering(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    std::vector<int> differing;
    // Only the common length is compared, so bytes by which one archive is longer go unreported.
    const std::size_t length = std::min(a.size(), b.size());
    for (std::size_t at = 0; at < length; at += kRecordBytes) {
        const std::size_t count = std::min<std::size_t>(kRecordBytes, length - at);
        if (!std::equal(a.begin() + static_cast<std::ptrdiff_t>(at),
                        a.begin() + static_cast<std::ptrdiff_t>(at + count),
                        b.begin() + static_cast<std::ptrdiff_t>(at))) {
            differing.push_back(static_cast<int>(at / kRecordBytes + 1));
        }
    }
    return differing;
}

std::vector<int> recordsTouched(const IpsPatch& patch) {
    std::set<int> touched;
    for (const IpsHunk& hunk : patch.hunks) {
        // An empty hunk has no last byte, and at offset 0 the - 1 below would wrap around.
        if (hunk.bytes.empty()) continue;
        const std::size_t first = hunk.offset / kRecordBytes;
        // A two-byte hunk at offset kRecordBytes - 1 gives first 0 and last 1, so records 1 and 2.
        const std::size_t last = (hunk.offset + hunk.bytes.size() - 1) / kRecordBytes;
        for (std::size_t n = first; n <= last; ++n) touched.insert(static_cast<int>(n + 1));
    }
    return {touched.begin(), touched.end()};
}

}  // namespace vexo
