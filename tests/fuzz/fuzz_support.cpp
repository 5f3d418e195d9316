/*
 * Gives each fuzz input a known starting state on disk and checks what the run left behind. One
 * temporary folder serves the whole process: it is emptied and given the pattern archive before a
 * run, and afterwards the archive is read back and compared with the same pattern in memory. A
 * folder reference therefore stays valid, but its files last only until the next call that empties
 * it.
 */
#include "tests/fuzz/fuzz_support.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "portrait/records/portrait_archive.hpp"
#include "portrait/records/portrait_record.hpp"

namespace vexo::fuzz {

const testing::TempFolder& freshFolder() {
    static const testing::TempFolder folder;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) std::filesystem::remove_all(entry);
    return folder;
}

const testing::TempFolder& folderWithArchive(std::string_view name, std::string_view contents) {
    const testing::TempFolder& folder = freshFolder();
    folder.write(std::string(kArchiveName), archiveBytes());
    if (!name.empty()) folder.write(std::string(name), std::string(contents));
    return folder;
}

std::string readFile(const std::filesystem::path& file) {
    std::string bytes(std::filesystem::file_size(file), '\0');
    std::ifstream in(file, std::ios::binary);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A short read sets the fail bit, so this also catches a file that shrank after its size was
    // taken.
    require(static_cast<bool>(in), "a working file can be read");
    return bytes;
}

const std::string& archiveBytes() {
    static const std::string bytes = [] {
        std::string archive(static_cast<std::size_t>(kRecordCount) * kRecordBytes, '\0');
        for (std::size_t at = 0; at < archive.size(); ++at) {
            // Within a record the value rises by 7 modulo 256, so shifted bytes show up: byte 1 of
            // the archive is 7 and byte 37 is 259 & 0xFF = 3.
            archive[at] = static_cast<char>((at * 7 + at / kRecordBytes * 13) & 0xFF);
        }
        return archive;
    }();
    return bytes;
}

std::string_view recordOf(std::string_view archive, int record) {
    return archive.substr(static_cast<std::size_t>(record - 1) * kRecordBytes, kRecordBytes);
}

std::string checkedArchive(const std::filesystem::path& folder, int target, bool written) {
    std::string archive = readFile(folder / std::string(kArchiveName));
    // Checked first, so that the records compared below all lie inside the archive.
    require(archive.size() == archiveBytes().size(), "the archive keeps its length");
    for (int record = 1; record <= kRecordCount; ++record) {
        if (record == target && written) continue;
        require(recordOf(archive, record) == recordOf(archiveBytes(), record),
                record == target ? "a refused write changes nothing" : "no record but the target changes");
    }
    return archive;
}

void oracleFailed(const char* what) {
    std::fprintf(stderr, "ORACLE FAILED: %s\n", what);
    std::abort();
}

}  // namespace vexo::fuzz
