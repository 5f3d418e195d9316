/*
 * Keeps one painting for each record number in an ordered map and remembers the number opened
 * last; copying, pasting, naming a write and finishing one act on that painting, so open comes
 * first. The clipboard lies beside the map, so a copied block survives a change of record. A draft
 * is a tag line and then one line for each painting with work in it; resume parses those lines
 * back into the map.
 */
#include "paint/paintings.hpp"

#include <charconv>
#include <cstdint>
#include <optional>
#include <vector>

namespace vexo {

namespace {

constexpr std::string_view kDraftTag = "vexo-paint 1";
constexpr std::string_view kHexDigits = "0123456789abcdef";

void putHex(std::string& text, const PortraitRecord& record) {
    for (const std::uint8_t byte : record.bytes) {
        text += kHexDigits[byte >> 4];
        text += kHexDigits[byte & 15];
    }
}

std::optional<PortraitRecord> hexRecord(std::string_view text) {
    // The length is checked first, so the pairs read below stay inside the text. Only lower-case
    // digits are found: the pair "3a" gives 3 * 16 + 10 = 58, while "3A" refuses the whole record.
    if (text.size() != 2 * kRecordBytes) return std::nullopt;
    PortraitRecord record;
    for (int i = 0; i < kRecordBytes; ++i) {
        const auto high = kHexDigits.find(text[static_cast<std::size_t>(2 * i)]);
        const auto low = kHexDigits.find(text[static_cast<std::size_t>(2 * i + 1)]);
        if (high == std::string_view::npos || low == std::string_view::npos) return std::nullopt;
        record.bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return record;
}

std::vector<std::string_view> wordsOf(std::string_view line) {
    std::vector<std::string_view> words;
    while (!line.empty()) {
        const auto space = line.find(' ');
        // A space at the front yields no word, so doubled spaces leave no empty ones. The words
        // are views into the line's text and last only as long as it does.
        if (space != 0) words.push_back(line.substr(0, space));
        if (space == std::string_view::npos) break;
        line.remove_prefix(space + 1);
    }
    return words;
}

std::optional<int> numberOf(std::string_view word) {
    int value = 0;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    // The number must fill the word: "12x" stops early and is refused, as is a value too large for
    // int.
    if (error != std::errc{} || end != word.data() + word.size()) return std::nullopt;
    return value;
}

}  // namespace

Painting& Paintings::open(int record, const PortraitRecord& inArchive) {
    auto [place, made] = paintings_.try_emplace(record, Kept{Painting(inArchive), false});
    Kept& kept = place->second;
    if (!made && kept.painting.base() != inArchive) {
        // Both tests are needed: a resumed painting can differ from its base although its undo
        // list is empty, and starting it again would lose that work.
        if (kept.painting.undoSteps() == 0 && !kept.painting.changed()) {
            kept.painting.startFrom(inArchive);
        }
    }
    // Compared after the possible restart, so it is true only for a painting kept on another base.
    kept.archiveDiffers = kept.painting.base() != inArchive;
    current_ = record;
    return kept.painting;
}

Painting* Paintings::current() {
    const auto place = paintings_.find(current_);
    return place == paintings_.end() ? nullptr : &place->second.painting;
}

bool Paintings::archiveDiffers() const {
    const auto place = paintings_.find(current_);
    return place != paintings_.end() && place->second.archiveDiffers;
}

bool Paintings::copy() {
    Painting* painting = current();
    if (painting == nullptr || !painting->selection()) return false;
    clipboard_ = painting->copySelection();
    clipboardPlace_ = {painting->selection()->rect.x, painting->selection()->rect.y};
    return !clipboard_.empty();
}

bool Paintings::paste() {
    Painting* painting = current();
    return painting != nullptr && painting->paste(clipboard_, clipboardPlace_);
}

std::string Paintings::changeName() const {
    const auto place = paintings_.find(current_);
    const int strokes = place == paintings_.end() ? 0 : place->second.painting.strokes();
    return "record " + std::to_string(current_) + ", " + std::to_string(strokes) +
           (strokes == 1 ? " stroke" : " strokes");
}

void Paintings::written() {
    const auto place = paintings_.find(current_);
    if (place == paintings_.end()) return;
    // The painting's present pixels become its new base, which empties its steps, so the next
    // draft leaves it out until it is painted on again.
    place->second.painting.startFrom(place->second.painting.record());
    place->second.archiveDiffers = false;
}

std::string Paintings::draft() const {
    std::string text(kDraftTag);
    text += '\n';
    for (const auto& [record, kept] : paintings_) {
        const Painting& painting = kept.painting;
        // Steps can cancel out and leave the pixels as they began; such a painting is still kept,
        // for its step count.
        if (!painting.changed() && painting.strokes() == 0) continue;
        text += std::to_string(record) + ' ' + std::to_string(painting.strokes()) + ' ';
        putHex(text, painting.base());
        text += ' ';
        putHex(text, painting.record());
        text += '\n';
    }
    return text;
}

void Paintings::resume(std::string_view draft) {
    std::size_t at = 0;
    bool tagged = false;
    while (at < draft.size()) {
        const auto end = draft.find('\n', at);
        const std::string_view line = draft.substr(at, end == std::string_view::npos ? end : end - at);
        at = end == std::string_view::npos ? draft.size() : end + 1;
        if (!tagged) {
            if (line != kDraftTag) return;
            tagged = true;
            continue;
        }
        const std::vector<std::string_view> words = wordsOf(line);
        if (words.size() != 4) continue;
        const std::optional<int> record = numberOf(words[0]), strokes = numberOf(words[1]);
        const std::optional<PortraitRecord> base = hexRecord(words[2]), now = hexRecord(words[3]);
        if (!record || !strokes || !base || !now || *record < 1 || *record > kRecordCount || *strokes < 0) continue;
        // A line replaces a painting already held for its record, so the last of two lines for one
        // record wins. The flag starts false and is settled when open compares the base with the
        // archive.
        paintings_.insert_or_assign(*record, Kept{Painting::resumed(*base, *now, *strokes), false});
    }
}

}  // namespace vexo
