#pragma once

// Format 1 to format 2 (docs/HISTORY.md, "Formats", the migration rule).
//
// Promises: the history becomes format 2 whole or not at all: a new file put
// in the old one's place by rename (a crash leaves the old one; a symbolic
// link to it stays a link), or, with no entry in it, the same file cut to
// zero bytes. Every entry keeps its number and fields and becomes a change
// set of its own; a damaged slot keeps its bytes; a torn tail is left out.
// Relies on: the archive's lock, held by the caller all along, AtomicFile
// for the new file, and the format's decoding and encoding.

#include <cstdint>
#include <string>

#include "portrait/records/history_reader.hpp"
#include "shell/files/file_services.hpp"

namespace vexo {

// The format-1 history `file`, open as kHistoryFileNumber under the name
// `historyName`, whose entries end before entry `next`, turned into format 2.
// The history is closed after it: the caller opens it anew.
void migrateToFormatTwo(FileServices& files, const HistoryFile& file, const std::string& historyName,
                        std::int64_t next);

}  // namespace vexo
