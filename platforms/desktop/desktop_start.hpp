#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vexo {

// Moves into the folder the editor works in, before any window: the one the
// command line names (a folder, or the kaodata.dat in it), else the current
// folder or the one used last (see start/archive_start.hpp). Where that
// folder has no archive, a message box offers to choose another folder, to
// make a demo archive, or to quit; nothing is ever created unasked. With
// `noAsk` the named or current folder is taken as it is, nothing asked or
// remembered. The exit status when the editor is not to run.
std::optional<int> enterWorkFolder(const std::optional<std::string>& path, bool noAsk);

// "vexo: MESSAGE" and a line end on standard error, in one write, or to the
// sink set. Through the C library's stream rather than std::cerr: the C++
// streams would set up the C++ locale at start, several hundred KiB of
// resident memory.
void printError(std::string_view message);

// Where printError's lines go instead of standard error (the whole line, its
// end included), until set back to nullptr: on Windows, the error box.
using ErrorSink = void (*)(std::string_view line);
void setErrorSink(ErrorSink sink);

}  // namespace vexo
