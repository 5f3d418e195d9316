// The migration of a format-1 history: its slots read one at a time and
// written into a new file of format 2, which takes the old one's name.
// What it promises and relies on: the top of history_migration.hpp.
#include "portrait/records/history_migration.hpp"

#include <algorithm>
#include <vector>

#include "shell/files/atomic_file.hpp"

namespace vexo {
namespace {

// Entries 1 to `next` - 1 of `file` as format 2 into `converted` (an
// AtomicFile, committed by the caller): each valid entry (or one naming a bad
// record) encoded anew as a change set of its own, any other slot's bytes as
// they are, padded with zero bytes.
void convertToFormatTwo(FileServices& files, const HistoryFile& file, AtomicFile& converted, std::int64_t next) {
    converted.write(encodeHeader());
    std::vector<std::uint8_t> slot(kHistoryEntryBytes);
    std::vector<std::uint8_t> raw(kHistoryEntryBytesV1);
    for (std::int64_t number = 1; number < next; ++number) {
        files.readBytesAt(kHistoryFileNumber, file.positionOf(number), raw);
        HistoryEntry entry;
        const EntryCheck check = decodeEntry(HistoryFormat::one, raw, number, entry);
        if (check == EntryCheck::valid || check == EntryCheck::badRecord) {
            const EncodedEntry bytes = encodeEntry(entry);
            converted.write(bytes);
        } else {
            std::fill(slot.begin(), slot.end(), std::uint8_t{0});
            std::copy(raw.begin(), raw.end(), slot.begin());
            converted.write(slot);
        }
    }
}

}  // namespace

void migrateToFormatTwo(FileServices& files, const HistoryFile& file, const std::string& historyName,
                        std::int64_t next) {
    if (next > 1) {
        AtomicFile converted(files.workingDirectory() / historyName);
        convertToFormatTwo(files, file, converted, next);
        // Closed before the new file takes its name: Windows replaces no
        // open file. The archive's lock is held all along.
        files.closeFile(kHistoryFileNumber);
        converted.commit();
    } else {
        files.setFileLength(kHistoryFileNumber, 0);
        files.closeFile(kHistoryFileNumber);
    }
}

}  // namespace vexo
