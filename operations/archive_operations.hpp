#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "operations/operation_context.hpp"

namespace vexo {

// diff A B [RANGE]: the records of the range that differ between two archives
// (of any length, compared over the records both hold), and --png drawn.
struct DiffOptions {
    std::filesystem::path a;
    std::filesystem::path b;
    std::vector<int> records;   // ascending, each once
    std::filesystem::path png;  // draw the differing records here; empty: no picture
    int scale = 1;
};
struct DiffRecord {
    int record = 0;
    int pixels = 0;
};
struct DiffReport {
    std::filesystem::path a;
    std::filesystem::path b;
    std::int64_t aBytes = 0;
    std::int64_t bBytes = 0;
    std::size_t aRecords = 0;  // the whole records each holds
    std::size_t bRecords = 0;
    std::size_t compared = 0;  // records of the range both hold
    std::vector<DiffRecord> differ;
    std::vector<int> onlyInA;  // of the range
    std::vector<int> onlyInB;
    bool equal = true;          // over the range, and of one length when the range is every record
    std::filesystem::path png;  // asked for
    bool drawn = false;         // written: some record differs
};
DiffReport diffArchives(const DiffOptions& options, const OperationContext& context);

// demo ARCHIVE: a new archive of portraits drawn by code, never over a file.
struct DemoOptions {
    std::filesystem::path archive;
};
struct DemoReport {
    std::filesystem::path archive;
    int records = 0;
};
DemoReport writeDemoOf(const DemoOptions& options, const OperationContext& context);

}  // namespace vexo
