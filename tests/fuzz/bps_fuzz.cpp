// A BPS patch of arbitrary bytes through its reader, applied to a source.
//
// The first byte chooses how: 0 takes the rest as the patch, applied to a
// source of the size it names (up to 64 KiB) from a fixed pattern; any other
// value splits the rest into a source and a patch body and seals the body
// with the right source and patch checksums, so that the actions themselves
// are explored. Oracles: reading and applying refuse with a PatchError or
// give a target of the size the patch names; and the writer's patch from the
// source to any target applies back to exactly that target.
#include <algorithm>
#include <vector>

#include "patches/bps_patch.hpp"
#include "shell/files/crc32.hpp"
#include "tests/fuzz/fuzz_support.hpp"

namespace {

using namespace vexo;
using Bytes = std::vector<std::uint8_t>;

void put32(Bytes& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void tryApply(std::span<const std::uint8_t> patchBytes, std::span<const std::uint8_t> source) {
    BpsPatch patch;
    try {
        patch = parseBps(patchBytes, 1u << 16);
    } catch (const PatchError&) {
        return;
    }
    Bytes pattern;
    if (source.size() != patch.sourceSize) {
        for (std::uint64_t k = 0; k < patch.sourceSize; ++k) pattern.push_back(static_cast<std::uint8_t>(k * 7));
        source = pattern;
    }
    try {
        const Bytes target = applyBps(patch, source);
        fuzz::require(target.size() == patch.targetSize, "the target has the size the patch names");
    } catch (const PatchError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::span<const std::uint8_t> input(data + 1, size - 1);
    if (data[0] == 0) {
        tryApply(input, {});
    } else {
        const std::size_t split = std::min<std::size_t>(input.size(), data[0] * 4u);
        const auto source = input.first(split);
        Bytes patch(input.begin() + static_cast<std::ptrdiff_t>(split), input.end());
        put32(patch, crc32Of(source));
        put32(patch, 0);  // the target's: applying then fails only at the very end
        put32(patch, crc32Of(patch));
        tryApply(patch, source);

        // The writer, from the source to the rest of the input as the target.
        const auto target = input.subspan(split);
        const Bytes written = encodeBps(source, target);
        const Bytes built = applyBps(parseBps(written), source);
        fuzz::require(std::equal(built.begin(), built.end(), target.begin(), target.end()),
                      "the writer's patch builds the target");
    }
    return 0;
}
