#include "commands/batch_report.hpp"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <system_error>

#include "archive_access/tool_archive.hpp"
#include "archive_access/tool_error.hpp"
#include "commands/command.hpp"
#include "pictures/contact_sheet.hpp"
#include "pictures/png_file.hpp"

namespace vexo {

int changedPixels(const PortraitRecord& a, const PortraitRecord& b) {
    int count = 0;
    for (int group = 0; group < kGroupCount; ++group) {
        unsigned differing = 0;
        for (int plane = 0; plane < kPlanes; ++plane) {
            differing |= static_cast<unsigned>(a.bytes[kPlanes * group + plane] ^ b.bytes[kPlanes * group + plane]);
        }
        count += std::popcount(differing);
    }
    return count;
}

std::string jsonString(std::string_view text) {
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
            quoted += escape;
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

Progress::Progress(const ToolIo& io, std::string label, std::size_t total, std::chrono::milliseconds delay)
    : err_(io.errIsTerminal ? &io.err : nullptr),
      label_(std::move(label)),
      total_(total),
      showFrom_(Clock::now() + delay) {}

Progress::~Progress() {
    if (shown_) *err_ << "\r" << std::string(label_.size() + 32, ' ') << "\r" << std::flush;
}

void Progress::step() {
    ++done_;
    if (!err_) return;
    const Clock::time_point now = Clock::now();
    if (now < showFrom_ || (shown_ && now - lastShown_ < std::chrono::milliseconds(200) && done_ != total_)) return;
    *err_ << "\r" << label_ << ": " << done_ << "/" << total_ << std::flush;
    shown_ = true;
    lastShown_ = now;
}

namespace {

// The contact sheet of `archive` with `changes` made, written to `preview`.
void writePreviewSheet(const std::filesystem::path& archive, std::span<const ChangeRecord> changes,
                       const std::filesystem::path& preview, int scale) {
    std::error_code error;
    if (std::filesystem::equivalent(preview, archive, error)) {
        throw ToolError(preview, "is the archive itself; the preview needs a name of its own");
    }
    std::vector<PortraitRecord> records = readArchiveRecords(archive);
    for (const ChangeRecord& change : changes)
        records[static_cast<std::size_t>(change.recordNumber - 1)] = change.record;
    writeIndexedPng(preview, scaledPicture(contactSheet(records), scale));
}

}  // namespace

void applyIncomingRecords(const std::filesystem::path& archive, const std::vector<IncomingRecord>& incoming,
                          const ApplyOptions& options, const ToolIo& io) {
    int lastRecord = 0;
    for (const IncomingRecord& record : incoming) lastRecord = std::max(lastRecord, record.recordNumber);
    const std::vector<PortraitRecord> current = readArchiveRecords(archive, lastRecord);
    std::vector<ChangeRecord> changes;
    std::vector<std::pair<const IncomingRecord*, int>> changed;
    for (const IncomingRecord& record : incoming) {
        const int pixels = changedPixels(current[record.recordNumber - 1], record.record);
        if (pixels == 0) continue;
        changes.push_back(
            {record.recordNumber, record.record, 0, record.historyName.empty() ? record.source : record.historyName});
        changed.emplace_back(&record, pixels);
    }
    const bool writing = !options.dryRun && options.preview.empty();
    if (writing) writeArchiveChangeSet(archive, ChangeSet{options.writer, changes});
    if (!options.preview.empty()) writePreviewSheet(archive, changes, options.preview, options.previewScale);

    const std::size_t written = writing ? changes.size() : 0;
    if (options.json) {
        io.out << "{\"archive\": " << jsonString(archive.string()) << ", \"dry_run\": " << std::boolalpha
               << options.dryRun << ", \"checked\": " << incoming.size() << ", \"changed\": [";
        for (std::size_t index = 0; index < changed.size(); ++index) {
            io.out << (index ? ", " : "") << "{\"record\": " << changed[index].first->recordNumber
                   << ", \"pixels\": " << changed[index].second
                   << ", \"source\": " << jsonString(changed[index].first->source) << "}";
        }
        io.out << "], \"written\": " << written << "}\n";
        return;
    }
    for (const auto& [record, pixels] : changed) {
        io.out << "record " << record->recordNumber << ": " << pixels << (pixels == 1 ? " pixel" : " pixels")
               << " changed (" << record->source << ")\n";
    }
    io.out << archive.string() << ": " << changed.size() << " of " << incoming.size() << " records "
           << (options.dryRun ? "would change (dry run, nothing written)"
               : !options.preview.empty()
                   ? "would change (preview in " + options.preview.string() + ", nothing written)"
               : changed.empty() ? "changed, nothing written"
                                 : "changed, written")
           << "\n";
}

}  // namespace vexo
