// An IPS patch of arbitrary bytes through its reader, applied to a 4 KiB file.
//
// Oracles: reading and applying refuse with a PatchError or give a file of
// the same length holding, at each byte, the last hunk's byte that covers it
// and the file's own byte elsewhere.
#include <vector>

#include "patches/ips_patch.hpp"
#include "tests/fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vexo;
    std::vector<std::uint8_t> file(4096);
    for (std::size_t k = 0; k < file.size(); ++k) file[k] = static_cast<std::uint8_t>(k * 13 + 5);
    IpsPatch patch;
    std::vector<std::uint8_t> patched;
    try {
        patch = parseIps({data, size});
        patched = applyIps(patch, file);
    } catch (const PatchError&) {
        return 0;
    }
    fuzz::require(patched.size() == file.size(), "the file keeps its length");
    std::vector<std::uint8_t> expected = file;
    for (const IpsHunk& hunk : patch.hunks) {
        fuzz::require(!hunk.bytes.empty() && hunk.offset + hunk.bytes.size() <= file.size(),
                      "an applied hunk lies inside the file");
        for (std::size_t k = 0; k < hunk.bytes.size(); ++k) expected[hunk.offset + k] = hunk.bytes[k];
    }
    fuzz::require(patched == expected, "each byte is the last hunk's or the file's own");
    return 0;
}
