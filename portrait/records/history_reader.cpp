// Reading the history: which file may be a history at all, its format and
// slots as told by its length and first slot, and its slots in blocks of
// kBlockSlots, oldest or newest first. Nothing here writes.
// What it promises and relies on: the top of history_reader.hpp.
#include "portrait/records/history_reader.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "shell/files/sys_calls.hpp"

namespace vexo {
namespace {

// One read takes at most 64 slots: 262,144 bytes in format 2, 247,552 in format 1. EntryBlocks
// keeps a window of the same size.
constexpr std::int64_t kBlockSlots = 64;

// The reason goes in twice, with the history's name before it and bare. Being [[noreturn]], it
// lets the checks below go on without a return after it.
[[noreturn]] void refuse(const std::string& historyName, const char* message, const std::string& reason) {
    throw HistoryError(message, historyName + ": " + reason, reason);
}

std::string kindOf(sys::FileKind kind) {
    using sys::FileKind;
    if (kind == FileKind::directory) return "is a folder";
    if (kind == FileKind::fifo) return "is a FIFO, not a regular file";
    if (kind == FileKind::device) return "is a device, not a regular file";
    if (kind == FileKind::socket) return "is a socket, not a regular file";
    return "is not a regular file";
}

}  // namespace

// Added to the whole name, extension included: "a.dat" gives "a.dat.history".
std::string historyNameOf(std::string_view archiveName) { return std::string(archiveName) + ".history"; }

// A destructor is noexcept by default, so a FatalError leaving it would end the program.
HistoryCloser::~HistoryCloser() {
    try {
        files_.closeFile(kHistoryFileNumber);
    } catch (const FatalError&) {
        // Only reached while another failure is already unwinding.
    }
}

// False means there is no history yet, true that a regular file other than the archive stands
// there; anything else throws. It looks by name, before the history need be open.
bool requireUsableHistory(FileServices& files, std::string_view archiveName, int archiveNumber) {
    const std::string name = historyNameOf(archiveName);
    const std::filesystem::path path = files.workingDirectory() / name;
    sys::FileKind kind = sys::FileKind::other;
    sys::FileIdentity history;
    const int error = sys::kindOf(path, true, kind, &history);
    if (error == ELOOP) refuse(name, fatal::kIllegalFunctionCall, "is a symbolic link loop");
    // Missing, or a dangling link (created where it points, as any file): an empty history.
    if (error == ENOENT) return false;
    // Any other failure to look is no answer: taking it for "missing" would
    // say "nothing to undo" or write a new history beside one unread.
    if (error != 0) {
        refuse(name, error == EACCES || error == EPERM ? fatal::kPermissionDenied : fatal::kIllegalFunctionCall,
               std::strerror(error));
    }
    if (kind != sys::FileKind::regular) {
        refuse(name, kind == sys::FileKind::directory ? fatal::kPermissionDenied : fatal::kIllegalFunctionCall,
               kindOf(kind));
    }
    // Compared by device and inode, not by name, so a hard link to the archive under the history's
    // name is found too. Without this, the archive's own bytes would be taken for entries.
    const FileServices::Identity archive = files.identityOf(archiveNumber);
    if (archive.device == history.device && archive.inode == history.inode) {
        refuse(name, fatal::kIllegalFunctionCall, "is the archive itself (the same file); not used as history");
    }
    return true;
}

// Asks about the file already open, not its name, so the answer holds even if the name has come to
// lead elsewhere since requireUsableHistory() looked.
void requireOpenHistoryUsable(FileServices& files, const std::string& historyName, int archiveNumber) {
    const FileServices::Identity history = files.identityOf(kHistoryFileNumber);
    if (!history.regular) refuse(historyName, fatal::kIllegalFunctionCall, "is not a regular file");
    if (history == files.identityOf(archiveNumber)) {
        refuse(historyName, fatal::kIllegalFunctionCall, "is the archive itself (the same file); not used as history");
    }
}

// An `entry` of 0 means that the header, not a single entry, is of the newer format.
void refuseNewerHistory(const std::string& historyName, std::int64_t entry) {
    refuse(historyName, fatal::kIllegalFunctionCall,
           entry > 0 ? "entry " + std::to_string(entry) + " is written by a newer version; not written to"
                     : "written by a newer version (its format is newer); not written to");
}

HistoryFile::HistoryFile(FileServices& files) : files_(files) {
    length_ = files_.archiveLength(kHistoryFileNumber);
    // The first slot, the header of format 2, in one read (past the end: zero).
    EncodedEntry header{};
    if (length_ > 0) files_.readBytesAt(kHistoryFileNumber, 1, header);
    const auto size = static_cast<std::int64_t>(kHistoryEntryBytes);
    // An empty file counts as format 2. One of 1 to 3 bytes falls to format 1, with no slots and
    // all its bytes partial.
    if (length_ == 0 || (length_ >= 4 && isHeaderSlot(header))) {
        format_ = HistoryFormat::two;
        // The header itself is cut short: no slots, and no question about a newer format, as its
        // checksum cannot be there. At 1000 bytes, all 1000 are partial and, starting with the
        // tag, not zero.
        if (length_ < size) {
            partial_ = length_;
            partialZero_ = length_ == 0;
            return;
        }
        newerFormat_ = headerIsNewer(header);
        // The header takes one slot: 12,788 bytes are three whole slots, so two entries, with 500
        // bytes partial.
        slots_ = length_ / size - 1;
        partial_ = length_ % size;
    } else {
        format_ = HistoryFormat::one;
        const auto v1 = static_cast<std::int64_t>(kHistoryEntryBytesV1);
        slots_ = length_ / v1;
        partial_ = length_ % v1;
    }
    readPartial();
}

// Whether the bytes past the last whole slot are all zero.
void HistoryFile::readPartial() {
    if (partial_ == 0) return;
    std::vector<std::uint8_t> rest(static_cast<std::size_t>(partial_));
    // Positions count from 1: with 500 partial bytes of 12,788, the read starts at 12,289.
    files_.readBytesAt(kHistoryFileNumber, length_ - partial_ + 1, rest);
    partialZero_ = allZero(rest);
}

std::size_t HistoryFile::slotBytes() const {
    return format_ == HistoryFormat::one ? kHistoryEntryBytesV1 : kHistoryEntryBytes;
}

// In format 2 the header fills the place of a slot 0, so the number needs no "- 1". Entry 3 starts
// at 7,737 in format 1 and at 12,289 in format 2.
std::int64_t HistoryFile::positionOf(std::int64_t number) const {
    const auto size = static_cast<std::int64_t>(slotBytes());
    return (format_ == HistoryFormat::one ? number - 1 : number) * size + 1;
}

// False means that `visit` asked to stop, and the callers then read no further block.
bool HistoryFile::visitBlock(std::int64_t start, std::int64_t end, bool newestFirst,
                             const std::function<bool(const StoredEntry&)>& visit) const {
    // Slots start to end - 1 (numbers from 1) in one read.
    const std::size_t size = slotBytes();
    std::vector<std::uint8_t> block(static_cast<std::size_t>(end - start) * size);
    files_.readBytesAt(kHistoryFileNumber, positionOf(start), block);
    // One object serves every slot of the block, so a visitor must copy what it keeps.
    StoredEntry stored;
    auto one = [&](std::int64_t number) {
        stored.number = number;
        const auto bytes =
            std::span<const std::uint8_t>(block).subspan(static_cast<std::size_t>(number - start) * size, size);
        stored.check = decodeEntry(format_, bytes, number, stored.entry);
        // A free slot is passed over without a call to `visit`, so visitors see gaps in the
        // numbers.
        return stored.check == EntryCheck::free || visit(stored);
    };
    if (newestFirst) {
        // The test comes before the decrement, so `end` itself is left out: 65 and 1 give 64 down
        // to 1.
        for (std::int64_t number = end; number-- > start;) {
            if (!one(number)) return false;
        }
    } else {
        for (std::int64_t number = start; number < end; ++number) {
            if (!one(number)) return false;
        }
    }
    return true;
}

void HistoryFile::forEach(const std::function<bool(const StoredEntry&)>& visit, std::int64_t first,
                          std::int64_t last) const {
    if (newerFormat_) return;
    // A `last` of 0 or past the end means up to the last slot. With 100 slots the blocks are 1 to
    // 64 and 65 to 100.
    const std::int64_t end = (last <= 0 || last > slots_ ? slots_ : last) + 1;
    for (std::int64_t start = std::max<std::int64_t>(first, 1); start < end; start += kBlockSlots) {
        if (!visitBlock(start, std::min(end, start + kBlockSlots), false, visit)) return;
    }
}

// Blocks are cut from the end, so the short one comes last: 100 slots in blocks of 64 give 100 to
// 37, then 36 to 1. `blockSlots` must be above 0, or `end` would never move.
void HistoryFile::forEachNewestFirst(const std::function<bool(const StoredEntry&)>& visit,
                                     std::int64_t blockSlots) const {
    if (newerFormat_) return;
    for (std::int64_t end = slots_ + 1; end > 1;) {
        const std::int64_t start = std::max<std::int64_t>(1, end - blockSlots);
        if (!visitBlock(start, end, true, visit)) return;
        end = start;
    }
}

// Starts out as free because forEach() reports neither a free slot nor a number past the last one.
StoredEntry HistoryFile::read(std::int64_t number) const {
    StoredEntry found;
    found.number = number;
    found.check = EntryCheck::free;
    forEach(
        [&](const StoredEntry& stored) {
            found = stored;
            return false;
        },
        number, number);
    return found;
}

// The reference points into the block held, so it lasts only until a call that loads another
// block.
const HistoryEntry& EntryBlocks::entry(std::int64_t number, std::int64_t recordNumber) {
    if (block_.empty() || number < start_ || number >= start_ + kBlockSlots) {
        // Blocks start at 1, 65, 129 and so on: entry 130 loads 129 to 192, and its neighbours
        // then need no read.
        start_ = (number - 1) / kBlockSlots * kBlockSlots + 1;
        // Cleared first, since free slots are not visited and would otherwise keep entries of the
        // block before.
        block_.assign(static_cast<std::size_t>(kBlockSlots), StoredEntry{0, EntryCheck::free, {}});
        file_.forEach(
            [&](const StoredEntry& stored) {
                block_[static_cast<std::size_t>(stored.number - start_)] = stored;
                return true;
            },
            start_, start_ + kBlockSlots - 1);
    }
    const StoredEntry& stored = block_[static_cast<std::size_t>(number - start_)];
    // A slot that was not visited still has number 0 and fails here. The record is compared too,
    // so that a wrong reference cannot hand over another record's bytes.
    if (number < 1 || stored.number != number || stored.check != EntryCheck::valid ||
        stored.entry.recordNumber != recordNumber) {
        throw FatalError(fatal::kIllegalFunctionCall, "history entry " + std::to_string(number) +
                                                          " is not one of record " + std::to_string(recordNumber));
    }
    return stored.entry;
}

}  // namespace vexo
