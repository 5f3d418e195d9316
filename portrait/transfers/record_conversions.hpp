#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "portrait/records/archive_history.hpp"

namespace vexo {

class ScreenServices;

// Shown while a conversion works.
inline constexpr std::string_view kPleaseWait = "Please Wait....";
inline constexpr int kPleaseWaitRow = 13;
inline constexpr int kPleaseWaitColumn = 30;

// Reads a record number typed at the cursor (no prompt of its own). Only a
// whole number from 1 to 307 is taken; anything else prints "Redo from start"
// and is read again.
std::int64_t readRecordNumber(ScreenServices& services);

// Archive record -> sip.dat. The caller has printed the prompt for the number.
// Returns the record's number.
std::int64_t extractRecord(ScreenServices& services);
// sip.dat -> bin.dat; clears the screen before and after.
void expandToBitRows(ScreenServices& services);
// sip.dat -> an archive record whose number is typed at the cursor, through
// the write-back with its history entry (`source` says what wrote it, and
// `sourceName` where from: a Copy's source record). A sip.dat value that no
// byte can hold ends the program before the archive is opened. A record that
// already holds those bytes is left as it is, without an entry.
void writeBackRecord(ScreenServices& services, HistorySource source = HistorySource::editorSave,
                     const std::string& sourceName = {});

}  // namespace vexo
