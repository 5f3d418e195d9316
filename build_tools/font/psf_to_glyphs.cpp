// Build-time converter: reads a PC screen font (PSF 1 or 2, 8 x 16 glyphs, with
// a Unicode table) and writes a C++ source holding the glyph of every Latin-1
// character, so the program's text cells need no font file at run time.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kGlyphHeight = 16;

struct Font {
    std::vector<std::vector<std::uint8_t>> glyphs;
    std::map<std::uint32_t, std::size_t> glyphForCodepoint;
};

std::uint32_t le32(const std::vector<std::uint8_t>& d, std::size_t at) {
    return d[at] | (d[at + 1] << 8) | (d[at + 2] << 16) | (static_cast<std::uint32_t>(d[at + 3]) << 24);
}

// Decodes one UTF-8 sequence at `at`; returns the code point and advances.
std::uint32_t utf8(const std::vector<std::uint8_t>& d, std::size_t& at) {
    std::uint8_t lead = d[at++];
    int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    std::uint32_t cp = extra == 0 ? lead : lead & (0x3F >> extra);
    for (int i = 0; i < extra && at < d.size(); ++i) cp = (cp << 6) | (d[at++] & 0x3F);
    return cp;
}

bool parse(const std::vector<std::uint8_t>& d, Font& font) {
    std::size_t count = 0, height = 0, bytesPerGlyph = 0, offset = 0;
    bool unicode = false, version2 = false;
    if (d.size() >= 4 && d[0] == 0x36 && d[1] == 0x04) {
        count = (d[2] & 0x01) ? 512 : 256;
        unicode = (d[2] & 0x06) != 0;
        height = bytesPerGlyph = d[3];
        offset = 4;
    } else if (d.size() >= 32 && le32(d, 0) == 0x864ab572u) {
        version2 = true;
        offset = le32(d, 8);
        unicode = (le32(d, 12) & 1) != 0;
        count = le32(d, 16);
        bytesPerGlyph = le32(d, 20);
        height = le32(d, 24);
        if (le32(d, 28) != 8) return false;
    } else {
        return false;
    }
    if (height != kGlyphHeight || bytesPerGlyph != kGlyphHeight) return false;
    if (d.size() < offset + count * bytesPerGlyph) return false;
    for (std::size_t g = 0; g < count; ++g) {
        auto begin = d.begin() + static_cast<std::ptrdiff_t>(offset + g * bytesPerGlyph);
        font.glyphs.emplace_back(begin, begin + kGlyphHeight);
    }
    if (!unicode) {
        for (std::size_t g = 0; g < count; ++g) font.glyphForCodepoint.emplace(static_cast<std::uint32_t>(g), g);
        return true;
    }
    std::size_t at = offset + count * bytesPerGlyph;
    for (std::size_t g = 0; g < count && at < d.size(); ++g) {
        bool sequence = false;
        if (version2) {
            while (at < d.size() && d[at] != 0xFF) {
                if (d[at] == 0xFE) {
                    sequence = true;
                    ++at;
                    continue;
                }
                std::uint32_t cp = utf8(d, at);
                if (!sequence) font.glyphForCodepoint.emplace(cp, g);
            }
            ++at;
        } else {
            while (at + 1 < d.size()) {
                std::uint32_t value = d[at] | (d[at + 1] << 8);
                at += 2;
                if (value == 0xFFFF) break;
                if (value == 0xFFFE) {
                    sequence = true;
                    continue;
                }
                if (!sequence) font.glyphForCodepoint.emplace(value, g);
            }
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: psf_to_glyphs FONT.psf OUT.cpp\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Font font;
    if (!in.good() && !in.eof()) {
        std::fprintf(stderr, "psf_to_glyphs: cannot read %s\n", argv[1]);
        return 1;
    }
    if (!parse(data, font)) {
        std::fprintf(stderr, "psf_to_glyphs: %s is not an 8 x 16 PSF font\n", argv[1]);
        return 1;
    }
    std::ostringstream out;
    out << "// Generated at build time from a console font; do not edit.\n"
           "#include \"shell/screen_facts/glyphs.hpp\"\n\nnamespace vexo {\n\n"
           "const std::uint8_t kGlyphs[256][16] = {\n";
    const std::vector<std::uint8_t> blank(kGlyphHeight, 0);
    for (std::uint32_t cp = 0; cp < 256; ++cp) {
        const std::vector<std::uint8_t>* glyph = &blank;
        if (cp >= 0x20 && cp != 0x7F && !(cp >= 0x80 && cp < 0xA0)) {
            auto found = font.glyphForCodepoint.find(cp);
            if (found == font.glyphForCodepoint.end()) found = font.glyphForCodepoint.find('?');
            if (found != font.glyphForCodepoint.end()) glyph = &font.glyphs[found->second];
        }
        out << "    {";
        for (int row = 0; row < kGlyphHeight; ++row) out << (row ? ", " : "") << static_cast<int>((*glyph)[row]);
        out << "},\n";
    }
    out << "};\n\n}  // namespace vexo\n";
    std::ofstream file(argv[2], std::ios::binary);
    file << out.str();
    if (!file.good()) {
        std::fprintf(stderr, "psf_to_glyphs: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
