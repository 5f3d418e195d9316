/*
 * Builds format-1 history slots one at a time, and reads a whole history file back through the
 * file services into plain memory.
 */
#include "tests/support/history_fixture.hpp"

namespace vexo::testing {

EncodedEntryV1 encodeEntryV1(const HistoryEntry& entry) {
    EncodedEntryV1 bytes{};
    encodeSharedFields(entry, 1, bytes);
    sealSlot(bytes);
    return bytes;
}

// The pointers lead into entries, so they hold only while this object lives and entries is left
// unchanged.
std::vector<const StoredEntry*> HistoryRead::valid() const {
    std::vector<const StoredEntry*> found;
    for (const StoredEntry& stored : entries) {
        if (stored.check == EntryCheck::valid) found.push_back(&stored);
    }
    return found;
}

HistoryRead readHistory(FileServices& files, std::string_view archiveName) {
    HistoryRead history;
    const HistoryCloser closer(files);
    onHistory([&] {
        // With no history file to open, the result stays empty and tornBytes stays 0.
        if (!files.openArchiveIfPresent(historyNameOf(archiveName), kHistoryFileNumber)) return;
        const HistoryFile file(files);
        const HistoryIndex index(file, {});
        history.tornBytes = index.tornBytes();
        file.forEach(
            [&](const StoredEntry& stored) {
                history.entries.push_back(stored);
                return true;
            },
            1, index.usedSlots());
        if (index.usedSlots() == 0) history.entries.clear();
        files.closeFile(kHistoryFileNumber);
    });
    return history;
}

}  // namespace vexo::testing
