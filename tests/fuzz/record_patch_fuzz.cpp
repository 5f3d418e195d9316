// A record patch file of arbitrary bytes through its reader.
//
// Oracles: the reader refuses with a PatchError or gives a patch of 1 to 307
// records, each numbered 1 to 307 and once, ascending, with UTF-8 texts; such
// a patch is written again and reads back the same.
#include "patches/record_patch.hpp"
#include "tests/fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vexo;
    RecordPatch patch;
    try {
        patch = decodePatch({data, size});
    } catch (const PatchError&) {
        return 0;
    }
    fuzz::require(!patch.records.empty() && patch.records.size() <= kRecordCount, "1 to 307 records");
    int previous = 0;
    for (const PatchRecord& record : patch.records) {
        fuzz::require(record.recordNumber > previous && record.recordNumber <= kRecordCount,
                      "record numbers ascend inside 1 to 307");
        previous = record.recordNumber;
    }
    fuzz::require(isUtf8(patch.title) && isUtf8(patch.author) && isUtf8(patch.description), "the texts are UTF-8");
    fuzz::require(decodePatch(encodePatch(patch)) == patch, "an accepted patch is written and read back the same");
    return 0;
}
