// A history of arbitrary bytes beside an archive, read as a stream, listed,
// checked, undone, redone and written to.
//
// The first input byte chooses: bit 0 gives every whole slot a good checksum
// (so the fields behind it are reached), bit 1 lays the slots out as format 1
// (else format 2, after a header), bit 2 writes a record after reading. The
// rest are the history's bytes.
//
// Oracles: nothing but the failures of the file layer and vexo-tool's one-line
// refusals is thrown; the index counts the valid entries the stream gives; each
// change set lies inside the used slots and holds its entries; the set undo or
// redo would take back is of the right kind and not taken back yet; `history`,
// `history --json` and `check` end with status 0 or 1 and print one line on a
// failure; a write adds one applied entry after the old ones and every old
// valid entry reads back the same (a format-1 history is turned into format 2
// without loss).
#include <sstream>
#include <string>
#include <vector>

#include "commands/vexo_tool.hpp"
#include "portrait/records/archive_history.hpp"
#include "shell/files/crc32.hpp"
#include "tests/fuzz/fuzz_support.hpp"

namespace {

using namespace vexo;

// Every whole slot of `bytes` (from `start`, of `size` bytes) with its last
// four bytes the CRC-32 of the rest.
void fixChecksums(std::string& bytes, std::size_t start, std::size_t size) {
    for (std::size_t at = start; at + size <= bytes.size(); at += size) {
        const auto* slot = reinterpret_cast<const std::uint8_t*>(bytes.data() + at);
        const std::uint32_t crc = crc32Of(std::span(slot, size - 4));
        for (std::size_t i = 0; i < 4; ++i) bytes[at + size - 4 + i] = static_cast<char>(crc >> (8 * i));
    }
}

struct Read {
    std::vector<StoredEntry> valid;
    std::int64_t validCount = 0;
    std::int64_t used = 0;
};

Read readAll(const std::filesystem::path& folder) {
    Read read;
    FileServices files(folder);
    PortraitArchive archive(files, kArchiveFileNumber, kArchiveName, FileServices::Access::readOnly);
    if (!files.openArchiveIfPresent(historyNameOf(kArchiveName), kHistoryFileNumber)) return read;
    const HistoryFile file(files);
    std::vector<PortraitRecord> current;
    for (int n = 1; n <= kRecordCount; ++n) current.push_back(archive.readRecord(n));
    const HistoryIndex index(file, current);
    read.used = index.usedSlots();
    file.forEach(
        [&](const StoredEntry& stored) {
            if (stored.check == EntryCheck::valid) read.valid.push_back(stored);
            return true;
        },
        1, read.used);
    read.validCount = index.validEntries();
    fuzz::require(static_cast<std::int64_t>(read.valid.size()) == read.validCount,
                  "the index counts the valid entries the stream gives");
    std::int64_t inSets = 0;
    for (const ChangeSetInfo& set : index.changeSets()) {
        fuzz::require(set.first >= 1 && set.first <= set.last && set.last <= read.used, "a set lies in the history");
        fuzz::require(set.found >= 1 && set.found <= set.last - set.first + 1, "a set holds its entries");
        fuzz::require(set.applied + set.notApplied + set.changedSince == set.found, "every entry has one state");
        inSets += set.found;
    }
    fuzz::require(inSets == read.validCount, "every valid entry is in one set");
    if (const ChangeSetInfo* undo = index.toUndo()) {
        fuzz::require(!undo->isUndo() && undo->undoneBy == 0, "undo takes back a live change");
        const ChangeSetInfo* const sets[] = {undo};
        const ChangeSet change = takeBack(HistoryView{&file, index, nullptr}, sets, HistorySource::undo);
        fuzz::require(!change.empty(), "a change written in part has something to take back");
    }
    if (const ChangeSetInfo* redo = index.toRedo()) {
        fuzz::require(redo->isUndo() && redo->undoneBy == 0, "redo takes back a live undo");
    }
    return read;
}

void runCommand(const std::vector<std::string>& arguments) {
    std::ostringstream out, err;
    const int status = runTool(arguments, out, err);
    fuzz::require(status == 0 || status == 1, "a history command succeeds or refuses");
    const std::string message = err.str();
    // A refusal is one line; `check` finding problems lists them on standard output.
    if (!message.empty()) fuzz::require(message.find('\n') == message.size() - 1, "a refusal is one line");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t mode = data[0];
    std::string history(fuzz::bytesOf(data + 1, size - 1));
    const bool formatOne = (mode & 2) != 0;
    if (!formatOne) {
        const EncodedEntry header = encodeHeader();
        history.insert(0, std::string(header.begin(), header.end()));
    }
    if ((mode & 1) != 0) {
        fixChecksums(history, formatOne ? 0 : kHistoryEntryBytes,
                     formatOne ? kHistoryEntryBytesV1 : kHistoryEntryBytes);
    }
    const auto& folder = fuzz::folderWithArchive(historyNameOf(kArchiveName), history);
    const std::string archive = (folder.path() / std::string(kArchiveName)).string();
    Read before;
    try {
        before = readAll(folder.path());
    } catch (const FatalError&) {
        return 0;  // a history the file layer cannot read is reported, not read
    }
    runCommand({"history", archive});
    runCommand({"history", archive, "--json"});
    runCommand({"check", archive});
    if ((mode & 4) == 0) return 0;
    PortraitRecord record;
    record.bytes.fill(0x5A);
    try {
        FileServices files(folder.path());
        PortraitArchive portraits(files, kArchiveFileNumber);
        writeChangeSet(files, portraits, kArchiveName, ChangeSet{HistorySource::toolImport, {{7, record, 0, "f"}}});
        portraits.close();
    } catch (const FatalError&) {
        return 0;  // refused: a newer version, say
    }
    const Read after = readAll(folder.path());
    fuzz::require(after.validCount == before.validCount + 1, "a write adds one entry");
    for (std::size_t i = 0; i < before.valid.size(); ++i) {
        fuzz::require(after.valid[i].number == before.valid[i].number && after.valid[i].entry == before.valid[i].entry,
                      "the old entries read back the same");
    }
    fuzz::require(after.valid.back().entry.after == record && after.valid.back().entry.recordNumber == 7,
                  "the new entry is the write");
    return 0;
}
