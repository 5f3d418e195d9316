/*
 * Writes and reads the record patch format, makes such a patch from two archives and judges one
 * against an archive. encodePatch packs the texts and records into a body, compresses it with zlib
 * and wraps it in a header and a closing CRC-32; decodePatch undoes this, checking each layer
 * before it relies on the next. patchBetween stores the CRC-32 of each record it expects to
 * replace, and planPatch later compares that with the record actually there, which is how a
 * conflict is found.
 */
#include "patches/record_patch.hpp"

#include <zlib.h>

#include <algorithm>
#include <bitset>
#include <cstring>

#include "shell/files/crc32.hpp"

namespace vexo {
namespace {

// magic, version, compressed length, inflated length
constexpr std::size_t kHeaderBytes = 8 + 2 + 4 + 4;
constexpr std::size_t kTrailerBytes = 4;  // CRC-32 of everything before it
constexpr std::size_t kRecordEntryBytes = 2 + 4 + kRecordBytes;
// Three texts with their lengths, the record count and every record once.
constexpr std::size_t kLargestBody = 3 * (2 + kPatchTextBytes) + 2 + kRecordCount * kRecordEntryBytes;

// Numbers are little-endian: 0x1234 is stored as 34 12. Higher bits are dropped, so the value must
// fit in 16 bits.
void put16(std::vector<std::uint8_t>& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    put16(out, value & 0xFFFFu);
    put16(out, value >> 16);
}
// Does no bounds check of its own: decodePatch first makes sure of a whole header and trailer, and
// BodyReader hands over spans of the exact size.
std::uint32_t get16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8;
}
std::uint32_t get32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return get16(bytes, at) | get16(bytes, at + 2) << 16;
}

void requireText(std::string_view text, std::string_view what) {
    if (text.size() > kPatchTextBytes) {
        throw PatchError("the " + std::string(what) + " is longer than " + std::to_string(kPatchTextBytes) + " bytes");
    }
    if (!isUtf8(text)) throw PatchError("the " + std::string(what) + " is not UTF-8");
}

// Record numbers inside 1 to kRecordCount, each once.
void requireRecordNumbers(const std::vector<PatchRecord>& records) {
    // One slot more than there are records, so a number is its own index and slot 0 stays unused.
    // The range test has to come before the lookup, as the bitset's operator[] does not check its
    // index.
    std::bitset<kRecordCount + 1> seen;
    for (const PatchRecord& record : records) {
        if (record.recordNumber < 1 || record.recordNumber > kRecordCount) {
            throw PatchError("record number " + std::to_string(record.recordNumber) + " is outside 1 to " +
                             std::to_string(kRecordCount));
        }
        if (seen[static_cast<std::size_t>(record.recordNumber)]) {
            throw PatchError("record " + std::to_string(record.recordNumber) + " appears twice");
        }
        seen.set(static_cast<std::size_t>(record.recordNumber));
    }
}

// Reads the inflated body front to back; running past its end is a lie in
// one of its lengths.
class BodyReader {
public:
    explicit BodyReader(std::span<const std::uint8_t> body) : body_(body) {}

    std::span<const std::uint8_t> take(std::size_t count, std::string_view what) {
        // `at_` never passes the end, so the subtraction cannot wrap, whereas `at_ + count` could
        // overflow with a large count.
        if (count > body_.size() - at_) throw PatchError("its body ends inside its " + std::string(what));
        const auto taken = body_.subspan(at_, count);
        at_ += count;
        return taken;
    }
    std::uint32_t take16(std::string_view what) { return get16(take(2, what), 0); }
    std::uint32_t take32(std::string_view what) { return get32(take(4, what), 0); }
    std::string takeText(std::string_view what) {
        const std::size_t length = take16(what);
        const auto bytes = take(length, what);
        // Copied out, because the body the span points into is gone once decodePatch returns.
        std::string text(bytes.begin(), bytes.end());
        if (!isUtf8(text)) throw PatchError("its " + std::string(what) + " is not UTF-8");
        return text;
    }
    bool atEnd() const { return at_ == body_.size(); }

private:
    std::span<const std::uint8_t> body_;
    std::size_t at_ = 0;
};

}  // namespace

std::uint32_t crcOfRecord(const PortraitRecord& record) { return crc32Of(record.bytes); }

// Reads the lead byte for the number of bytes that follow, then gathers six bits from each of
// them: E2 82 AC gives 0x20AC. The finished value is checked as well, since well-placed bytes can
// still spell a forbidden one. An empty text passes.
bool isUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        std::uint32_t code = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // C0 and C1 could only begin overlong forms, 80 to BF are continuation bytes and F5
        // upwards lies past U+10FFFF, so none of them is taken as a lead.
        if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1;
            code = lead & 0x1Fu;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2;
            code = lead & 0x0Fu;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3;
            code = lead & 0x07u;
        } else {
            return false;
        }
        // The lead and its `extra` bytes must all be there, or the loop below would read past the
        // text.
        if (text.size() - i <= extra) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0u) != 0x80u) return false;
            code = code << 6 | (next & 0x3Fu);
        }
        // Overlong forms, UTF-16 surrogates and values past U+10FFFF.
        constexpr std::uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
        // The smallest value is looked up by the number of extra bytes: E0 80 80 gives 0, below
        // 0x800, and is refused as overlong; ED A0 80 gives the surrogate 0xD800.
        if (code < kSmallest[extra] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return false;
        i += extra + 1;
    }
    return true;
}

bool looksLikeRecordPatch(std::span<const std::uint8_t> bytes) {
    // The size is tested first because std::equal reads as many bytes as the magic has.
    return bytes.size() >= kPatchMagic.size() && std::equal(kPatchMagic.begin(), kPatchMagic.end(), bytes.begin());
}

// All input is checked before anything is built, so a patch that decodePatch would turn away for
// its texts or record numbers is not written. `level` is zlib's compression level.
std::vector<std::uint8_t> encodePatch(const RecordPatch& patch, int level) {
    requireText(patch.title, "title");
    requireText(patch.author, "author");
    requireText(patch.description, "description");
    if (patch.records.empty()) throw PatchError("a patch needs at least one record");
    requireRecordNumbers(patch.records);

    std::vector<std::uint8_t> body;
    for (const std::string* text : {&patch.title, &patch.author, &patch.description}) {
        put16(body, static_cast<std::uint32_t>(text->size()));
        body.insert(body.end(), text->begin(), text->end());
    }
    // Pointers are sorted instead of records: the caller's patch is const and keeps its order,
    // while the file lists its records by ascending number.
    std::vector<const PatchRecord*> sorted;
    for (const PatchRecord& record : patch.records) sorted.push_back(&record);
    std::sort(sorted.begin(), sorted.end(),
              [](const PatchRecord* a, const PatchRecord* b) { return a->recordNumber < b->recordNumber; });
    put16(body, static_cast<std::uint32_t>(sorted.size()));
    for (const PatchRecord* record : sorted) {
        put16(body, static_cast<std::uint32_t>(record->recordNumber));
        put32(body, record->expectedCrc);
        body.insert(body.end(), record->record.bytes.begin(), record->record.bytes.end());
    }

    // compressBound gives the worst case for the buffer; compress2 then overwrites the length with
    // the bytes really used. The buffer keeps its full size, so only that many bytes are copied
    // into the file below.
    uLongf compressedLength = compressBound(static_cast<uLong>(body.size()));
    std::vector<std::uint8_t> compressed(compressedLength);
    if (compress2(compressed.data(), &compressedLength, body.data(), static_cast<uLong>(body.size()), level) != Z_OK) {
        throw PatchError("cannot compress the patch");
    }
    std::vector<std::uint8_t> out(kPatchMagic.begin(), kPatchMagic.end());
    // The order and widths must match the offsets decodePatch reads: the version at 8, the
    // compressed length at 10, the body length at 14 and the compressed data from 18.
    put16(out, kPatchVersion);
    put32(out, static_cast<std::uint32_t>(compressedLength));
    put32(out, static_cast<std::uint32_t>(body.size()));
    out.insert(out.end(), compressed.begin(), compressed.begin() + static_cast<std::ptrdiff_t>(compressedLength));
    // The CRC is computed before put32 appends it, so it covers the header and the compressed data
    // but not itself.
    put32(out, crc32Of(out));
    return out;
}

RecordPatch decodePatch(std::span<const std::uint8_t> bytes) {
    if (!looksLikeRecordPatch(bytes)) throw PatchError("not a patch (wrong magic)");
    // From here on the fixed header offsets are in range and the subtraction for `held` cannot
    // wrap.
    if (bytes.size() < kHeaderBytes + kTrailerBytes) throw PatchError("truncated (no whole header)");
    const std::uint32_t version = get16(bytes, 8);
    // Asked before the lengths and the checksum, so a patch of a later format is reported as such
    // even if the rest of it is laid out differently.
    if (version > kPatchVersion) {
        throw PatchError("made by a newer version (patch format " + std::to_string(version) + "; this one reads " +
                         std::to_string(kPatchVersion) + ")");
    }
    if (version == 0) throw PatchError("patch format 0 is no known version");
    const std::uint32_t compressedLength = get32(bytes, 10);
    const std::uint32_t bodyLength = get32(bytes, 14);
    const std::size_t held = bytes.size() - kHeaderBytes - kTrailerBytes;
    // A file of 520 bytes holds 520 - 18 - 4 = 498 compressed bytes; if its header gives 500 it is
    // truncated, and if it gives 490 it has bytes too many.
    if (compressedLength != held) {
        throw PatchError(std::string(compressedLength > held ? "truncated" : "has bytes past its end") +
                         " (its header gives " + std::to_string(compressedLength) + " compressed bytes; it holds " +
                         std::to_string(held) + ")");
    }
    const std::size_t trailer = bytes.size() - kTrailerBytes;
    if (crc32Of(bytes.first(trailer)) != get32(bytes, trailer)) throw PatchError("damaged (its checksum fails)");
    // A matching checksum does not make the length sensible, so it is held to the largest possible
    // body before that much memory is allocated.
    if (bodyLength > kLargestBody) {
        throw PatchError("its header gives a body of " + std::to_string(bodyLength) +
                         " bytes; no patch is larger than " + std::to_string(kLargestBody));
    }

    std::vector<std::uint8_t> body(bodyLength);
    // Both lengths go in as the room and the input available and come back as what was written and
    // read.
    uLongf inflated = bodyLength;
    uLong consumed = compressedLength;
    // uncompress2 takes a non-null output even for an empty body.
    std::uint8_t none = 0;
    const int status =
        uncompress2(body.empty() ? &none : body.data(), &inflated, bytes.data() + kHeaderBytes, &consumed);
    // A good status alone is not enough: the body may come out shorter than the header says, or
    // the zlib stream may end before the compressed bytes do. A full output with Z_BUF_ERROR means
    // there was more to inflate.
    if (status != Z_OK || inflated != bodyLength || consumed != compressedLength) {
        throw PatchError(status == Z_BUF_ERROR && inflated == bodyLength
                             ? "its body inflates to more than the " + std::to_string(bodyLength) +
                                   " bytes its header gives"
                             : "its compressed body is damaged or not the length its header gives");
    }

    BodyReader reader(body);
    RecordPatch patch;
    patch.title = reader.takeText("title");
    patch.author = reader.takeText("author");
    patch.description = reader.takeText("description");
    const std::uint32_t count = reader.take16("record count");
    if (count == 0) throw PatchError("it holds no record");
    if (count > kRecordCount) {
        throw PatchError("it gives " + std::to_string(count) + " records; an archive holds " +
                         std::to_string(kRecordCount));
    }
    for (std::uint32_t n = 0; n < count; ++n) {
        PatchRecord record;
        record.recordNumber = static_cast<int>(reader.take16("records"));
        record.expectedCrc = reader.take32("records");
        const auto recordBytes = reader.take(kRecordBytes, "records");
        std::copy(recordBytes.begin(), recordBytes.end(), record.record.bytes.begin());
        patch.records.push_back(record);
    }
    // The count and the body length are given separately, so they can disagree; leftover bytes are
    // refused, not ignored.
    if (!reader.atEnd()) throw PatchError("its body has bytes past its last record");
    requireRecordNumbers(patch.records);
    // The order in the file is not relied on: the records leave here ascending, and the plan made
    // from them keeps that order.
    std::sort(patch.records.begin(), patch.records.end(),
              [](const PatchRecord& a, const PatchRecord& b) { return a.recordNumber < b.recordNumber; });
    return patch;
}

RecordPatch patchBetween(std::span<const PortraitRecord> base, std::span<const PortraitRecord> modded,
                         std::span<const int> numbers) {
    // With no numbers given, every record both archives hold is compared, and those past the
    // shorter one are passed over; a number given for one of those throws instead.
    const std::size_t held = std::min({base.size(), modded.size(), static_cast<std::size_t>(kRecordCount)});
    std::vector<int> all;
    if (numbers.empty()) {
        for (std::size_t n = 1; n <= held; ++n) all.push_back(static_cast<int>(n));
        // `numbers` now views `all`, which is declared outside this block so that it lives through
        // the loop.
        numbers = all;
    }
    RecordPatch patch;
    for (const int number : numbers) {
        if (number < 1 || static_cast<std::size_t>(number) > held) {
            throw PatchError("record " + std::to_string(number) + " is not in both archives");
        }
        const PortraitRecord& before = base[static_cast<std::size_t>(number) - 1];
        const PortraitRecord& after = modded[static_cast<std::size_t>(number) - 1];
        // Unchanged records are left out, so the patch can come back empty, and encodePatch
        // refuses an empty one. The CRC is that of the base record, the content the patch expects
        // to find.
        if (before != after) patch.records.push_back({number, crcOfRecord(before), after});
    }
    return patch;
}

std::vector<PlannedRecord> planPatch(const RecordPatch& patch, std::span<const PortraitRecord> current) {
    std::vector<PlannedRecord> plan;
    for (const PatchRecord& record : patch.records) {
        // Begins as missing with an actual CRC of 0 and stays so when the archive is too short for
        // the record.
        PlannedRecord planned{record.recordNumber, RecordOutcome::missing, record.expectedCrc, 0};
        if (record.recordNumber >= 1 && static_cast<std::size_t>(record.recordNumber) <= current.size()) {
            const PortraitRecord& held = current[static_cast<std::size_t>(record.recordNumber) - 1];
            planned.actualCrc = crcOfRecord(held);
            // Equality is tested first: a record that already holds the patch's bytes usually no
            // longer has the expected CRC, and would otherwise count as a conflict when the same
            // patch is applied twice.
            planned.outcome = held == record.record                     ? RecordOutcome::alreadyThere
                              : planned.actualCrc == record.expectedCrc ? RecordOutcome::write
                                                                        : RecordOutcome::conflict;
        }
        plan.push_back(planned);
    }
    return plan;
}

}  // namespace vexo
