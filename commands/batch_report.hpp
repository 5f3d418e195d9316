#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "portrait/records/archive_history.hpp"
#include "portrait/records/portrait_record.hpp"

namespace vexo {

// Where a command reads and writes besides its files. Progress is shown on
// `err` only when it is a terminal.
struct ToolIo {
    std::istream& in;
    std::ostream& out;
    std::ostream& err;
    bool errIsTerminal = false;
};

// Pixels (of the 64 x 80) whose colour differs between two records.
int changedPixels(const PortraitRecord& a, const PortraitRecord& b);

// `text` as a JSON string, quotes included.
std::string jsonString(std::string_view text);

// "label: done/total" on a terminal's standard error, shown only once a batch
// has run longer than `delay`, refreshed a few times a second and cleared at
// the end. Silent when standard error is not a terminal.
class Progress {
public:
    Progress(const ToolIo& io, std::string label, std::size_t total,
             std::chrono::milliseconds delay = std::chrono::seconds(1));
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void step();

private:
    using Clock = std::chrono::steady_clock;
    std::ostream* err_;
    std::string label_;
    std::size_t total_;
    std::size_t done_ = 0;
    Clock::time_point showFrom_;
    Clock::time_point lastShown_{};
    bool shown_ = false;
};

// A record read from a picture: its number, what it came from, its pixels.
struct IncomingRecord {
    int recordNumber = 0;
    std::string source;
    PortraitRecord record;
    std::string historyName;  // where the history says it came from; empty: `source`
};

struct ApplyOptions {
    bool dryRun = false;
    bool json = false;
    HistorySource writer;  // what the history says wrote the records
    // When set, the contact sheet of the archive as it would be after the
    // import is written here, and the archive is not touched.
    std::filesystem::path preview;
    int previewScale = 1;  // every pixel of the preview a K x K block
};

// Compares every incoming record with the archive's and writes only those
// that differ (none with dryRun), all at once after every comparison; then
// reports each changed record with its count of changed pixels, as text or as
// one JSON object (docs/guide/vexo-tool.md).
void applyIncomingRecords(const std::filesystem::path& archive, const std::vector<IncomingRecord>& incoming,
                          const ApplyOptions& options, const ToolIo& io);

}  // namespace vexo
