#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "tests/support/temp_folder.hpp"

// Every target defines this; libFuzzer calls it, and so does the replay main
// that runs a corpus folder once in the plain build.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace vexo::fuzz {

// The process's own temporary folder, emptied of every file on each call.
const testing::TempFolder& freshFolder();

// freshFolder() holding the archive of archiveBytes() as kaodata.dat and,
// when a name is given, that file with `contents`.
const testing::TempFolder& folderWithArchive(std::string_view name = {}, std::string_view contents = {});

// The whole file, in one read.
std::string readFile(const std::filesystem::path& file);

// 307 records of a fixed pattern, every byte value present.
const std::string& archiveBytes();

inline std::string_view bytesOf(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Record n (1-based) of archive bytes.
std::string_view recordOf(std::string_view archive, int record);

// The archive of `folder` read back, after requiring that it kept its length
// and every record of archiveBytes() except `target`, and `target` too unless
// it was `written`.
std::string checkedArchive(const std::filesystem::path& folder, int target, bool written);

// An oracle that does not hold: report it and abort, which the fuzzer records
// as a crash with this input.
[[noreturn]] void oracleFailed(const char* what);
inline void require(bool holds, const char* what) {
    if (!holds) oracleFailed(what);
}

}  // namespace vexo::fuzz
