/*
 * Encodes, checks and applies whole-file binary patches. encodeBps walks the target once from
 * front to back and picks at each position an unchanged run, a copy found through a hash index of
 * the source or of the target so far, or literal bytes. parseBps verifies the patch checksum and
 * then replays the actions without output; applyBps runs the same loop over real data. Encoder and
 * decoder each keep a source and a target copy offset that must move in step, because a copy is
 * stored as a distance from the end of the previous copy of its kind.
 */
#include "patches/bps_patch.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <tuple>
#include <utility>

#include "shell/files/crc32.hpp"

namespace vexo {
namespace {

constexpr std::array<std::uint8_t, 4> kMagic{'B', 'P', 'S', '1'};
// Three CRC-32s of four bytes each close the patch. The actions have no end mark of their own:
// they run up to these bytes.
constexpr std::size_t kChecksumBytes = 12;
// The low two bits of an action number; the bits above them hold the length less one. 14, for
// example, is 3 << 2 | 2: a source copy of 4 bytes.
enum Action : std::uint64_t { sourceRead = 0, targetRead = 1, sourceCopy = 2, targetCopy = 3 };

// Seven bits a byte, lowest first, the top bit set on the last byte; each
// byte but the last also takes one off what remains, so that every number
// has exactly one encoding.
void putNumber(std::vector<std::uint8_t>& out, std::uint64_t value) {
    // 300 leaves 44 in the low seven bits and 2 above them, which the decrement makes 1, so it is
    // written as 2C 81. 128 becomes 00 80.
    while (true) {
        const auto low = static_cast<std::uint8_t>(value & 0x7Fu);
        value >>= 7;
        if (value == 0) {
            out.push_back(static_cast<std::uint8_t>(0x80u | low));
            return;
        }
        out.push_back(low);
        --value;
    }
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

std::uint32_t get32(std::span<const std::uint8_t> bytes, std::size_t at) {
    std::uint32_t value = 0;
    // Starts from the highest byte because put32 writes the lowest first. The caller makes sure
    // that four bytes follow `at`.
    for (int k = 3; k >= 0; --k) value = value << 8 | bytes[at + static_cast<std::size_t>(k)];
    return value;
}

class PatchReader {
public:
    explicit PatchReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    // Undoes putNumber: `shift` is the weight of the current byte, and adding it after each byte
    // but the last gives back the one the writer took off. 2C 81 reads as 44 + 128 + 1 * 128 =
    // 300.
    std::uint64_t number(std::string_view what) {
        std::uint64_t value = 0;
        std::uint64_t shift = 1;
        while (true) {
            if (at_ == bytes_.size()) throw PatchError("truncated (in " + std::string(what) + ")");
            const std::uint8_t byte = bytes_[at_++];
            const std::uint64_t part = byte & 0x7Fu;
            // The first test keeps part * shift from wrapping and also ends an endless run of
            // continuation bytes: weights go up to 2^56, so a tenth byte is refused.
            if (shift > std::numeric_limits<std::uint64_t>::max() / 0x80u ||
                part * shift > std::numeric_limits<std::uint64_t>::max() - value) {
                throw PatchError("a number too large (in " + std::string(what) + ")");
            }
            value += part * shift;
            if ((byte & 0x80u) != 0) return value;
            shift <<= 7;
            if (shift > std::numeric_limits<std::uint64_t>::max() - value) {
                throw PatchError("a number too large (in " + std::string(what) + ")");
            }
            value += shift;
        }
    }
    std::span<const std::uint8_t> take(std::uint64_t count, std::string_view what) {
        // Compared with what is left, since at_ + count could wrap for a huge count read from the
        // patch. at_ stays at or below the size, so the subtraction cannot wrap.
        if (count > bytes_.size() - at_) throw PatchError("truncated (in " + std::string(what) + ")");
        const auto taken = bytes_.subspan(at_, static_cast<std::size_t>(count));
        at_ += static_cast<std::size_t>(count);
        return taken;
    }
    std::size_t at() const { return at_; }
    bool atEnd() const { return at_ == bytes_.size(); }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

// A signed step of a relative offset: the sign in the low bit.
std::uint64_t stepCode(std::int64_t step) {
    // 3 becomes 6 and -3 becomes 7, so small steps either way stay small numbers.
    return step < 0 ? (static_cast<std::uint64_t>(-step) << 1) | 1u : static_cast<std::uint64_t>(step) << 1;
}

// `offset` moved by the step coded in `code`, when that lands inside 0 to
// `limit` (exclusive).
std::optional<std::uint64_t> stepped(std::uint64_t offset, std::uint64_t code, std::uint64_t limit) {
    const std::uint64_t distance = code >> 1;
    if ((code & 1u) != 0) {
        if (distance > offset || offset - distance >= limit) return std::nullopt;
        return offset - distance;
    }
    // Testing the offset first keeps limit - offset from wrapping. With offset 10 and limit 12, a
    // step of 1 lands on 11 and a step of 2 is refused.
    if (offset >= limit || distance >= limit - offset) return std::nullopt;
    return offset + distance;
}

// Builds the target into `target`, or only checks the actions when it is null.
void runActions(const BpsPatch& patch, std::span<const std::uint8_t> source, std::vector<std::uint8_t>* target) {
    PatchReader reader(patch.actions);
    // Counts the target bytes so far, in place of target->size(), because a checking run has no
    // target to ask.
    std::uint64_t output = 0;
    std::uint64_t sourceOffset = 0;
    std::uint64_t targetOffset = 0;
    while (!reader.atEnd()) {
        const std::uint64_t code = reader.number("an action");
        const std::uint64_t action = code & 3u;
        const std::uint64_t length = (code >> 2) + 1;
        // Keeps output at or below targetSize through the whole loop, so this subtraction cannot
        // wrap and the sums further down stay in range.
        if (length > patch.targetSize - output) throw PatchError("its actions build more than the target's size");
        switch (action) {
            case sourceRead:
                // A source read has no offset of its own: it takes the source bytes at the
                // position the output has reached, and leaves both copy offsets alone.
                if (output + length > patch.sourceSize) throw PatchError("a source read past the end of the source");
                if (target != nullptr) {
                    target->insert(target->end(), source.begin() + static_cast<std::ptrdiff_t>(output),
                                   source.begin() + static_cast<std::ptrdiff_t>(output + length));
                }
                break;
            case targetRead: {
                const auto bytes = reader.take(length, "a target read");
                if (target != nullptr) target->insert(target->end(), bytes.begin(), bytes.end());
                break;
            }
            case sourceCopy:
                if (const auto moved = stepped(sourceOffset, reader.number("a source copy"), patch.sourceSize)) {
                    sourceOffset = *moved;
                } else {
                    throw PatchError("a source copy outside the source");
                }
                // stepped only vouches for the first byte of the copy; this covers the rest of the
                // run.
                if (length > patch.sourceSize - sourceOffset) {
                    throw PatchError("a source copy past the end of the source");
                }
                if (target != nullptr) {
                    target->insert(target->end(), source.begin() + static_cast<std::ptrdiff_t>(sourceOffset),
                                   source.begin() + static_cast<std::ptrdiff_t>(sourceOffset + length));
                }
                // The next source copy steps from the end of this one. The offset may now equal
                // sourceSize, which a backward step can still leave.
                sourceOffset += length;
                break;
            default:
                // Copies from what is built so far; the run may overlap its own
                // output, one byte at a time.
                if (const auto moved = stepped(targetOffset, reader.number("a target copy"), output)) {
                    targetOffset = *moved;
                } else {
                    throw PatchError("a target copy outside what is built");
                }
                if (target != nullptr) {
                    // With "ab" built, a copy of 5 bytes from offset 0 reads bytes that it has
                    // just appended and gives "abababa". A block copy would look for bytes that do
                    // not exist yet.
                    for (std::uint64_t k = 0; k < length; ++k) {
                        target->push_back((*target)[static_cast<std::size_t>(targetOffset + k)]);
                    }
                }
                targetOffset += length;
                break;
        }
        output += length;
    }
    if (output != patch.targetSize) throw PatchError("its actions build less than the target's size");
}

// Counts equal bytes from the two positions until either file ends. A start at or past the end of
// `from` gives 0, which encodeBps needs once the target is longer than the source.
std::size_t matchLength(std::span<const std::uint8_t> from, std::size_t at, std::span<const std::uint8_t> target,
                        std::size_t pos) {
    std::size_t length = 0;
    while (at + length < from.size() && pos + length < target.size() && from[at + length] == target[pos + length]) {
        ++length;
    }
    return length;
}

// The encoder's matches: every 8-byte run of a file by a hash of its bytes,
// chained from the newest position to older ones.
constexpr std::size_t kKey = 8;
// Bounds the search in files with many equal runs, at the price of missing a longer match further
// down the chain.
constexpr int kCandidates = 16;
// A copy costs an action number and an offset number, and it also ends the literal run in
// progress, so shorter matches are stored as literals.
constexpr std::size_t kMinimumCopy = 10;

class RunIndex {
public:
    // A table about twice the file's runs, from 2^8 to 2^18 slots.
    explicit RunIndex(std::span<const std::uint8_t> bytes) : bytes_(bytes), prev_(bytes.size(), -1) {
        while (hashBits_ < 18 && (std::size_t{1} << hashBits_) < 2 * bytes.size()) ++hashBits_;
        head_.assign(std::size_t{1} << hashBits_, -1);
    }

    // Puts the position at the head of its chain. Positions have to come in rising order, each
    // once, for the chains to run from newest to oldest. The last seven bytes of a file start no
    // whole run and are skipped.
    void add(std::size_t at) {
        if (at + kKey > bytes_.size()) return;
        const std::uint32_t hash = hashAt(bytes_, at);
        prev_[at] = head_[hash];
        head_[hash] = static_cast<std::int32_t>(at);
    }
    // The longest match in this file of the bytes of `target` from `pos`
    // (which has kKey bytes left): its length and where it starts.
    std::pair<std::size_t, std::size_t> longest(std::span<const std::uint8_t> target, std::size_t pos) const {
        std::size_t best = 0;
        std::size_t from = 0;
        int tried = 0;
        for (std::int32_t at = head_[hashAt(target, pos)]; at >= 0 && tried < kCandidates;
             at = prev_[static_cast<std::size_t>(at)], ++tried) {
            // Runs with different bytes can share a slot, so the bytes themselves are compared; a
            // false candidate just gives a short or zero length. Among equal lengths the newest
            // position is kept.
            const std::size_t length = matchLength(bytes_, static_cast<std::size_t>(at), target, pos);
            if (length > best) {
                best = length;
                from = static_cast<std::size_t>(at);
            }
        }
        return {best, from};
    }

private:
    std::uint32_t hashAt(std::span<const std::uint8_t> bytes, std::size_t at) const {
        std::uint64_t key = 0;
        for (std::size_t k = 0; k < kKey; ++k) key = key << 8 | bytes[at + k];
        // Carries in the product move upwards, so its top bits depend on all eight bytes. Taking
        // hashBits_ of them keeps the result inside head_.
        return static_cast<std::uint32_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - hashBits_));
    }

    std::span<const std::uint8_t> bytes_;
    int hashBits_ = 8;
    std::vector<std::int32_t> head_;
    std::vector<std::int32_t> prev_;
};

}  // namespace

bool looksLikeBps(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= kMagic.size() && std::equal(kMagic.begin(), kMagic.end(), bytes.begin());
}

std::vector<std::uint8_t> encodeBps(std::span<const std::uint8_t> source, std::span<const std::uint8_t> target,
                                    std::string_view metadata) {
    // RunIndex keeps positions as std::int32_t with -1 for none, so each position has to stay
    // below 2^31.
    if (source.size() >= std::size_t{1} << 31 || target.size() >= std::size_t{1} << 31) {
        throw PatchError("a file too large for this encoder");
    }
    std::vector<std::uint8_t> out(kMagic.begin(), kMagic.end());
    putNumber(out, source.size());
    putNumber(out, target.size());
    putNumber(out, metadata.size());
    out.insert(out.end(), metadata.begin(), metadata.end());

    RunIndex sourceIndex(source);
    for (std::size_t at = 0; at < source.size(); ++at) sourceIndex.add(at);
    // Positions of the target are indexed once they are built.
    RunIndex targetIndex(target);
    std::size_t indexed = 0;
    std::int64_t sourceOffset = 0;
    std::int64_t targetOffset = 0;
    std::vector<std::uint8_t> literal;
    // Writes the pending literals as one target read. It must run before another action goes out,
    // or the bytes would land out of order. Five literals give the number 4 << 2 | 1 = 17.
    auto flushLiteral = [&] {
        if (literal.empty()) return;
        putNumber(out, targetRead | (literal.size() - 1) << 2);
        out.insert(out.end(), literal.begin(), literal.end());
        literal.clear();
    };

    std::size_t pos = 0;
    while (pos < target.size()) {
        while (indexed < pos) targetIndex.add(indexed++);
        // The same bytes in the same place: a source read costs one number.
        const std::size_t same = matchLength(source, pos, target, pos);
        std::size_t length = 0;
        std::uint64_t action = sourceRead;
        std::size_t from = 0;
        // Shorter runs are taken too when they finish the target, as nothing after them could make
        // a better match.
        if (same >= 4 || (same > 0 && pos + same == target.size())) {
            length = same;
        } else if (pos + kKey <= target.size()) {
            std::tie(length, from) = sourceIndex.longest(target, pos);
            action = sourceCopy;
            // On equal lengths the source copy stays. The target match starts before `pos` but may
            // run past it, which the decoder's byte-by-byte copy allows.
            if (const auto [inTarget, at] = targetIndex.longest(target, pos); inTarget > length) {
                length = inTarget;
                from = at;
                action = targetCopy;
            }
            if (length < kMinimumCopy) length = 0;
        }
        if (length == 0) {
            literal.push_back(target[pos++]);
            continue;
        }
        flushLiteral();
        putNumber(out, action | (length - 1) << 2);
        if (action == sourceCopy) {
            // The step is taken from the end of the previous source copy, just as runActions keeps
            // it; source reads and literals do not move it.
            putNumber(out, stepCode(static_cast<std::int64_t>(from) - sourceOffset));
            sourceOffset = static_cast<std::int64_t>(from + length);
        } else if (action == targetCopy) {
            putNumber(out, stepCode(static_cast<std::int64_t>(from) - targetOffset));
            targetOffset = static_cast<std::int64_t>(from + length);
        }
        pos += length;
    }
    flushLiteral();
    put32(out, crc32Of(source));
    put32(out, crc32Of(target));
    // The checksum is computed before put32 appends to `out`, so it covers everything but itself.
    put32(out, crc32Of(out));
    return out;
}

BpsPatch parseBps(std::span<const std::uint8_t> bytes, std::uint64_t largestSize) {
    if (!looksLikeBps(bytes)) throw PatchError("not a BPS patch (wrong magic)");
    // The smallest patch has the magic, three one-byte numbers and the checksums: 4 + 3 + 12 = 19
    // bytes.
    if (bytes.size() < kMagic.size() + 3 + kChecksumBytes) throw PatchError("truncated");
    const std::size_t checksums = bytes.size() - kChecksumBytes;
    if (crc32Of(bytes.first(bytes.size() - 4)) != get32(bytes, bytes.size() - 4)) {
        throw PatchError("damaged (its patch checksum fails)");
    }
    PatchReader reader(bytes.first(checksums));
    reader.take(kMagic.size(), "the magic");
    BpsPatch patch;
    patch.sourceSize = reader.number("the source size");
    patch.targetSize = reader.number("the target size");
    if (patch.sourceSize > largestSize || patch.targetSize > largestSize) {
        throw PatchError("its files are larger than " + std::to_string(largestSize) + " bytes");
    }
    const auto metadata = reader.take(reader.number("the metadata size"), "the metadata");
    patch.metadata.assign(metadata.begin(), metadata.end());
    // A view and not a copy: `bytes` has to outlive the patch.
    patch.actions = bytes.subspan(reader.at(), checksums - reader.at());
    patch.sourceCrc = get32(bytes, checksums);
    patch.targetCrc = get32(bytes, checksums + 4);
    // A dry run: without a target the source is not touched, so an empty one will do, while each
    // length and offset is still checked against the sizes in the patch.
    runActions(patch, {}, nullptr);
    return patch;
}

std::vector<std::uint8_t> applyBps(const BpsPatch& patch, std::span<const std::uint8_t> source) {
    if (source.size() != patch.sourceSize) {
        throw PatchError("made for a file of " + std::to_string(patch.sourceSize) + " bytes, not " +
                         std::to_string(source.size()));
    }
    // A source of the right size but other content would pass all bounds checks and build a wrong
    // target, so it is turned away first.
    if (crc32Of(source) != patch.sourceCrc) throw PatchError("made for another file (its source CRC-32 differs)");
    std::vector<std::uint8_t> target;
    target.reserve(static_cast<std::size_t>(patch.targetSize));
    runActions(patch, source, &target);
    if (crc32Of(target) != patch.targetCrc) throw PatchError("damaged (the target's CRC-32 fails)");
    return target;
}

}  // namespace vexo
